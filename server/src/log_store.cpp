/*
 * Keeps an index of the log files in memory, ordered by time, and a running byte total. The
 * constructor fills both from the files found on disk, write() adds to them, and trim_locked() and
 * expire() take from the front through remove_locked(). Functions ending in _locked expect the
 * caller to hold m_.
 */
#include "log_store.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace zarvo::server {

namespace fs = std::filesystem;

LogStore::LogStore(std::string dir, std::int64_t max_bytes, std::int64_t keep_s)
    : dir_(std::move(dir)), max_bytes_(max_bytes), keep_s_(keep_s) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_, ec)) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is skipped like a directory.
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (e.path().extension() != ".log") continue;
    files_.emplace(static_cast<std::int64_t>(st.st_mtime),
                   File{e.path().filename().string(), static_cast<std::int64_t>(st.st_size)});
    total_ += st.st_size;
  }
  std::lock_guard lock(m_);
  trim_locked();
}

Result<void> LogStore::write(const std::string& name, std::string_view header,
                             std::string_view text, std::int64_t now_s) {
  const fs::path path = fs::path(dir_) / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  bool good = fd >= 0;
  for (std::string_view part : {header, text}) {
    while (good && !part.empty()) {
      ssize_t n = ::write(fd, part.data(), part.size());
      if (n <= 0) {
        good = false;
        break;
      }
      part.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (fd >= 0 && ::close(fd) != 0) good = false;
  if (!good) {
    std::error_code ec;
    // Only a file this call created is removed; when O_EXCL refused an existing name, fd is
    // negative and that file stays.
    if (fd >= 0) fs::remove(path, ec);
    return Error(fmt::format("无法写入 {}", path.string()));
  }
  // Locked only now, so a slow disk write does not block other callers.
  std::lock_guard lock(m_);
  const auto bytes = static_cast<std::int64_t>(header.size() + text.size());
  files_.emplace(now_s, File{name, bytes});
  total_ += bytes;
  // With a limit of 100, an old file of 60 and a new one of 50 make 110: the old one goes and 50
  // remain.
  trim_locked();
  return ok();
}

void LogStore::remove_locked(std::multimap<std::int64_t, File>::iterator it) {
  std::error_code ec;
  fs::remove(fs::path(dir_) / it->second.name, ec);
  total_ -= it->second.bytes;
  files_.erase(it);
}

void LogStore::trim_locked() {
  while (total_ > max_bytes_ && !files_.empty()) remove_locked(files_.begin());
}

// A file aged exactly keep_s_ stays.
void LogStore::expire(std::int64_t now_s) {
  std::lock_guard lock(m_);
  while (!files_.empty() && now_s - files_.begin()->first > keep_s_) remove_locked(files_.begin());
}

std::int64_t LogStore::total_bytes() const {
  std::lock_guard lock(m_);
  return total_;
}

std::size_t LogStore::file_count() const {
  std::lock_guard lock(m_);
  return files_.size();
}

}  // namespace zarvo::server

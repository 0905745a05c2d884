#include "lib/incoming_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/text.h"

namespace zarvo {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string("/tmp");
}

std::string downloads_target(std::string_view name) {
  return fmt::format("{}/Downloads/zarvo-{}", home_dir(), name);
}

namespace {

// Code points that are not shown but change what is shown: controls and bidirectional formatting.
bool unwanted(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  const std::string text = utf8_lossy(name);  // valid UTF-8 from here on
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!unwanted(c)) out.append(text, i, len);
    i += len;
  }
  return out.empty() ? std::string("file") : out;
}

IncomingFile::~IncomingFile() {
  if (fd_ >= 0) ::close(fd_);
}

IncomingFile::IncomingFile(IncomingFile&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), written_(o.written_) {
  o.fd_ = -1;
}

IncomingFile& IncomingFile::operator=(IncomingFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    written_ = o.written_;
    o.fd_ = -1;
  }
  return *this;
}

namespace {

// "a.tar.gz" -> ("a.tar", ".gz"); ".bashrc" -> (".bashrc", ""); "x" -> ("x", "")
std::pair<std::string, std::string> split_ext(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= base) return {path, ""};
  return {path.substr(0, dot), path.substr(dot)};
}

// A bound on the search keeps a folder full of same-named files from spinning forever.
constexpr int kMaxCandidates = 10000;

std::string candidate(const std::string& first, int i) {
  if (i == 0) return first;
  auto [stem, ext] = split_ext(first);
  return fmt::format("{} ({}){}", stem, i, ext);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Renames from -> to unless `to` exists (then EEXIST). Where the file system cannot rename that
// way, a hard link and an unlink do the same.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

Result<IncomingFile> IncomingFile::create(std::string_view name, std::uint64_t size) {
  const std::string first = downloads_target(safe_file_name(name));
  const std::string dir = first.substr(0, first.rfind('/'));
  ::mkdir(dir.c_str(), 0755);  // an existing folder is fine; other failures show at open
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) == 0) {
    const std::uint64_t free_bytes =
        static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    if (size > free_bytes) {
      return Error(
          fmt::format("磁盘空间不足：文件 {} 字节，{} 只剩 {} 字节", size, dir, free_bytes));
    }
  }
  int last_errno = 0;
  for (int i = 0; i < kMaxCandidates; ++i) {
    std::string target = candidate(first, i);
    if (exists(target)) continue;
    const std::string part = target + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      IncomingFile f;
      f.fd_ = fd;
      f.path_ = std::move(target);
      return f;
    }
    last_errno = errno;
    if (errno != EEXIST) break;
  }
  if (last_errno == 0) last_errno = EEXIST;
  return Error(fmt::format("无法创建文件 {}: {}", first, std::strerror(last_errno)));
}

Result<void> IncomingFile::append(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Error("文件未打开");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(fmt::format("写入文件失败 {}: {}", path_, std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += bytes.size();
  return ok();
}

Result<void> IncomingFile::finish() {
  if (fd_ < 0) return Error("文件未打开");
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return Error(fmt::format("写入文件失败 {}: {}", path_, std::strerror(errno)));
  const std::string part = part_path();
  const std::string first = path_;
  for (int i = 0; i < kMaxCandidates; ++i) {
    const std::string target = candidate(first, i);
    if (rename_no_replace(part, target) == 0) {
      path_ = target;
      return ok();
    }
    if (errno != EEXIST) break;
  }
  return Error(fmt::format("无法命名文件 {}: {}", first, std::strerror(errno)));
}

void IncomingFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) ::unlink(part_path().c_str());
}

void IncomingFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace zarvo

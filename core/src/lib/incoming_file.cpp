#include "lib/incoming_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace zarvo {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string("/tmp");
}

std::string downloads_target(std::string_view name) {
  return fmt::format("{}/Downloads/zarvo-{}", home_dir(), name);
}

IncomingFile::~IncomingFile() {
  if (fd_ >= 0) ::close(fd_);
}

IncomingFile::IncomingFile(IncomingFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
  o.fd_ = -1;
}

IncomingFile& IncomingFile::operator=(IncomingFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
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
}  // namespace

Result<IncomingFile> IncomingFile::create(std::string_view name) {
  const std::string first = downloads_target(name);
  const std::string dir = first.substr(0, first.rfind('/'));
  ::mkdir(dir.c_str(), 0755);  // an existing folder is fine; other failures show at open
  auto [stem, ext] = split_ext(first);
  int last_errno = 0;
  // A bound on the search keeps a folder full of same-named files from spinning forever.
  for (int i = 0; i < 10000; ++i) {
    std::string candidate = i == 0 ? first : fmt::format("{} ({}){}", stem, i, ext);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      IncomingFile f;
      f.fd_ = fd;
      f.path_ = std::move(candidate);
      return f;
    }
    last_errno = errno;
    if (errno != EEXIST) break;
  }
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
  return ok();
}

Result<void> IncomingFile::finish() {
  if (fd_ < 0) return ok();
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return Error(fmt::format("写入文件失败 {}: {}", path_, std::strerror(errno)));
  return ok();
}

void IncomingFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace zarvo

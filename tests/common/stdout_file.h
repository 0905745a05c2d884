// Standard output into a file the test can read while the code under test still writes to it
// (a log line may come after the event the test waits for). What was written, failure messages
// included, goes on to the real standard output at the end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zarvo::test {

class StdoutFile {
 public:
  StdoutFile()
      : path_(std::filesystem::temp_directory_path() /
              ("zarvo-stdout-" + std::to_string(::getpid()))) {
    std::fflush(stdout);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    saved_ = ::dup(1);
    ::dup2(fd_, 1);
  }
  ~StdoutFile() {
    const std::string written = text();
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(fd_);
    std::filesystem::remove(path_);
    std::fwrite(written.data(), 1, written.size(), stdout);
    std::fflush(stdout);
  }
  StdoutFile(const StdoutFile&) = delete;
  StdoutFile& operator=(const StdoutFile&) = delete;

  std::string text() const {
    std::fflush(stdout);
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace zarvo::test

// A file being received into the user's Downloads folder ("$HOME/Downloads/zarvo-<name>", with
// "/tmp" for a missing HOME). An existing file is never truncated or overwritten: the first free
// name among "zarvo-report.pdf", "zarvo-report (1).pdf", "zarvo-report (2).pdf", ... is taken.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace zarvo {

// HOME, or "/tmp" when it is not set.
std::string home_dir();
// "{home}/Downloads/zarvo-{name}"; name must already be reduced to a final path component.
std::string downloads_target(std::string_view name);

class IncomingFile {
 public:
  IncomingFile() = default;
  ~IncomingFile();
  IncomingFile(IncomingFile&& other) noexcept;
  IncomingFile& operator=(IncomingFile&& other) noexcept;
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  // Creates the target file (and the Downloads folder when missing) under a free name.
  static Result<IncomingFile> create(std::string_view name);

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Appends all bytes; an error (disk full, removed folder, ...) carries the system's text.
  Result<void> append(std::span<const std::uint8_t> bytes);
  // Closes the file and keeps it.
  Result<void> finish();
  // Closes the file and removes what was written (a transfer that failed).
  void discard();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace zarvo

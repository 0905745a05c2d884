// A file being received into the user's Downloads folder ("$HOME/Downloads/zarvo-<name>", with
// "/tmp" for a missing HOME). It is written under "<target>.part" and takes its own name only when
// finish() is called for a complete file, so a name in Downloads always means a whole file. An
// existing file is never truncated or overwritten: the first free name among "zarvo-report.pdf",
// "zarvo-report (1).pdf", "zarvo-report (2).pdf", ... is taken (free: neither the name nor its
// ".part" exists).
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

// A received name as it may reach the disk and the log: invalid UTF-8 replaced, control characters
// (C0, DEL, C1) and the bidirectional formatting characters (which can make "txt.exe" show as
// "exe.txt") removed; "file" when nothing is left.
std::string safe_file_name(std::string_view name);

class IncomingFile {
 public:
  IncomingFile() = default;
  ~IncomingFile();
  IncomingFile(IncomingFile&& other) noexcept;
  IncomingFile& operator=(IncomingFile&& other) noexcept;
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  // Creates "<target>.part" (and the Downloads folder when missing) under a free name for a file
  // of `size` bytes. The name goes through safe_file_name. Refused when the folder's file system
  // has less free space than `size`.
  static Result<IncomingFile> create(std::string_view name, std::uint64_t size);

  bool is_open() const { return fd_ >= 0; }
  // Where the file is going (where it is once finished).
  const std::string& path() const { return path_; }
  // Where it is being written.
  std::string part_path() const { return path_ + ".part"; }
  std::uint64_t written() const { return written_; }

  // Appends all bytes; an error (disk full, removed folder, ...) carries the system's text.
  Result<void> append(std::span<const std::uint8_t> bytes);
  // Closes the file and gives it its name (the next free one if that name was taken meanwhile;
  // path() then tells which).
  Result<void> finish();
  // Closes the file and removes what was written (a transfer that failed).
  void discard();
  // Closes the file and leaves it under its ".part" name (a transfer that was interrupted).
  void abandon();

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t written_ = 0;
};

}  // namespace zarvo

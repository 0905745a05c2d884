// Helpers shared by the harnesses: splitting one fuzz input into the messages of a sequence, and
// a private scratch HOME for readers that write files (received files go to $HOME/Downloads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace zarvo::fuzz {

// One message of a sequence input. Inputs are lines: a line that starts with byte 0x01 is a
// binary message (the bytes after the marker), any other line a text message. Texts of the
// channels are single-line JSON, so seeds stay readable and the fuzzer can splice whole messages.
struct Record {
  bool binary = false;
  std::string_view bytes;
  std::span<const std::uint8_t> span() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }
};

inline std::vector<Record> split_records(const std::uint8_t* data, std::size_t size,
                                         std::size_t max_records = 64) {
  std::vector<Record> out;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  while (!all.empty() && out.size() < max_records) {
    auto nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
    Record r;
    if (!line.empty() && line.front() == '\x01') {
      r.binary = true;
      line.remove_prefix(1);
    }
    r.bytes = line;
    out.push_back(r);
  }
  return out;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A fresh directory under TMPDIR made HOME for the whole run; empty_downloads() clears what an
// input left there, so a long run does not fill the disk with received files.
class ScratchHome {
 public:
  ScratchHome() {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / ("zarvo-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    ::setenv("HOME", root_.c_str(), 1);
  }
  ~ScratchHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void empty_downloads() const {
    std::error_code ec;
    std::filesystem::remove_all(root_ / "Downloads", ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace zarvo::fuzz

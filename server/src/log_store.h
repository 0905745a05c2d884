// The uploaded diagnostic logs on disk: one file per upload in the logs directory, at most
// `max_bytes` together (the oldest go first) and none older than `keep_s` seconds. The files that
// are there when the server starts count too.
//
// Thread-safe: uploads are written on the I/O pool, expiry runs from the maintenance task.
#pragma once

#include "lib/result.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zarvo::server {

class LogStore {
 public:
  LogStore(std::string dir, std::int64_t max_bytes, std::int64_t keep_s);

  // Writes header + text as the new file `name` (created exclusively, never replacing one), then
  // removes the oldest files while the total is above the limit. Blocking: call it off the
  // network thread.
  Result<void> write(const std::string& name, std::string_view header, std::string_view text,
                     std::int64_t now_s);
  // Removes files older than keep_s.
  void expire(std::int64_t now_s);

  std::int64_t total_bytes() const;
  std::size_t file_count() const;

 private:
  struct File {
    std::string name;
    std::int64_t bytes;
  };
  void trim_locked();
  void remove_locked(std::multimap<std::int64_t, File>::iterator it);

  const std::string dir_;
  const std::int64_t max_bytes_;
  const std::int64_t keep_s_;
  mutable std::mutex m_;
  std::multimap<std::int64_t, File> files_;  // by time written (seconds), oldest first
  std::int64_t total_ = 0;
};

}  // namespace zarvo::server

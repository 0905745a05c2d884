#include "slog.h"

#include <unistd.h>
#include <atomic>
#include <cstdio>

namespace zarvo::server {
namespace {
std::atomic<bool> g_quiet{false};
}

void slog_set_quiet(bool quiet) { g_quiet = quiet; }

std::string log_value(std::string_view value) {
  bool plain = !value.empty();
  for (unsigned char c : value) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) plain = false;
  }
  if (plain) return std::string(value);
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < ' ' || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

void slog_line(std::string_view event,
               std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  if (g_quiet) return;
  std::string line = "[server] event=";
  line += event;
  for (const auto& [k, v] : fields) {
    line += ' ';
    line += k;
    line += '=';
    line += log_value(v);
  }
  line += '\n';
  // One write per line so lines of different threads do not interleave.
  std::size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace zarvo::server

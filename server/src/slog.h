// Structured log lines of the server: "[server] event=<name> key=value ...", one line per event on
// standard output, written whole. Values with spaces, quotes or '=' are quoted. Passwords, tokens
// and invitation codes are never passed here.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace zarvo::server {

// Returns value as a log field value (quoted and escaped when needed, control bytes as \xNN).
std::string log_value(std::string_view value);

// Writes one line: "[server] event=<event>" followed by " key=value" for each pair.
void slog_line(std::string_view event,
               std::initializer_list<std::pair<std::string_view, std::string>> fields);

template <class... Kv>
void slog(std::string_view event, Kv&&... kv) {
  slog_line(event, {std::forward<Kv>(kv)...});
}

// Silences the log (benchmarks with thousands of connections).
void slog_set_quiet(bool quiet);

}  // namespace zarvo::server

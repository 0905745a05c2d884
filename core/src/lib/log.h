// Log lines: one line per event on standard output, written whole and flushed, with the origin
// tag as part of the text ("[被控] ...", "[主控] ...").
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace zarvo {

// Writes text (which ends in "\n" by convention of the callers) to stdout in one write.
void log_out(std::string_view text);
// Same, to standard error (start/connect failures of the exported functions).
void log_err(std::string_view text);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  log_out(fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void elogf(fmt::format_string<Args...> f, Args&&... args) {
  log_err(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace zarvo

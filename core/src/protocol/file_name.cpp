#include "protocol/file_name.h"

namespace zarvo::protocol {

std::string reduce_file_name(std::string_view name) {
  // Walk the components from the end, skipping the empty ones (repeated or trailing slashes)
  // and ".", which names the directory before it.
  std::string_view last;
  while (!name.empty()) {
    const auto slash = name.rfind('/');
    const std::string_view comp = slash == std::string_view::npos ? name : name.substr(slash + 1);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
    if (comp.empty() || comp == ".") continue;
    last = comp;
    break;
  }
  if (last.empty() || last == "..") return "file";
  std::string out;
  out.reserve(last.size());
  for (char c : last) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zarvo::protocol

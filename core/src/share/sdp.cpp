#include "share/sdp.h"

#include <charconv>
#include <string>

namespace zarvo::share {

std::uint8_t payload_type_from_sdp(std::string_view sdp) {
  constexpr std::string_view kPrefix = "a=rtpmap:";
  std::size_t pos = 0;
  while (pos <= sdp.size()) {
    std::size_t end = sdp.find('\n', pos);
    std::string_view line = sdp.substr(pos, end == std::string_view::npos ? sdp.size() - pos
                                                                           : end - pos);
    pos = end == std::string_view::npos ? sdp.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kPrefix.size()) != kPrefix) continue;
    std::string_view rest = line.substr(kPrefix.size());
    std::string lower(rest);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.find("h264/90000") == std::string::npos) continue;
    std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    std::size_t stop = rest.find_first_of(" \t", start);
    std::string_view word = rest.substr(start, stop == std::string_view::npos ? stop : stop - start);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec == std::errc() && ptr == word.data() + word.size() && value <= 255) {
      return static_cast<std::uint8_t>(value);
    }
  }
  return 102;
}

}  // namespace zarvo::share

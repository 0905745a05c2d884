#include "encode/annexb.h"

namespace zarvo {

std::vector<std::uint8_t> annexb_from_length_prefixed(
    std::span<const std::uint8_t> units, bool key_frame,
    std::span<const std::uint8_t> parameter_sets) {
  std::vector<std::uint8_t> out;
  // Start codes replace the length fields one for one, so the picture never grows beyond this.
  out.reserve(units.size() + (key_frame ? parameter_sets.size() : 0));
  if (key_frame) out.insert(out.end(), parameter_sets.begin(), parameter_sets.end());
  std::size_t pos = 0;
  while (units.size() - pos >= 4) {
    const std::size_t n = (std::size_t{units[pos]} << 24) | (std::size_t{units[pos + 1]} << 16) |
                          (std::size_t{units[pos + 2]} << 8) | std::size_t{units[pos + 3]};
    pos += 4;
    if (units.size() - pos < n) break;  // truncated unit
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), units.begin() + static_cast<std::ptrdiff_t>(pos),
               units.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  return out;
}

std::vector<std::uint8_t> annexb_parameter_sets(std::span<const std::uint8_t> sps,
                                                std::span<const std::uint8_t> pps) {
  std::vector<std::uint8_t> out;
  out.reserve(8 + sps.size() + pps.size());
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), sps.begin(), sps.end());
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

}  // namespace zarvo

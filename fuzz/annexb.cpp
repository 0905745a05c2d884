// Annex B assembly of length-prefixed encoder output. Input: [flags][sps length][pps length]
// [sps][pps][units...]; bit 0 of flags marks a key frame. The output never holds more than a
// start code per unit beyond the input bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "encode/annexb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool key = data[0] & 1;
  std::size_t sps_len = std::min<std::size_t>(data[1], size - 3);
  std::size_t pps_len = std::min<std::size_t>(data[2], size - 3 - sps_len);
  std::vector<std::uint8_t> sps(data + 3, data + 3 + sps_len);
  std::vector<std::uint8_t> pps(data + 3 + sps_len, data + 3 + sps_len + pps_len);
  std::vector<std::uint8_t> units(data + 3 + sps_len + pps_len, data + size);
  auto ps = zarvo::annexb_parameter_sets(sps, pps);
  if (ps.size() != sps.size() + pps.size() + 8) std::abort();
  auto out = zarvo::annexb_from_length_prefixed(units, key, ps);
  // Each 4-byte length becomes a 4-byte start code, so the unit part never grows.
  if (out.size() > units.size() + (key ? ps.size() : 0)) std::abort();
  return 0;
}

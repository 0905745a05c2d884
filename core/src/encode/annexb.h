// Rewriting of hardware-encoder output into an Annex B byte stream. Hardware encoders that hand
// out length-prefixed NAL units (4-byte big-endian lengths, as VideoToolbox does) share this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zarvo {

inline constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

// One encoded picture as Annex B: for a key frame the stored parameter sets first (already Annex
// B, possibly empty), then every length-prefixed unit of `units` behind a start code. A unit
// whose length runs past the data ends the walk: the rest of that picture is dropped and the
// units before it are kept. A tail shorter than a length field is ignored.
std::vector<std::uint8_t> annexb_from_length_prefixed(std::span<const std::uint8_t> units,
                                                      bool key_frame,
                                                      std::span<const std::uint8_t> parameter_sets);

// 00 00 00 01 + SPS + 00 00 00 01 + PPS: the parameter-set block put in front of key frames.
std::vector<std::uint8_t> annexb_parameter_sets(std::span<const std::uint8_t> sps,
                                                std::span<const std::uint8_t> pps);

}  // namespace zarvo

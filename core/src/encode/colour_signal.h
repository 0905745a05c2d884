// What colours an H.264 stream carries, said in its sequence parameter sets (the VUI's video
// signal type). Our pictures are converted with full-range BT.601 (the JPEG form); a decoder that
// is not told so assumes limited-range BT.709 and shows every colour shifted. OpenH264 writes the
// signal itself; other encoders' output is rewritten here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarvo {

struct ColourSignal {
  bool full_range = false;
  // ITU-T H.273 code points.
  std::uint8_t primaries = 2;  // 2 = unspecified
  std::uint8_t transfer = 2;
  std::uint8_t matrix = 2;
  bool operator==(const ColourSignal&) const = default;
};

// What our converter produces: full range, BT.601 (SMPTE 170M) primaries, transfer and matrix.
inline constexpr ColourSignal kScreenColours{true, 6, 6, 6};

// Rewrites every SPS of an Annex B access unit so its VUI states `signal`, keeping everything
// else of the SPS (and every other NAL unit) as it was. An SPS that cannot be read is left alone.
void signal_colours(std::vector<std::uint8_t>& annexb, const ColourSignal& signal = kScreenColours);

// The colours stated by the first SPS of an Annex B stream: nullopt without an SPS or when it
// cannot be read; the H.264 defaults (limited range, unspecified) when it states nothing.
std::optional<ColourSignal> read_colour_signal(std::span<const std::uint8_t> annexb);

}  // namespace zarvo

#include "capture/capturer.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "capture/screen_source.h"
#include "yuv/convert.h"

namespace zarvo {
namespace {

struct Bgr {
  std::uint8_t b, g, r;
};
// The bar colours, in order; stored as B, G, R.
constexpr std::array<Bgr, 6> kBars{{
    {40, 40, 220},   // R 220 G 40  B 40
    {40, 200, 40},   // R 40  G 200 B 40
    {220, 60, 40},   // R 40  G 60  B 220
    {40, 200, 220},  // R 220 G 200 B 40
    {200, 40, 200},  // R 200 G 40  B 200
    {200, 200, 40},  // R 40  G 200 B 200
}};
constexpr std::size_t kBarWidth = 40;

}  // namespace

bool test_pattern_enabled() {
  const char* v = std::getenv("ZARVO_TEST_PATTERN");
  return v != nullptr && std::string_view(v) == "1";
}

BgraFrame test_pattern(std::size_t max_width, std::uint64_t unix_ms) {
  BgraFrame f;
  f.width = max_width;
  f.height = max_width * 5 / 8;
  f.pixels.resize(f.width * f.height * 4);
  if (f.pixels.empty()) return f;
  const std::uint64_t t = unix_ms / 200;
  std::uint8_t* row0 = f.pixels.data();
  for (std::size_t x = 0; x < f.width; ++x) {
    const Bgr& c = kBars[(t + x / kBarWidth) % kBars.size()];
    row0[x * 4] = c.b;
    row0[x * 4 + 1] = c.g;
    row0[x * 4 + 2] = c.r;
    row0[x * 4 + 3] = 255;
  }
  const std::size_t row_bytes = f.width * 4;
  for (std::size_t y = 1; y < f.height; ++y) std::memcpy(row0 + y * row_bytes, row0, row_bytes);
  return f;
}

std::optional<BgraFrame> Capturer::grab(std::size_t max_width) const {
  if (test_pattern_enabled()) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return test_pattern(max_width, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
  }
  auto frame = platform::grab_main_display();
  if (!frame) return std::nullopt;
  // downscale would only copy a picture that is already narrow enough.
  if (max_width == 0 || max_width >= frame->width) return frame;
  return downscale(*frame, max_width);
}

bool screen_warmup() { return Capturer{}.grab(320).has_value(); }

}  // namespace zarvo

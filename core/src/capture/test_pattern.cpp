/*
 * Draws the moving bars and the time stamp, reads the stamp back, and offers the pictures as a
 * screen source. A setting text is parsed into a PatternScreen, which the source keeps; each grab
 * then combines it with the wall clock to draw either the bars or the scoring picture. The drawing
 * itself reads no clock, so equal arguments give equal pixels. Writer and reader of the stamp
 * share block size and bit order, so a change to one needs the same change in the other.
 */
#include "capture/test_pattern.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "capture/score_pattern.h"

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

class TestPatternSource final : public ScreenSource {
 public:
  explicit TestPatternSource(PatternScreen screen) : screen_(screen) {}

  std::string name() const override {
    const char* what = screen_.score ? "评分画面" : "测试画面";
    if (screen_.width == 0) return what;
    return fmt_size((std::string(what) + " ").c_str(), screen_.width, screen_.height);
  }

  Grab grab(std::size_t max_width) override {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // A clock set before 1970 counts as 0; the unsigned cast would turn a negative count into a
    // huge one.
    const std::uint64_t unix_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    // A screen that takes any width, or a fixed-size one scaled down to max_width as a real one
    // would be (even sizes, as downscale gives).
    std::size_t w = max_width, h = max_width * 5 / 8;
    if (screen_.width != 0) {
      w = screen_.width;
      h = screen_.height;
      if (max_width != 0 && max_width < w) {
        // The height comes first because it needs the unscaled w. For 1920x1080 and max_width
        // 1001, h is 563, made even as 562, and w becomes 1000. The lower bound of 2 keeps a very
        // flat screen from losing its last rows.
        h = std::max<std::size_t>(2, (h * max_width / w) & ~std::size_t{1});
        w = max_width & ~std::size_t{1};
      }
    }
    if (screen_.score) {
      // The cast keeps the low 32 bits, so the stamp wraps to 0 about every 49.7 days.
      return Grab::of(score_pattern(w, h, static_cast<std::uint32_t>(unix_ms),
                                    screen_.still ? ScoreMotion::Still : ScoreMotion::Full));
    }
    return Grab::of(test_pattern(w, unix_ms, h));
  }

 private:
  static std::string fmt_size(const char* prefix, std::size_t w, std::size_t h) {
    return std::string(prefix) + std::to_string(w) + "x" + std::to_string(h);
  }
  PatternScreen screen_;
};

}  // namespace

std::optional<PatternScreen> parse_test_pattern(std::string_view s) {
  if (s == "1") return PatternScreen{};
  if (s == "score") return PatternScreen{0, 0, true};
  if (s == "still") return PatternScreen{0, 0, true, true};
  const bool still = s.starts_with("still:");
  const bool score = still || s.starts_with("score:");
  // Both prefixes are six characters long, so one cut serves either.
  if (score) s.remove_prefix(6);
  const auto x = s.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  // Returns 0 for anything it refuses, so a written zero is refused with it. Five digits at most
  // keep n below 100000. A second 'x', as in "1x2x3", lands in the height part and fails as a
  // non-digit.
  auto number = [](std::string_view t) -> std::size_t {
    std::size_t n = 0;
    if (t.empty() || t.size() > 5) return 0;
    for (char c : t) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
  };
  const std::size_t w = number(s.substr(0, x)), h = number(s.substr(x + 1));
  if (w == 0 || h == 0) return std::nullopt;
  return PatternScreen{w, h, score, still};
}

std::optional<PatternScreen> test_pattern_screen() {
  const char* v = std::getenv("ZARVO_TEST_PATTERN");
  // A string_view must not be built from a null pointer, so an unset variable ends here.
  if (v == nullptr) return std::nullopt;
  return parse_test_pattern(v);
}

bool test_pattern_enabled() { return test_pattern_screen().has_value(); }

std::unique_ptr<ScreenSource> make_test_pattern_source(PatternScreen screen) {
  return std::make_unique<TestPatternSource>(screen);
}

BgraFrame test_pattern(std::size_t max_width, std::uint64_t unix_ms, std::size_t height) {
  BgraFrame f;
  f.width = max_width;
  f.height = height != 0 ? height : max_width * 5 / 8;
  f.pixels.resize(f.width * f.height * 4);
  // Without pixels there is no first row to fill. Width 1 without a given height ends here too, as
  // 1 * 5 / 8 is 0.
  if (f.pixels.empty()) return f;
  const std::uint64_t t = unix_ms / 200;
  std::uint8_t* row0 = f.pixels.data();
  for (std::size_t x = 0; x < f.width; ++x) {
    // At unix_ms 1000, t is 5: the first bar takes colour 5 and the second (5 + 1) % 6 = 0. One
    // step later colour 0 is in the first bar, so the bars move left.
    const Bgr& c = kBars[(t + x / kBarWidth) % kBars.size()];
    row0[x * 4] = c.b;
    row0[x * 4 + 1] = c.g;
    row0[x * 4 + 2] = c.r;
    row0[x * 4 + 3] = 255;
  }
  const std::size_t row_bytes = f.width * 4;
  for (std::size_t y = 1; y < f.height; ++y) std::memcpy(row0 + y * row_bytes, row0, row_bytes);
  // Stamped after the rows are copied; earlier, the copies would smear it down the whole picture.
  write_stamp(row0, f.width, f.height, row_bytes, static_cast<std::uint32_t>(unix_ms));
  return f;
}

void write_stamp(std::uint8_t* bgra, std::size_t width, std::size_t height, std::size_t stride,
                 std::uint32_t stamp) {
  if (bgra == nullptr || width < kStampWidth || height < kStampBlock) return;
  for (std::size_t y = 0; y < kStampBlock; ++y) {
    std::uint8_t* row = bgra + y * stride;
    for (std::size_t bit = 0; bit < 32; ++bit) {
      // Stamp 5 makes blocks 29 and 31 white, pixel columns 464 to 479 and 496 to 511.
      const std::uint8_t v = (stamp >> (31 - bit)) & 1 ? 255 : 0;
      std::memset(row + bit * kStampBlock * 4, v, kStampBlock * 4);
      // The fill above also set alpha, to 0 in black blocks; this makes them opaque again.
      for (std::size_t x = bit * kStampBlock; x < (bit + 1) * kStampBlock; ++x) {
        row[x * 4 + 3] = 255;
      }
    }
  }
}

// Nothing marks a picture as stamped: any picture that is large enough yields a number.
std::optional<std::uint32_t> read_stamp(const std::uint8_t* bgra, std::size_t width,
                                        std::size_t height, std::size_t stride) {
  if (bgra == nullptr || width < kStampWidth || height < kStampBlock) return std::nullopt;
  // The centre pixel of each block: away from the block edges the codec blurs.
  const std::uint8_t* row = bgra + (kStampBlock / 2) * stride;
  std::uint32_t stamp = 0;
  for (std::size_t bit = 0; bit < 32; ++bit) {
    const std::uint8_t* px = row + (bit * kStampBlock + kStampBlock / 2) * 4;
    // A sum over 384 of 765 reads as 1, so shifted levels still decode: 235 in each channel gives
    // 705, 16 gives 48.
    const unsigned sum = unsigned{px[0]} + px[1] + px[2];
    stamp = (stamp << 1) | (sum > 3 * 128 ? 1u : 0u);
  }
  return stamp;
}

}  // namespace zarvo

#include "capture/score_pattern.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "capture/capturer.h"

namespace zarvo {
namespace {

// Everything below is integer arithmetic on fixed tables: the receiving side must draw the very
// same bytes, whatever the machine.

struct Rgb {
  std::uint8_t r, g, b;
};

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
std::uint64_t hash(std::uint64_t a, std::uint64_t b) {
  return mix(mix(a) ^ (b * 0x100000001B3ull));
}

using Coord = std::ptrdiff_t;

struct Rect {
  Coord x = 0, y = 0, w = 0, h = 0;
};

// A BGRA picture that clips everything drawn on it.
struct Canvas {
  std::uint8_t* p;
  Coord w, h;
  std::size_t stride;

  std::uint8_t* at(Coord x, Coord y) const {
    return p + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
  }
  void fill(Rect r, Rgb c) const {
    const Coord x0 = std::max<Coord>(r.x, 0), x1 = std::min(r.x + r.w, w);
    const Coord y0 = std::max<Coord>(r.y, 0), y1 = std::min(r.y + r.h, h);
    for (Coord y = y0; y < y1; ++y) {
      std::uint8_t* q = at(x0, y);
      for (Coord x = x0; x < x1; ++x, q += 4) {
        q[0] = c.b;
        q[1] = c.g;
        q[2] = c.r;
        q[3] = 255;
      }
    }
  }
  // Colour c over the pixel with coverage a (0..255).
  void blend(Coord x, Coord y, Rgb c, unsigned a) const {
    if (x < 0 || y < 0 || x >= w || y >= h || a == 0) return;
    std::uint8_t* q = at(x, y);
    const unsigned na = 255 - a;
    q[0] = static_cast<std::uint8_t>((c.b * a + q[0] * na + 127) / 255);
    q[1] = static_cast<std::uint8_t>((c.g * a + q[1] * na + 127) / 255);
    q[2] = static_cast<std::uint8_t>((c.r * a + q[2] * na + 127) / 255);
  }
  void frame(Rect r, Rgb c) const {
    fill({r.x, r.y, r.w, 1}, c);
    fill({r.x, r.y + r.h - 1, r.w, 1}, c);
    fill({r.x, r.y, 1, r.h}, c);
    fill({r.x + r.w - 1, r.y, 1, r.h}, c);
  }
  void disc(Coord cx, Coord cy, Coord radius, Rgb c) const {
    for (Coord dy = -radius; dy <= radius; ++dy) {
      for (Coord dx = -radius; dx <= radius; ++dx) {
        const Coord d2 = dx * dx + dy * dy, r2 = radius * radius;
        if (d2 <= r2 - radius) {
          blend(cx + dx, cy + dy, c, 255);
        } else if (d2 <= r2 + radius) {
          blend(cx + dx, cy + dy, c, 128);  // the rim, half covered
        }
      }
    }
  }
};

// ---- Glyphs: 64 letter-like shapes of one-pixel strokes with soft edges, 7 x 12 cells ----

constexpr Coord kGlyphW = 7, kGlyphH = 12, kLineH = 16;
constexpr std::size_t kGlyphCount = 64;
using Glyph = std::array<std::uint8_t, kGlyphW * kGlyphH>;

struct Segment {
  int x0, y0, x1, y1;
};
// Base line at row 9, x-height from row 4, ascenders from row 1, descenders to row 11.
constexpr std::array<Segment, 14> kStrokes{{
    {1, 4, 1, 9},    // short left stem
    {1, 1, 1, 9},    // tall left stem
    {5, 4, 5, 9},    // short right stem
    {5, 1, 5, 9},    // tall right stem
    {3, 4, 3, 9},    // middle stem
    {1, 4, 5, 4},    // top bar
    {1, 6, 5, 6},    // middle bar
    {1, 9, 5, 9},    // bottom bar
    {1, 9, 5, 4},    // rising diagonal
    {1, 4, 5, 9},    // falling diagonal
    {5, 4, 5, 11},   // descender
    {1, 11, 4, 11},  // descender foot
    {3, 1, 3, 2},    // dot
    {2, 4, 4, 4},    // short top bar
}};

std::array<Glyph, kGlyphCount> make_glyphs() {
  std::array<Glyph, kGlyphCount> glyphs{};
  for (std::size_t g = 0; g < kGlyphCount; ++g) {
    std::array<bool, kGlyphW * kGlyphH> ink{};
    auto stroke = [&](const Segment& s) {
      const int steps = std::max(std::abs(s.x1 - s.x0), std::abs(s.y1 - s.y0));
      for (int i = 0; i <= steps; ++i) {
        const int x = steps == 0 ? s.x0 : s.x0 + (s.x1 - s.x0) * i / steps;
        const int y = steps == 0 ? s.y0 : s.y0 + (s.y1 - s.y0) * i / steps;
        ink[static_cast<std::size_t>(y * kGlyphW + x)] = true;
      }
    };
    const std::uint64_t h = hash(0x61797068, g);
    stroke(kStrokes[h % 5]);  // every letter has a stem
    const std::size_t more = 1 + (h >> 8) % 3;
    for (std::size_t i = 0; i < more; ++i) stroke(kStrokes[(h >> (16 + 8 * i)) % kStrokes.size()]);
    // Soft edges as a rasteriser leaves them: grey beside the ink, lighter above and below.
    for (Coord y = 0; y < kGlyphH; ++y) {
      for (Coord x = 0; x < kGlyphW; ++x) {
        auto on = [&](Coord xx, Coord yy) {
          return xx >= 0 && yy >= 0 && xx < kGlyphW && yy < kGlyphH &&
                 ink[static_cast<std::size_t>(yy * kGlyphW + xx)];
        };
        unsigned a = 0;
        if (on(x, y)) {
          a = 255;
        } else {
          a = 70u * (on(x - 1, y) + on(x + 1, y)) + 30u * (on(x, y - 1) + on(x, y + 1));
          a = std::min(a, 150u);
        }
        glyphs[g][static_cast<std::size_t>(y * kGlyphW + x)] = static_cast<std::uint8_t>(a);
      }
    }
  }
  return glyphs;
}

const std::array<Glyph, kGlyphCount>& glyphs() {
  static const std::array<Glyph, kGlyphCount> g = make_glyphs();
  return g;
}

// Draws glyph g with its top-left corner at (x, y), each glyph pixel scale x scale pixels.
void draw_glyph(const Canvas& c, Coord x, Coord y, std::size_t g, Rgb colour, Coord scale = 1) {
  const Glyph& glyph = glyphs()[g % kGlyphCount];
  for (Coord gy = 0; gy < kGlyphH; ++gy) {
    for (Coord gx = 0; gx < kGlyphW; ++gx) {
      const unsigned a = glyph[static_cast<std::size_t>(gy * kGlyphW + gx)];
      if (a == 0) continue;
      for (Coord sy = 0; sy < scale; ++sy) {
        for (Coord sx = 0; sx < scale; ++sx) {
          c.blend(x + gx * scale + sx, y + gy * scale + sy, colour, a);
        }
      }
    }
  }
}

// Words of 2 to 9 letters, from a seed; returns the x after the last word drawn. Words that
// would cross `right` end the line. Every 11th word or so is a link (blue, underlined), every
// 17th bold.
Coord draw_words(const Canvas& c, Coord x, Coord y, Coord right, std::uint64_t seed, Rgb colour,
                 Coord scale = 1, std::size_t max_words = 1000) {
  const Coord advance = kGlyphW * scale, gap = 5 * scale;
  for (std::size_t k = 0; k < max_words; ++k) {
    const std::uint64_t h = hash(seed, k);
    const Coord letters = 2 + static_cast<Coord>(h % 8);
    if (x + letters * advance > right) break;
    const bool link = scale == 1 && (h >> 12) % 11 == 0;
    const bool bold = (h >> 20) % 17 == 0;
    const Rgb ink = link ? Rgb{26, 86, 219} : colour;
    for (Coord i = 0; i < letters; ++i) {
      const std::size_t g = hash(h, static_cast<std::uint64_t>(i)) % kGlyphCount;
      draw_glyph(c, x + i * advance, y, g, ink, scale);
      if (bold) draw_glyph(c, x + i * advance + 1, y, g, ink, scale);
    }
    if (link) c.fill({x, y + 11, letters * advance, 1}, ink);
    x += letters * advance + gap;
  }
  return x;
}

Coord tri(std::uint64_t t, Coord range) {
  if (range <= 0) return 0;
  const auto r = static_cast<std::uint64_t>(range);
  const std::uint64_t m = t % (2 * r);
  return static_cast<Coord>(m < r ? m : 2 * r - m);
}

// A photograph-like picture: gradients, soft shapes and fine grain. Drawn only where it lies
// wholly inside the canvas.
void draw_photo(const Canvas& c, Rect r, std::uint64_t seed) {
  if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x + r.w > c.w || r.y + r.h > c.h) return;
  const Canvas photo{c.at(r.x, r.y), r.w, r.h, c.stride};
  const auto tint = static_cast<Coord>(hash(seed, 0) % 40);
  for (Coord y = 0; y < r.h; ++y) {
    std::uint8_t* q = photo.at(0, y);
    for (Coord x = 0; x < r.w; ++x, q += 4) {
      const Coord fx = x * 255 / r.w, fy = y * 255 / r.h;
      const auto grain =
          static_cast<Coord>(
              hash(seed ^ static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(x)) & 15) -
          8;
      auto ch = [&](Coord v) {
        return static_cast<std::uint8_t>(std::clamp<Coord>(v + grain, 0, 255));
      };
      q[0] = ch(210 - (fx + fy) / 3);
      q[1] = ch(70 + fy / 2);
      q[2] = ch(40 + fx * 2 / 3 + tint);
      q[3] = 255;
    }
  }
  for (std::uint64_t i = 0; i < 3; ++i) {
    const std::uint64_t s = hash(seed, i + 1);
    const Rgb col{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8),
                  static_cast<std::uint8_t>(s >> 16)};
    const Coord radius = std::max<Coord>(2, std::min(r.w, r.h) / (4 + static_cast<Coord>(i)));
    photo.disc(static_cast<Coord>((s >> 24) % static_cast<std::uint64_t>(r.w)),
               static_cast<Coord>((s >> 40) % static_cast<std::uint64_t>(r.h)), radius, col);
  }
}

constexpr Rgb kText{34, 34, 38};
constexpr Coord kMenuH = 24, kDockH = 56, kTitleH = 28, kToolbarH = 36, kScrollbarW = 12;
constexpr Coord kDocLinesPerCycle = 24, kDocCycles = 8;
constexpr Coord kDocRows = kDocLinesPerCycle * kDocCycles * kLineH;  // 3072: 24.6 s of scrolling

}  // namespace

struct ScorePatternLayers {
  Coord w = 0, h = 0;
  std::vector<std::uint8_t> still;  // everything that never moves, w x h
  Rect view;                        // where the document shows
  std::vector<std::uint8_t> doc;    // the document, view.w x kDocRows
  Rect track;                       // the document's scroll bar
  Coord win_w = 0, win_h = 0;       // the moving window
  std::vector<std::uint8_t> win;    // its still content, win_w x win_h
  Rect tile, typing;                // its moving parts, in window coordinates
  Coord clock_x = 0;
  std::array<Rgb, 256> palette{};
};

namespace {

void build_document(ScorePatternLayers& l) {
  const Coord dw = l.view.w;
  if (dw <= 0) return;
  l.doc.assign(static_cast<std::size_t>(dw * kDocRows * 4), 255);
  const Canvas c{l.doc.data(), dw, kDocRows, static_cast<std::size_t>(dw) * 4};
  const Coord left = 24, right = dw - 24;
  for (Coord cycle = 0; cycle < kDocCycles; ++cycle) {
    const auto seed = static_cast<std::uint64_t>(cycle) * 1000;
    const Coord top = cycle * kDocLinesPerCycle * kLineH;
    auto line_y = [&](Coord line) { return top + line * kLineH + 2; };
    // A heading over two lines, a paragraph, a paragraph beside a picture, a rule.
    draw_words(c, left, line_y(0), right, seed + 1, {20, 20, 24}, 2, 3 + cycle % 4);
    const Coord para_end = 13;
    for (Coord line = 3; line <= para_end; ++line) {
      const Coord r = line == para_end ? left + (right - left) * 3 / 5 : right;
      draw_words(c, left, line_y(line), r, seed + 10 + static_cast<std::uint64_t>(line), kText);
    }
    const Coord photo_x = dw * 62 / 100;
    for (Coord line = 15; line <= 22; ++line) {
      draw_words(c, left, line_y(line), photo_x - 16, seed + 40 + static_cast<std::uint64_t>(line),
                 kText);
    }
    draw_photo(c, {photo_x, line_y(15) + 2, right - photo_x, 8 * kLineH - 8}, seed + 99);
    c.fill({left, line_y(23) + 6, right - left, 1}, {218, 218, 222});
  }
}

void build_wallpaper(const ScorePatternLayers& l, const Canvas& c) {
  for (Coord y = 0; y < l.h; ++y) {
    std::uint8_t* q = c.at(0, y);
    for (Coord x = 0; x < l.w; ++x, q += 4) {
      const Coord t = (x + y) * 255 / std::max<Coord>(1, l.w + l.h);
      // Soft diagonal bands over a blue-to-purple gradient.
      const Coord band = ((x * 3 + y * 5) / 7) % 512;
      const Coord soft = band < 256 ? band / 16 : (511 - band) / 16;
      q[0] = static_cast<std::uint8_t>(140 + soft);
      q[1] = static_cast<std::uint8_t>(70 - t / 6 + soft / 2);
      q[2] = static_cast<std::uint8_t>(38 + t * 82 / 255 + soft);
      q[3] = 255;
    }
  }
}

void build_terminal(const Canvas& c, Rect r) {
  if (r.w < 80 || r.h < 60) return;
  c.fill(r, {24, 26, 30});
  c.fill({r.x, r.y, r.w, 22}, {58, 58, 62});
  c.disc(r.x + 12, r.y + 11, 5, {237, 106, 94});
  c.disc(r.x + 28, r.y + 11, 5, {245, 191, 79});
  c.disc(r.x + 44, r.y + 11, 5, {98, 197, 84});
  for (Coord line = 0; r.y + 30 + (line + 1) * 14 < r.y + r.h; ++line) {
    const auto seed = 5000 + static_cast<std::uint64_t>(line);
    const Rgb ink = line % 5 == 0 ? Rgb{120, 200, 250} : Rgb{170, 220, 170};
    draw_words(c, r.x + 8, r.y + 28 + line * 14, r.x + r.w - 8 - (line % 3) * 60, seed, ink);
  }
}

void build_dock(const ScorePatternLayers& l, const Canvas& c) {
  const Coord icons = 12, pitch = 48;
  const Coord dw = std::min(l.w, icons * pitch + 16), dx = (l.w - dw) / 2, dy = l.h - kDockH + 4;
  for (Coord y = std::max<Coord>(dy, 0); y < l.h; ++y) {
    for (Coord x = std::max<Coord>(dx, 0); x < std::min(dx + dw, l.w); ++x) {
      c.blend(x, y, {235, 235, 240}, 90);
    }
  }
  for (Coord i = 0; i < icons; ++i) {
    const std::uint64_t s = hash(7000, static_cast<std::uint64_t>(i));
    const Rgb col{static_cast<std::uint8_t>(60 + s % 180),
                  static_cast<std::uint8_t>(60 + (s >> 8) % 180),
                  static_cast<std::uint8_t>(60 + (s >> 16) % 180)};
    const Rect icon{dx + 12 + i * pitch, dy + 6, 40, 40};
    c.fill(icon, col);
    draw_glyph(c, icon.x + 10, icon.y + 8, s >> 24, {255, 255, 255}, 2);
  }
}

void build_window(ScorePatternLayers& l) {
  l.win_w = std::max<Coord>(std::min<Coord>(l.w, 120), l.w * 3 / 10);
  l.win_h = std::max<Coord>(std::min<Coord>(l.h, 90), l.h * 36 / 100);
  l.win.assign(static_cast<std::size_t>(l.win_w * l.win_h * 4), 0);
  const Canvas c{l.win.data(), l.win_w, l.win_h, static_cast<std::size_t>(l.win_w) * 4};
  c.fill({0, 0, l.win_w, l.win_h}, {250, 250, 250});
  c.fill({0, 0, l.win_w, 26}, {230, 230, 234});
  c.disc(12, 13, 5, {237, 106, 94});
  c.disc(28, 13, 5, {245, 191, 79});
  c.disc(44, 13, 5, {98, 197, 84});
  draw_words(c, 64, 7, l.win_w - 8, 8000, {60, 60, 64}, 1, 3);
  const Coord tw = std::min<Coord>(240, l.win_w / 2 - 12);
  l.tile = {l.win_w - tw - 10, 36, tw, std::clamp<Coord>(tw * 9 / 16, 0, l.win_h - 36 - 40)};
  l.typing = {10, l.win_h - 34, l.win_w - 20, 24};
  for (Coord line = 0; 36 + (line + 1) * 18 < l.typing.y - 6; ++line) {
    const std::uint64_t s = hash(8100, static_cast<std::uint64_t>(line));
    const Coord y = 36 + line * 18;
    c.fill({10, y + 1, 10, 10}, {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8),
                                 static_cast<std::uint8_t>(s >> 16)});
    draw_words(c, 26, y, l.tile.x - 10, s, kText, 1, 4);
  }
  c.frame(l.typing, {170, 170, 180});
  c.frame({0, 0, l.win_w, l.win_h}, {150, 150, 156});
}

}  // namespace

ScorePattern::ScorePattern(std::size_t width, std::size_t height) {
  auto l = std::make_unique<ScorePatternLayers>();
  l->w = static_cast<Coord>(width);
  l->h = static_cast<Coord>(height);
  l->still.assign(width * height * 4, 0);
  const Canvas c{l->still.data(), l->w, l->h, width * 4};
  build_wallpaper(*l, c);

  // Menu bar with its menus; the stamp covers its left end.
  c.fill({0, 0, l->w, kMenuH}, {236, 236, 238});
  draw_words(c, static_cast<Coord>(kStampWidth) + 16, 6, l->w - 120, 9000, kText, 1, 7);
  l->clock_x = l->w - 8 * kGlyphW - 12;

  // The big window: title bar, tool bar with an address field, document, scroll bar.
  const Rect main{l->w / 32, kMenuH + 16, l->w * 2 / 3, l->h - kMenuH - 16 - kDockH - 16};
  c.fill(main, {255, 255, 255});
  c.fill({main.x, main.y, main.w, kTitleH}, {222, 222, 226});
  c.disc(main.x + 14, main.y + 14, 6, {237, 106, 94});
  c.disc(main.x + 32, main.y + 14, 6, {245, 191, 79});
  c.disc(main.x + 50, main.y + 14, 6, {98, 197, 84});
  draw_words(c, main.x + main.w / 2 - 80, main.y + 8, main.x + main.w - 20, 9100, {70, 70, 74}, 1,
             3);
  c.fill({main.x, main.y + kTitleH, main.w, kToolbarH}, {245, 245, 247});
  const Rect address{main.x + 80, main.y + kTitleH + 6, main.w - 160, 24};
  c.fill(address, {255, 255, 255});
  c.frame(address, {200, 200, 206});
  draw_words(c, address.x + 10, address.y + 6, address.x + address.w - 10, 9200, {90, 90, 96}, 1,
             5);
  c.frame(main, {180, 180, 185});
  l->view = {main.x + 1, main.y + kTitleH + kToolbarH, std::max<Coord>(0, main.w - 2 - kScrollbarW),
             std::max<Coord>(0, main.h - kTitleH - kToolbarH - 1)};
  l->track = {l->view.x + l->view.w, l->view.y, kScrollbarW, l->view.h};
  c.fill(l->track, {240, 240, 242});
  // The document's pixels are kept apart and copied in, scrolled, for every picture.
  l->view.w = std::clamp<Coord>(l->view.w, 0, std::max<Coord>(0, l->w - l->view.x));
  l->view.h = std::clamp<Coord>(l->view.h, 0, std::max<Coord>(0, l->h - l->view.y));
  build_document(*l);

  const Coord tx = main.x + main.w + 24;
  build_terminal(c,
                 {tx, kMenuH + 40, l->w - tx - l->w / 32, (l->h - kMenuH - 40 - kDockH) * 6 / 10});
  build_dock(*l, c);
  build_window(*l);

  for (std::size_t i = 0; i < 256; ++i) {
    // A hue ramp: red -> yellow -> green -> cyan -> blue -> magenta -> red.
    const unsigned seg = static_cast<unsigned>(i) * 6 / 256, f = static_cast<unsigned>(i) * 6 % 256;
    const auto up = static_cast<std::uint8_t>(f), down = static_cast<std::uint8_t>(255 - f);
    const std::array<Rgb, 6> ramp{
        {{255, up, 0}, {down, 255, 0}, {0, 255, up}, {0, down, 255}, {up, 0, 255}, {255, 0, down}}};
    l->palette[i] = ramp[seg];
  }
  layers_ = std::move(l);
}

ScorePattern::~ScorePattern() = default;
ScorePattern::ScorePattern(ScorePattern&&) noexcept = default;
ScorePattern& ScorePattern::operator=(ScorePattern&&) noexcept = default;

std::size_t ScorePattern::width() const { return static_cast<std::size_t>(layers_->w); }
std::size_t ScorePattern::height() const { return static_cast<std::size_t>(layers_->h); }

void ScorePattern::render(std::uint32_t stamp, std::uint8_t* out, std::size_t stride,
                          ScoreMotion motion) const {
  const ScorePatternLayers& l = *layers_;
  // What scrolls, bounces and ripples follows this; the typing and the clock follow `stamp`.
  const std::uint32_t moved = motion == ScoreMotion::Full ? stamp : 0;
  if (l.w == 0 || l.h == 0) return;
  const auto row_bytes = static_cast<std::size_t>(l.w) * 4;
  for (Coord y = 0; y < l.h; ++y) {
    std::memcpy(out + static_cast<std::size_t>(y) * stride,
                l.still.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes);
  }
  const Canvas c{out, l.w, l.h, stride};

  // The document, scrolled.
  const Coord scroll = static_cast<Coord>((moved / 8) % kDocRows);
  if (l.view.w > 0) {
    const auto doc_row = static_cast<std::size_t>(l.view.w) * 4;
    for (Coord y = 0; y < l.view.h; ++y) {
      const auto src = static_cast<std::size_t>((scroll + y) % kDocRows);
      std::memcpy(c.at(l.view.x, l.view.y + y), l.doc.data() + src * doc_row, doc_row);
    }
    const Coord thumb = std::max<Coord>(24, l.track.h * l.view.h / kDocRows);
    const Coord thumb_y =
        l.track.y + scroll * std::max<Coord>(0, l.track.h - thumb) / (kDocRows - 1);
    c.fill({l.track.x + 2, thumb_y, l.track.w - 4, thumb}, {160, 160, 168});
  }

  // The clock: hh:mm:ss of the stamp's seconds.
  const std::uint32_t secs = stamp / 1000 % 86400;
  const std::array<std::uint32_t, 6> digits{secs / 36000,   secs / 3600 % 10, secs / 600 % 6,
                                            secs / 60 % 10, secs % 60 / 10,   secs % 10};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const Coord x = l.clock_x + static_cast<Coord>(i) * kGlyphW + static_cast<Coord>(i / 2) * 6;
    draw_glyph(c, x, 6, digits[i], kText);
    if (i % 2 == 1 && i < 5) {
      c.fill({x + kGlyphW + 1, 9, 2, 2}, kText);
      c.fill({x + kGlyphW + 1, 14, 2, 2}, kText);
    }
  }

  // The moving window with its shadow, bouncing below the menu bar and above the dock.
  const Coord wx = tri(moved / 5, l.w - l.win_w);
  const Coord wy = kMenuH + tri(moved / 8, l.h - kDockH - kMenuH - l.win_h);
  for (Coord y = std::max<Coord>(wy + 6, 0); y < std::min(wy + l.win_h + 6, l.h); ++y) {
    const bool below = y >= wy + l.win_h;
    for (Coord x = std::max<Coord>(below ? wx + 6 : wx + l.win_w, 0);
         x < std::min(wx + l.win_w + 6, l.w); ++x) {
      std::uint8_t* q = c.at(x, y);
      q[0] = static_cast<std::uint8_t>(q[0] * 5 / 8);
      q[1] = static_cast<std::uint8_t>(q[1] * 5 / 8);
      q[2] = static_cast<std::uint8_t>(q[2] * 5 / 8);
    }
  }
  const Coord x0 = std::max<Coord>(wx, 0), x1 = std::min(wx + l.win_w, l.w);
  if (x1 > x0) {
    for (Coord y = std::max<Coord>(wy, 0); y < std::min(wy + l.win_h, l.h); ++y) {
      const std::uint8_t* src =
          l.win.data() + static_cast<std::size_t>((y - wy) * l.win_w + (x0 - wx)) * 4;
      std::memcpy(c.at(x0, y), src, static_cast<std::size_t>(x1 - x0) * 4);
    }
  }
  // Its rippling picture: rings spreading from the centre over a slow diagonal wave.
  const Rect tile{wx + l.tile.x, wy + l.tile.y, l.tile.w, l.tile.h};
  for (Coord y = 0; y < tile.h; ++y) {
    const Coord py = tile.y + y;
    if (py < 0 || py >= l.h) continue;
    for (Coord x = 0; x < tile.w; ++x) {
      const Coord px = tile.x + x;
      if (px < 0 || px >= l.w) continue;
      const Coord dx = x - tile.w / 2, dy = y - tile.h / 2;
      const auto v = static_cast<std::size_t>(
          ((dx * dx + dy * dy) / 24 + (x + y) / 3 - static_cast<Coord>(moved / 4)) & 255);
      std::uint8_t* q = c.at(px, py);
      q[0] = l.palette[v].b;
      q[1] = l.palette[v].g;
      q[2] = l.palette[v].r;
    }
  }
  // A line being typed, ten letters a second, with a blinking caret.
  const Rect typing{wx + l.typing.x + 6, wy + l.typing.y + 6, l.typing.w - 12, 12};
  const std::size_t letters = stamp / 100 % 80;
  Coord x = typing.x;
  for (std::size_t i = 0; i < letters; ++i) {
    if (x + kGlyphW > typing.x + typing.w) break;
    if (hash(8200, i) % 6 == 0) {
      x += 5;  // a space
      continue;
    }
    draw_glyph(c, x, typing.y, hash(8300, i) % kGlyphCount, kText);
    x += kGlyphW;
  }
  if (stamp / 500 % 2 == 0) c.fill({x + 1, typing.y, 1, kGlyphH}, {20, 20, 20});

  write_stamp(out, static_cast<std::size_t>(l.w), static_cast<std::size_t>(l.h), stride, stamp);
}

BgraFrame score_pattern(std::size_t width, std::size_t height, std::uint32_t stamp,
                        ScoreMotion motion) {
  // The last size's still parts, shared: a host asks for one size over and over.
  static std::mutex m;
  static std::shared_ptr<const ScorePattern> last;
  std::shared_ptr<const ScorePattern> p;
  {
    std::lock_guard lock(m);
    if (last && last->width() == width && last->height() == height) p = last;
  }
  if (!p) {
    p = std::make_shared<const ScorePattern>(width, height);
    std::lock_guard lock(m);
    last = p;
  }
  BgraFrame f;
  f.width = width;
  f.height = height;
  f.pixels.resize(width * height * 4);
  p->render(stamp, f.pixels.data(), width * 4, motion);
  return f;
}

}  // namespace zarvo

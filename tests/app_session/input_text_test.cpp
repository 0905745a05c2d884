// Number forms, mouse and scroll texts, the letterboxed pointer mapping and the modifier-key
// table: pure functions, checked in tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session/input_text.h"
#include "session_test_support.h"

namespace {

using namespace session;

TEST(FractionText, ShortestRoundTripWithAPointOrExponent) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {-30.0, "-30.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "0.0"},
      {std::numeric_limits<double>::infinity(), "0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fractionText(c.v), QString::fromLatin1(c.text)) << c.text;
  }
  // Whatever the value, the text reads back to the same double.
  for (double v : {0.123456789012345678, 2.5e-300, 1e21, 0.7, 12345.678}) {
    const QString t = fractionText(v);
    EXPECT_EQ(t.toDouble(), v) << t.toStdString();
    EXPECT_TRUE(t.contains('.') || t.contains('e')) << t.toStdString();
  }
}

TEST(MessageTexts, CompactWithMembersInOrder) {
  EXPECT_EQ(mouseText(0.0, 1.0, "down", 0), R"({"t":"m","x":0.0,"y":1.0,"a":"down","b":0})");
  EXPECT_EQ(mouseText(0.25, 0.5, "move", 0), R"({"t":"m","x":0.25,"y":0.5,"a":"move","b":0})");
  EXPECT_EQ(mouseText(1.0, 0.0, "up", 2), R"({"t":"m","x":1.0,"y":0.0,"a":"up","b":2})");
  EXPECT_EQ(scrollText(-0.0, -30.0), R"({"t":"s","dx":-0.0,"dy":-30.0})");
  EXPECT_EQ(scrollText(3.0, 7.5), R"({"t":"s","dx":3.0,"dy":7.5})");
}

TEST(PointerMapping, FractionsOfTheLetterboxedPicture) {
  const struct {
    const char* name;
    QSizeF view;
    QSize frame;
    QPointF p;
    double x, y;
  } cases[] = {
      // Before any frame the picture is the whole view.
      {"no frame, top-left", {400, 300}, {}, {0, 0}, 0.0, 0.0},
      {"no frame, bottom-right", {400, 300}, {}, {400, 300}, 1.0, 1.0},
      {"no frame, centre", {400, 300}, {}, {200, 150}, 0.5, 0.5},
      // Wide window, tall picture: bars left and right (picture x 150..250).
      {"wide window, picture's left edge", {400, 200}, {100, 200}, {150, 0}, 0.0, 0.0},
      {"wide window, picture's right edge", {400, 200}, {100, 200}, {250, 200}, 1.0, 1.0},
      {"wide window, in the left bar", {400, 200}, {100, 200}, {20, 100}, 0.0, 0.5},
      {"wide window, in the right bar", {400, 200}, {100, 200}, {390, 50}, 1.0, 0.25},
      {"wide window, quarter", {400, 200}, {100, 200}, {175, 50}, 0.25, 0.25},
      // Tall window, wide picture: bars above and below (picture y 150..250).
      {"tall window, picture's top edge", {200, 400}, {200, 100}, {0, 150}, 0.0, 0.0},
      {"tall window, picture's bottom edge", {200, 400}, {200, 100}, {200, 250}, 1.0, 1.0},
      {"tall window, in the top bar", {200, 400}, {200, 100}, {100, 10}, 0.5, 0.0},
      {"tall window, in the bottom bar", {200, 400}, {200, 100}, {50, 399}, 0.25, 1.0},
      // A picture larger than the view is scaled down, not cut.
      {"large picture", {640, 400}, {1920, 1200}, {320, 200}, 0.5, 0.5},
      // Outside the view altogether (a drag): clamped.
      {"dragged far outside", {400, 300}, {800, 600}, {-500, 9000}, 0.0, 1.0},
      // A view of at most one unit: the offset itself, clamped.
      {"degenerate view", {1, 1}, {}, {0.25, 3}, 0.25, 1.0},
  };
  for (const auto& c : cases) {
    const QPointF f = pointerFraction(c.view, c.frame, c.p);
    EXPECT_DOUBLE_EQ(f.x(), c.x) << c.name;
    EXPECT_DOUBLE_EQ(f.y(), c.y) << c.name;
  }
}

TEST(PointerMapping, PictureRectKeepsTheAspectRatioAndCentres) {
  EXPECT_EQ(pictureRect({400, 200}, {100, 200}), QRectF(150, 0, 100, 200));
  EXPECT_EQ(pictureRect({200, 400}, {200, 100}), QRectF(0, 150, 200, 100));
  EXPECT_EQ(pictureRect({1280, 800}, {1920, 1200}), QRectF(0, 0, 1280, 800));
  EXPECT_EQ(pictureRect({300, 300}, {}), QRectF(0, 0, 300, 300));
}

TEST(ModifierKeys, DownWhenTheKeysFlagIsSet) {
  const struct {
    quint16 code;
    quint64 bit;
  } cases[] = {
      {54, 0x100000}, {55, 0x100000}, {56, 0x20000}, {60, 0x20000}, {57, 0x10000},
      {58, 0x80000},  {61, 0x80000},  {59, 0x40000}, {62, 0x40000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifierFlagOf(c.code), c.bit) << c.code;
    EXPECT_TRUE(modifierKeyDown(c.code, c.bit | 0x100)) << c.code;
    EXPECT_FALSE(modifierKeyDown(c.code, 0x1F0000 & ~c.bit)) << c.code;
  }
  // Any other key is never down, whatever the flags.
  for (quint16 other : {0, 48, 63, 126}) {
    EXPECT_EQ(modifierFlagOf(other), 0u);
    EXPECT_FALSE(modifierKeyDown(other, 0xFFFFFFFF));
  }
}

}  // namespace

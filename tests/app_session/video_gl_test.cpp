// The video view drawing with OpenGL on the X display (Mesa's software renderer under Xvfb):
// pushed frames appear scaled to fit with black bars, padded rows and colour order intact, and
// the pointer maps to the picture that is shown.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QWindow>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "models/control_model.h"
#include "session/video_surface.h"
#include "session/video_view.h"
#include "session_test_support.h"

namespace {

using sessiontest::Texts;
using sessiontest::waitUntil;

constexpr QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255),
               kWhite = qRgb(255, 255, 255), kBlack = qRgb(0, 0, 0);

// A BGRA frame of four coloured quadrants (red, green / blue, white) whose rows carry `pad`
// bytes of magenta beyond the picture, and alpha 0 as captured screens may have.
FrameSlot::Frame quadrants(int w, int h, int pad) {
  const int stride = w * 4 + pad;
  QByteArray bytes(stride * h, Qt::Uninitialized);
  for (int y = 0; y < h; ++y) {
    char* row = bytes.data() + y * stride;
    for (int x = 0; x < w; ++x) {
      const QRgb c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
      row[x * 4 + 0] = static_cast<char>(qBlue(c));
      row[x * 4 + 1] = static_cast<char>(qGreen(c));
      row[x * 4 + 2] = static_cast<char>(qRed(c));
      row[x * 4 + 3] = 0;
    }
    for (int i = w * 4; i < stride; i += 4) {
      row[i] = row[i + 2] = static_cast<char>(0xff);
      row[i + 1] = 0;
    }
  }
  return {std::make_shared<const QByteArray>(bytes), w, h, stride};
}

FrameSlot::Frame plain(int w, int h, QRgb c) {
  QByteArray bytes(w * h * 4, Qt::Uninitialized);
  for (int i = 0; i < w * h; ++i) {
    bytes[i * 4] = static_cast<char>(qBlue(c));
    bytes[i * 4 + 1] = static_cast<char>(qGreen(c));
    bytes[i * 4 + 2] = static_cast<char>(qRed(c));
    bytes[i * 4 + 3] = static_cast<char>(0xff);
  }
  return {std::make_shared<const QByteArray>(bytes), w, h, w * 4};
}

::testing::AssertionResult near(const QImage& img, QPoint p, QRgb want) {
  const QRgb got = img.pixel(p);
  if (std::abs(qRed(got) - qRed(want)) <= 3 && std::abs(qGreen(got) - qGreen(want)) <= 3 &&
      std::abs(qBlue(got) - qBlue(want)) <= 3) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << p.x() << "," << p.y() << ") is #" << std::hex
                                       << (got & 0xffffff) << ", want #" << (want & 0xffffff);
}

class VideoGl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sessiontest::onDisplay()) GTEST_SKIP() << "no X display";
    if (!VideoSurface::available()) GTEST_SKIP() << "no OpenGL on this display";
  }

  std::unique_ptr<VideoView> shownView(QSize size) {
    auto view = std::make_unique<VideoView>(&model);
    view->setSink(texts.sink());
    view->resize(size);
    view->show();
    EXPECT_TRUE(view->drawsPicture());
    EXPECT_TRUE(waitUntil([&] {
      return view->windowHandle() && view->windowHandle()->isExposed() && view->size() == size;
    }));
    return view;
  }

  void click(VideoView* view, QPointF p) {
    QMouseEvent e(QEvent::MouseButtonPress, p, view->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(view, &e);
  }

  ControlModel model;
  Texts texts;
};

TEST_F(VideoGl, PushedFrameIsDrawnLetterboxedAndThePointerMapsToIt) {
  const struct {
    const char* name;
    QSize view;
    QRect picture;  // where the 100x100 frame lands
  } cases[] = {
      {"wide window: bars left and right", {400, 200}, {100, 0, 200, 200}},
      {"tall window: bars above and below", {200, 400}, {0, 100, 200, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = shownView(c.view);
    // Before any frame, positions cover the whole view.
    click(view.get(), QPointF(0, 0));
    EXPECT_EQ(texts.take(), QStringList{R"({"t":"m","x":0.0,"y":0.0,"a":"down","b":0})"});

    model.frameSlot()->put(quadrants(100, 100, 40));
    ASSERT_TRUE(waitUntil([&] { return view->frameSize() == QSize(100, 100); }));
    const QImage img = view->grabPicture();
    ASSERT_EQ(img.size(), c.view);
    const QRect r = c.picture;
    const int qx = r.width() / 4, qy = r.height() / 4;
    EXPECT_TRUE(near(img, r.topLeft() + QPoint(qx, qy), kRed));
    EXPECT_TRUE(near(img, r.topLeft() + QPoint(3 * qx, qy), kGreen));
    EXPECT_TRUE(near(img, r.topLeft() + QPoint(qx, 3 * qy), kBlue));
    EXPECT_TRUE(near(img, r.topLeft() + QPoint(3 * qx, 3 * qy), kWhite));
    // The bars, in the middle of each.
    const QPoint bar1 = c.view.width() > c.view.height() ? QPoint(r.left() / 2, c.view.height() / 2)
                                                         : QPoint(c.view.width() / 2, r.top() / 2);
    const QPoint bar2 = c.view.width() > c.view.height()
                            ? QPoint((r.right() + c.view.width()) / 2, c.view.height() / 2)
                            : QPoint(c.view.width() / 2, (r.bottom() + c.view.height()) / 2);
    EXPECT_TRUE(near(img, bar1, kBlack));
    EXPECT_TRUE(near(img, bar2, kBlack));

    // The picture's corners are 0 and 1; a click in a bar is clamped to the picture's edge.
    click(view.get(), QPointF(r.topLeft()));
    click(view.get(), QPointF(r.x() + r.width(), r.y() + r.height()));
    click(view.get(), QPointF(bar1));
    const QString inBar = c.view.width() > c.view.height()
                              ? R"({"t":"m","x":0.0,"y":0.5,"a":"down","b":0})"
                              : R"({"t":"m","x":0.5,"y":0.0,"a":"down","b":0})";
    EXPECT_EQ(texts.take(), (QStringList{R"({"t":"m","x":0.0,"y":0.0,"a":"down","b":0})",
                                         R"({"t":"m","x":1.0,"y":1.0,"a":"down","b":0})", inBar}));

    // A cleared slot (disconnect) repaints black everywhere.
    model.frameSlot()->clear();
    ASSERT_TRUE(waitUntil([&] { return view->frameSize().isEmpty(); }));
    EXPECT_TRUE(near(view->grabPicture(), r.center(), kBlack));
  }
}

TEST_F(VideoGl, FramesFasterThanDrawingShowTheNewest) {
  auto view = shownView({160, 120});
  std::shared_ptr<FrameSlot> slot = model.frameSlot();
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < 300; ++i) slot->put(plain(64, 48, i % 2 ? kGreen : kBlue));
    slot->put(plain(64, 48, kRed));
    done = true;
  });
  // The GUI keeps drawing while frames pour in.
  waitUntil([&] { return done.load(); }, 20000);
  producer.join();
  ASSERT_TRUE(waitUntil([&] { return view->frameSize() == QSize(64, 48); }));
  sessiontest::idle(50);
  EXPECT_TRUE(near(view->grabPicture(), {80, 60}, kRed));
}

TEST_F(VideoGl, FramesAfterTheViewIsGoneAreHarmless) {
  auto view = shownView({64, 64});
  std::shared_ptr<FrameSlot> slot = model.frameSlot();
  ASSERT_TRUE(slot->hasDrawRequest());
  std::thread([&] { slot->put(plain(8, 8, kWhite)); }).join();
  view.reset();  // the queued draw now points at nothing
  std::thread([&] {
    for (int i = 0; i < 100; ++i) slot->put(plain(8, 8, kWhite));
  }).join();
  sessiontest::idle(100);
  // A new view takes over the slot and draws the pending frame.
  auto again = shownView({64, 64});
  std::thread([&] { slot->put(plain(8, 8, kGreen)); }).join();
  ASSERT_TRUE(waitUntil([&] { return again->frameSize() == QSize(8, 8); }));
  EXPECT_TRUE(near(again->grabPicture(), {32, 32}, kGreen));
}

TEST_F(VideoGl, OversizedAndShortFramesAreNotDrawn) {
  auto view = shownView({64, 64});
  std::shared_ptr<FrameSlot> slot = model.frameSlot();
  slot->put(plain(16, 16, kGreen));
  ASSERT_TRUE(waitUntil([&] { return view->frameSize() == QSize(16, 16); }));
  // Fewer bytes than its numbers say, no pixels at all, a negative size, rows shorter than the
  // width: not drawn, no read beyond the buffer.
  const FrameSlot::Frame bad[] = {
      {std::make_shared<const QByteArray>(100, char(0)), 16, 16, 64},
      {nullptr, 16, 16, 64},
      {std::make_shared<const QByteArray>(1024, char(0)), -1, 16, 64},
      {std::make_shared<const QByteArray>(1024, char(0)), 16, 16, 32},
  };
  for (const FrameSlot::Frame& f : bad) {
    slot->put(plain(16, 16, kGreen));
    ASSERT_TRUE(waitUntil([&] { return view->frameSize() == QSize(16, 16); }));
    slot->put(f);
    ASSERT_TRUE(waitUntil([&] { return view->frameSize().isEmpty(); }))
        << f.width << "x" << f.height << " stride " << f.bytesPerRow;
    EXPECT_TRUE(near(view->grabPicture(), {32, 32}, kBlack));
  }
  // Larger than any texture: not drawn, nothing fails; the next good frame is.
  slot->put({std::make_shared<const QByteArray>(100000 * 4, char(0)), 100000, 1, 400000});
  sessiontest::idle(100);
  slot->put(plain(16, 16, kGreen));
  ASSERT_TRUE(waitUntil([&] { return view->frameSize() == QSize(16, 16); }));
  EXPECT_TRUE(near(view->grabPicture(), {32, 32}, kGreen));
}

}  // namespace

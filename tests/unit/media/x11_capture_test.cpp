// Capture of the real X display ($DISPLAY, Xvfb in the test run): a known picture drawn on the
// root window comes back exactly, through shared memory and through plain GetImage.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "capture/capturer.h"
#include "platform/linux/capture_x11.h"
#include "yuv/convert.h"

namespace zarvo {
namespace {

using platform::x11::open_x11_screen;
using platform::x11::Transport;

// One picture from a source, or an empty frame when it gave none.
BgraFrame picture_of(ScreenSource& src) {
  Grab g = src.grab(0);
  EXPECT_EQ(g.status, GrabStatus::picture) << g.why;
  return std::move(g.frame);
}

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZARVO_TEST_PATTERN");
    conn_ = xcb_connect(nullptr, &screen_no_);
    if (xcb_connection_has_error(conn_)) GTEST_SKIP() << "no X display";
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_no_; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    if (screen_->root_depth != 24) GTEST_SKIP() << "the test draws 24-bit pictures";
  }
  void TearDown() override { xcb_disconnect(conn_); }

  // Draws a picture of noise over the whole root window; returns it as the grab should see it.
  BgraFrame draw_known_picture(std::uint32_t seed) {
    const std::size_t w = screen_->width_in_pixels, h = screen_->height_in_pixels;
    BgraFrame f{std::vector<std::uint8_t>(w * h * 4), w, h};
    std::uint32_t s = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
      s = s * 1103515245u + 12345u;
      f.pixels[i] = std::uint8_t(s >> 8);
      f.pixels[i + 1] = std::uint8_t(s >> 16);
      f.pixels[i + 2] = std::uint8_t(s >> 24);
      f.pixels[i + 3] = 0;  // what we send as padding; the grab reports 255
    }
    xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, screen_->root, 0, nullptr);
    const std::size_t rows = 64;  // keeps each request well under the request size limit
    for (std::size_t y = 0; y < h; y += rows) {
      std::size_t n = std::min(rows, h - y);
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc, std::uint16_t(w),
                    std::uint16_t(n), 0, std::int16_t(y), 0, 24, std::uint32_t(n * w * 4),
                    f.pixels.data() + y * w * 4);
    }
    xcb_free_gc(conn_, gc);
    // A round trip: every drawing request has been carried out when the reply arrives.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
    return f;
  }

  xcb_connection_t* conn_ = nullptr;
  int screen_no_ = 0;
  const xcb_screen_t* screen_ = nullptr;
};

TEST_F(X11Capture, BothTransportsReturnTheDrawnPictureExactly) {
  const BgraFrame known = draw_known_picture(1);
  for (Transport t : {Transport::shared_memory_first, Transport::get_image_only}) {
    auto src = open_x11_screen(nullptr, t);
    ASSERT_TRUE(src) << src.error().text;
    const BgraFrame f = picture_of(**src);
    // A local Xvfb shares memory with us, so the fast path must really be taken.
    EXPECT_EQ((*src)->last_transport(), t);
    EXPECT_EQ(f.width, known.width);
    EXPECT_EQ(f.height, known.height);
    EXPECT_TRUE(f.pixels == known.pixels) << "transport " << int(t);
  }
  // A source keeps its connection and segment, and sees a new picture on the next grab.
  auto src = open_x11_screen(nullptr);
  ASSERT_TRUE(src);
  EXPECT_TRUE(picture_of(**src).pixels == known.pixels);
  const BgraFrame second = draw_known_picture(2);
  EXPECT_TRUE(picture_of(**src).pixels == second.pixels);
}

TEST_F(X11Capture, CapturerScalesToMaxWidthAndKeepsNarrowerPictures) {
  const BgraFrame known = draw_known_picture(3);
  for (std::size_t max : {std::size_t{0}, known.width, known.width + 100}) {
    auto f = Capturer{}.grab(max);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->width, known.width) << max;
    EXPECT_TRUE(f->pixels == known.pixels) << max;
  }
  auto scaled = Capturer{}.grab(1280);
  ASSERT_TRUE(scaled.has_value());
  const BgraFrame expected = downscale(known, 1280);
  EXPECT_EQ(scaled->width, 1280u);
  EXPECT_EQ(scaled->height, expected.height);
  EXPECT_TRUE(scaled->pixels == expected.pixels);
  EXPECT_TRUE(screen_warmup());
}

TEST_F(X11Capture, CapturersOnSeveralThreadsAtOnce) {
  const BgraFrame known = draw_known_picture(4);
  constexpr int kThreads = 4, kGrabs = 5;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Capturer capturer;  // one per thread, as the streaming loop and the warm-up have
      for (int n = 0; n < kGrabs; ++n) {
        auto f = capturer.grab(0);
        if (f && f->pixels == known.pixels) ++good[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(good[i], kGrabs) << "thread " << i;
}

TEST(X11CaptureNoDisplay, NoDisplayGivesNoPicture) {
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  unsetenv("ZARVO_TEST_PATTERN");
  setenv("DISPLAY", ":59999", 1);  // nobody listens there
  auto src = open_x11_screen(nullptr);
  ASSERT_FALSE(src);
  EXPECT_NE(src.error().text.find(":59999"), std::string::npos) << src.error().text;
  EXPECT_FALSE(Capturer{}.grab(0).has_value());
  EXPECT_FALSE(screen_warmup());
  if (old) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace zarvo

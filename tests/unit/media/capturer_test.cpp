// The Capturer's handling of what its screen source reports: a changed screen gets a new source
// at once, a lost display is retried at a slow pace, failures are logged once, pictures are scaled.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>

#include "capture/capturer.h"

namespace zarvo {
namespace {

BgraFrame solid(std::size_t w, std::size_t h) {
  return BgraFrame{std::vector<std::uint8_t>(w * h * 4, 200), w, h};
}

// A source that plays back a script of grabs, then repeats its last entry.
class ScriptedSource final : public ScreenSource {
 public:
  explicit ScriptedSource(std::deque<Grab> script) : script_(std::move(script)) {}
  std::string name() const override { return "scripted"; }
  Grab grab(std::size_t) override {
    if (script_.size() > 1) {
      Grab g = std::move(script_.front());
      script_.pop_front();
      return g;
    }
    Grab g = script_.front();
    return g;
  }

 private:
  std::deque<Grab> script_;
};

// Hands out the sources of `plan` in order; an empty script stands for a failed open.
struct Opener {
  std::deque<std::deque<Grab>> plan;
  int opens = 0;
  ScreenSourceOpener fn() {
    return [this]() -> Result<std::unique_ptr<ScreenSource>> {
      ++opens;
      if (plan.empty() || plan.front().empty()) {
        if (!plan.empty()) plan.pop_front();
        return Error("no screen here");
      }
      auto s = std::make_unique<ScriptedSource>(std::move(plan.front()));
      plan.pop_front();
      return std::unique_ptr<ScreenSource>(std::move(s));
    };
  }
};

TEST(Capturer, ChangedScreenGetsANewSourceWithinTheSameTick) {
  Opener o;
  o.plan = {{Grab::of(solid(8, 4)), Grab::changed("monitor unplugged")}, {Grab::of(solid(6, 2))}};
  Capturer c(o.fn());
  ::testing::internal::CaptureStdout();
  auto first = c.grab(0);
  auto second = c.grab(0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->width, 8u);
  EXPECT_EQ(second->width, 6u);
  EXPECT_EQ(o.opens, 2);
  EXPECT_NE(out.find("[被控] 屏幕已变化（monitor unplugged），重新打开采集"), std::string::npos)
      << out;
}

TEST(Capturer, SourceThatKeepsChangingDoesNotSpin) {
  Opener o;
  for (int i = 0; i < 10; ++i) o.plan.push_back({Grab::changed("again")});
  Capturer c(o.fn());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(c.grab(0));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.opens, 2);  // one reopen per tick at most
}

TEST(Capturer, LostDisplayAndFailedOpensAreRetriedSlowlyAndLoggedOnce) {
  Opener o;
  o.plan = {
      {Grab::of(solid(4, 4)), Grab::lost("connection closed")}, {}, {}, {Grab::of(solid(4, 2))}};
  Capturer c(o.fn());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(c.grab(0));
  EXPECT_FALSE(c.grab(0));  // lost
  EXPECT_FALSE(c.grab(0));  // too early to reopen
  EXPECT_EQ(o.opens, 1);
  std::this_thread::sleep_for(Capturer::kReopenInterval + std::chrono::milliseconds(50));
  EXPECT_FALSE(c.grab(0));  // the open fails
  EXPECT_EQ(o.opens, 2);
  std::this_thread::sleep_for(Capturer::kReopenInterval + std::chrono::milliseconds(50));
  EXPECT_FALSE(c.grab(0));  // fails the same way: not logged again
  std::this_thread::sleep_for(Capturer::kReopenInterval + std::chrono::milliseconds(50));
  auto back = c.grab(0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(o.opens, 4);
  EXPECT_NE(out.find("[被控] 屏幕采集中断（scripted: connection closed）"), std::string::npos)
      << out;
  const std::string failed = "[被控] 屏幕采集不可用: no screen here";
  const auto first = out.find(failed);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(failed, first + failed.size()), std::string::npos) << "logged twice:\n" << out;
  EXPECT_NE(out.find("[被控] 屏幕采集已恢复: scripted"), std::string::npos) << out;
}

TEST(Capturer, WiderPicturesAreScaledNarrowerOnesKept) {
  Opener o;
  o.plan = {{Grab::of(solid(1920, 1080))}};
  Capturer c(o.fn());
  for (auto [max, w, h] : {std::tuple{std::size_t{0}, 1920u, 1080u},
                           {1920, 1920u, 1080u},
                           {4000, 1920u, 1080u},
                           {1280, 1280u, 720u}}) {
    auto f = c.grab(max);
    ASSERT_TRUE(f) << max;
    EXPECT_EQ(f->width, w) << max;
    EXPECT_EQ(f->height, h) << max;
    EXPECT_EQ(f->pixels.size(), f->width * f->height * 4) << max;
  }
}

TEST(Capturer, TestPictureIsChosenWhenCaptureStarts) {
  const char* old = std::getenv("ZARVO_TEST_PATTERN");
  const std::string saved = old ? old : "";
  setenv("ZARVO_TEST_PATTERN", "640x400", 1);
  Capturer c;
  auto f = c.grab(0);
  // A change of the variable later does not switch the running capture's source.
  setenv("ZARVO_TEST_PATTERN", "320x200", 1);
  auto g = c.grab(0);
  ASSERT_TRUE(f && g);
  EXPECT_EQ(f->width, 640u);
  EXPECT_EQ(g->width, 640u);
  EXPECT_EQ(c.source_name(), "测试画面 640x400");
  if (old) {
    setenv("ZARVO_TEST_PATTERN", saved.c_str(), 1);
  } else {
    unsetenv("ZARVO_TEST_PATTERN");
  }
}

}  // namespace
}  // namespace zarvo

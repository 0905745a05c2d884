// One controller's attempt on the host against a scripted link: how each way of not reaching the
// streaming ends the attempt, what the link is asked to do, and what is logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/stdout_file.h"
#include "lib/runtime.h"
#include "rtc/blocking.h"
#include "rtc/env_config.h"
#include "rtc/gathering.h"
#include "rtc/peer_connection.h"
#include "share/answer_and_stream.h"

namespace zarvo::share {
namespace {

// A controller-shaped offer ("ctl" channel, receive-only H.264 video) with its candidates.
std::string controller_offer() {
  rtc::PcConfig config = rtc::config_from_environment();
  config.loopback_only = true;
  auto pc = rtc::PeerConnection::create(config, {});
  EXPECT_TRUE(pc) << pc.error().text;
  if (!pc) return {};
  EXPECT_TRUE(pc.value()->create_data_channel("ctl"));
  EXPECT_TRUE(pc.value()->add_video_receiver());
  auto make = [](std::shared_ptr<rtc::PeerConnection> p) -> asio::awaitable<Result<std::string>> {
    auto creating = p->create_offer();
    auto offer = co_await std::move(creating);
    if (!offer) co_return offer.error();
    auto setting = p->set_local_description(rtc::SdpType::Offer, offer.value());
    auto set = co_await std::move(setting);
    if (!set) co_return set.error();
    auto gathering = rtc::wait_first_candidate(*p);
    co_await std::move(gathering);
    co_return p->local_description().value_or(offer.value());
  };
  auto offer = rtc::block_on_result(make(pc.value()));
  pc.value()->close_blocking();
  EXPECT_TRUE(offer) << offer.error().text;
  return offer ? offer.value() : std::string();
}

class ScriptedLink final : public ControllerLink {
 public:
  ScriptedLink(bool send_fails, bool stopped) : send_fails_(send_fails), stopped_(stopped) {}
  asio::awaitable<Result<void>> send_answer(std::string sdp) override {
    answers_sent += 1;
    answer = std::move(sdp);
    if (send_fails_) co_return Error("Broken pipe");
    co_return ok();
  }
  asio::awaitable<void> refuse(std::string reason) override {
    refusals.push_back(std::move(reason));
    co_return;
  }
  bool stopped() override { return stopped_; }
  asio::awaitable<void> watch(WatchReceiver<bool>&) override {
    watched = true;
    co_return;
  }

  int answers_sent = 0;
  std::string answer;
  std::vector<std::string> refusals;
  bool watched = false;

 private:
  bool send_fails_;
  bool stopped_;
};

TEST(AnswerAndStream, AttemptsThatNeverStreamEndCleanly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the injector)";
  const std::string offer = controller_offer();
  ASSERT_NE(offer.find("H264/90000"), std::string::npos) << offer;
  std::string vp8_only = offer;
  for (std::size_t at; (at = vp8_only.find("H264")) != std::string::npos;) {
    vp8_only.replace(at, 4, "VP8");
  }

  struct Case {
    const char* name;
    const std::string* offer;
    bool send_fails;
    bool stopped;
    AttemptEnd end;
    int answers_sent;
    bool refused;
    const char* line;
  } cases[] = {
      {"answer_cannot_be_sent", &offer, true, false, AttemptEnd::NotSent, 1, false,
       "[被控] 发送应答失败: Broken pipe\n"},
      {"offer_without_h264", &vp8_only, false, false, AttemptEnd::Refused, 0, true,
       "[被控] 应答失败: "},
      {"stopped_while_answering", &offer, false, true, AttemptEnd::Stopped, 0, false,
       "[被控] 应答时收到 stop 信号，退出\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [over_tx, over_rx] = make_watch(false);
    auto st = make_share_state(1280, over_tx, "");
    ASSERT_TRUE(st) << st.error().text;
    ScriptedLink link(c.send_fails, c.stopped);
    test::StdoutFile out;
    const AttemptEnd end = block_on(answer_and_stream(st.value(), *c.offer, link));
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(link.answers_sent, c.answers_sent);
    if (c.answers_sent > 0) {
      EXPECT_NE(link.answer.find("a=candidate:"), std::string::npos);
    }
    EXPECT_EQ(link.refusals.size(), c.refused ? 1u : 0u);
    // Nothing was streamed: the streaming would have been watched and logged its payload type.
    EXPECT_FALSE(link.watched);
    const std::string text = out.text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(text.find("H264 payload type"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zarvo::share

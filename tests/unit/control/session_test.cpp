// The controller session without a network: the queues between the session and its sender task,
// the host's texts, file reception into Downloads, file sending against a scripted host that
// takes from the queues, and the video task's starvation rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_home.h"
#include "control/channel_tasks.h"
#include "control/file_transfer.h"
#include "control/send_queues.h"
#include "control/session.h"
#include "control/video.h"
#include "lib/runtime.h"
#include "protocol/messages.h"

namespace zarvo::control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session with its two queues, but no channel: the test plays the sender task.
struct Wired {
  Session s = make_session();
  std::shared_ptr<SendQueues> q = std::make_shared<SendQueues>();
  Wired() {
    s->outbox = std::make_shared<OutboxTx>(q);
    s->chunk_queue = std::make_shared<ChunkTx>(q);
  }
  // Next item, or nothing within the timeout.
  std::optional<Taken> take(std::chrono::milliseconds timeout = 2s) {
    auto fut = asio::co_spawn(RT().executor(), q->take(), asio::use_future);
    if (fut.wait_for(timeout) != std::future_status::ready) {
      q->push_out(std::string("__unblock__"));  // lets the pending take finish
      fut.get();
      return std::nullopt;
    }
    return fut.get();
  }
};

std::string text_of(const Taken& t) {
  if (auto* x = std::get_if<TakeText>(&t)) return x->text;
  if (std::holds_alternative<TakeClose>(t)) return "<close>";
  return "<chunk>";
}

struct Recorded {
  std::mutex m;
  std::vector<std::string> texts;
  static void cb(void* ctx, const char* text) {
    auto* r = static_cast<Recorded*>(ctx);
    std::lock_guard lock(r->m);
    r->texts.emplace_back(text);
  }
  std::vector<std::string> get() {
    std::lock_guard lock(m);
    return texts;
  }
};

class HomeDir : public ::testing::Test {
 protected:
  std::string downloads(const std::string& name) { return (home_ / "Downloads" / name).string(); }
  std::string write_file(const std::string& name, std::size_t size) {
    auto p = (home_ / name).string();
    std::ofstream out(p, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 3));
    return p;
  }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  zarvo::test::TempHome temp_home_{"zarvo-ctl"};
  fs::path home_ = temp_home_.path();
};

// ---- Outbox and chunk queue -------------------------------------------------------------------

TEST(SendEvent, FalseWithoutOutboxAndAfterTheSenderEnded) {
  auto s = make_session();
  EXPECT_FALSE(send_event(*s, "x"));
  Wired w;
  EXPECT_TRUE(send_event(*w.s, "a"));
  auto t = w.take();
  ASSERT_TRUE(t);
  EXPECT_EQ(text_of(*t), "a");
  w.q->receiver_gone();
  EXPECT_FALSE(send_event(*w.s, "b"));
}

TEST(SendEvent, CloseQueuesTheCloseRequestAndMarksClosed) {
  Wired w;
  ASSERT_TRUE(send_event(*w.s, "first"));
  close(*w.s);
  EXPECT_TRUE(w.s->closed);
  EXPECT_EQ(text_of(*w.take()), "first");
  EXPECT_EQ(text_of(*w.take()), "<close>");
}

TEST(SendQueues, DroppingEveryOutboxEndIsAClose) {
  Wired w;
  w.s->outbox.reset();
  auto t = w.take();
  ASSERT_TRUE(t);
  EXPECT_EQ(text_of(*t), "<close>");
}

TEST(SendQueues, TextsAndChunksShareTheTurns) {
  Wired w;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(w.q->push_chunk(std::vector<std::uint8_t>(1, 1), [] { return false; }));
    ASSERT_TRUE(w.q->push_out(std::string("t")));
  }
  // Among the first 100 items taken both kinds appear often (a fair coin per round).
  int texts = 0;
  for (int i = 0; i < 100; ++i) {
    auto t = w.take();
    ASSERT_TRUE(t);
    if (std::holds_alternative<TakeText>(*t)) texts++;
  }
  EXPECT_GT(texts, 25);
  EXPECT_LT(texts, 90);
}

TEST(SendQueues, ChunkQueueIsBoundedAndFailsWhenTheSenderEnds) {
  Wired w;
  for (std::size_t i = 0; i < SendQueues::kChunkCapacity; ++i) {
    ASSERT_TRUE(w.q->push_chunk({1}, [] { return false; }));
  }
  std::atomic<bool> done{false};
  std::thread producer([&] {
    EXPECT_FALSE(w.q->push_chunk({2}, [] { return false; }));
    done = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done) << "a full queue must make the producer wait";
  w.q->receiver_gone();
  producer.join();
  EXPECT_TRUE(done);
}

// ---- Texts from the host ------------------------------------------------------------------------

TEST(HostText, DispatchesByType) {
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);

  handle_host_text(s, R"({"t":"clip","text":"hi"})");
  handle_host_text(s, R"({"t":"fx","a":"done","path":"/x"})");
  handle_host_text(s, R"({"t":"fx","a":"end"})");  // ignored on the controller
  handle_host_text(s, "not json");
  handle_host_text(s, std::string("{\"t\":\"clip\",\"text\":\"a\"}\0x", 26));  // not JSON: ignored
  EXPECT_EQ(rec.get(),
            (std::vector<std::string>{R"({"t":"clip","text":"hi"})",
                                      R"({"t":"fx","a":"done","path":"/x"})"}));

  EXPECT_FALSE(s->offer_accepted);
  handle_host_text(s, R"({"t":"fx","a":"ok"})");
  EXPECT_TRUE(s->offer_accepted);

  handle_host_text(s, R"({"t":"fx","a":"err","e":"磁盘已满"})");
  ASSERT_TRUE(s->offer_refused);
  EXPECT_EQ(*s->offer_refused, "磁盘已满");
}

TEST(HostText, ClipWithEscapedNulReachesTheShellAsEmptyText) {
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  // The text itself holds no NUL; what the shell gets is the received text unchanged.
  handle_host_text(s, R"({"t":"clip","text":"a\u0000b"})");
  EXPECT_EQ(rec.get(), (std::vector<std::string>{R"({"t":"clip","text":"a\u0000b"})"}));
  notify_shell(*s, std::string("a\0b", 3));
  EXPECT_EQ(rec.get().back(), "");
}

TEST(HostText, PingEchoGivesRoundTripAndFutureEchoGivesZero) {
  auto s = make_session();
  handle_host_text(s, protocol::ping_text(now_ms() - 12.5));
  EXPECT_GE(s->rtt_us.load(), 12000u);
  EXPECT_LT(s->rtt_us.load(), 1000000u);
  EXPECT_NEAR(rtt_ms(*s), s->rtt_us.load() / 1000.0, 1e-9);
  handle_host_text(s, protocol::ping_text(now_ms() + 60000));
  EXPECT_EQ(s->rtt_us.load(), 0u);
}

// ---- Receiving a file from the host -------------------------------------------------------------

TEST_F(HomeDir, ReceivedFileCompletesOnItsLastByteWithOneDoneText) {
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  prep_rx(*s, "../b", 1000);
  append_rx_chunk(*s, std::vector<std::uint8_t>(600, 'x'));
  EXPECT_TRUE(rec.get().empty());
  append_rx_chunk(*s, std::vector<std::uint8_t>(600, 'y'));
  const std::string path = downloads("zarvo-b");
  EXPECT_EQ(rec.get(), (std::vector<std::string>{
                           protocol::controller_file_done_text(path)}));
  EXPECT_EQ(slurp(path).size(), 1200u);
}

TEST_F(HomeDir, ReceptionNeverTruncatesAnExistingFile) {
  fs::create_directories(home_ / "Downloads");
  { std::ofstream(downloads("zarvo-r.txt")) << "keep me"; }
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  prep_rx(*s, "r.txt", 3);
  append_rx_chunk(*s, std::vector<std::uint8_t>{'n', 'e', 'w'});
  EXPECT_EQ(slurp(downloads("zarvo-r.txt")), "keep me");
  EXPECT_EQ(slurp(downloads("zarvo-r (1).txt")), "new");
  EXPECT_EQ(rec.get(), (std::vector<std::string>{
                           protocol::controller_file_done_text(downloads("zarvo-r (1).txt"))}));
}

TEST_F(HomeDir, EmptyOfferMakesEmptyFileAndNoDoneText) {
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  prep_rx(*s, "empty", 0);
  EXPECT_TRUE(fs::exists(downloads("zarvo-empty")));
  EXPECT_EQ(fs::file_size(downloads("zarvo-empty")), 0u);
  EXPECT_TRUE(rec.get().empty());
}

TEST_F(HomeDir, ChunkBeforeAnyOfferIsDropped) {
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  append_rx_chunk(*s, std::vector<std::uint8_t>(10, 1));
  EXPECT_TRUE(rec.get().empty());
  EXPECT_FALSE(fs::exists(home_ / "Downloads"));
}

// ---- Sending a file -------------------------------------------------------------------------------

// Plays host and sender task: accepts the offer and collects the chunks up to the end text.
struct ScriptedHost {
  std::vector<std::string> texts;
  std::vector<std::vector<std::uint8_t>> chunks;
  void run(Wired& w, ControlSession& s, bool accept) {
    for (;;) {
      auto t = w.take(7s);
      if (!t) return;
      if (auto* x = std::get_if<TakeText>(&*t)) {
        texts.push_back(x->text);
        if (x->text.find("\"offer\"") != std::string::npos && accept) s.offer_accepted = true;
        if (x->text == protocol::kFileEndText) return;
      } else if (auto* c = std::get_if<TakeChunk>(&*t)) {
        chunks.push_back(c->bytes);
        w.q->chunk_sent();
      } else {
        return;
      }
    }
  }
};

class SendFileSizes : public HomeDir, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SendFileSizes, OfferChunksEndInOrder) {
  const std::size_t size = GetParam();
  const std::string path = write_file("data.bin", size);
  Wired w;
  ScriptedHost host;
  std::thread t([&] { host.run(w, *w.s, true); });
  auto r = send_file(*w.s, path);
  t.join();
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_GE(host.texts.size(), 2u);
  EXPECT_EQ(host.texts.front(), protocol::file_offer_text("data.bin", size));
  EXPECT_EQ(host.texts.back(), protocol::kFileEndText);
  std::string got;
  for (auto& c : host.chunks) {
    EXPECT_LE(c.size(), protocol::kFileChunkSize);
    got.append(c.begin(), c.end());
  }
  EXPECT_EQ(host.chunks.size(), (size + protocol::kFileChunkSize - 1) / protocol::kFileChunkSize);
  EXPECT_EQ(got, slurp(path));
  EXPECT_FALSE(file_progress(*w.s)) << "progress ends with the transfer";
}

INSTANTIATE_TEST_SUITE_P(Sizes, SendFileSizes,
                         ::testing::Values(0u, 1u, 14000u, 14001u, 128u * 14000u + 5u));

TEST_F(HomeDir, SendFileFailsAfterFiveSecondsWithoutAcceptance) {
  const std::string path = write_file("x", 10);
  Wired w;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = send_file(*w.s, path);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "对方未接受文件");
  EXPECT_GE(waited, 5s);
  EXPECT_LT(waited, 7s);
  EXPECT_FALSE(file_progress(*w.s));
  // Only the offer went out.
  EXPECT_NE(text_of(*w.take()).find("\"offer\""), std::string::npos);
  EXPECT_FALSE(w.take(200ms));
}

TEST_F(HomeDir, SendFileFailsAtOnceWhenTheHostRefusesTheOffer) {
  const std::string path = write_file("x", 10);
  Wired w;
  std::thread refuser([&] {
    w.take();
    handle_host_text(w.s, protocol::file_error_text("磁盘已满"));
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = send_file(*w.s, path);
  refuser.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "磁盘已满");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(HomeDir, SendFileErrorsBeforeAnyMessage) {
  Wired w;
  auto missing = send_file(*w.s, (home_ / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
  auto dir = send_file(*w.s, home_.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text, "Is a directory");
  EXPECT_FALSE(w.take(200ms));
}

TEST_F(HomeDir, SendFileFailsWhenTheSenderEndsMidway) {
  const std::string path = write_file("big", 300 * 14000);
  Wired w;
  std::thread host([&] {
    auto t = w.take();  // the offer
    w.s->offer_accepted = true;
    for (int i = 0; i < 10; ++i) {
      w.take();
      w.q->chunk_sent();
    }
    w.q->receiver_gone();  // the channel failed
  });
  auto r = send_file(*w.s, path);
  host.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "连接已断开");
  EXPECT_FALSE(file_progress(*w.s));
}

// ---- Video task -----------------------------------------------------------------------------------

TEST(VideoTask, StarvationAsksForKeyFramesAndRebuilds) {
  Wired w;
  auto task = VideoTask::start(w.s);
  ASSERT_TRUE(task->running());
  const std::vector<std::uint8_t> junk{0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x03};
  auto feed = [&](int n) {
    for (int i = 0; i < n; ++i) task->on_access_unit(junk);
  };
  feed(14);
  EXPECT_FALSE(w.take(100ms)) << "no request before the 15th";
  feed(1);
  EXPECT_EQ(text_of(*w.take()), protocol::kKeyFrameRequestText);
  feed(24);
  EXPECT_FALSE(w.take(100ms));
  feed(1);  // the 40th: rebuild, second request, count back to 0
  EXPECT_EQ(text_of(*w.take()), protocol::kKeyFrameRequestText);
  EXPECT_EQ(task->starve(), 0u);
  feed(15);
  EXPECT_EQ(text_of(*w.take()), protocol::kKeyFrameRequestText);
}

TEST(VideoTask, DecoderThatCannotBeMadeEndsTheTask) {
  auto s = make_session();
  auto task = VideoTask::start(s, [] { return Result<Decoder>(Error("kein Decoder")); });
  EXPECT_FALSE(task->running());
}

TEST(VideoTask, PacketsWithoutMarkerNeverDecode) {
  Wired w;
  auto task = VideoTask::start(w.s);
  for (std::uint16_t seq = 0; seq < 100; ++seq) {
    rtc::RtpPacket p;
    p.data = {0x80, 102, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
              0, 0, 0, 1, 0, 0, 0, 2, 0x41, 0x9a};
    task->on_packet(p);
  }
  EXPECT_EQ(task->starve(), 0u);
  EXPECT_FALSE(w.take(100ms));
}

}  // namespace
}  // namespace zarvo::control

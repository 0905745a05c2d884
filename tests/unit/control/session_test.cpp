// The controller session without a network: the queues between the session and its sender task,
// the host's texts, file reception into Downloads, file sending against a scripted host that
// takes from the queues, and the video task's starvation rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/score_pattern.h"
#include "common/temp_home.h"
#include "control/channel_tasks.h"
#include "control/file_pacer.h"
#include "control/file_transfer.h"
#include "control/send_queues.h"
#include "control/session.h"
#include "control/video.h"
#include "decode/decoder.h"
#include "encode/openh264_encoder.h"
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

TEST(SendQueues, TextsGoBeforeWaitingChunks) {
  Wired w;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(w.q->push_chunk(std::vector<std::uint8_t>(1, 1), [] { return false; }));
    ASSERT_TRUE(w.q->push_out(std::string("t")));
  }
  // A click queued behind file chunks is taken first: all 50 texts, then the chunks.
  for (int i = 0; i < 100; ++i) {
    auto t = w.take();
    ASSERT_TRUE(t);
    EXPECT_EQ(std::holds_alternative<TakeText>(*t), i < 50) << "item " << i;
  }
}

TEST(SendQueues, WithoutPriorityTextsAndChunksShareTheTurns) {
  Wired w;
  w.q = std::make_shared<SendQueues>(/*texts_first=*/false);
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

TEST(SendQueues, TryTakeTextTakesTextsButLeavesTheCloseRequest) {
  Wired w;
  ASSERT_TRUE(w.q->push_out(std::string("a")));
  ASSERT_TRUE(w.q->push_out(DcClose{}));
  EXPECT_EQ(w.q->try_take_text(), std::optional<std::string>("a"));
  EXPECT_EQ(w.q->try_take_text(), std::nullopt);
  auto t = w.take();
  ASSERT_TRUE(t);
  EXPECT_EQ(text_of(*t), "<close>");
}

// ---- File pacer --------------------------------------------------------------------------------

TEST(FilePacer, GrowsWhileTheQueueStaysShortAndShrinksWhenItGrows) {
  FilePacer p;
  auto t = FilePacer::Clock::now();
  for (int i = 0; i < 20; ++i) p.on_rtt(2ms, t += 100ms);  // no queue: climbs
  const double high = p.rate();
  EXPECT_GT(high, 20 * FilePacer::kStartRate);
  for (int i = 0; i < 5; ++i) p.on_rtt(52ms, t += 100ms);  // 50 ms queued: backs off
  EXPECT_LT(p.rate(), high / 4);
  EXPECT_EQ(p.base_rtt(), 2ms);
}

// A path whose capacity is taken by the stack's own work and the video beside the file: it
// carries `capacity` bytes a second, changing now and then, and a ping waits behind what is
// queued. The pacer should keep that wait short and still use most of the capacity.
struct PacedPath {
  double capacity = 20e6;  // bytes a second
  double queued = 0;       // bytes
  std::vector<double> waits_ms;
  double delivered = 0;
  FilePacer::Clock::time_point t = FilePacer::Clock::now();

  void run(FilePacer& p, double seconds, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    struct Echo {
      FilePacer::Clock::time_point at;
      std::chrono::microseconds rtt;
    };
    std::deque<Echo> echoes;
    const int steps = static_cast<int>(seconds * 1000);
    for (int ms = 0; ms < steps; ++ms, t += 1ms) {
      if (ms % 2000 == 0) capacity = 16e6 + 8e6 * u(rng);  // 16-24 MB/s
      for (int n = 0; n < 1000 && p.admit(14000, t) == FilePacer::Clock::duration::zero(); ++n) {
        queued += 14000;
      }
      const double out = std::min(queued, capacity / 1000);
      queued -= out;
      delivered += out;
      if (ms % static_cast<int>(FilePacer::kPingInterval.count()) == 0) {
        double wait_ms = queued / capacity * 1000;
        if (u(rng) < 0.03) wait_ms += 15;  // a busy moment on either side
        waits_ms.push_back(wait_ms);
        const auto rtt = std::chrono::microseconds(static_cast<std::int64_t>((2 + wait_ms) * 1000));
        echoes.push_back({t + rtt, rtt});
      }
      while (!echoes.empty() && echoes.front().at <= t) {
        p.on_rtt(echoes.front().rtt, t);
        echoes.pop_front();
      }
    }
  }
  double wait_p95_ms() const {
    auto w = waits_ms;
    std::sort(w.begin(), w.end());
    return w.empty() ? 0 : w[w.size() * 95 / 100];
  }
};

TEST(FilePacer, KeepsPingsShortAndStillFillsAChangingPath) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    FilePacer p;
    PacedPath path;
    path.run(p, 5, seed);  // the climb from the start rate
    path.waits_ms.clear();
    path.delivered = 0;
    double offered = 0;
    for (int i = 0; i < 20; ++i) {
      path.run(p, 1, seed * 100 + i);
      offered += path.capacity;
    }
    const double target_ms = static_cast<double>(FilePacer::kTargetDelay.count());
    EXPECT_LT(path.wait_p95_ms(), 2.2 * target_ms) << "seed " << seed;
    EXPECT_GT(path.delivered, 0.85 * offered) << "seed " << seed;
  }
}

TEST(FilePacer, OneOvershootIsCutOnceAndTheClimbBackIsGentle) {
  FilePacer p;
  auto t = FilePacer::Clock::now();
  for (int i = 0; i < 20; ++i) p.on_rtt(2ms, t += 100ms);
  const double before = p.rate();
  // Pings every 10 ms, all sent before the cut, all behind the queue the old rate built.
  for (int i = 0; i < 5; ++i) p.on_rtt(62ms, t += 10ms);
  const double cut = p.rate();
  EXPECT_LT(cut, before);
  EXPECT_GE(cut, before / 2) << "one cut for one overshoot";
  // The queue is gone: back up fast, then only a few per cent a round near where it grew.
  for (int i = 0; i < 5; ++i) p.on_rtt(2ms, t += 100ms);
  EXPECT_GT(p.rate(), 0.85 * before);
  const double near = p.rate();
  p.on_rtt(2ms, t += 100ms);
  EXPECT_LT(p.rate(), 1.05 * near);
}

TEST(FilePacer, ChunksGoAtTheRate) {
  FilePacer p;  // 2 MB/s at the start
  auto t = FilePacer::Clock::now();
  int sent = 0;
  for (auto end = t + 1s; t < end; t += 1ms) {
    if (p.admit(14000, t) == FilePacer::Clock::duration::zero()) ++sent;
  }
  // 2 MB/s of 14000-byte chunks: ~143 a second, plus the initial burst of 4.
  EXPECT_GE(sent, 140);
  EXPECT_LE(sent, 150);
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
  EXPECT_EQ(rec.get(), (std::vector<std::string>{R"({"t":"clip","text":"hi"})",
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

// The 8-second silence limit counts from the channel's opening, so a connection that takes
// longer than that to come up (through a relay) is not taken for a dead host.
TEST(Liveness, TheClockStartsWhenTheChannelOpens) {
  struct Case {
    std::int64_t now, started, last_echo;
    bool silent;
  };
  const std::int64_t t0 = 1'000'000;
  for (const Case& c :
       std::vector<Case>{{t0 + 9'000, t0, 0, false},             // still opening after 9 s
                         {t0 + 29'000, t0, 0, false},            // still opening after 29 s
                         {t0 + 31'000, t0, 0, true},             // never opened
                         {t0 + 20'000, t0, t0 + 15'000, false},  // opened late, echo 5 s ago
                         {t0 + 20'000, t0, t0 + 11'000, true},   // silent for 9 s
                         {t0 + 8'000, t0, t0, false}}) {         // exactly at the limit
    EXPECT_EQ(host_silent(c.now, c.started, c.last_echo), c.silent)
        << "now +" << c.now - t0 << " last echo " << c.last_echo;
  }
}

// ---- Receiving a file from the host -------------------------------------------------------------

TEST_F(HomeDir, ReceivedFileCompletesOnItsLastByteWithOneDoneText) {
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  ASSERT_TRUE(prep_rx(*s, "../b", 1000));
  append_rx_chunk(*s, std::vector<std::uint8_t>(600, 'x'));
  EXPECT_TRUE(rec.get().empty());
  const std::string path = downloads("zarvo-b");
  EXPECT_FALSE(fs::exists(path)) << "an incomplete file has only its .part name";
  append_rx_chunk(*s, std::vector<std::uint8_t>(400, 'y'));
  EXPECT_EQ(rec.get(), (std::vector<std::string>{protocol::controller_file_done_text(path)}));
  EXPECT_EQ(slurp(path), std::string(600, 'x') + std::string(400, 'y'));
  EXPECT_FALSE(fs::exists(path + ".part"));
  append_rx_chunk(*s, std::vector<std::uint8_t>(5, 'z'));  // after completion: dropped
  EXPECT_EQ(rec.get().size(), 1u);
  EXPECT_EQ(slurp(path).size(), 1000u);
}

// More bytes than offered is no complete file: nothing is reported and nothing is left.
TEST_F(HomeDir, ReceivedFileLargerThanOfferedFails) {
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  ASSERT_TRUE(prep_rx(*s, "big", 1000));
  append_rx_chunk(*s, std::vector<std::uint8_t>(600, 'x'));
  append_rx_chunk(*s, std::vector<std::uint8_t>(600, 'y'));
  EXPECT_TRUE(rec.get().empty());
  EXPECT_FALSE(fs::exists(downloads("zarvo-big")));
  EXPECT_FALSE(fs::exists(downloads("zarvo-big.part")));
}

TEST_F(HomeDir, ReceptionNeverTruncatesAnExistingFile) {
  fs::create_directories(home_ / "Downloads");
  { std::ofstream(downloads("zarvo-r.txt")) << "keep me"; }
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  ASSERT_TRUE(prep_rx(*s, "r.txt", 3));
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
  ASSERT_TRUE(prep_rx(*s, "empty", 0));
  EXPECT_TRUE(fs::exists(downloads("zarvo-empty")));
  EXPECT_EQ(fs::file_size(downloads("zarvo-empty")), 0u);
  EXPECT_TRUE(rec.get().empty());
}

// A file the controller cannot create is not taken: its chunks are not counted and nothing is
// reported done (it used to be accepted and reported done with nothing written). An earlier
// file is not appended to either.
TEST_F(HomeDir, OfferThatCannotBeStoredIsNotTaken) {
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  ASSERT_TRUE(prep_rx(*s, "earlier", 10));
  append_rx_chunk(*s, std::vector<std::uint8_t>(4, 'e'));
  fs::remove_all(home_ / "Downloads");
  { std::ofstream(home_ / "Downloads") << "a file where the folder should be"; }
  auto r = prep_rx(*s, "later", 3);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  handle_host_text(s, protocol::file_offer_text("later", 3));  // the receive loop's path
  append_rx_chunk(*s, std::vector<std::uint8_t>(3, 'x'));
  append_rx_chunk(*s, std::vector<std::uint8_t>(6, 'y'));
  EXPECT_TRUE(rec.get().empty());
  EXPECT_EQ(s->recv_remaining.load(), 0u);
}

TEST_F(HomeDir, ChunkBeforeAnyOfferIsDropped) {
  auto s = make_session();
  Recorded rec;
  set_msg_callback(*s, &Recorded::cb, &rec);
  append_rx_chunk(*s, std::vector<std::uint8_t>(10, 1));
  EXPECT_TRUE(rec.get().empty());
  EXPECT_FALSE(fs::exists(home_ / "Downloads"));
}

// ---- Sending a file
// -------------------------------------------------------------------------------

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

// A host that goes away while the offer waits for its acceptance fails the send at once, not
// after the full 5 s.
TEST_F(HomeDir, SendFileStopsWaitingWhenTheHostIsGone) {
  const std::string path = write_file("x", 10);
  Wired w;
  std::thread gone([&] {
    w.take();  // the offer
    std::this_thread::sleep_for(200ms);
    w.s->closed = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = send_file(*w.s, path);
  gone.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "连接已断开");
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

// ---- Video task
// -----------------------------------------------------------------------------------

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
  EXPECT_EQ(task->decoders_made(), 1u);
  feed(1);  // the 40th: rebuild, second request, count back to 0
  EXPECT_EQ(text_of(*w.take()), protocol::kKeyFrameRequestText);
  EXPECT_EQ(task->starve(), 0u);
  EXPECT_EQ(task->decoders_made(), 2u) << "the decoder was made anew";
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
    p.data = {0x80,
              102,
              static_cast<std::uint8_t>(seq >> 8),
              static_cast<std::uint8_t>(seq),
              0,
              0,
              0,
              1,
              0,
              0,
              0,
              2,
              0x41,
              0x9a};
    task->on_packet(p);
  }
  EXPECT_EQ(task->starve(), 0u);
  EXPECT_FALSE(w.take(100ms));
}

// Packets of one picture each: a single NAL unit (type 5 for a key frame, 1 otherwise) with the
// marker bit set.
rtc::RtpPacket picture_packet(std::uint16_t seq, bool key) {
  rtc::RtpPacket p;
  p.data = {0x80, 0x80 | 102, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
            0, 0, 0, 1, 0, 0, 0, 2, static_cast<std::uint8_t>(key ? 0x65 : 0x41), 0x88, 0x80};
  return p;
}

struct LossCase {
  const char* name;
  bool legacy;
  int requests_after_gap;  // media-path requests right after one lost packet
};
class VideoTaskLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(VideoTaskLoss, AGapAsksForAKeyFrameAtOnceAndOnlyOncePerRoundTrip) {
  Wired w;
  int requests = 0;
  auto task = VideoTask::start(w.s, &Decoder::create, [&] { return ++requests > 0; },
                               GetParam().legacy);
  task->on_packet(picture_packet(10, true));
  task->on_packet(picture_packet(11, false));
  task->on_packet(picture_packet(13, false));  // 12 never came
  EXPECT_EQ(requests, GetParam().requests_after_gap);
  EXPECT_EQ(task->broken(), !GetParam().legacy);
  task->on_packet(picture_packet(15, false));  // another loss at once: same request stands
  EXPECT_EQ(requests, GetParam().requests_after_gap);
}

INSTANTIATE_TEST_SUITE_P(Modes, VideoTaskLoss,
                         ::testing::Values(LossCase{"current", false, 1},
                                           LossCase{"legacy", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoTask, BrokenChainShowsNothingUntilTheKeyFrame) {
  Wired w;
  auto task = VideoTask::start(w.s, &Decoder::create, [] { return true; });
  task->on_packet(picture_packet(1, false));
  task->on_packet(picture_packet(3, false));  // 2 lost
  ASSERT_TRUE(task->broken());
  const auto starved = task->starve();
  for (std::uint16_t seq = 4; seq < 40; ++seq) task->on_packet(picture_packet(seq, false));
  EXPECT_TRUE(task->broken());
  EXPECT_EQ(task->starve(), starved) << "pictures of a broken chain are not fed to the decoder";
  EXPECT_EQ(w.s->key_frames.load(), 0u);
  task->on_packet(picture_packet(40, true));
  EXPECT_FALSE(task->broken());
  EXPECT_EQ(w.s->key_frames.load(), 1u);
}

TEST(VideoTask, RepeatsTheRequestAfterTheGapAndAlsoOnTheControlChannel) {
  Wired w;
  int requests = 0;
  auto task = VideoTask::start(w.s, &Decoder::create, [&] { return ++requests > 0; });
  task->on_packet(picture_packet(1, false));
  task->on_packet(picture_packet(3, false));
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(w.take(50ms)) << "the first request goes over the media path only";
  std::this_thread::sleep_for(VideoTask::kMinRequestGap + 20ms);
  task->on_packet(picture_packet(4, false));
  EXPECT_EQ(requests, 2);
  auto t = w.take();
  ASSERT_TRUE(t);
  EXPECT_EQ(text_of(*t), protocol::kKeyFrameRequestText);
}

TEST(VideoTask, PacketsThatWaitedTooLongAreSkippedAndBreakTheChain) {
  Wired w;
  int requests = 0;
  auto task = VideoTask::start(w.s, &Decoder::create, [&] { return ++requests > 0; });
  const auto now = VideoTask::Clock::now();
  task->on_packet(picture_packet(1, true), now);
  task->on_packet(picture_packet(2, false), now - VideoTask::kMaxQueueAge - 10ms);
  EXPECT_TRUE(task->broken());
  EXPECT_EQ(requests, 1);
}

TEST(VideoTask, LateAndDuplicatePacketsAreNoLoss) {
  Wired w;
  int requests = 0;
  auto task = VideoTask::start(w.s, &Decoder::create, [&] { return ++requests > 0; });
  task->on_packet(picture_packet(65534, false));
  task->on_packet(picture_packet(65535, false));
  task->on_packet(picture_packet(0, false));  // wraps: in order
  task->on_packet(picture_packet(0, false));  // duplicate
  task->on_packet(picture_packet(65535, false));  // late
  EXPECT_FALSE(task->broken());
  EXPECT_EQ(requests, 0);
}

// ---- Repair by long-term reference: a real encoder on the host's side ----

// The host's end of a repairable stream: an encoder with long-term references whose pictures go
// out as RTP packets (one NAL unit each, the marker on a picture's last), and which takes the
// controller's "ltr" texts as the host's control channel would.
struct LongTermHost {
  OpenH264Encoder enc = std::move(OpenH264Encoder::create(3'000'000, 30.0f, true)).value();
  std::uint16_t seq = 100;
  int picture = 0;
  int repairs_asked = 0;

  // The next picture's packets: a still desktop on which a small box moves (a repair then costs
  // far less than a key frame).
  std::vector<rtc::RtpPacket> next_picture() {
    BgraFrame pic = score_pattern(320, 200, 1000);
    for (std::size_t y = 50; y < 66; ++y) {
      for (std::size_t x = 0; x < 16; ++x) {
        std::uint8_t* px = &pic.pixels[(y * 320 + 20 + (picture * 2) % 280 + x) * 4];
        px[0] = static_cast<std::uint8_t>(picture * 7), px[1] = 0, px[2] = 255;
      }
    }
    ++picture;
    auto au = enc.encode_frame(pic);
    std::vector<rtc::RtpPacket> out;
    if (!au.ok()) return out;
    const auto& b = au.value();
    std::vector<std::size_t> starts;  // where each unit's bytes begin, behind a 4-byte start code
    for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) starts.push_back(i + 4);
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 4 : b.size();
      rtc::RtpPacket p;
      const bool last = k + 1 == starts.size();
      const std::uint8_t header[] = {0x80, static_cast<std::uint8_t>((last ? 0x80 : 0) | 102),
                                     static_cast<std::uint8_t>(seq >> 8),
                                     static_cast<std::uint8_t>(seq), 0, 0, 0, 1, 0, 0, 0, 2};
      p.data.assign(std::begin(header), std::end(header));
      p.data.insert(p.data.end(), b.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                    b.begin() + static_cast<std::ptrdiff_t>(end));
      ++seq;
      out.push_back(std::move(p));
    }
    return out;
  }
  // Every text the controller queued so far, applied as the host applies them.
  void read_reports(Wired& w) {
    while (auto t = w.take(20ms)) {
      auto text = protocol::classify_host_text(text_of(*t));
      if (auto* ok = std::get_if<protocol::LongTermConfirmed>(&text)) {
        enc.long_term_confirmed(ok->idr_pic_id, static_cast<int>(ok->frame_num));
      } else if (auto* lost = std::get_if<protocol::LongTermLost>(&text)) {
        ++repairs_asked;
        enc.recover_from_long_term(lost->idr_pic_id, lost->last_intact, lost->newest);
      }
    }
  }
};

// A controller's video task with long-term feedback against LongTermHost, counting the pictures
// it shows and the key frames it asks for over the media path.
struct LongTermSession {
  Wired w;
  int plis = 0;
  std::atomic<int> shown{0};
  LongTermHost host;
  std::shared_ptr<VideoTask> task;
  LongTermSession() {
    w.s->frame_callback.set([](void* ctx, std::uint32_t, std::uint32_t, const std::uint8_t*,
                               std::uint32_t) { ++*static_cast<std::atomic<int>*>(ctx); },
                            &shown);
    task = VideoTask::start(
        w.s, &Decoder::create_repairable, [this] { return ++plis > 0; }, false, /*long_term=*/true);
  }
  // The host's next `n` pictures, all delivered, and the host taking the reports meanwhile.
  void pictures(int n) {
    for (int i = 0; i < n; ++i) {
      for (const auto& p : host.next_picture()) task->on_packet(p);
      host.read_reports(w);
    }
  }
};

TEST(VideoTaskLongTerm, ALossIsRepairedWithoutAKeyFrameAndTheReferencesAreConfirmed) {
  LongTermSession ts;
  ts.pictures(70);
  ASSERT_EQ(ts.shown.load(), 70);
  // The second picture of a frame pair goes missing on the way.
  auto lost = ts.host.next_picture();
  for (std::size_t k = 1; k < lost.size(); ++k) ts.task->on_packet(lost[k]);
  for (const auto& p : ts.host.next_picture()) ts.task->on_packet(p);
  EXPECT_TRUE(ts.task->broken());
  ts.host.read_reports(ts.w);
  EXPECT_EQ(ts.host.repairs_asked, 1);
  ts.pictures(10);
  EXPECT_FALSE(ts.task->broken());
  EXPECT_EQ(ts.plis, 0) << "no key frame was asked for";
  EXPECT_EQ(ts.w.s->key_frames.load(), 1u);
  EXPECT_EQ(ts.w.s->long_term_repairs.load(), 1u);
  EXPECT_GE(ts.shown.load(), 70 + 9);
}

TEST(VideoTaskLongTerm, PicturesAfterALostKeyFrameAreNotShownAndAskForOneAtOnce) {
  LongTermSession ts;
  ts.pictures(40);
  const int before = ts.shown.load();
  ts.host.enc.force_key_frame();
  ts.host.next_picture();  // the key frame, lost whole
  for (int i = 0; i < 5; ++i) {
    for (const auto& p : ts.host.next_picture()) ts.task->on_packet(p);
  }
  // The decoder would show them, decoded against what it held from before the key frame.
  EXPECT_EQ(ts.shown.load(), before);
  EXPECT_TRUE(ts.task->broken());
  EXPECT_EQ(ts.plis, 1) << "the key frame is asked for at once";
  ts.host.enc.force_key_frame();
  ts.pictures(1);
  EXPECT_FALSE(ts.task->broken());
  EXPECT_EQ(ts.shown.load(), before + 1);
}

TEST(VideoTaskLongTerm, RepairsThatDoNotComeEndInAKeyFrameRequest) {
  LongTermSession ts;
  ts.pictures(40);
  ts.host.next_picture();  // lost
  int lost_texts = 0;
  for (int i = 0; i < 3; ++i) {
    // The host reads nothing now: no repair comes.
    for (const auto& p : ts.host.next_picture()) ts.task->on_packet(p);
    while (auto t = ts.w.take(20ms)) {
      const auto text = protocol::classify_host_text(text_of(*t));
      if (std::holds_alternative<protocol::LongTermLost>(text)) ++lost_texts;
    }
    EXPECT_EQ(ts.plis, i < 2 ? 0 : 1) << "request " << i + 1;
    std::this_thread::sleep_for(VideoTask::kMinRequestGap + 20ms);
  }
  EXPECT_EQ(lost_texts, 3);
  EXPECT_TRUE(ts.task->broken());
}

TEST(VideoTaskLongTerm, OnAMovingScreenALossAsksForTheKeyFrameAtOnce) {
  Wired w;
  int plis = 0;
  auto task = VideoTask::start(
      w.s, &Decoder::create_repairable, [&] { return ++plis > 0; }, false, /*long_term=*/true);
  auto enc = OpenH264Encoder::create(3'000'000, 30.0f, true);
  ASSERT_TRUE(enc.ok());
  for (int i = 0; i < 40; ++i) {  // the scoring picture: the whole screen moves
    auto au = enc.value().encode_frame(score_pattern(320, 200, static_cast<std::uint32_t>(i * 33)));
    ASSERT_TRUE(au.ok());
    if (!au.value().empty()) task->on_access_unit(au.value());
  }
  task->on_packet(picture_packet(100, false));
  task->on_packet(picture_packet(102, false));
  EXPECT_EQ(plis, 1);
  while (auto t = w.take(20ms)) {
    EXPECT_FALSE(
        std::holds_alternative<protocol::LongTermLost>(protocol::classify_host_text(text_of(*t))))
        << "a repair would cost as much as the key frame";
  }
}

TEST(VideoTaskLongTerm, ALossBeforeAnyIntactPictureAsksForAKeyFrame) {
  Wired w;
  int plis = 0;
  auto task = VideoTask::start(
      w.s, &Decoder::create_repairable, [&] { return ++plis > 0; }, false, /*long_term=*/true);
  task->on_packet(picture_packet(1, false));
  task->on_packet(picture_packet(3, false));
  EXPECT_EQ(plis, 1);
  EXPECT_FALSE(w.take(50ms)) << "no repair can be asked for without an intact picture";
}

}  // namespace
}  // namespace zarvo::control

#include "share/streaming.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <thread>
#include <vector>

#include "capture/capturer.h"
#include "encode/any_encoder.h"
#include "encode/repair_choice.h"
#include "lib/log.h"
#include "rtc/h264_track.h"
#include "rtc/peer_connection.h"
#include "share/frame_dropper.h"
#include "share/key_frame_gate.h"
#include "share/picture_budget.h"
#include "share/send_window.h"
#include "share/session_rate.h"

namespace zarvo::share {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One encoded picture on its way to the track, stamped with when it was captured: pictures the
// rate control skipped leave a gap in time instead of shifting the ones after them.
struct Chunk {
  std::vector<std::uint8_t> data;
  Clock::duration captured{};
  Clock::duration duration{};
};
using FrameQueue = asio::experimental::concurrent_channel<void(boost::system::error_code, Chunk)>;
using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

constexpr auto kNetworkTick = 100ms;
constexpr int kReportEveryTicks = 3;
// Re-tune the encoder only for a change of this much or more (each change costs a little).
constexpr double kRateChangeStep = 0.03;
// A queue on the path this long is one the encoder's excess would only lengthen.
constexpr double kQueuedMs = 50;
// Skipped pictures for this long make the next one cost about a key frame.
constexpr auto kLongSkip = 250ms;

struct Shared {
  std::atomic<bool> stop{false};
};

// The screen's size as the pictures show it: a picture narrower than the width it was grabbed
// at is the screen's own size; otherwise the screen is at least that wide.
struct ScreenGuess {
  std::size_t w = 0, h = 0;
  void learn(std::size_t pic_w, std::size_t pic_h, std::size_t limit) {
    if (pic_w == 0 || pic_h == 0) return;
    if (pic_w < limit || w == 0 || pic_w > w) {
      w = pic_w;
      h = pic_h;
    } else {
      h = w * pic_h / pic_w;
    }
  }
};

// The controller's long-term reference reports into the encoder: confirmations, and repairs for
// lost pictures (a key frame where the encoder cannot repair, or a repair would cost as much).
// Returns the repairs asked for.
unsigned apply_long_term_reports(ShareStateData& st, AnyEncoder& encoder,
                                 const RepairChoice& sizes) {
  unsigned repairs = 0;
  for (const LongTermReport& report : st.take_long_term_reports()) {
    if (const auto* ok = std::get_if<protocol::LongTermConfirmed>(&report)) {
      encoder.long_term_confirmed(ok->idr_pic_id, static_cast<int>(ok->frame_num));
    } else if (const auto* lost = std::get_if<protocol::LongTermLost>(&report)) {
      if (sizes.repair_is_cheaper() &&
          encoder.recover_from_long_term(lost->idr_pic_id, lost->last_intact, lost->newest)) {
        ++repairs;
      } else {
        st.force_keyframe = true;
      }
    }
  }
  return repairs;
}

// Runs on a thread of its own. Ends when `stop` is set (also while no picture can be grabbed),
// when the queue's receiving side is gone, or when no encoder can be made.
void encode_loop(ShareState st, std::shared_ptr<FrameQueue> queue, std::shared_ptr<Shared> shared,
                 std::shared_ptr<SessionRate> rate, bool long_term_refs) {
  Capturer capturer;
  std::optional<AnyEncoder> encoder;
  std::size_t enc_w = 0, enc_h = 0;
  unsigned enc_fps = 30;
  PictureBudget budget;
  FrameDropper dropper;
  SendWindow window;
  ScreenGuess screen;
  KeyFrameGate key_gate;
  bool key_frame_next = false;  // the next encoded picture is a key frame
  std::uint64_t counter = 0;
  unsigned repairs = 0;
  RepairChoice sizes;
  auto stats_start = Clock::now();
  while (!shared->stop.load()) {
    const auto iteration_start = Clock::now();
    const std::size_t user_width = st->max_width.load();
    PictureShape shape{30, user_width};
    std::uint64_t target = 0, pacing = 0;
    std::chrono::microseconds rtt{0}, queued{0};
    bool skip = false;
    if (rate) {
      const auto snap = rate->snapshot();
      target = snap.encoder_bps;
      pacing = snap.pacing_bps;
      rtt = snap.rtt;
      queued = std::chrono::microseconds(static_cast<std::int64_t>(snap.queue_ms * 1000));
      // While the path still carries what the encoder made beyond the target, or more of the
      // stream than a round trip's worth, no new picture.
      if (snap.reported_until) window.on_reported(*snap.reported_until, *snap.reported_at);
      const auto base_rtt = std::max(std::chrono::microseconds(0), rtt - queued);
      skip = dropper.skip(target, snap.queue_ms >= kQueuedMs, iteration_start,
                          window.full(target, base_rtt, iteration_start));
      // The next picture costs about a key frame when the receiver asked for one, and when it
      // follows a long skip: everything that moved meanwhile is in it, coded at a quantiser the
      // encoder chose before the cut that made the skip (a second of a moving screen at 1920
      // made a 400 KB picture for a 2 Mbit/s link). Either way, a narrower width the target
      // asks for comes now, with the key frame of the new encoder in its place. When the window
      // held the pictures, the link narrowed under the stream and left a backlog of it: the
      // skip began with the cut, the targets of its first moments are the link that was, and
      // the width is the one the target now carries (traced on a drop from 20 to 2 Mbit/s: the
      // highest target of the skip gave 1440 wide, a 114 KB key frame, and 1072 a second later).
      const bool after_skip = !skip && dropper.skipped_for() >= kLongSkip;
      if (screen.w != 0) {
        const auto low_for = !after_skip ? Clock::duration(PictureBudget::kDownDelay)
                             : dropper.skip_was_backlog() ? Clock::duration::zero()
                                                          : dropper.skipped_for();
        shape = budget.update(target, user_width, screen.w, screen.h, iteration_start,
                              after_skip || st->force_keyframe.load(), low_for);
      }
    }
    const std::size_t limit = std::min(user_width, shape.width);
    std::optional<BgraFrame> picture;
    if (!skip) picture = capturer.grab(limit);
    if (picture) {
      screen.learn(picture->width, picture->height, limit);
      if (!encoder || picture->width != enc_w || picture->height != enc_h) {
        if (encoder) {
          logf("[被控] 画面尺寸 ({}, {}) -> ({}, {})，重建编码器\n", enc_w, enc_h, picture->width,
               picture->height);
        }
        encoder.reset();
        auto made = AnyEncoder::create(static_cast<std::uint32_t>(picture->width),
                                       static_cast<std::uint32_t>(picture->height), shape.fps,
                                       static_cast<std::uint32_t>(target), long_term_refs);
        if (!made) {
          logf("[被控] {}\n", made.error().text);
          return;
        }
        encoder.emplace(std::move(made.value()));
        enc_w = picture->width;
        enc_h = picture->height;
        enc_fps = shape.fps;
        key_frame_next = true;  // a new encoder starts with one
        (void)st->take_long_term_reports();  // about an earlier encoder's (or session's) pictures
      } else if (rate) {
        const double now_rate = encoder->bit_rate();
        const double change = now_rate > 0 ? std::abs(static_cast<double>(target) - now_rate) / now_rate : 1;
        if (change >= kRateChangeStep || shape.fps != enc_fps) {
          encoder->set_rate(static_cast<std::uint32_t>(target), shape.fps);
          enc_fps = shape.fps;
        }
      }
      if (long_term_refs) repairs += apply_long_term_reports(*st, *encoder, sizes);
      if (st->force_keyframe.exchange(false) && !key_frame_next &&
          (!rate || key_gate.wants_new(iteration_start))) {
        encoder->request_key_frame();
        key_frame_next = true;
      }
      auto chunks = encoder->encode_frame(*picture);
      if (!chunks) {
        logf("[被控] 编码失败: {}\n", chunks.error().text);
      } else {
        const auto interval = std::chrono::duration_cast<Clock::duration>(1s) / enc_fps;
        std::size_t bytes = 0;
        for (const auto& data : chunks.value()) bytes += data.size();
        if (bytes > 0) sizes.on_picture(bytes, key_frame_next);
        if (key_frame_next && bytes > 0) {
          key_gate.on_key_frame(iteration_start, bytes, pacing, rtt, queued);
          key_frame_next = false;
        }
        for (auto& data : chunks.value()) {
          if (data.empty()) continue;  // a picture the rate control skipped
          ++counter;
          if (rate) {
            const auto sent_at = Clock::now();
            dropper.on_encoded(data.size(), target, sent_at);
            window.on_encoded(data.size(), sent_at);
          }
          Chunk chunk{std::move(data), iteration_start.time_since_epoch(), interval};
          try {
            queue->async_send(boost::system::error_code{}, std::move(chunk), asio::use_future).get();
          } catch (const boost::system::system_error&) {
            return;  // the writer is gone
          }
          if (shared->stop.load()) return;
        }
      }
    }
    if (Clock::now() - stats_start > kStatsWindow) {
      logf("[被控] 编码 {} 帧 / 5s\n", counter);
      if (repairs > 0) logf("[被控] 长期参考修复请求 {} 次 / 5s\n", repairs);
      counter = 0;
      repairs = 0;
      stats_start = Clock::now();
    }
    const auto frame_time = std::chrono::duration_cast<Clock::duration>(1s) / shape.fps;
    const auto spent = Clock::now() - iteration_start;
    if (spent < frame_time) std::this_thread::sleep_for(frame_time - spent);
  }
}

asio::awaitable<void> write_samples(std::shared_ptr<FrameQueue> queue,
                                    std::shared_ptr<rtc::H264Track> track) {
  for (;;) {
    boost::system::error_code ec;
    auto receive = queue->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    Chunk chunk = co_await std::move(receive);
    if (ec) co_return;
    auto written = track->write_sample(chunk.data, chunk.captured, chunk.duration);
    if (!written) {
      logf("[被控] writeSample 失败: {}\n", written.error().text);
      co_return;
    }
  }
}

// The peer's reports into the rate control, its targets out to the pacer and the repair packets;
// a line about the network every stats window.
asio::awaitable<void> network_loop(std::shared_ptr<rtc::PeerConnection> pc,
                                   std::shared_ptr<SessionRate> rate,
                                   std::shared_ptr<Shared> shared) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  unsigned fec = 0;
  int tick = 0;
  auto log_start = Clock::now();
  rtc::SendStats last;
  while (!shared->stop.load()) {
    timer.expires_after(kNetworkTick);
    auto wait = timer.async_wait(asio::use_awaitable);
    co_await std::move(wait);
    if (shared->stop.load()) break;
    rate->tick();
    rtc::SendStats stats;
    if (++tick % kReportEveryTicks == 0) {
      stats = pc->send_stats();
      if (stats.have_report) rate->on_report(stats.have_loss ? stats.fraction_lost : -1, stats.rtt);
    }
    const auto snap = rate->snapshot();
    pc->set_pacing_rate(snap.pacing_bps);
    if (snap.fec_percent != fec && pc->set_fec_percentage(snap.fec_percent)) {
      fec = snap.fec_percent;
      rate->set_sent_fec_percent(fec);
    }
    if (Clock::now() - log_start > kStatsWindow) {
      if (!stats.have_report) stats = pc->send_stats();
      logf("[被控] 网络: 目标 {} kbps, 实收 {} kbps, 丢包 {:.1f}%, rtt {} ms, 重传 {}/{}, FEC {}%\n",
           snap.target_bps / 1000, snap.acked_bps / 1000, snap.loss * 100,
           snap.rtt.count() / 1000, stats.rtx_sent - last.rtx_sent,
           stats.rtx_requests - last.rtx_requests, fec);
      last = stats;
      log_start = Clock::now();
    }
  }
}

}  // namespace

asio::awaitable<void> stream_until_over(ShareState st, HostPeer peer, std::uint8_t payload_type,
                                        std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  (void)payload_type;  // the track already sends with the payload type the offer chose
  auto ex = co_await asio::this_coro::executor;
  auto queue = std::make_shared<FrameQueue>(ex, kFrameQueueCapacity);
  auto shared = std::make_shared<Shared>();
  auto done = std::make_shared<Done>(ex, 1);
  auto over = st->session_over.subscribe();

  // A thread per session: a session never waits for a free thread of a shared pool, however many
  // controllers are connected.
  std::thread([st, queue, shared, rate = peer.rate, done, ltr = peer.long_term_refs] {
    encode_loop(st, queue, shared, rate, ltr);
    done->try_send(boost::system::error_code{});
  }).detach();
  asio::co_spawn(ex, write_samples(queue, peer.track), asio::detached);
  if (peer.rate) asio::co_spawn(ex, network_loop(peer.pc, peer.rate, shared), asio::detached);

  // The limit counts from the start of the session, whatever else changes meanwhile.
  asio::steady_timer timer(ex);
  timer.expires_after(limit);
  for (;;) {
    auto either = (over.changed() || timer.async_wait(asio::use_awaitable));
    auto which = co_await std::move(either);
    if (which.index() == 1) break;                      // time limit
    if (!std::get<0>(which) || over.borrow()) break;   // sender gone, or true
  }
  logf("[被控] 会话结束\n");
  shared->stop.store(true);
  queue->close();
  // The encode thread notices within a picture's time; bounded all the same.
  asio::steady_timer bound(ex);
  bound.expires_after(5s);
  boost::system::error_code ec;
  auto finished = (done->async_receive(asio::redirect_error(asio::use_awaitable, ec)) ||
                   bound.async_wait(asio::use_awaitable));
  co_await std::move(finished);
  auto closing = peer.pc->close();
  co_await std::move(closing);
}

}  // namespace zarvo::share

#include "share/streaming.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

#include "capture/capturer.h"
#include "encode/any_encoder.h"
#include "lib/log.h"
#include "rtc/h264_track.h"
#include "rtc/peer_connection.h"

namespace zarvo::share {

namespace {

using Chunk = std::vector<std::uint8_t>;
using FrameQueue =
    asio::experimental::concurrent_channel<void(boost::system::error_code, Chunk)>;
using Clock = std::chrono::steady_clock;

// Runs on a blocking-pool thread. Ends when the queue's receiving side is gone (a send fails),
// when `stop` is set (also while no picture can be grabbed), or when no encoder can be made.
void encode_loop(ShareState st, std::shared_ptr<FrameQueue> queue,
                 std::shared_ptr<std::atomic<bool>> stop) {
  Capturer capturer;
  std::optional<AnyEncoder> encoder;
  std::size_t enc_w = 0, enc_h = 0;
  std::uint64_t counter = 0;
  auto stats_start = Clock::now();
  while (!stop->load()) {
    const auto iteration_start = Clock::now();
    auto picture = capturer.grab(st->max_width.load());
    if (picture) {
      if (!encoder || picture->width != enc_w || picture->height != enc_h) {
        if (encoder) {
          logf("[被控] 画面尺寸 ({}, {}) -> ({}, {})，重建编码器\n", enc_w, enc_h, picture->width,
               picture->height);
        }
        encoder.reset();
        auto made = AnyEncoder::create(static_cast<std::uint32_t>(picture->width),
                                       static_cast<std::uint32_t>(picture->height), 30);
        if (!made) {
          logf("[被控] {}\n", made.error().text);
          return;
        }
        encoder.emplace(std::move(made.value()));
        enc_w = picture->width;
        enc_h = picture->height;
      }
      if (st->force_keyframe.exchange(false)) encoder->request_key_frame();
      auto chunks = encoder->encode_frame(*picture);
      if (!chunks) {
        logf("[被控] 编码失败: {}\n", chunks.error().text);
      } else {
        for (auto& chunk : chunks.value()) {
          if (chunk.empty()) continue;  // a picture the rate control skipped
          ++counter;
          try {
            queue->async_send(boost::system::error_code{}, std::move(chunk), asio::use_future)
                .get();
          } catch (const boost::system::system_error&) {
            return;  // the writer is gone
          }
          if (stop->load()) return;
        }
      }
    }
    if (Clock::now() - stats_start > kStatsWindow) {
      logf("[被控] 编码 {} 帧 / 5s\n", counter);
      counter = 0;
      stats_start = Clock::now();
    }
    const auto spent = Clock::now() - iteration_start;
    if (spent < kFrameInterval) std::this_thread::sleep_for(kFrameInterval - spent);
  }
}

asio::awaitable<void> write_samples(std::shared_ptr<FrameQueue> queue,
                                    std::shared_ptr<rtc::H264Track> track) {
  std::chrono::nanoseconds total{0};
  for (;;) {
    boost::system::error_code ec;
    Chunk chunk = co_await queue->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    total += kFrameInterval;
    auto written = track->write_sample(chunk, total, kFrameInterval);
    if (!written) {
      logf("[被控] writeSample 失败: {}\n", written.error().text);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> stream_until_over(ShareState st, std::shared_ptr<rtc::PeerConnection> pc,
                                        std::shared_ptr<rtc::H264Track> track,
                                        std::uint8_t payload_type, std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  (void)payload_type;  // the track already sends with the payload type the offer chose
  auto ex = co_await asio::this_coro::executor;
  auto queue = std::make_shared<FrameQueue>(ex, kFrameQueueCapacity);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto over = st->session_over.subscribe();

  asio::post(RT().blocking(), [st, queue, stop] { encode_loop(st, queue, stop); });
  asio::co_spawn(ex, write_samples(queue, track), asio::detached);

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
  stop->store(true);
  queue->close();
  co_await pc->close();
}

}  // namespace zarvo::share

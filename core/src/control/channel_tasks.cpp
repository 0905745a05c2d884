#include "control/channel_tasks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "control/file_transfer.h"
#include "lib/log.h"
#include "net/ws_client.h"
#include "protocol/file_name.h"
#include "protocol/json_io.h"
#include "protocol/messages.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"

namespace zarvo::control {

namespace {

using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// The connect returns once the answer is applied; the channel opens a moment later, when ICE,
// DTLS and SCTP are up. Texts queued meanwhile wait for it instead of failing (which would end
// the sender task for good).
constexpr auto kOpenWait = std::chrono::milliseconds(kOpenWaitMs);

asio::awaitable<bool> wait_open(rtc::DataChannel& dc) {
  const auto until = std::chrono::steady_clock::now() + kOpenWait;
  while (!dc.is_open()) {
    if (dc.is_closed() || std::chrono::steady_clock::now() >= until) co_return false;
    co_await sleep_for(20ms);
  }
  co_return true;
}

std::int64_t wall_ms() { return static_cast<std::int64_t>(now_ms()); }

// While a chunk waits for the pacer, texts that come meanwhile go first; the wait is cut into
// short slices so they do not wait long.
constexpr auto kPaceSlice = 2ms;

asio::awaitable<bool> send_paced_chunk(rtc::DataChannel& dc, SendQueues& q, FilePacer& pacer,
                                       std::vector<std::uint8_t> bytes) {
  for (;;) {
    while (auto text = q.try_take_text()) {
      auto sending = dc.send_text(std::move(*text));
      if (!co_await std::move(sending)) co_return false;
    }
    const auto wait = pacer.admit(bytes.size(), FilePacer::Clock::now());
    if (wait <= FilePacer::Clock::duration::zero()) break;
    auto pause = sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<FilePacer::Clock::duration>(wait + 500us, kPaceSlice)));
    co_await std::move(pause);
  }
  auto sending = dc.send_binary(std::move(bytes));
  auto sent = co_await std::move(sending);
  co_return static_cast<bool>(sent);
}

asio::awaitable<void> sender_task(std::shared_ptr<rtc::DataChannel> dc,
                                  std::shared_ptr<SendQueues> q, std::shared_ptr<FilePacer> pacer) {
  for (;;) {
    Taken item = co_await q->take();
    if (std::holds_alternative<TakeClose>(item)) {
      co_await dc->close();
      break;
    }
    if (!co_await wait_open(*dc)) break;
    if (auto* text = std::get_if<TakeText>(&item)) {
      if (!co_await dc->send_text(std::move(text->text))) break;
    } else if (auto* chunk = std::get_if<TakeChunk>(&item)) {
      if (pacer) {
        auto paced = send_paced_chunk(*dc, *q, *pacer, std::move(chunk->bytes));
        if (!co_await std::move(paced)) break;
      } else if (!co_await dc->send_binary(std::move(chunk->bytes))) {
        break;
      }
      q->chunk_sent();
    }
  }
  q->receiver_gone();
}

// A coroutine lambda's captures die with the lambda object, so every task below takes what it
// needs as parameters (they live in the coroutine frame).
asio::awaitable<void> liveness_watch(Session s) {
  const std::int64_t started = wall_ms();
  while (!s->closed) {
    co_await sleep_for(500ms);
    if (s->closed) break;
    if (host_silent(wall_ms(), started, s->last_echo_ms.load())) {
      logf("[主控] 对端无响应，视为断开\n");
      s->closed = true;
    }
  }
}

// The jitter buffer waits this long for a missing packet: room for two retransmission attempts
// on the measured round trip, within bounds.
std::chrono::milliseconds receive_latency_for(std::chrono::microseconds rtt) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(2 * rtt) + 60ms;
  return std::clamp<std::chrono::milliseconds>(ms, 80ms, 500ms);
}

asio::awaitable<void> ping_loop(Session s) {
  s->last_echo_ms = 0;  // the clock starts when the channel opens
  // The liveness check runs beside the pings, so a send that hangs cannot stop it.
  asio::co_spawn(co_await asio::this_coro::executor, liveness_watch(s), asio::detached);
  auto next_ping = std::chrono::steady_clock::now();
  std::chrono::milliseconds latency{0};
  for (;;) {
    if (s->closed) break;
    std::shared_ptr<rtc::DataChannel> dc;
    {
      std::lock_guard lock(s->channel_m);
      dc = s->channel;
    }
    if (!dc) break;
    if (!dc->is_open()) {
      // Still opening (a relayed connection can take seconds): look again soon, ping at once
      // when it is open.
      co_await sleep_for(100ms);
      continue;
    }
    if (s->last_echo_ms.load() == 0) s->last_echo_ms = wall_ms();
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_ping) {
      (void)co_await dc->send_text(protocol::ping_text(now_ms()));
      // Every 2 s; while a file goes out, often enough to pace it by the round trip.
      const bool pacing = s->file_pacer && s->send_total.load() > 0;
      next_ping = now + (pacing ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                      FilePacer::kPingInterval)
                                : std::chrono::milliseconds(2s));
    }
    if (s->file_pacer) {
      const auto base = s->file_pacer->base_rtt();
      if (base.count() > 0) {
        const auto want = receive_latency_for(base);
        if (want != latency) {
          std::shared_ptr<rtc::PeerConnection> pc;
          {
            std::lock_guard lock(s->pc_m);
            pc = s->pc;
          }
          if (pc) {
            pc->set_receive_latency(want);
            latency = want;
          }
        }
      }
    }
    co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(FilePacer::kPingInterval));
  }
}

asio::awaitable<void> bye_watch(std::shared_ptr<net::WsClient> ws, Session s) {
  for (;;) {
    net::WsFrame f = co_await ws->read();
    if (f.kind == net::WsFrame::Kind::Closed || f.kind == net::WsFrame::Kind::Error) co_return;
    if (f.kind != net::WsFrame::Kind::Text) continue;
    auto msg = protocol::read_json(f.data);
    if (msg && protocol::message_type(*msg) == "bye") {
      logf("[主控] 对端已断开\n");
      s->closed = true;
      co_return;
    }
  }
}

asio::awaitable<void> send_text_once(std::shared_ptr<rtc::DataChannel> dc, std::string text) {
  (void)co_await dc->send_text(std::move(text));
}

// The reply to the host's file offer, sent straight on the channel (not behind queued chunks).
void send_offer_reply(const Session& s, std::string text) {
  std::shared_ptr<rtc::DataChannel> dc;
  {
    std::lock_guard lock(s->channel_m);
    dc = s->channel;
  }
  if (!dc) return;
  asio::co_spawn(RT().executor(), send_text_once(std::move(dc), std::move(text)), asio::detached);
}

}  // namespace

bool host_silent(std::int64_t now_ms, std::int64_t started_ms, std::int64_t last_echo_ms) {
  if (last_echo_ms == 0) return now_ms - started_ms > kOpenWaitMs;
  return now_ms - last_echo_ms > kSilentHostMs;
}

void handle_host_text(const Session& s, std::string_view bytes) {
  auto msg = protocol::classify_controller_text(bytes);
  std::visit(
      [&](auto&& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, protocol::ForwardToShell>) {
          notify_shell(*s, m.text);
        } else if constexpr (std::is_same_v<T, protocol::FileAccepted>) {
          s->offer_accepted = true;
        } else if constexpr (std::is_same_v<T, protocol::FileFailed>) {
          std::lock_guard lock(s->offer_refused_m);
          s->offer_refused = m.reason.empty() ? std::string("对方未接受文件") : m.reason;
        } else if constexpr (std::is_same_v<T, protocol::FileOffer>) {
          if (auto ready = prep_rx(*s, m.name, m.size)) {
            send_offer_reply(s, protocol::file_accepted_sorted_text());
          } else {
            logf("[主控] 无法接收文件 {}: {}\n", protocol::reduce_file_name(m.name), ready.error().text);
            send_offer_reply(s, protocol::file_error_text(ready.error().text));
          }
        } else if constexpr (std::is_same_v<T, protocol::PingEcho>) {
          s->rtt_us = protocol::rtt_micros(now_ms(), m.ts);
          s->last_echo_ms = wall_ms();
          if (s->file_pacer) {
            s->file_pacer->on_rtt(std::chrono::microseconds(s->rtt_us.load()),
                                  FilePacer::Clock::now());
          }
        }
      },
      msg);
}

void spawn_sender(std::shared_ptr<rtc::DataChannel> channel, std::shared_ptr<SendQueues> queues,
                  std::shared_ptr<FilePacer> pacer) {
  asio::co_spawn(RT().executor(),
                 sender_task(std::move(channel), std::move(queues), std::move(pacer)),
                 asio::detached);
}

void spawn_dc_loop(std::shared_ptr<rtc::DataChannel> channel, Session session) {
  rtc::DcEvents ev;
  ev.on_message = [session](rtc::DcMessage m) {
    if (m.binary) {
      append_rx_chunk(*session, m.data);
    } else {
      handle_host_text(session, m.text());
    }
  };
  std::weak_ptr<ControlSession> weak = session;
  ev.on_close = [weak] {
    logf("[主控] 数据通道关闭\n");
    // The host is gone (or we closed): nothing more can be sent on this session.
    if (auto s = weak.lock()) s->closed = true;
  };
  channel->set_events(std::move(ev));
}

void spawn_ping_loop(Session session) {
  asio::co_spawn(RT().executor(), ping_loop(std::move(session)), asio::detached);
}

void spawn_bye_watch(std::shared_ptr<net::WsClient> ws, Session session) {
  asio::co_spawn(RT().executor(), bye_watch(std::move(ws), std::move(session)), asio::detached);
}

}  // namespace zarvo::control

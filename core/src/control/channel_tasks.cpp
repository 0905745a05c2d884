#include "control/channel_tasks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "control/file_transfer.h"
#include "lib/log.h"
#include "net/ws_client.h"
#include "protocol/json_io.h"
#include "protocol/messages.h"
#include "rtc/data_channel.h"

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
constexpr auto kOpenWait = 30s;

asio::awaitable<bool> wait_open(rtc::DataChannel& dc) {
  const auto until = std::chrono::steady_clock::now() + kOpenWait;
  while (!dc.is_open()) {
    if (dc.is_closed() || std::chrono::steady_clock::now() >= until) co_return false;
    co_await sleep_for(20ms);
  }
  co_return true;
}

std::int64_t wall_ms() { return static_cast<std::int64_t>(now_ms()); }

asio::awaitable<void> sender_task(std::shared_ptr<rtc::DataChannel> dc,
                                  std::shared_ptr<SendQueues> q) {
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
      if (!co_await dc->send_binary(std::move(chunk->bytes))) break;
      q->chunk_sent();
    }
  }
  q->receiver_gone();
}

// A coroutine lambda's captures die with the lambda object, so every task below takes what it
// needs as parameters (they live in the coroutine frame).
asio::awaitable<void> liveness_watch(Session s) {
  while (!s->closed) {
    co_await sleep_for(500ms);
    if (s->closed) break;
    if (wall_ms() - s->last_echo_ms.load() > kSilentHostMs) {
      logf("[主控] 对端无响应，视为断开\n");
      s->closed = true;
    }
  }
}

asio::awaitable<void> ping_loop(Session s) {
  s->last_echo_ms = wall_ms();
  // The liveness check runs beside the pings, so a send that hangs cannot stop it.
  asio::co_spawn(co_await asio::this_coro::executor, liveness_watch(s), asio::detached);
  for (;;) {
    if (s->closed) break;
    std::shared_ptr<rtc::DataChannel> dc;
    {
      std::lock_guard lock(s->channel_m);
      dc = s->channel;
    }
    if (!dc) break;
    // While the channel is still opening a ping would only fail: skip it (next one in 2 s).
    if (dc->is_open()) (void)co_await dc->send_text(protocol::ping_text(now_ms()));
    co_await sleep_for(2s);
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

void send_acceptance(const Session& s) {
  std::shared_ptr<rtc::DataChannel> dc;
  {
    std::lock_guard lock(s->channel_m);
    dc = s->channel;
  }
  if (!dc) return;
  asio::co_spawn(RT().executor(), send_text_once(std::move(dc), protocol::file_accepted_sorted_text()),
                 asio::detached);
}

}  // namespace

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
          prep_rx(*s, m.name, m.size);
          send_acceptance(s);
        } else if constexpr (std::is_same_v<T, protocol::PingEcho>) {
          s->rtt_us = protocol::rtt_micros(now_ms(), m.ts);
          s->last_echo_ms = wall_ms();
        }
      },
      msg);
}

void spawn_sender(std::shared_ptr<rtc::DataChannel> channel, std::shared_ptr<SendQueues> queues) {
  asio::co_spawn(RT().executor(), sender_task(std::move(channel), std::move(queues)),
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

// The share run through the signaling server: register, then serve one controller after the
// other until stopped or the signaling connection ends.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <random>
#include <thread>

#include "lib/log.h"
#include "lib/runtime.h"
#include "lib/watch.h"
#include "net/ws_client.h"
#include "protocol/json_io.h"
#include "protocol/signaling.h"
#include "rtc/peer_connection.h"
#include "share/answer_and_stream.h"
#include "share/share_runs.h"
#include "share/share_state.h"
#include "share/signal_reader.h"

namespace zarvo::share {

namespace {

using namespace asio::experimental::awaitable_operators;
using net::WsFrame;

bool is_text(const WsFrame& f) { return f.kind == WsFrame::Kind::Text; }

struct Run {
  ServerShareParams params;
  ShareState st;
  std::shared_ptr<IdHandoff> handoff;
  WatchReceiver<bool> stop;
};

// Waits for the stop signal (a change or the loss of its sender) or the next frame.
// Returns nullopt for the stop signal.
asio::awaitable<std::optional<WsFrame>> next_or_stop(SignalReader& reader,
                                                     WatchReceiver<bool>& stop) {
  auto either = (stop.changed() || reader.take());
  auto r = co_await std::move(either);
  if (r.index() == 0) co_return std::nullopt;
  co_return std::get<1>(std::move(r));
}

// Whether a stop came (or the stop sender went) since the receiver last looked.
bool stop_pending(const WatchReceiver<bool>& stop) {
  return stop.has_changed() || !stop.sender_alive();
}

enum class SessionEnd { Idle, EndRun };

// The controller's side of the signaling connection: the answer goes out as an "sdp" message; a
// refusal is not sent (the controller sees no answer). While streaming, a stop, a "bye" or the
// connection's end ends the session.
class ServerLink final : public ControllerLink {
 public:
  ServerLink(Run& run, net::WsClient& ws, SignalReader& reader)
      : run_(run), ws_(ws), reader_(reader) {}

  asio::awaitable<Result<void>> send_answer(std::string sdp) override {
    auto sending = ws_.send_text(protocol::description_text(sdp));
    auto sent = co_await std::move(sending);
    co_return sent;
  }
  asio::awaitable<void> refuse(std::string) override { co_return; }
  bool stopped() override { return stop_pending(run_.stop); }
  asio::awaitable<void> watch(WatchReceiver<bool>& streaming_over) override {
    for (;;) {
      auto any = (run_.stop.changed() || reader_.take() || streaming_over.changed());
      auto r = co_await std::move(any);
      if (r.index() == 2) co_return;  // the streaming has ended by itself
      if (r.index() == 0) {
        logf("[被控] 会话中 stop 信号\n");
        run_.st->session_over.send(true);
        stop_seen = true;
        co_return;
      }
      WsFrame f = std::get<1>(std::move(r));
      if (is_text(f)) {
        auto msg = protocol::read_json(f.data);
        if (msg && protocol::message_type(*msg) == "bye") {
          logf("[被控] 收到 bye，结束会话\n");
          run_.st->session_over.send(true);
          co_return;
        }
        continue;
      }
      logf("[被控] 信令服务器断开\n");
      run_.st->session_over.send(true);
      co_return;
    }
  }

  bool stop_seen = false;  // a stop ended the session

 private:
  Run& run_;
  net::WsClient& ws_;
  SignalReader& reader_;
};

// One controller: offer, answer, streaming. Returns whether the run goes back to idle. A stop
// ends the run at every step: sharing is off, the host must not stay registered.
asio::awaitable<SessionEnd> serve_controller(Run& run, net::WsClient& ws, SignalReader& reader) {
  std::string offer;
  for (;;) {
    auto next = co_await next_or_stop(reader, run.stop);
    if (!next) {
      logf("[被控] 等 offer 时收到 stop 信号，退出\n");
      co_return SessionEnd::EndRun;
    }
    WsFrame f = std::move(*next);
    if (!is_text(f)) {
      logf("[被控] 等 offer 时信令断开\n");
      co_return SessionEnd::EndRun;
    }
    auto msg = protocol::read_json(f.data);
    if (msg && protocol::message_type(*msg) == "sdp") {
      offer = protocol::read_description(*msg);
      break;
    }
  }

  ServerLink link(run, ws, reader);
  auto attempt = answer_and_stream(run.st, std::move(offer), link);
  const AttemptEnd end = co_await std::move(attempt);
  // A stop while answering or during a session ends the run: the user stopped sharing, so the
  // host must not stay registered and take the next controller.
  if (end == AttemptEnd::Stopped || link.stop_seen) co_return SessionEnd::EndRun;
  co_return SessionEnd::Idle;
}

asio::awaitable<void> run_server_share(Run run) {
  const std::string url = protocol::server_ws_url(run.params.server_url);
  // Pings are answered and skipped while the host waits for its registration; from then on a
  // ping from the server ends the run (a registered host gets text frames only).
  net::WsClient::Options options;
  options.report_pings = false;
  // The connect (resolve, TCP, handshake: up to 15 s each) is abandoned on a stop.
  auto connecting = (run.stop.changed() || net::WsClient::connect(url, options));
  auto raced = co_await std::move(connecting);
  if (raced.index() == 0) {
    logf("[被控] 连接信令服务器时收到 stop 信号，退出\n");
    co_return;
  }
  auto connected = std::get<1>(std::move(raced));
  if (!connected) {
    logf("[被控] 连接信令服务器失败: {}\n", connected.error().text);
    run.handoff->set_value(Error(fmt::format("连接信令服务器失败: {}", connected.error().text)));
    co_return;
  }
  std::shared_ptr<net::WsClient> ws = connected.value();
  SignalReader reader(ws);

  protocol::Register reg;
  reg.name = run.params.device_name;
  reg.spwd = run.params.security_password;
  reg.token = run.params.token;
  reg.uuid = run.params.device_uid;
  reg.ver = run.params.app_version;
  auto registering = ws->send_text(protocol::register_text(reg));
  (void)co_await std::move(registering);

  // Registering: skip everything until "reg-ok"; the end of the stream ends the run silently, a
  // stop ends it with its log line (and the waiting start call fails at once).
  protocol::Registered registered;
  for (;;) {
    auto next = co_await next_or_stop(reader, run.stop);
    if (!next) {
      logf("[被控] 等待注册时收到 stop 信号，退出\n");
      co_await ws->close();
      co_return;
    }
    WsFrame f = std::move(*next);
    if (f.kind == WsFrame::Kind::Binary) continue;
    if (!is_text(f)) co_return;
    auto msg = protocol::read_json(f.data);
    if (msg && protocol::message_type(*msg) == "reg-ok") {
      registered = protocol::read_registered(*msg);
      break;
    }
  }
  try {
    run.handoff->set_value(std::pair{registered.id, registered.pwd});
  } catch (const std::future_error&) {
  }
  run.handoff.reset();
  ws->set_report_pings(true);
  logf("[被控] 已注册到信令服务器，设备 ID {}\n", registered.id);

  for (;;) {  // Idle
    auto next = co_await next_or_stop(reader, run.stop);
    if (!next) {
      logf("[被控] 主循环退出：stop 信号\n");
      break;
    }
    if (is_text(*next)) {
      auto msg = protocol::read_json(next->data);
      if (msg && protocol::message_type(*msg) == "paired") {
        logf("[被控] 主控端 {} 已配对\n", protocol::read_paired(*msg));
        auto serving = serve_controller(run, *ws, reader);
        const SessionEnd end = co_await std::move(serving);
        if (end == SessionEnd::EndRun) break;
      }
      continue;
    }
    logf("[被控] 主循环退出：信令断开 (msg={})\n", next->describe());
    break;
  }
  co_await ws->close();
}

}  // namespace

Result<ServerStart> start_share_server(ServerShareParams p) {
  auto [over_tx, over_rx] = make_watch(false);
  auto st = make_share_state(p.max_width, over_tx, "", p.to_shell);
  if (!st) return st.error();

  auto [stop_tx, stop_rx] = make_watch(false);
  auto ended = std::make_shared<std::promise<void>>();
  ShareRun handle{st.value(), stop_tx, ended->get_future().share()};
  auto handoff = std::make_shared<IdHandoff>();
  auto future = handoff->get_future();
  Run run{std::move(p), st.value(), handoff, stop_rx};
  std::thread([run = std::move(run), ended]() mutable {
    try {
      block_on(run_server_share(std::move(run)));
    } catch (const std::exception& e) {
      elogf("[被控] 共享运行异常结束: {}\n", e.what());
    }
    ended->set_value();
  }).detach();
  return ServerStart{std::move(handle), std::move(future)};
}

}  // namespace zarvo::share

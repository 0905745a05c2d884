#include "control/session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>

#include "net/ws_client.h"
#include "rtc/peer_connection.h"

namespace zarvo::control {

Session make_session() { return std::make_shared<ControlSession>(); }

bool send_event(ControlSession& s, std::string_view text) {
  std::shared_ptr<OutboxTx> tx;
  {
    std::lock_guard lock(s.outbox_m);
    tx = s.outbox;
  }
  if (!tx) return false;
  return tx->push(std::string(text));
}

void notify_shell(ControlSession& s, std::string_view text) {
  deliver_text(s.message_callback, text);
}

void set_msg_callback(ControlSession& s, MessageFn fn, void* ctx) {
  s.message_callback.set(fn, ctx);
}

void set_frame_callback(ControlSession& s, FrameFn fn, void* ctx) {
  s.frame_callback.set(fn, ctx);
}

void close(ControlSession& s) {
  s.closed = true;
  std::shared_ptr<OutboxTx> tx;
  {
    std::lock_guard lock(s.outbox_m);
    tx = s.outbox;
  }
  if (tx) tx->push(DcClose{});
}

namespace {
// Parameters, not lambda captures: they live in the coroutine frame.
asio::awaitable<void> end_connection(std::shared_ptr<rtc::PeerConnection> pc) {
  co_await pc->close();
}
}  // namespace

void disconnect(const Session& s) {
  close(*s);
  std::shared_ptr<rtc::PeerConnection> pc;
  std::shared_ptr<net::WsClient> ws;
  {
    std::lock_guard lock(s->pc_m);
    pc = std::move(s->pc);
    ws = std::move(s->signaling);
  }
  if (!pc && !ws) return;
  // The peer connection's close closes the channel (the host reads that as the end of the
  // session); closing the signaling connection lets a server tell the host "bye".
  // The signaling watch may be reading on another thread: cancel() is the one call that is safe
  // beside it (the server sees the connection end and tells the host).
  if (ws) ws->cancel();
  if (pc) asio::co_spawn(RT().executor(), end_connection(std::move(pc)), asio::detached);
}

double rtt_ms(const ControlSession& s) { return static_cast<double>(s.rtt_us.load()) / 1000.0; }

double now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return static_cast<double>(ns / 1000000000) * 1000.0 +
         static_cast<double>(ns % 1000000000) / 1e6;
}

}  // namespace zarvo::control

#include "share/answer_and_stream.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>

#include "lib/log.h"
#include "rtc/peer_connection.h"
#include "rtc/sdp_media.h"
#include "share/peer.h"
#include "share/sdp.h"
#include "share/streaming.h"

namespace zarvo::share {

asio::awaitable<AttemptEnd> answer_and_stream(ShareState st, std::string offer_sdp,
                                              ControllerLink& link) {
  auto peer = build_pc(st);
  if (!peer) {
    logf("[被控] PC 初始化失败: {}\n", peer.error().text);
    co_return AttemptEnd::NoPeer;
  }
  // Repair by long-term reference when the controller offers to report back, and the media path
  // is not the legacy one.
  peer->long_term_refs = peer->rate && rtc::video_extras(offer_sdp).long_term_feedback;
  auto answering = answer_offer(peer->pc, std::move(offer_sdp));
  auto answer = co_await std::move(answering);
  if (answer && peer->long_term_refs) answer = rtc::with_long_term_feedback(answer.value());
  if (!answer) {
    logf("[被控] 应答失败: {}\n", answer.error().text);
    co_await peer->pc->close();
    auto refusing = link.refuse(answer.error().text);
    co_await std::move(refusing);
    co_return AttemptEnd::Refused;
  }
  if (link.stopped()) {
    logf("[被控] 应答时收到 stop 信号，退出\n");
    co_await peer->pc->close();
    co_return AttemptEnd::Stopped;
  }
  auto sending = link.send_answer(answer.value());
  auto sent = co_await std::move(sending);
  if (!sent) {
    // The controller cannot have the answer, so nothing is streamed to it.
    logf("[被控] 发送应答失败: {}\n", sent.error().text);
    co_await peer->pc->close();
    co_return AttemptEnd::NotSent;
  }
  const std::uint8_t pt = payload_type_from_sdp(answer.value());
  logf("[被控] H264 payload type = {}\n", pt);

  auto [done_tx, done_rx] = make_watch(false);
  asio::co_spawn(RT().executor(), stream_until_over(st, *peer, pt, st->session_limit),
                 [done_tx = done_tx](std::exception_ptr) { done_tx.send(true); });
  auto watching = link.watch(done_rx);
  co_await std::move(watching);
  // Wait for the streaming to end (it closes the peer connection).
  while (!done_rx.borrow()) {
    if (!co_await done_rx.changed()) break;
  }
  co_return AttemptEnd::Streamed;
}

}  // namespace zarvo::share

// One controller's attempt on the host, the same in both kinds of run: build the peer
// connection, answer the controller's offer, send the answer, stream until the session is over.
// The run says through a ControllerLink how its signaling carries the answer and what it watches
// while the streaming goes on.
#pragma once

#include <string>

#include "lib/result.h"
#include "lib/runtime.h"
#include "lib/watch.h"
#include "share/share_state.h"

namespace zarvo::share {

class ControllerLink {
 public:
  virtual ~ControllerLink() = default;
  // Sends the answer's SDP to the controller; an error ends the attempt.
  virtual asio::awaitable<Result<void>> send_answer(std::string sdp) = 0;
  // No answer can be made (the offer is refused, or the stack failed): `reason` is what the
  // controller may be told.
  virtual asio::awaitable<void> refuse(std::string reason) = 0;
  // Whether the run was stopped while the answer was being made.
  virtual bool stopped() = 0;
  // Runs beside the streaming. Returns when `streaming_over` turns true (the streaming ended by
  // itself), or earlier after ending the session (session_over) on something the link saw.
  virtual asio::awaitable<void> watch(WatchReceiver<bool>& streaming_over) = 0;
};

enum class AttemptEnd {
  NoPeer,     // the peer connection could not be built ("[被控] PC 初始化失败: ...")
  Refused,    // no answer ("[被控] 应答失败: ..."); the link's refuse() was called
  Stopped,    // the run was stopped while answering ("[被控] 应答时收到 stop 信号，退出")
  NotSent,    // sending the answer failed ("[被控] 发送应答失败: ...")
  Streamed,   // the session ran and is over
};

// The attempt for `offer_sdp`. Whatever the end, the peer connection is closed when this returns.
asio::awaitable<AttemptEnd> answer_and_stream(ShareState st, std::string offer_sdp,
                                              ControllerLink& link);

}  // namespace zarvo::share

// The controller's session: state shared (by reference counting) between the exported functions
// and every task of one connection to a host, and the small operations on it.
//
// Each slot has its own mutex, held only to read, clone or replace the slot, never across a send,
// a wait or a callback, and never two at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/file_pacer.h"
#include "control/send_queues.h"
#include "lib/callback.h"
#include "lib/incoming_file.h"

namespace zarvo::rtc {
class DataChannel;
class PeerConnection;
}  // namespace zarvo::rtc
namespace zarvo::net {
class WsClient;
}

namespace zarvo::control {

struct ControlSession {
  std::mutex channel_m;
  std::shared_ptr<rtc::DataChannel> channel;  // the "ctl" channel
  // With long-term feedback: the unordered channel that carries requests for a repair
  // (protocol::kRepairChannelLabel); guarded by channel_m.
  std::shared_ptr<rtc::DataChannel> repair_channel;

  CallbackSlot<FrameFn> frame_callback;
  CallbackSlot<MessageFn> message_callback;

  std::mutex outbox_m;
  std::shared_ptr<OutboxTx> outbox;
  std::mutex chunk_m;
  std::shared_ptr<ChunkTx> chunk_queue;

  // The file the host is sending us; empty name when none.
  std::mutex recv_m;
  std::string recv_name;
  IncomingFile recv_file;  // guarded by recv_m
  std::atomic<std::uint64_t> recv_remaining{0};

  std::atomic<std::uint64_t> send_done{0};
  std::atomic<std::uint64_t> send_total{0};
  std::atomic<std::uint64_t> rtt_us{0};
  // Paces file chunks by the pings' round trips; null in legacy media mode.
  std::shared_ptr<FilePacer> file_pacer;
  std::atomic<bool> offer_accepted{false};
  // The host refused the current offer ({"t":"fx","a":"err","e":...}); its reason.
  std::mutex offer_refused_m;
  std::optional<std::string> offer_refused;
  std::atomic<bool> closed{false};
  // Key frames (pictures with an IDR slice) that reached the decoder.
  std::atomic<std::uint64_t> key_frames{0};
  // The host's answer says it repairs lost pictures from long-term references we confirm (set
  // before the answer is applied, so before the video track arrives).
  std::atomic<bool> long_term_feedback{false};
  // Pictures shown again after a loss by a repair picture, not a key frame.
  std::atomic<std::uint64_t> long_term_repairs{0};
  // Wall-clock milliseconds of the last ping echo (or of the channel's opening; 0 before): a
  // host silent for longer than kSilentHostMs is taken as gone.
  std::atomic<std::int64_t> last_echo_ms{0};

  // Kept so that disconnect can end the connection at once (the host then sees the session end
  // without waiting for its own liveness check).
  std::mutex pc_m;
  std::shared_ptr<rtc::PeerConnection> pc;
  std::shared_ptr<net::WsClient> signaling;  // guarded by pc_m
};

using Session = std::shared_ptr<ControlSession>;

inline constexpr std::int64_t kSilentHostMs = 8000;

Session make_session();

// Queues a text for the sender task; false without an outbox or after the sender task ended.
bool send_event(ControlSession& s, std::string_view text);
// Hands a text to the shell's message callback, if one is set.
void notify_shell(ControlSession& s, std::string_view text);
void set_msg_callback(ControlSession& s, MessageFn fn, void* ctx);
void set_frame_callback(ControlSession& s, FrameFn fn, void* ctx);
// Marks the session closed and asks the sender task to close the channel.
void close(ControlSession& s);
// close(), then ends the peer connection and the signaling connection in the background.
void disconnect(const Session& s);
// Round-trip time in milliseconds.
double rtt_ms(const ControlSession& s);
// Wall clock in milliseconds since the Unix epoch, with sub-millisecond fraction.
double now_ms();

}  // namespace zarvo::control

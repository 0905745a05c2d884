// Our WebRTC peer connection over GStreamer's webrtcbin, used by host and controller.
//
// Shapes:
//   host (answerer):       create -> add_h264_track -> set_remote_description(Offer) ->
//                          create_answer -> set_local_description(Answer) -> local_description()
//   controller (offerer):  create -> create_data_channel("ctl") -> add_video_receiver ->
//                          create_offer -> set_local_description(Offer) -> local_description()
//                          ... -> set_remote_description(Answer)
// SDP is non-trickle: after set_local_description the gathered candidates are added to
// local_description() as "a=candidate:" lines (first ones within ~20 ms, all after ~0.2-2 s).
//
// Threads: every PcEvents callback runs on a runtime (RT) worker, one at a time and in order for
// one connection, never on a GStreamer thread; callbacks must not block. The awaitables resume on
// the caller's executor; call them from RT (or use block_on from a non-RT thread). After close()
// returns no callback of this connection fires any more. Dropping the last reference without
// close() tears the connection down in the background.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

typedef struct _GstStructure GstStructure;  // GStreamer's, without its headers
#include "lib/runtime.h"
#include "rtc/blocking.h"
#include "rtc/data_channel.h"
#include "rtc/h264_track.h"
#include "rtc/ice_servers.h"
#include "rtc/media_stats.h"
#include "rtc/rtp_packet.h"

namespace zarvo::rtc {

enum class PcState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };

// "New", "Connecting", "Connected", "Disconnected", "Failed", "Closed", "Unspecified".
const char* state_name(PcState state);

enum class SdpType { Offer, Answer };

struct PcConfig {
  std::vector<IceServer> ice_servers;
  // Gather host candidates on 127.0.0.1 only, no ICE-TCP (tests on loopback).
  bool loopback_only = false;
  // Only relayed (TURN) candidates.
  bool relay_only = false;
  // The media path without retransmission, transport-wide feedback, forward error correction,
  // pacing and tuned RTCP: as it was before those existed (comparisons, ZARVO_MEDIA_LEGACY=1).
  bool legacy_media = false;
  // Offer RED/ULPFEC forward error correction (controller); the host sends repair packets only
  // when its rate controller asks for them.
  bool offer_fec = false;
  // Offers long-term feedback (repair by long-term reference) in the controller's offer; off with
  // ZARVO_LTR=0, for comparisons.
  bool offer_long_term = true;
  // Tail probes after the messages of "ctl" on the repair channel (rtc/tail_probe.h); off with
  // ZARVO_CTL_PROBE=0 (comparisons) and in legacy mode.
  bool ctl_probes = true;
};

struct PcEvents {
  std::function<void(PcState)> on_state;
  // A channel the peer opened (host side); it arrives open.
  std::function<void(std::shared_ptr<DataChannel>)> on_data_channel;
  // The remote video track has started; then every RTP packet of it, then its end (also sent
  // when the connection is closed locally).
  std::function<void()> on_track;
  std::function<void(RtpPacket)> on_rtp;
  std::function<void()> on_track_end;
  // The peer asks for a key frame (PLI/FIR) of our H.264 track.
  std::function<void()> on_keyframe_request;
  // Host: the peer's transport-wide feedback on packets we sent (about one batch a picture).
  std::function<void(FeedbackBatch)> on_transport_feedback;
};

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
 public:
  // Builds the connection with the ICE servers; an Error when the stack is missing or an ICE URL
  // is invalid.
  static Result<std::shared_ptr<PeerConnection>> create(const PcConfig& config, PcEvents events);

  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Host: the H.264 send track (SSRC 42424242). Call before set_remote_description(Offer), so
  // the offer's video section binds to it; its payload type is taken from the offer.
  std::shared_ptr<H264Track> add_h264_track();
  // Controller: one receive-only H.264 video section in the offer. Call before create_offer.
  Result<void> add_video_receiver();
  // A new ordered, reliable channel. Call before create_offer for the offer to carry it.
  Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label);
  // A new unordered channel whose messages are sent once and never retransmitted: what is lost
  // stays lost, and nothing waits behind it (a lost message of a reliable channel holds up the
  // ones after it until the stack retransmits it, about a second on a lossy link). Also after
  // the connection is set up, when the offer carried a channel already.
  Result<std::shared_ptr<DataChannel>> create_unreliable_data_channel(const std::string& label);

  // SDP texts. Errors carry the stack's text; invalid SDP text is an Error, not a crash.
  asio::awaitable<Result<std::string>> create_offer();
  asio::awaitable<Result<std::string>> create_answer();
  asio::awaitable<Result<void>> set_local_description(SdpType type, std::string sdp);
  asio::awaitable<Result<void>> set_remote_description(SdpType type, std::string sdp);
  // The current local description with the candidates gathered so far; nothing before
  // set_local_description.
  std::optional<std::string> local_description() const;
  PcState state() const;

  // Controller: asks the host for a key frame (sends a PLI). false when no video track arrived.
  bool request_keyframe();
  // Controller: how long the jitter buffer waits for a missing packet (and its retransmission)
  // before giving up on it. Packets in order pass at once whatever this is.
  void set_receive_latency(std::chrono::milliseconds latency);
  ReceiveStats receive_stats() const;

  // Host: the peer's reports on our video track and our retransmissions.
  SendStats send_stats() const;
  // Host: the send pacer's rate in bits per second (0: no pacing). No effect in legacy mode.
  void set_pacing_rate(std::uint64_t bits_per_second);
  // Host: repair packets as a percentage of media packets (0-100). false when the peer did not
  // negotiate RED/ULPFEC.
  bool set_fec_percentage(unsigned percent);

  // Ordered, bounded shutdown: close the data channels and wait for their close (bounded), flush
  // the SCTP encoder, stop the pipeline, disconnect every handler, release everything. Pending
  // operations fail with an error. Safe to call more than once.
  asio::awaitable<void> close();
  void close_blocking();

  // --- internal to the rtc layer ---
  struct Side;  // the GStreamer objects and what their signal handlers reach

 private:
  PeerConnection() = default;
  // `options`: webrtcbin's "create-data-channel" options (a GstStructure), or null.
  Result<std::shared_ptr<DataChannel>> make_data_channel(const std::string& label,
                                                         ::GstStructure* options);

  std::shared_ptr<Side> side_;
  PcEvents events_;             // on the strand only
  bool dropped_ = false;        // on the strand only: handlers cleared by close
  bool track_started_ = false;  // on the strand only
  bool track_ended_ = false;    // on the strand only
};

}  // namespace zarvo::rtc

// The controller's video task: RTP packets of the host's track -> access units -> OpenH264 ->
// BGRA -> the session's frame callback.
//
// Losses: the jitter buffer in front of it waits for retransmissions; a sequence gap that reaches
// this task is a loss that could not be repaired. The picture chain is broken from there on, so
// the task asks the host for a key frame at once (paced: again only after two round trips or
// kMinRequestGap without one), shows nothing of the broken chain and decodes again from the key
// frame. Packets that waited longer than kMaxQueueAge for a slow decoder are dropped the same
// way, so decoding skips ahead to the newest picture chain instead of falling further behind.
// When decoding still stops producing pictures it asks for a key frame after 15 access units and
// rebuilds its decoder after 40.
//
// With long-term feedback (the host's answer offered it), the decoder follows the stream through
// damage instead: the task confirms every long-term reference it decoded intact, and after a
// loss asks the host for a repair picture (an "ltr" "lost" text naming the last intact picture),
// which refers only to a confirmed reference. Nothing is shown until a picture decodes intact
// again. Only the third request of one loss also asks for a key frame, in case the repairs
// themselves are lost. A repair costs what changed since the reference, so it is asked for only
// while the stream's pictures are small next to its last key frame (a still screen); on a moving
// one the key frame is asked for at once, as without long-term feedback.
//
// The peer connection's handler hands every packet over with post(); the work runs in order on a
// strand of the runtime, so the connection's own events are never held up by decoding.
#pragma once

#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/h264_depacketizer.h"
#include "control/session.h"
#include "decode/decoder.h"
#include "encode/repair_choice.h"
#include "rtc/rtp_packet.h"
#include "yuv/frame.h"

namespace zarvo::control {

// "[0a, 00, ff]": the bytes as a bracketed list of two-digit lower-case hex.
std::string hex_list(std::span<const std::uint8_t> bytes);

// Calls the session's frame callback with the picture, if one is set.
void deliver_frame(ControlSession& s, const BgraFrame& frame);

class VideoTask : public std::enable_shared_from_this<VideoTask> {
 public:
  using Clock = std::chrono::steady_clock;
  // A second behind: the decoder cannot keep up (a slow machine, a busy one); anything shorter
  // would also throw away pictures a merely busy moment delayed.
  static constexpr std::chrono::milliseconds kMaxQueueAge{1000};
  static constexpr std::chrono::milliseconds kMinRequestGap{250};

  // Decoders are made by `make_decoder` (tests give one that fails or starves).
  using DecoderFactory = Result<Decoder> (*)();
  // How a key frame is asked for over the media path (a PLI); false when that is not possible
  // (no track yet), in which case the control channel's request is used.
  using KeyFrameRequest = std::function<bool()>;
  // `legacy`: without loss detection and skipping ahead (the media path as it was, for
  // comparisons); only the starvation counts ask for key frames then. `long_term`: repair by
  // long-term reference (needs a decoder of Decoder::create_repairable).
  static std::shared_ptr<VideoTask> start(Session session,
                                          DecoderFactory make_decoder = &Decoder::create,
                                          KeyFrameRequest request_key_frame = {},
                                          bool legacy = false, bool long_term = false);

  // From any thread; processed in order.
  void post_packet(rtc::RtpPacket packet);
  void post_end();

  // The packet steps themselves (on the strand; tests call them directly). `queued_at` is when
  // the packet was handed over.
  void on_packet(const rtc::RtpPacket& packet, Clock::time_point queued_at = Clock::now());
  void on_access_unit(std::vector<std::uint8_t> au);
  void on_end();

  std::uint32_t starve() const { return starve_; }
  bool running() const { return decoder_.has_value() && !ended_; }
  // Waiting for a key frame after a loss.
  bool broken() const { return broken_; }
  std::uint64_t key_frame_requests() const { return key_requests_; }
  std::uint64_t decoders_made() const { return decoders_made_; }

 private:
  VideoTask(Session session, DecoderFactory make_decoder, KeyFrameRequest request, bool legacy,
            bool long_term);
  // After a decode with long-term feedback: confirms a long-term reference, ends a loss.
  // Returns whether the picture may be shown (the decoder's word, except for a picture that
  // refers to a key frame we never had).
  bool follow_references(bool intact, bool idr);
  void starving();
  void chain_broken(Clock::time_point now);
  void ask_for_key_frame(Clock::time_point now);

  Session session_;
  DecoderFactory make_decoder_;
  KeyFrameRequest request_key_frame_;
  bool legacy_ = false;
  bool long_term_ = false;
  // What the decoder's pictures said: the last intact one's frame_num and key frame, the newest
  // frame_num seen (-1 while unknown: then a loss asks for a key frame).
  int last_intact_ = -1;
  int idr_pic_id_ = -1;
  int newest_ = -1;
  unsigned loss_requests_ = 0;  // requests made for the current loss
  bool asked_repair_ = false;   // the last request was for a repair, not a key frame
  // What the stream's pictures cost: a repair is asked for only where it costs less than a key
  // frame; otherwise the key frame is asked for at once, over the media path.
  RepairChoice sizes_;
  std::optional<std::uint16_t> last_seq_;
  bool broken_ = false;
  std::optional<Clock::time_point> last_request_;
  std::uint64_t key_requests_ = 0;
  std::uint64_t decoders_made_ = 0;
  std::uint64_t losses_ = 0;
  std::uint64_t skipped_ = 0;
  asio::strand<asio::io_context::executor_type> strand_;
  H264Depacketizer depacketizer_;
  std::vector<std::uint8_t> au_;
  std::optional<Decoder> decoder_;
  BgraFrame frame_;
  std::uint32_t starve_ = 0;
  std::uint64_t decoded_ = 0;
  std::chrono::steady_clock::time_point stats_start_;
  bool first_logged_ = false;
  std::atomic<bool> ended_{false};
};

}  // namespace zarvo::control

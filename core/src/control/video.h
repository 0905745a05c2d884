// The controller's video task: RTP packets of the host's track -> access units -> OpenH264 ->
// BGRA -> the session's frame callback. When decoding stops producing pictures it asks the host
// for a key frame (after 15 access units) and rebuilds its decoder (after 40).
//
// The peer connection's handler hands every packet over with post(); the work runs in order on a
// strand of the runtime, so the connection's own events are never held up by decoding.
#pragma once

#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/h264_depacketizer.h"
#include "control/session.h"
#include "decode/decoder.h"
#include "rtc/rtp_packet.h"
#include "yuv/frame.h"

namespace zarvo::control {

// "[0a, 00, ff]": the bytes as a bracketed list of two-digit lower-case hex.
std::string hex_list(std::span<const std::uint8_t> bytes);

// Calls the session's frame callback with the picture, if one is set.
void deliver_frame(ControlSession& s, const BgraFrame& frame);

class VideoTask : public std::enable_shared_from_this<VideoTask> {
 public:
  // Decoders are made by `make_decoder` (tests give one that fails or starves).
  using DecoderFactory = Result<Decoder> (*)();
  static std::shared_ptr<VideoTask> start(Session session, DecoderFactory make_decoder = &Decoder::create);

  // From any thread; processed in order.
  void post_packet(rtc::RtpPacket packet);
  void post_end();

  // The packet steps themselves (on the strand; tests call them directly).
  void on_packet(const rtc::RtpPacket& packet);
  void on_access_unit(std::vector<std::uint8_t> au);
  void on_end();

  std::uint32_t starve() const { return starve_; }
  bool running() const { return decoder_.has_value() && !ended_; }

 private:
  VideoTask(Session session, DecoderFactory make_decoder);
  void starving();

  Session session_;
  DecoderFactory make_decoder_;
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

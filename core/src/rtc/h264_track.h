// The host's H.264 send track: encoded access units in, RTP (SSRC 42424242) out.
//
// Made by PeerConnection::add_h264_track() before the offer is applied; the sending chain is
// built when the offer arrives, with the H.264 payload type the offer uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "lib/result.h"

typedef struct _GstElement GstElement;

namespace zarvo::rtc {

inline constexpr std::uint32_t kVideoSsrc = 42424242;

// Codec of the track (what the host offers to send).
struct H264Codec {
  const char* mime_type = "video/H264";
  std::uint32_t clock_rate = 90000;
  std::uint16_t channels = 0;
  const char* fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
};
inline H264Codec h264_codec() { return {}; }

class H264Track {
 public:
  H264Track() = default;
  ~H264Track();
  H264Track(const H264Track&) = delete;
  H264Track& operator=(const H264Track&) = delete;

  // Writes one encoded access unit (Annex B byte stream) as one sample. `timestamp` is the
  // sample's capture time on the steady clock (since its epoch; later samples only count by their
  // differences), `duration` its length. Thread-safe; does not block. Errors: the track is not negotiated (yet), or closed.
  Result<void> write_sample(std::span<const std::uint8_t> data, std::chrono::nanoseconds timestamp,
                            std::chrono::nanoseconds duration);

  // Payload type taken from the offer; nothing before the offer was applied.
  std::optional<std::uint8_t> payload_type() const;
  bool negotiated() const;

  // --- internal to the rtc layer ---
  void attach(GstElement* appsrc, std::uint8_t payload_type);  // takes a reference
  void detach();  // the connection is gone: later writes fail

 private:
  mutable std::mutex m_;
  GstElement* appsrc_ = nullptr;  // owned reference
  std::optional<std::uint8_t> pt_;
  bool closed_ = false;
  bool have_base_ = false;
  std::uint64_t base_running_ns_ = 0;
  std::chrono::nanoseconds base_ts_{0};
};

}  // namespace zarvo::rtc

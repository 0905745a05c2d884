// The host's send pacer: sits between the RTP stack's retransmission sender and its RTP session
// (webrtcbin's auxiliary sender slot) and lets packets out no faster than the pacing rate, with a
// small burst allowance. A key frame of a hundred packets then leaves over tens of milliseconds
// instead of in one burst that overflows a router's queue; retransmissions queue with the rest.
//
// The pacing rate follows the congestion controller (about 2.5 x the encoder's target). A queue
// that would take longer than kMaxQueueDelay to drain at that rate drains faster instead, so the
// pacer never adds seconds of delay when the encoder overshoots. Retransmissions also have a
// budget of their own (admit_retransmission).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

typedef struct _GstElement GstElement;

namespace zarvo::rtc {

class Pacer {
 public:
  static constexpr std::chrono::milliseconds kMaxQueueDelay{200};
  // About one average picture goes out at once (15 ms at 2.5 x the target is 1.1 pictures
  // of 33 ms); only bigger ones (key frames) are spread out.
  static constexpr std::chrono::milliseconds kBurst{15};

  Pacer() = default;
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  // Bits per second; 0 lets every packet through at once.
  void set_rate(std::uint64_t bits_per_second) { rate_bps_ = bits_per_second; }
  std::uint64_t rate() const { return rate_bps_; }

  // How long a packet of `bytes` waits, given the time since the last decision and the bytes
  // queued behind it; updates the burst budget. Public for tests.
  std::chrono::nanoseconds admit(std::uint64_t bytes, std::chrono::nanoseconds now,
                                 std::uint64_t queued_bytes);

  // Retransmissions get at most this share of the pacing rate (the target's worth, with bursts
  // of kRetransmissionBurst): when a link narrows under the stream, its overflowing queue drops
  // packets, the receiver asks for every one of them, and answering them all kept that queue
  // full for seconds after the encoder had gone quiet. What is over the budget is not sent (the
  // receiver asks again, or for a key frame).
  static constexpr double kRetransmissionShare = 0.4;
  static constexpr std::chrono::milliseconds kRetransmissionBurst{100};
  // Whether a retransmission of `bytes` may go now; takes it from the budget if so.
  bool admit_retransmission(std::uint64_t bytes, std::chrono::nanoseconds now);

 private:
  // Bytes that may go at once: grows at a rate up to a burst's worth (full at the start).
  struct Budget {
    double bytes = 0;
    std::chrono::nanoseconds last{0};
    bool started = false;
    void refill(double bits_per_s, std::chrono::milliseconds burst_time,
                std::chrono::nanoseconds now);
  };

  std::atomic<std::uint64_t> rate_bps_{0};
  // On the pacer's streaming thread only:
  Budget budget_;
  Budget rtx_budget_;
};

// A new element (floating reference) with "sink" and "src" pads whose packets pass through
// `pacer`, which the element keeps alive. Made on a GStreamer thread (the stack's aux-sender
// request); nothing when the stack lacks its queue element.
GstElement* make_pacer_element(std::shared_ptr<Pacer> pacer);

}  // namespace zarvo::rtc

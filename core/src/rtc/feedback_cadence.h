// Transport-wide feedback from the receiving side, at least every kInterval.
//
// The RTP session of this GStreamer (1.22) reports the packets it received only when one of them
// carries the marker bit (the end of a picture), or when hundreds have piled up. When the path
// loses the ends of pictures (a queue that overflows because the link narrowed, a burst of loss)
// the sender then hears nothing for a second or more, just when it has to cut its rate: measured
// on a link that fell from 20 to 2 Mbit/s, 1.2 s without feedback while three key frames waited
// in the queue. So a packet that enters the session when no marked one came for kInterval is
// marked on its way in, and the mark is taken off again before the jitter buffer and the
// depacketizer see it: the session reports, the picture boundaries stay what the sender made.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstPad GstPad;

namespace zarvo::rtc {

class FeedbackCadence {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{50};

  // A packet entering the session: marks it (replacing *buf by a writable buffer) when no
  // marked packet came for kInterval. Public for tests.
  void on_enter(GstBuffer** buf, Clock::time_point now);
  // A packet that left the session: takes off a mark on_enter put on.
  void on_leave(GstBuffer** buf);

 private:
  std::mutex m_;
  std::optional<Clock::time_point> last_mark_;
  // The sequence numbers marked here and not yet seen leaving (a few at most).
  std::array<std::optional<std::uint16_t>, 16> marked_{};
  std::size_t next_slot_ = 0;
};

// Probes packets entering the session on `session_sink` and leaving towards the jitter buffer on
// `after_session` through one FeedbackCadence.
void add_feedback_cadence(GstPad* session_sink, GstPad* after_session);

}  // namespace zarvo::rtc

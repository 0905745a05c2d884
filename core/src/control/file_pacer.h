// Keeps file chunks from crowding out everything else on the "ctl" channel.
//
// The channel is one ordered stream: a click sent during a file transfer waits behind every
// chunk handed to the stack before it. The pacer lets chunks out at a rate that keeps that wait
// near kTargetDelay: it watches the round trip of the session's pings (sent every kPingInterval
// while a file goes out), takes the lowest one as the empty-queue figure, and grows the rate
// while the extra delay stays under the target, shrinks it when it goes over. With nothing else
// on the link the rate climbs until the queue just starts to grow, so the file still fills it.
// It remembers the rate at which the queue last grew: far under it the rate climbs fast, near
// it only by a few per cent a round, so the path is probed without a queue building each time.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace zarvo::control {

class FilePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kTargetDelay{12};
  static constexpr std::chrono::milliseconds kPingInterval{100};
  static constexpr double kStartRate = 2e6;     // bytes a second
  static constexpr double kMinRate = 64e3;
  static constexpr double kMaxRate = 400e6;
  static constexpr std::chrono::seconds kBaseWindow{30};

  // A ping's round trip.
  void on_rtt(std::chrono::microseconds rtt, Clock::time_point now);
  // How long a chunk of `bytes` must wait before it goes (zero: now). A chunk that may go is
  // counted as sent.
  Clock::duration admit(std::size_t bytes, Clock::time_point now);

  double rate() const;  // bytes a second
  // The lowest round trip seen lately (zero before the first).
  std::chrono::microseconds base_rtt() const;

 private:
  mutable std::mutex m_;
  double rate_ = kStartRate;
  double budget_ = 0;  // bytes that may go now; negative: owed
  double limit_ = 0;   // the rate at which the queue last grew past the target (0: none yet)
  std::optional<Clock::time_point> last_;
  std::optional<Clock::time_point> last_cut_;
  std::deque<std::pair<Clock::time_point, std::chrono::microseconds>> samples_;
};

}  // namespace zarvo::control

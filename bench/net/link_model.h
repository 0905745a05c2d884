// One direction of an impaired link, as a model in time: packets offered to it are lost at
// random or in bursts, wait in a bounded queue in front of a rate limit, then travel with a delay
// and jitter (and, for some, an extra hold-back that lets later packets overtake them). The
// model holds packet ids only; the forwarder keeps the bytes. Time is whatever the caller
// passes (the forwarder: the monotonic clock; tests: made-up instants), so the model itself
// never reads a clock and never sleeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <queue>
#include <random>
#include <vector>

namespace zarvo::netlab {

using Time = std::chrono::nanoseconds;  // since any fixed origin
using std::chrono::microseconds;

struct LinkParams {
  microseconds delay{0};   // one way
  microseconds jitter{0};  // each packet's delay varies uniformly within +-jitter (never < 0)
  double loss = 0;         // random loss, 0..1 of the packets offered
  double burst_loss = 0;   // Gilbert-Elliott loss, long-run share 0..1 (0 = off)
  double burst_len = 1;    // its mean burst length in packets (>= 1)
  double reorder = 0;      // share of packets held back by reorder_gap, 0..1
  microseconds reorder_gap{10'000};
  std::uint64_t rate_bps = 0;  // bottleneck rate in bits a second; 0 = no limit
  // Bottleneck queue: at most this many bytes wait (tail drop beyond). When queue_time is set,
  // the limit follows the rate instead: rate x queue_time, recomputed on every rate change.
  std::size_t queue_bytes = 256 * 1024;
  microseconds queue_time{0};

  bool operator==(const LinkParams&) const = default;
  // The byte limit of the queue at the current rate (at least one full packet).
  std::size_t queue_limit() const;
};

enum class Fate { kQueued, kLostRandom, kLostBurst, kDroppedQueue };

struct LinkCounters {
  std::uint64_t offered = 0, offered_bytes = 0;
  std::uint64_t delivered = 0, delivered_bytes = 0;
  std::uint64_t lost_random = 0, lost_burst = 0, dropped_queue = 0;
  std::uint64_t bursts = 0;     // entries into the loss state of the burst model
  std::uint64_t reordered = 0;  // packets held back
  std::size_t queue_bytes = 0;  // bytes waiting for the bottleneck now
  std::size_t queue_peak = 0;   // most bytes that waited at once (reset_peak clears it)
  std::size_t in_flight = 0;    // packets anywhere in the model now
};

class LinkDirection {
 public:
  explicit LinkDirection(std::uint64_t seed);

  // New parameters from `now` on. Packets already past the bottleneck keep their delivery
  // time; the packet being sent keeps its end; waiting packets go at the new rate. A smaller
  // queue limit drops nothing that already waits.
  void set(const LinkParams& p, Time now);
  const LinkParams& params() const { return p_; }

  // A packet of `bytes` arrives at `now` (not earlier than any earlier call's `now`).
  Fate offer(Time now, std::size_t bytes, std::uint32_t id);

  // Moves time on to `now` and appends the ids of the packets delivered by then to `out`, in
  // delivery order.
  void advance(Time now, std::vector<std::uint32_t>& out);

  // When advance next has something to do (a packet leaves the bottleneck or is delivered), if
  // anything is in flight.
  std::optional<Time> next_event() const;

  const LinkCounters& counters() const { return c_; }
  void reset_peak() { c_.queue_peak = c_.queue_bytes; }

 private:
  struct Waiting {
    std::uint32_t id;
    std::size_t bytes;
  };
  struct Travelling {
    Time at;
    std::uint64_t order;  // ties keep arrival order
    std::uint32_t id;
    std::size_t bytes;
    bool operator>(const Travelling& o) const { return at != o.at ? at > o.at : order > o.order; }
  };

  double uniform();  // [0, 1)
  void start_next(Time at);
  void depart(Time at, std::uint32_t id, std::size_t bytes);

  LinkParams p_;
  std::mt19937_64 rng_;
  bool burst_state_ = false;  // true while the burst model loses packets
  std::deque<Waiting> queue_;
  std::optional<Time> sending_until_;  // the head of queue_ is on the wire until then
  std::priority_queue<Travelling, std::vector<Travelling>, std::greater<>> travelling_;
  Time last_delivery_{0};  // delivery time of the latest packet that keeps its order
  std::uint64_t order_ = 0;
  LinkCounters c_;
};

}  // namespace zarvo::netlab

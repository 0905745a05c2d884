#include "link_model.h"

#include <algorithm>

namespace zarvo::netlab {

namespace {
constexpr std::size_t kFullPacket = 1500;
}

std::size_t LinkParams::queue_limit() const {
  std::size_t limit = queue_bytes;
  if (queue_time.count() > 0 && rate_bps > 0) {
    limit = static_cast<std::size_t>(rate_bps * static_cast<std::uint64_t>(queue_time.count()) / 8 /
                                     1'000'000);
  }
  return std::max(limit, kFullPacket);
}

LinkDirection::LinkDirection(std::uint64_t seed) : rng_(seed) {}

double LinkDirection::uniform() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }

void LinkDirection::set(const LinkParams& p, Time now) {
  const bool unlimited_now = p.rate_bps == 0 && p_.rate_bps != 0;
  p_ = p;
  if (p_.burst_loss <= 0) burst_state_ = false;
  if (unlimited_now) {
    // Nothing holds the waiting packets back any more: they all leave now, in order.
    sending_until_.reset();
    while (!queue_.empty()) {
      const Waiting w = queue_.front();
      queue_.pop_front();
      c_.queue_bytes -= w.bytes;
      depart(now, w.id, w.bytes);
    }
  }
}

Fate LinkDirection::offer(Time now, std::size_t bytes, std::uint32_t id) {
  ++c_.offered;
  c_.offered_bytes += bytes;
  if (p_.loss > 0 && uniform() < p_.loss) {
    ++c_.lost_random;
    return Fate::kLostRandom;
  }
  if (p_.burst_loss > 0) {
    // Two states: in the loss state every packet is lost, and it is left with probability
    // 1 / burst_len per packet (so bursts last burst_len packets on average); it is entered with
    // the probability that makes the long-run share of lost packets burst_loss.
    const double leave = 1.0 / std::max(1.0, p_.burst_len);
    const double enter = std::min(1.0, p_.burst_loss * leave / std::max(1e-9, 1.0 - p_.burst_loss));
    if (burst_state_) {
      if (uniform() < leave) burst_state_ = false;
    } else if (uniform() < enter) {
      burst_state_ = true;
      ++c_.bursts;
    }
    if (burst_state_) {
      ++c_.lost_burst;
      return Fate::kLostBurst;
    }
  }
  if (p_.rate_bps == 0) {
    ++c_.in_flight;
    depart(now, id, bytes);
    return Fate::kQueued;
  }
  if (!queue_.empty() && c_.queue_bytes + bytes > p_.queue_limit()) {
    ++c_.dropped_queue;
    return Fate::kDroppedQueue;
  }
  queue_.push_back({id, bytes});
  c_.queue_bytes += bytes;
  c_.queue_peak = std::max(c_.queue_peak, c_.queue_bytes);
  ++c_.in_flight;
  if (!sending_until_) start_next(now);
  return Fate::kQueued;
}

void LinkDirection::start_next(Time at) {
  if (queue_.empty() || p_.rate_bps == 0) return;
  const auto bits = static_cast<std::uint64_t>(queue_.front().bytes) * 8;
  sending_until_ = at + Time(bits * 1'000'000'000 / p_.rate_bps);
}

void LinkDirection::depart(Time at, std::uint32_t id, std::size_t bytes) {
  Time delay = p_.delay;
  if (p_.jitter.count() > 0) {
    const double j = (uniform() * 2 - 1) * static_cast<double>(Time(p_.jitter).count());
    delay = std::max(Time(0), delay + Time(static_cast<std::int64_t>(j)));
  }
  if (p_.reorder > 0 && uniform() < p_.reorder) {
    // Held back, and not holding anyone else back: later packets overtake it.
    ++c_.reordered;
    travelling_.push({at + delay + p_.reorder_gap, order_++, id, bytes});
    return;
  }
  // Jitter does not reorder: a packet never arrives before the one sent ahead of it.
  const Time when = std::max(at + delay, last_delivery_);
  last_delivery_ = when;
  travelling_.push({when, order_++, id, bytes});
}

void LinkDirection::advance(Time now, std::vector<std::uint32_t>& out) {
  while (sending_until_ && *sending_until_ <= now) {
    const Time sent = *sending_until_;
    const Waiting w = queue_.front();
    queue_.pop_front();
    c_.queue_bytes -= w.bytes;
    sending_until_.reset();
    depart(sent, w.id, w.bytes);
    start_next(sent);
  }
  while (!travelling_.empty() && travelling_.top().at <= now) {
    const Travelling t = travelling_.top();
    travelling_.pop();
    out.push_back(t.id);
    ++c_.delivered;
    c_.delivered_bytes += t.bytes;
    --c_.in_flight;
  }
}

std::optional<Time> LinkDirection::next_event() const {
  std::optional<Time> next = sending_until_;
  if (!travelling_.empty() && (!next || travelling_.top().at < *next)) next = travelling_.top().at;
  return next;
}

}  // namespace zarvo::netlab

#include "control/h264_depacketizer.h"

namespace zarvo::control {

namespace {
constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;

void append_nal(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
  out.insert(out.end(), kStartCode, kStartCode + 4);
  out.insert(out.end(), nal.begin(), nal.end());
}
}  // namespace

bool H264Depacketizer::push(std::span<const std::uint8_t> payload, std::uint16_t sequence,
                            std::vector<std::uint8_t>& out) {
  const bool in_order = last_seq_ && static_cast<std::uint16_t>(*last_seq_ + 1) == sequence;
  last_seq_ = sequence;
  if (payload.empty()) return false;
  const std::uint8_t type = payload[0] & 0x1f;

  if (type != kFuA && in_fu_) {
    // A unit whose end never came: what we have is incomplete, drop it.
    in_fu_ = false;
    fu_.clear();
  }

  if (type >= 1 && type <= 23) {
    append_nal(out, payload);
    return true;
  }

  if (type == kStapA) {
    // Check the whole aggregate before writing anything.
    std::size_t pos = 1;
    std::size_t count = 0;
    while (pos < payload.size()) {
      if (pos + 2 > payload.size()) return false;
      const std::size_t size = static_cast<std::size_t>(payload[pos]) << 8 | payload[pos + 1];
      pos += 2;
      if (size == 0 || pos + size > payload.size()) return false;
      pos += size;
      ++count;
    }
    if (count == 0) return false;
    pos = 1;
    while (pos < payload.size()) {
      const std::size_t size = static_cast<std::size_t>(payload[pos]) << 8 | payload[pos + 1];
      append_nal(out, payload.subspan(pos + 2, size));
      pos += 2 + size;
    }
    return true;
  }

  if (type == kFuA) {
    if (payload.size() < 2) return false;
    const bool start = (payload[1] & 0x80) != 0;
    const bool end = (payload[1] & 0x40) != 0;
    const auto data = payload.subspan(2);
    if (start) {
      fu_.clear();
      fu_.insert(fu_.end(), kStartCode, kStartCode + 4);
      fu_.push_back(static_cast<std::uint8_t>((payload[0] & 0xe0) | (payload[1] & 0x1f)));
      in_fu_ = true;
    } else if (!in_fu_ || !in_order) {
      in_fu_ = false;
      fu_.clear();
      return false;
    }
    fu_.insert(fu_.end(), data.begin(), data.end());
    if (end) {
      out.insert(out.end(), fu_.begin(), fu_.end());
      fu_.clear();
      in_fu_ = false;
    }
    return true;
  }

  return false;  // 0, STAP-B, MTAP, FU-B, reserved
}

bool contains_idr(std::span<const std::uint8_t> annexb) {
  for (std::size_t i = 0; i + 3 < annexb.size(); ++i) {
    if (annexb[i] == 0 && annexb[i + 1] == 0 && annexb[i + 2] == 1 && (annexb[i + 3] & 0x1F) == 5) {
      return true;
    }
  }
  return false;
}

}  // namespace zarvo::control

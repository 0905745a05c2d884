// The choice, for a picture the receiver lost, between a repair from a long-term reference and
// a key frame: the host makes it for its encoder, the controller for what it asks for.
#pragma once

#include <cstddef>

namespace zarvo {

// Whether a repair from a long-term reference is likely to cost less than a key frame. A repair
// codes everything that changed since the reference, so it is cheap where the pictures since the
// key frame were: measured at 1920x1080 (bench/codec/repair_bench), a repair of 0.2-0.7 KB
// against a key frame of 204 KB on the scoring picture at rest, but 140-367 KB against
// 218-226 KB on the moving one, growing with the reference's age (there the key frame also lets
// the width follow the target at once). So a repair is asked for only while the pictures average
// less than 5 % of the last key frame.
struct RepairChoice {
  double key_bytes = 0;  // the last key frame
  double p_bytes = 0;    // the pictures since, averaged over the last ten or so
  void on_picture(std::size_t bytes, bool key) {
    if (key) {
      key_bytes = static_cast<double>(bytes);
      return;
    }
    // The codec's own periodic key frames and scene changes are no measure of the motion.
    if (key_bytes > 0 && static_cast<double>(bytes) > key_bytes / 2) return;
    p_bytes = p_bytes == 0 ? static_cast<double>(bytes)
                           : 0.9 * p_bytes + 0.1 * static_cast<double>(bytes);
  }
  bool repair_is_cheaper() const { return key_bytes > 0 && p_bytes * 20 < key_bytes; }
};

}  // namespace zarvo

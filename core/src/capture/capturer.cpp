#include "capture/capturer.h"

namespace zarvo {

// Placeholder until the display backends land: no picture.
std::optional<BgraFrame> Capturer::grab(std::size_t) const { return std::nullopt; }

bool screen_warmup() { return Capturer{}.grab(320).has_value(); }

}  // namespace zarvo

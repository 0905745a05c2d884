// The platform's display grabber behind the Capturer: one full-size picture of the main display.
// One implementation per platform (platform/<os>/capture_*.cpp), chosen by CMake.
#pragma once

#include <optional>

#include "yuv/frame.h"

namespace zarvo::platform {

// The whole main display at its own pixel size, BGRA with alpha 255, rows tightly packed; nothing
// when no picture could be taken (no display, unsupported pixel format, server error).
// Safe to call from several threads at once.
std::optional<BgraFrame> grab_main_display();

}  // namespace zarvo::platform

// Hardware H.264 on Linux through GStreamer: appsrc (BGRA) -> videoconvert -> hardware encoder ->
// h264parse -> appsink, byte-stream, one access unit per picture, parameter sets in front of
// every key frame. The encoders are tried in a fixed order (VA-API, then NVENC); one that is
// missing, cannot start or does not encode a first picture is skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "encode/hw_encoder.h"
#include "lib/result.h"

namespace zarvo::platform::gst {

// One encoder element and how to configure it.
struct H264Element {
  std::string factory;                // GStreamer element factory, e.g. "vah264enc"
  std::string backend;                // name in log texts, e.g. "VA-API"
  std::string bit_rate_property;      // the target bit rate ...
  bool bit_rate_in_kbps = true;       // ... in kbit/s (else bit/s)
  std::string key_interval_property;  // frames between key frames
  std::vector<std::pair<std::string, std::string>> options;  // further settings, as text
};

// The hardware encoders, in the order they are tried.
const std::vector<H264Element>& hardware_h264_elements();

// Builds the pipeline with the first candidate that works. The error lists what each candidate
// did. Also used by tests with a software element standing in for the hardware.
Result<std::unique_ptr<HwH264Encoder>> make_h264_encoder(const std::vector<H264Element>& candidates,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::int32_t fps, std::uint32_t bit_rate);

}  // namespace zarvo::platform::gst

// The hardware H.264 encoder seen by AnyEncoder. One backend per platform
// (platform/<os>/h264_*.cpp), chosen by CMake; a platform without one fails make_hw_h264_encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.h"

namespace zarvo {

using EncodedChunks = std::vector<std::vector<std::uint8_t>>;

// Used by one thread (the streaming loop); a backend may deliver output on threads of its own and
// hands it over internally.
class HwH264Encoder {
 public:
  virtual ~HwH264Encoder() = default;

  // One BGRA picture (rows tightly packed, width * 4 bytes apart) in; the Annex B pictures that
  // are ready by now out, each with its parameter sets in front when it is a key frame. Output
  // may trail input by a picture; an empty list is no error.
  virtual Result<EncodedChunks> encode(const std::uint8_t* bgra, std::size_t width,
                                       std::size_t height) = 0;
  // The next submitted picture becomes a key frame.
  virtual void request_key_frame() = 0;
  // Changes the target bit rate in place where the backend allows it; false when it does not
  // (the caller then keeps the encoder's rate).
  virtual bool set_bit_rate(std::uint32_t bit_rate) {
    (void)bit_rate;
    return false;
  }
  // The backend in log texts, e.g. "VA-API".
  virtual std::string backend_name() const = 0;
};

namespace platform {

// Tries the platform's hardware encoders in their fixed order; the error names why none works.
Result<std::unique_ptr<HwH264Encoder>> make_hw_h264_encoder(std::uint32_t width,
                                                            std::uint32_t height, std::int32_t fps,
                                                            std::uint32_t bit_rate);

// The name of the platform's hardware path in the fallback line, e.g. "VA-API/NVENC".
std::string hw_h264_family();

}  // namespace platform
}  // namespace zarvo

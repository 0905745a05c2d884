// The encoder front of the streaming loop: the platform's hardware H.264 encoder, or OpenH264 when
// there is none (or ZARVO_SW_ENC=1). One BGRA picture in, Annex B chunks out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "encode/hw_encoder.h"
#include "encode/openh264_encoder.h"
#include "lib/result.h"

namespace zarvo {

// Made for one picture size; used by the streaming loop's thread only.
class AnyEncoder {
 public:
  // Prints which encoder was chosen (and why the hardware one was not). Fails only when the
  // software encoder cannot be made either. Without `bit_rate` the encoder starts at
  // bit_rate_for(width, height, fps). `long_term_refs`: the receiver reports back, so the software
  // encoder keeps long-term references to repair from (hardware encoders do not).
  static Result<AnyEncoder> create(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                   std::uint32_t bit_rate = 0, bool long_term_refs = false);

  // The software encoder gives exactly one chunk per picture (possibly empty); the hardware one
  // gives the pictures finished by now.
  Result<EncodedChunks> encode_bgra(const std::uint8_t* bgra, std::size_t width,
                                    std::size_t height);
  // Same for an owned picture, checking that it holds width * height * 4 bytes.
  Result<EncodedChunks> encode_frame(const BgraFrame& frame);
  void request_key_frame();
  // The rate control's new target: bit rate (bits/s) and frame rate, changed in place.
  void set_rate(std::uint32_t bit_rate, std::uint32_t fps);
  std::uint32_t bit_rate() const { return bit_rate_; }

  // The receiver's reports for repair by long-term reference (OpenH264Encoder); nothing happens
  // where this encoder keeps no long-term references, and recover_from_long_term is then false:
  // a loss needs a key frame.
  void long_term_confirmed(std::uint32_t idr_pic_id, int frame_num);
  bool recover_from_long_term(std::uint32_t idr_pic_id, int last_intact, int newest);

  bool is_hardware() const { return std::holds_alternative<std::unique_ptr<HwH264Encoder>>(v_); }

 private:
  using Variant = std::variant<OpenH264Encoder, std::unique_ptr<HwH264Encoder>>;
  AnyEncoder(Variant v, std::uint32_t bit_rate) : v_(std::move(v)), bit_rate_(bit_rate) {}
  Variant v_;
  std::uint32_t bit_rate_;
};

// True when ZARVO_SW_ENC is exactly "1".
bool software_encoder_forced();

}  // namespace zarvo

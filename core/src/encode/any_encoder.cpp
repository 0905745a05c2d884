/*
 * Picks one H.264 encoder when the object is created and sends every later call to it through a
 * variant. Hardware is tried first unless the environment forces software, and a hardware failure
 * is logged before the software encoder is tried. The choice then stays: an error while encoding
 * goes back to the caller and starts no fallback. Software output is wrapped in a one-element list
 * so that both kinds return the same type.
 */
#include "encode/any_encoder.h"

#include <cstdlib>
#include <string_view>

#include "lib/log.h"

namespace zarvo {

bool software_encoder_forced() {
  const char* v = std::getenv("ZARVO_SW_ENC");
  return v != nullptr && std::string_view(v) == "1";
}

Result<AnyEncoder> AnyEncoder::create(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                      std::uint32_t requested_rate, bool long_term_refs) {
  // Zero asks for the computed rate: 1920x1080 at 30 fps gives 6,220,800 bits/s. A nonzero request
  // is not clamped here.
  const std::uint32_t bit_rate =
      requested_rate != 0 ? requested_rate : bit_rate_for(width, height, fps);
  if (software_encoder_forced()) {
    logf("[被控] ZARVO_SW_ENC=1，使用软编码\n");
  } else {
    auto hw =
        platform::make_hw_h264_encoder(width, height, static_cast<std::int32_t>(fps), bit_rate);
    if (hw) {
      logf("[被控] 使用 {} 硬件编码 ({}x{}, {} kbps)\n", hw.value()->backend_name(), width, height,
           bit_rate / 1000);
      return AnyEncoder(Variant(std::move(hw).value()), bit_rate);
    }
    logf("[被控] {} 硬编不可用（{}），回退软编\n", platform::hw_h264_family(), hw.error().text);
  }
  auto sw = OpenH264Encoder::create(bit_rate, static_cast<float>(fps), long_term_refs);
  if (!sw) return sw.error();
  return AnyEncoder(Variant(std::move(sw).value()), bit_rate);
}

Result<EncodedChunks> AnyEncoder::encode_bgra(const std::uint8_t* bgra, std::size_t width,
                                              std::size_t height) {
  if (auto* hw = std::get_if<std::unique_ptr<HwH264Encoder>>(&v_)) {
    return (*hw)->encode(bgra, width, height);
  }
  auto r = std::get<OpenH264Encoder>(v_).encode_bgra(bgra, width, height);
  if (!r) return r.error();
  EncodedChunks out;
  // Pushed even when empty, so a non-empty list does not prove that the codec produced data.
  out.push_back(std::move(r).value());
  return out;
}

Result<EncodedChunks> AnyEncoder::encode_frame(const BgraFrame& frame) {
  // The encoders below get a bare pointer without a length, so the size must be checked here;
  // 1920x1080 needs 8,294,400 bytes.
  if (frame.pixels.size() < frame.width * frame.height * 4) return Error("画面数据不完整");
  auto* sw = std::get_if<OpenH264Encoder>(&v_);
  if (sw == nullptr) return encode_bgra(frame.pixels.data(), frame.width, frame.height);
  auto r = sw->encode_frame(frame);
  if (!r) return r.error();
  EncodedChunks out;
  out.push_back(std::move(r).value());
  return out;
}

// The hardware encoder is given only the bit rate, not fps. If it refuses, bit_rate_ keeps the
// last accepted value.
void AnyEncoder::set_rate(std::uint32_t bit_rate, std::uint32_t fps) {
  if (auto* hw = std::get_if<std::unique_ptr<HwH264Encoder>>(&v_)) {
    if ((*hw)->set_bit_rate(bit_rate)) bit_rate_ = bit_rate;
  } else {
    std::get<OpenH264Encoder>(v_).set_rate(bit_rate, static_cast<float>(fps));
    bit_rate_ = bit_rate;
  }
}

void AnyEncoder::long_term_confirmed(std::uint32_t idr_pic_id, int frame_num) {
  if (auto* sw = std::get_if<OpenH264Encoder>(&v_)) sw->long_term_confirmed(idr_pic_id, frame_num);
}

bool AnyEncoder::recover_from_long_term(std::uint32_t idr_pic_id, int last_intact, int newest) {
  auto* sw = std::get_if<OpenH264Encoder>(&v_);
  // True says only that the request was passed on.
  if (sw == nullptr || !sw->long_term_refs()) return false;
  sw->recover_from_long_term(idr_pic_id, last_intact, newest);
  return true;
}

void AnyEncoder::request_key_frame() {
  if (auto* hw = std::get_if<std::unique_ptr<HwH264Encoder>>(&v_)) {
    (*hw)->request_key_frame();
  } else {
    std::get<OpenH264Encoder>(v_).force_key_frame();
  }
}

}  // namespace zarvo

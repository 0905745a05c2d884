// The software H.264 encoder: OpenH264 with the parameters of a real-time screen stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/result.h"
#include "yuv/frame.h"

class ISVCEncoder;

namespace zarvo {

class OpenH264Encoder {
 public:
  // Creates the codec instance; the codec itself is set up for the size of the first picture.
  // Error text: "编码器初始化失败: <codec error>". `long_term_refs`: see set_stream_params.
  static Result<OpenH264Encoder> create(std::uint32_t bit_rate, float fps,
                                        bool long_term_refs = false);

  OpenH264Encoder(OpenH264Encoder&&) noexcept;
  OpenH264Encoder& operator=(OpenH264Encoder&&) noexcept;
  ~OpenH264Encoder();

  // One BGRA picture (rows width * 4 bytes apart) -> every NAL unit the codec made for it, in
  // order, as one Annex B vector (empty when the codec skipped the picture to hold the bit rate).
  // A picture of odd width or height is padded to even by repeating its last column or row, since
  // 4:2:0 H.264 can only express even sizes; the decoder then shows that one extra line.
  Result<std::vector<std::uint8_t>> encode_bgra(const std::uint8_t* bgra, std::size_t width,
                                                std::size_t height);
  // Same for an owned picture, checking that it holds width * height * 4 bytes.
  Result<std::vector<std::uint8_t>> encode_frame(const BgraFrame& frame);
  // Same, for a picture that is already 4:2:0 (even width and height).
  Result<std::vector<std::uint8_t>> encode_i420(const I420Frame& pic);

  // The next picture becomes an IDR picture with its parameter sets in front.
  void force_key_frame();

  // Changes the target bit rate and frame rate in place: no new key frame, no rebuild. Takes
  // effect from the next picture (or the first one, when none was encoded yet).
  void set_rate(std::uint32_t bit_rate, float fps);
  std::uint32_t bit_rate() const;

  // Repair by long-term reference, for a receiver that reports back (both no-ops without
  // long_term_refs, and for reports about another key frame's pictures than the current one):
  // The receiver decoded the picture `frame_num` that marked a long-term reference, intact. Until
  // such a confirmation the codec never refers a repair to that picture.
  void long_term_confirmed(std::uint32_t idr_pic_id, int frame_num);
  // The receiver lost pictures after `last_intact` (the frame_num of its last intact picture; -1:
  // none since the key frame) and has seen up to `newest`: the next picture refers only to a
  // confirmed long-term reference (a P picture, a fraction of a key frame), or is a key frame when
  // there is none. A request sent before the last repair could arrive is ignored by the codec.
  void recover_from_long_term(std::uint32_t idr_pic_id, int last_intact, int newest);
  bool long_term_refs() const;

 private:
  struct Codec;
  explicit OpenH264Encoder(std::unique_ptr<Codec> codec);
  Result<void> configure(std::size_t width, std::size_t height);
  void convert_borrowed(const std::uint8_t* bgra, std::size_t width, std::size_t height,
                        std::size_t even_width, std::size_t even_height);

  std::unique_ptr<Codec> codec_;
};

// The bit rate for a picture size: width * height * fps / 10 bits a second, kept within
// 2 Mbit/s .. 16 Mbit/s.
std::uint32_t bit_rate_for(std::uint64_t width, std::uint64_t height, std::uint64_t fps);

}  // namespace zarvo

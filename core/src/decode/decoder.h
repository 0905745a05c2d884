// The controller's H.264 decoder: OpenH264 with its default settings, one access unit per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "lib/result.h"
#include "yuv/frame.h"

class ISVCDecoder;

namespace zarvo {

class Decoder {
 public:
  // Error text names the codec's failure.
  static Result<Decoder> create();
  // A decoder that goes on through damage: a picture whose references are lost or damaged
  // decodes all the same and comes back as an error (it is never shown), so the decoder keeps
  // following the stream's reference pictures and takes up a repair picture that refers only to
  // an intact long-term reference (it then returns intact pictures again).
  static Result<Decoder> create_repairable();

  // What the last decoded access unit said about reference pictures, for the sender's repair by
  // long-term reference. -1 where unknown.
  struct References {
    int frame_num = -1;         // its frame_num
    int idr_pic_id = -1;        // the idr_pic_id of the key frame it follows
    int marked_long_term = -1;  // the frame_num it marked as a long-term reference
  };
  References references() const;

  Decoder(Decoder&&) noexcept = default;
  Decoder& operator=(Decoder&&) noexcept = default;
  ~Decoder();

  // Decodes one Annex B access unit. At most one picture comes back; it points into the
  // decoder's own buffers and stays valid until the next call or the decoder's end. Nothing
  // (and no error) while the decoder still waits for what it needs, e.g. a key frame.
  Result<std::optional<I420View>> decode(std::span<const std::uint8_t> access_unit);

 private:
  struct Destroy {
    void operator()(ISVCDecoder* d) const;
  };
  static Result<Decoder> make(bool conceal);
  explicit Decoder(ISVCDecoder* d) : dec_(d) {}
  std::unique_ptr<ISVCDecoder, Destroy> dec_;
};

}  // namespace zarvo

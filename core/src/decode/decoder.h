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
  explicit Decoder(ISVCDecoder* d) : dec_(d) {}
  std::unique_ptr<ISVCDecoder, Destroy> dec_;
};

}  // namespace zarvo

// The RTP H.264 depacketizer fed a packet sequence. Input: packets of [sequence: 2 bytes BE]
// [length: 2 bytes BE][payload]. A refused packet appends nothing; what comes out is Annex B
// with a start code in front.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/h264_depacketizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarvo::control::H264Depacketizer d;
  std::vector<std::uint8_t> out;
  std::size_t pos = 0;
  int packets = 0;
  while (size - pos >= 4 && packets++ < 256) {
    const auto seq = static_cast<std::uint16_t>(data[pos] << 8 | data[pos + 1]);
    std::size_t len = static_cast<std::size_t>(data[pos + 2] << 8 | data[pos + 3]);
    pos += 4;
    if (len > size - pos) len = size - pos;
    // A copy of exactly the payload, so a read past its end is caught.
    std::vector<std::uint8_t> payload(data + pos, data + pos + len);
    pos += len;
    const std::size_t before = out.size();
    if (!d.push(payload, seq, out)) {
      if (out.size() != before) std::abort();
    } else if (out.size() != before) {
      static constexpr std::uint8_t kStart[4] = {0, 0, 0, 1};
      if (out.size() - before < 4 || std::memcmp(out.data() + before, kStart, 4) != 0)
        std::abort();
    }
    (void)zarvo::control::contains_idr(out);
    if (out.size() > (1u << 22)) out.clear();
  }
  return 0;
}

// The payload type the host reads from its answer SDP.
#include <cstdint>

#include "fuzz_input.h"
#include "share/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zarvo::share::payload_type_from_sdp(zarvo::fuzz::as_text(data, size));
  return 0;
}

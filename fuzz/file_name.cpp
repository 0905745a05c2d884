// The name an offered file is stored under. Whatever the offer, the result is one plain path
// component: not empty, not "." or "..", without '/' or NUL (either would let the sender pick
// another file than the one created in Downloads).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "protocol/file_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = zarvo::protocol::reduce_file_name(zarvo::fuzz::as_text(data, size));
  if (name.empty() || name == "." || name == "..") std::abort();
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
  return 0;
}

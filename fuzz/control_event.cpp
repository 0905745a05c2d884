// One data-channel text as each side classifies it: parse_event, the host's and the controller's
// readings. An event that parses is written back with the shell's builders and must read back the
// same, so a builder and the reader can never disagree about a value the reader accepted.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "fuzz_input.h"
#include "protocol/control_event.h"
#include "protocol/json_io.h"
#include "protocol/messages.h"

using namespace zarvo::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zarvo::fuzz::as_text(data, size);
  auto ev = parse_event(text);
  if (auto json = read_json(text)) {
    // The two entry points read the same value the same way.
    if (event_from_json(*json) != ev) std::abort();
  }
  if (ev) {
    if (auto* q = std::get_if<Quality>(&*ev)) {
      if (parse_event(quality_text(q->width)) != ev) std::abort();
    } else if (auto* k = std::get_if<MacKey>(&*ev)) {
      if (parse_event(key_text(*k)) != ev) std::abort();
    } else if (auto* c = std::get_if<Clip>(&*ev)) {
      if (parse_event(clip_text(c->text)) != ev) std::abort();
    }
  }
  (void)classify_host_text(text);
  (void)classify_controller_text(text);
  return 0;
}

// Every reader of a signaling text, as each side runs it: the host's readers in server mode
// (registration, pairing, the controller's description, "bye"), the controller's (refusal,
// pairing, the answer in both modes) and the direct host's reading of an offer. A reader may
// refuse a text, never fail on it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "protocol/json_io.h"
#include "protocol/signaling.h"

using namespace zarvo::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zarvo::fuzz::as_text(data, size);
  auto checked = read_json_or_error(text);
  auto msg = read_json(text);
  if (msg.has_value() != checked.ok()) std::abort();
  if (!msg) return 0;
  (void)message_type(*msg);
  (void)string_member(*msg, "sdp");
  (void)read_registered(*msg);
  (void)read_refused(*msg);
  (void)read_paired(*msg);
  (void)read_description(*msg);
  (void)read_direct_answer(*msg);
  if (auto offer = read_direct_offer(*msg)) {
    // What the controller writes for an offer reads back as that offer.
    auto again = read_json(direct_offer_text(offer->sdp, offer->pwd));
    if (!again) std::abort();
    auto back = read_direct_offer(*again);
    if (!back || back->sdp != offer->sdp || back->pwd != offer->pwd) std::abort();
  }
  // The writer never fails on what the reader accepted.
  (void)write_json(*msg);
  return 0;
}

// The controller's handling of the host's "ctl" messages: texts (clipboard, file replies, ping
// echoes, the host's offers) and the binary chunks of a file the host sends, on a session
// without a channel (acceptances are then not sent).
#include <cstdint>
#include <string>

#include "control/channel_tasks.h"
#include "control/file_transfer.h"
#include "control/session.h"
#include "fuzz_input.h"

namespace {

void to_shell(void*, const char* text) {
  volatile std::size_t n = std::char_traits<char>::length(text);
  (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static zarvo::fuzz::ScratchHome home;
  {
    auto s = zarvo::control::make_session();
    zarvo::control::set_msg_callback(*s, to_shell, nullptr);
    for (const auto& r : zarvo::fuzz::split_records(data, size)) {
      if (r.binary) {
        zarvo::control::append_rx_chunk(*s, r.span());
      } else {
        zarvo::control::handle_host_text(s, r.bytes);
      }
    }
  }
  home.empty_downloads();
  return 0;
}

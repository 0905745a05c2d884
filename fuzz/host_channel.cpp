// The host's handling of "ctl" data-channel messages: a sequence of text and binary messages goes
// through the same dispatch the channel's reader uses, with a recording input backend (the
// injector's coordinate and key mapping runs for real) and a reply channel that only collects.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "input/injector.h"
#include "input/input_sink.h"
#include "share/control_channel.h"
#include "share/share_state.h"

namespace {

using namespace zarvo;

struct NullSink : input::InputSink {
  input::ScreenSize screen_size() override { return {1920, 1080}; }
  void move(input::ScreenPoint, bool) override {}
  void button(input::MouseButton, bool, input::ScreenPoint) override {}
  void wheel(input::WheelAxis, std::int32_t) override {}
  void key(const input::KeyStroke&) override {}
};

void to_shell(std::string_view text) {
  // Reads the whole text, so a view past its buffer shows up under ASan.
  volatile unsigned sum = 0;
  for (char c : text) sum = sum + static_cast<unsigned char>(c);
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchHome home;
  auto [tx, rx] = make_watch(false);
  auto st = std::make_shared<share::ShareStateData>(
      1920, tx, std::make_unique<input::Injector>(std::make_unique<NullSink>()), "", to_shell);
  std::size_t replied = 0;
  auto ctx = share::make_test_context([&](std::string s) { replied += s.size(); });
  for (const auto& r : fuzz::split_records(data, size)) {
    share::dispatch_message(*st, *ctx, r.binary, r.span());
  }
  ctx.reset();
  st.reset();
  home.empty_downloads();
  return 0;
}

#include "platform/linux/wayland/desktop_input.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "platform/linux/wayland/keysym_keyboard.h"

namespace zarvo::platform::wayland {
namespace {

using input::MouseButton;
using input::ScreenPoint;
using input::ScreenSize;

constexpr int kBtnLeft = 0x110, kBtnRight = 0x111, kBtnMiddle = 0x112;

int evdev_button(MouseButton b) {
  switch (b) {
    case MouseButton::Left:
      return kBtnLeft;
    case MouseButton::Right:
      return kBtnRight;
    case MouseButton::Middle:
      return kBtnMiddle;
  }
  return kBtnLeft;
}

class DesktopInput final : public input::InputSink {
 public:
  explicit DesktopInput(std::shared_ptr<RemoteDesktop> d) : d_(std::move(d)) {}

  // A session that ended under us (the user stopped the sharing, the compositor restarted) is
  // replaced by the process's current one, asked for at most every few seconds.
  void renew() {
    if (!d_->closed()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_renew_) return;
    next_renew_ = now + std::chrono::seconds(5);
    auto fresh = acquire_remote_desktop(true);
    if (!fresh) return;
    d_ = std::move(fresh).value();
    keys_ = KeysymKeyboard{};
    buttons_.clear();
  }

  ~DesktopInput() override {
    // Nothing stays pressed when the controller goes away mid-press.
    for (const KeysymEvent& e : keys_.release_all()) d_->keysym(e.keysym, false);
    for (int b : buttons_) d_->button(b, false);
  }

  ScreenSize screen_size() override {
    renew();
    const auto s = d_->size();
    return {s.width, s.height};
  }

  void move(ScreenPoint p, bool) override { to(p); }

  void button(MouseButton b, bool down, ScreenPoint p) override {
    to(p);
    const int code = evdev_button(b);
    if (down) {
      buttons_.insert(code);
    } else {
      buttons_.erase(code);
    }
    d_->button(code, down);
  }

  void wheel(input::WheelAxis axis, std::int32_t value) override {
    renew();
    // Wheel values scroll up / left when positive; Wayland's steps go down / right.
    const bool horizontal = axis == input::WheelAxis::Horizontal;
    const int clicks = (horizontal ? horizontal_ : vertical_).clicks(value);
    if (clicks != 0) d_->axis_steps(horizontal, -clicks);
  }

  void key(const input::KeyStroke& k) override {
    renew();
    for (const KeysymEvent& e : keys_.plan(k)) d_->keysym(e.keysym, e.down);
  }

 private:
  void to(ScreenPoint p) {
    // One past the last pixel (x = 1 of the controller) stays on the monitor.
    const auto s = d_->size();
    const double x = std::min(p.x, std::max(s.width - 1, 0));
    const double y = std::min(p.y, std::max(s.height - 1, 0));
    d_->pointer_to(x, y);
  }

  std::shared_ptr<RemoteDesktop> d_;
  KeysymKeyboard keys_;
  std::set<int> buttons_;
  std::chrono::steady_clock::time_point next_renew_{};
  input::WheelAccumulator vertical_, horizontal_;
};

}  // namespace

std::unique_ptr<input::InputSink> make_desktop_input(std::shared_ptr<RemoteDesktop> desktop) {
  return std::make_unique<DesktopInput>(std::move(desktop));
}

Result<std::unique_ptr<input::InputSink>> open_desktop_input() {
  auto d = acquire_remote_desktop(true);
  if (!d) return d.error();
  return make_desktop_input(std::move(d).value());
}

}  // namespace zarvo::platform::wayland

#include "input/injector.h"

#include "input/keymap.h"
#include "input/pointer.h"

namespace zarvo::input {

Result<std::unique_ptr<Injector>> Injector::create() {
  auto sink = open_input_sink();
  if (!sink) return sink.error();
  return std::make_unique<Injector>(std::move(sink).value());
}

Injector::Injector(std::unique_ptr<InputSink> sink) : sink_(std::move(sink)) {}

void Injector::button(std::uint8_t b, bool down, double x, double y) {
  auto which = button_from_code(b);
  if (!which) return;
  if (*which == MouseButton::Left) left_down_ = down;
  last_point_ = map_position(x, y, sink_->screen_size());
  sink_->button(*which, down, last_point_);
}

void Injector::release_button(std::uint8_t b) {
  auto which = button_from_code(b);
  if (!which) return;
  if (*which == MouseButton::Left) left_down_ = false;
  sink_->button(*which, false, last_point_);
}

void Injector::move_to(double x, double y) {
  last_point_ = map_position(x, y, sink_->screen_size());
  sink_->move(last_point_, left_down_);
}

void Injector::scroll(double dx, double dy) {
  if (scroll_amount_counts(dy)) sink_->wheel(WheelAxis::Vertical, wheel_value(dy));
  if (scroll_amount_counts(dx)) sink_->wheel(WheelAxis::Horizontal, wheel_value(dx));
}

void Injector::key(std::uint16_t kc, bool down, std::uint64_t f) {
  sink_->key(KeyStroke{kc, mac_key_keysym(kc), down, f != 0, mask_flags(f)});
}

}  // namespace zarvo::input

#include "input/held_input.h"

#include <algorithm>

#include "input/injector.h"
#include "input/pointer.h"

namespace zarvo::input {

namespace {

template <class T>
void note(std::vector<T>& held, T v, bool down) {
  auto it = std::find(held.begin(), held.end(), v);
  if (down && it == held.end()) held.push_back(v);
  if (!down && it != held.end()) held.erase(it);
}

}  // namespace

void HeldInput::key(std::uint16_t kc, bool down) { note(keys_, kc, down); }

void HeldInput::button(std::uint8_t b, bool down) {
  if (button_from_code(b)) note(buttons_, b, down);  // other codes post nothing
}

std::size_t HeldInput::release_all(Injector& injector) {
  const std::size_t n = keys_.size() + buttons_.size();
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) injector.release_button(*it);
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) injector.key(*it, false, 0);
  keys_.clear();
  buttons_.clear();
  return n;
}

}  // namespace zarvo::input

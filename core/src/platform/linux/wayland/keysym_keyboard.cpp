#include "platform/linux/wayland/keysym_keyboard.h"

#include <array>

#include "input/keymap.h"

namespace zarvo::platform::wayland {
namespace {

namespace ks = input::keysym;

struct ModKeys {
  std::uint32_t left, right;
  bool input::Modifiers::*flag;
};
constexpr std::array<ModKeys, 4> kMods{{
    {ks::kShiftL, ks::kShiftR, &input::Modifiers::shift},
    {ks::kControlL, ks::kControlR, &input::Modifiers::control},
    {ks::kAltL, ks::kAltR, &input::Modifiers::alt},
    {ks::kSuperL, ks::kSuperR, &input::Modifiers::super},
}};

bool is_modifier_key(std::uint32_t sym) {
  for (const ModKeys& m : kMods) {
    if (sym == m.left || sym == m.right) return true;
  }
  return sym == ks::kMetaL || sym == ks::kMetaR || sym == ks::kCapsLock || sym == ks::kNumLock;
}

}  // namespace

std::vector<KeysymEvent> KeysymKeyboard::plan(const input::KeyStroke& k) {
  std::vector<KeysymEvent> out;
  if (k.keysym == 0) return out;
  std::vector<KeysymEvent> undo;
  // A modifier key posted itself does its own work; flags only shape other keys.
  if (k.set_flags && !is_modifier_key(k.keysym)) {
    const input::Modifiers want = input::modifiers_from_flags(k.flags);
    for (const ModKeys& m : kMods) {
      const bool wanted = want.*(m.flag);
      std::vector<std::uint32_t> held;
      for (std::uint32_t sym : {m.left, m.right}) {
        if (held_.count(sym)) held.push_back(sym);
      }
      if (wanted && held.empty()) {
        out.push_back({m.left, true});
        undo.push_back({m.left, false});
      } else if (!wanted) {
        for (std::uint32_t sym : held) {
          out.push_back({sym, false});
          undo.push_back({sym, true});
        }
      }
    }
  }
  out.push_back({k.keysym, k.down});
  if (k.down) {
    held_.insert(k.keysym);
  } else {
    held_.erase(k.keysym);
  }
  // Put back in reverse order.
  out.insert(out.end(), undo.rbegin(), undo.rend());
  return out;
}

std::vector<KeysymEvent> KeysymKeyboard::release_all() {
  std::vector<KeysymEvent> out;
  for (std::uint32_t sym : held_) out.push_back({sym, false});
  held_.clear();
  return out;
}

}  // namespace zarvo::platform::wayland

// What one controller holds pressed on this computer: the keys and mouse buttons it pressed and has
// not released. When its session ends, whatever ended it (the controller closed the channel, its
// network vanished, the user stopped sharing), release_all() lets go of them, so that no Ctrl or
// mouse button stays down after the controller is gone.
//
// Not thread-safe: kept beside the injector and used under the same mutex.
#pragma once

#include <cstdint>
#include <vector>

namespace zarvo::input {

class Injector;

class HeldInput {
 public:
  // Records a key event (macOS key code) or a button event (the controller's b) as posted.
  void key(std::uint16_t kc, bool down);
  void button(std::uint8_t b, bool down);

  bool empty() const { return keys_.empty() && buttons_.empty(); }

  // Posts a release of every held button, then of every held key (the latest pressed first, so
  // modifiers held for a combination go last), and forgets them. Returns how many were released.
  std::size_t release_all(Injector& injector);

 private:
  std::vector<std::uint16_t> keys_;    // in press order, each once
  std::vector<std::uint8_t> buttons_;  // in press order, each once
};

}  // namespace zarvo::input

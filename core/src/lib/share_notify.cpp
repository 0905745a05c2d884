#include "lib/share_notify.h"

namespace zarvo {

CallbackSlot<MessageFn>& share_msg_slot() {
  static auto* slot = new CallbackSlot<MessageFn>();
  return *slot;
}

void notify_shell(std::string_view text) { deliver_text(share_msg_slot(), text); }

}  // namespace zarvo

// The host side's message callback slot (set by zvo_share_set_msg_cb) and notify_shell, through
// which the host core hands texts (clipboard, received files) to the shell.
#pragma once

#include <string_view>

#include "lib/callback.h"

namespace zarvo {

CallbackSlot<MessageFn>& share_msg_slot();

// Delivers text to the host's shell callback; dropped when none is registered.
void notify_shell(std::string_view text);

}  // namespace zarvo

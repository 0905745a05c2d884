// What the host needs from the system before it can share: capturing the screen and posting
// synthetic input. One implementation per platform (platform/<os>/permissions_*.cpp).
#pragma once

namespace zarvo::platform {

bool screen_access();          // the screen can be captured now
bool request_screen_access();  // shows the system's request where there is one; returns the state
bool input_access();           // synthetic input can be posted now
void request_input_access();   // shows the system's request where there is one

}  // namespace zarvo::platform

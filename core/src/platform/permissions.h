// What the host needs from the system before it can share: capturing the screen and posting
// synthetic input. Each answer carries a text for the permission rows: the backend that will be
// used, or what this desktop still needs (a consent, a package). One implementation per platform
// (platform/<os>/permissions_*.cpp), chosen by CMake.
#pragma once

#include <string>

namespace zarvo::platform {

struct Access {
  bool granted = false;
  std::string text;
};

Access screen_access();          // the screen can be captured now; never prompts
Access request_screen_access();  // shows the system's request where there is one
Access input_access();           // synthetic input can be posted now; never prompts
Access request_input_access();   // shows the system's request where there is one

}  // namespace zarvo::platform

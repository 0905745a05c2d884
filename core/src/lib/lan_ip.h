#pragma once
#include <string>

namespace zarvo {
// The address of the interface this machine would use to reach the internet, in dotted decimal,
// or "127.0.0.1" when there is none. Nothing is sent: a connected UDP socket only selects a route.
std::string lan_ip();
}  // namespace zarvo

// zarvo-cli: a command-line driver of the core, built on the public header only.
#include <cstdio>
#include <cstring>

#include "zarvo.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: zarvo-cli status\n");
  return 2;
}

int status() {
  char ip[64] = {};
  zvo_lan_ip(ip, sizeof ip);
  std::printf("LAN address:        %s\n", ip);
  std::printf("screen capture:     %s\n", zvo_screen_permission() ? "yes" : "no");
  std::printf("synthetic input:    %s\n", zvo_input_permission() ? "yes" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::strcmp(argv[1], "status") == 0) return status();
  return usage();
}

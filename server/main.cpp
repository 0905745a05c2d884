// zarvo-server: signaling, accounts, updates and log upload on one port, plus operator commands.
#include "src/admin.h"
#include "src/config.h"
#include "src/server.h"

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Every idle host holds one socket: allow as many as the hard limit lets us.
void raise_fd_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarvo::server;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cmd = "serve";
  if (!args.empty() && !args[0].starts_with("--")) {
    cmd = args[0];
    args.erase(args.begin());
  }
  if (cmd == "help" || (!args.empty() && (args[0] == "--help" || args[0] == "-h"))) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  if (cmd == "invite") return cmd_invite(args);
  if (cmd == "keygen") return cmd_keygen(args);
  if (cmd == "release") return cmd_release(args);
  if (cmd != "serve") {
    std::fprintf(stderr, "zarvo-server: 未知命令 %s\n%s", cmd.c_str(), usage_text());
    return 2;
  }
  auto cfg = parse_serve_args(args);
  if (!cfg) {
    std::fprintf(stderr, "zarvo-server: %s\n%s", cfg.error().text.c_str(), usage_text());
    return 2;
  }
  raise_fd_limit();
  auto server = Server::create(std::move(*cfg));
  if (!server) {
    std::fprintf(stderr, "zarvo-server: %s\n", server.error().text.c_str());
    return 1;
  }
  (*server)->run(/*handle_signals=*/true);
  return 0;
}

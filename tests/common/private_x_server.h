// An X server of a test's own (Xvfb, Xephyr, ...) on the first free display number, so the test
// neither needs nor disturbs the shared test display. The server reports its number through
// -displayfd once it accepts clients; at most 10 s are waited for that. Killed on destruction.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace zarvo::test {

class PrivateXServer {
 public:
  // program: the server's executable (looked up in PATH); args: everything but -displayfd.
  // host_display: for a nested server (Xephyr), the display it opens its window on.
  PrivateXServer(const std::string& program, std::vector<std::string> args,
                 const std::string& host_display = "") {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> all{program, "-displayfd", std::to_string(fds[1])};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!host_display.empty() && std::strncmp(*e, "DISPLAY=", 8) == 0) continue;
      env_text.emplace_back(*e);
    }
    if (!host_display.empty()) env_text.push_back("DISPLAY=" + host_display);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    // The server writes the display number and a newline once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  ~PrivateXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }  // empty when it did not start

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace zarvo::test

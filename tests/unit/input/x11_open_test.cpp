// Opening the X11 backend where it cannot work: no display, a display without XTest. Uses a
// private Xvfb (never the shared test display), so it needs no display lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "input/injector.h"
#include "platform/linux/injector_x11.h"

extern char** environ;

namespace zarvo::platform {
namespace {

// An Xvfb of our own on the first free display number (-displayfd), killed on destruction.
class PrivateXvfb {
 public:
  explicit PrivateXvfb(std::initializer_list<std::string> extra) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                  "-screen",   "0",          "64x64x24",
                                  "-nolisten", "tcp"};
    args.insert(args.end(), extra);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    // Xvfb writes the display number and a newline once it accepts clients; 10 s at most.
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
  ~PrivateXvfb() {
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

TEST(X11InputSinkOpen, NoDisplayFailsTheInjectorWithATextNamingIt) {
  ::setenv("DISPLAY", ":250", 1);  // nothing listens there in our environments
  auto r = input::Injector::create();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("无法打开 X 显示 \":250\""), std::string::npos) << r.error().text;
}

TEST(X11InputSinkOpen, DisplayWithoutXTestGivesATextNamingIt) {
  PrivateXvfb x({"-extension", "XTEST"});
  if (x.name().empty()) {
    GTEST_SKIP() << "Xvfb did not start";
  }
  auto r = open_x11_input_sink(x.name().c_str());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("XTest"), std::string::npos) << r.error().text;

  PrivateXvfb with_xtest({});
  if (with_xtest.name().empty()) {
    GTEST_SKIP() << "Xvfb did not start";
  }
  auto ok = open_x11_input_sink(with_xtest.name().c_str());
  EXPECT_TRUE(ok.ok()) << ok.error().text;
}

}  // namespace
}  // namespace zarvo::platform

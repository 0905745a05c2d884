// A host for the browser tests and benchmarks, through the public C interface only:
//
//   zarvo-web-host server URL [TOKEN]   registers at zarvo-server (in the token's account)
//   zarvo-web-host direct PORT PWD      serves the direct-LAN endpoint with that password
//
// It shares the test picture (ZARVO_TEST_PATTERN, set by the caller) and records what its
// injector does to the X display: a full-screen window on $DISPLAY takes the keyboard focus and
// reports every key, button and motion event. Everything it reports is one line on standard
// output beginning with "@@ " and a JSON object (the core's own log lines sit in between):
//   {"ev":"recording","width":..,"height":..}   the X screen the injector works on
//   {"ev":"ready","id":..,"pwd":..} or {"ev":"ready","port":..}
//   {"ev":"key","press":true,"sym":..,"state":..}
//   {"ev":"button","press":true,"button":..,"x":..,"y":..,"state":..}
//   {"ev":"motion","x":..,"y":..,"state":..}
//   {"ev":"msg","text":..}        a text the core hands to the host's shell (clipboard, files)
// Commands on standard input, one a line: "clip TEXT" sends TEXT as the host's clipboard;
// "quit" (or the end of input) stops sharing and exits.
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "unit/input/x_recorder.h"
#include "zarvo.h"

namespace {

using nlohmann::json;

std::mutex g_out;

void report(const json& j) {
  std::lock_guard lock(g_out);
  std::printf("@@ %s\n", j.dump().c_str());
  std::fflush(stdout);
}

void on_message(void*, const char* text) { report({{"ev", "msg"}, {"text", text}}); }

void record_input(std::atomic<bool>& stop) {
  zarvo::testing::XRecorder rec;
  if (!rec.ok()) {
    report({{"ev", "error"}, {"text", "cannot open the X display"}});
    return;
  }
  Display* d = rec.display();
  report({{"ev", "recording"},
          {"width", DisplayWidth(d, DefaultScreen(d))},
          {"height", DisplayHeight(d, DefaultScreen(d))}});
  while (!stop) {
    auto events =
        rec.until([](const zarvo::testing::XEv&) { return false; }, std::chrono::milliseconds(100));
    for (const auto& e : events) {
      switch (e.type) {
        case KeyPress:
        case KeyRelease:
          report({{"ev", "key"},
                  {"press", e.type == KeyPress},
                  {"sym", static_cast<unsigned long>(e.sym)},
                  {"state", e.state}});
          break;
        case ButtonPress:
        case ButtonRelease:
          report({{"ev", "button"},
                  {"press", e.type == ButtonPress},
                  {"button", e.button},
                  {"x", e.x},
                  {"y", e.y},
                  {"state", e.state}});
          break;
        case MotionNotify:
          report({{"ev", "motion"}, {"x", e.x}, {"y", e.y}, {"state", e.state}});
          break;
        default:
          break;
      }
    }
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: zarvo-web-host server URL [TOKEN]\n"
               "       zarvo-web-host direct PORT PWD\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  std::atomic<bool> stop{false};
  std::thread recorder([&] { record_input(stop); });

  const std::uint32_t width = 1920;
  if (mode == "server") {
    const char* token = argc > 3 ? argv[3] : nullptr;
    char uuid[64];
    std::snprintf(uuid, sizeof uuid, "web-test-host-%d", static_cast<int>(getpid()));
    char id[16] = {}, pwd[16] = {};
    if (zvo_share_start_server(argv[2], width, uuid, nullptr, token, "浏览器测试主机", "0.1.0", id,
                               sizeof id, pwd, sizeof pwd) != 0) {
      report({{"ev", "error"}, {"text", "registration failed"}});
      stop = true;
      recorder.join();
      return 1;
    }
    report({{"ev", "ready"}, {"id", id}, {"pwd", pwd}});
  } else if (mode == "direct" && argc >= 4) {
    const int port = std::atoi(argv[2]);
    zvo_share_set_direct_password(argv[3]);
    if (port <= 0 || port > 65535 ||
        zvo_share_start(static_cast<std::uint16_t>(port), width) != 0) {
      report({{"ev", "error"}, {"text", "direct start failed"}});
      stop = true;
      recorder.join();
      return 1;
    }
    report({{"ev", "ready"}, {"port", port}});
  } else {
    stop = true;
    recorder.join();
    return usage();
  }
  zvo_share_set_msg_cb(&on_message, nullptr);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.rfind("clip ", 0) == 0) {
      const std::string msg = json{{"t", "clip"}, {"text", line.substr(5)}}.dump();
      const int rc = zvo_share_send_event(msg.c_str());
      report({{"ev", "sent"}, {"ok", rc == 0}});
    }
  }
  zvo_share_set_msg_cb(nullptr, nullptr);
  zvo_share_stop();
  stop = true;
  recorder.join();
  (void)zvo_share_wait_stopped(5000);
  return 0;
}

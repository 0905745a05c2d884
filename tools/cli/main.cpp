// zarvo-cli: a command-line driver of the core, built on the public header only.
//
//   zarvo-cli status
//   zarvo-cli share --direct PORT [--pwd P] [--width W] [--duration S] [--report FILE]
//   zarvo-cli share --server URL [--width W] [--name NAME] [--duration S] [--report FILE]
//   zarvo-cli connect HOST[:PORT] [--pwd P] [--snapshot out.png] [--duration S] [MEASURE]
//                     [send FILE...]
//   zarvo-cli connect-id ID --server URL [--pwd P] [--token T] [--files-only]
//                        [--snapshot out.png] [--duration S] [MEASURE] [send FILE...]
//   MEASURE: [--score] [--report FILE] [--warmup S] [--ping-ms N] [--intact-db DB]
//
// --score scores every picture against the scoring picture the host draws for its stamp (the
// host runs with ZARVO_TEST_PATTERN=score or score:WxH; see scorer.h); --score-still the same
// against the picture at rest (ZARVO_TEST_PATTERN=still or still:WxH). --report writes the
// figures of the measured time (from --warmup seconds after the connect to the end) as JSON:
// pictures, freezes, latency, control-channel round trips (a ping every --ping-ms, default 200),
// file transfer rate, CPU time. On the host, --report writes its CPU time.
//
// Exit codes: 0 done, 1 connection failed or lost, 2 usage error, 3 a file send failed.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "png.h"
#include "scorer.h"
#include "zarvo.h"

namespace {

using namespace std::chrono_literals;

// Turns the command line into Args and runs status(), share() or control(), whose return value
// becomes the exit code. The last two start a host or a connection through the zvo_ calls, poll in
// a sleeping loop until time_up() or an end of their own, and then shut it down. In control(),
// pictures arrive through Viewer::on_frame, which feeds the scorer and the snapshot buffer, while
// a second thread sends files. g_stop ties these together: the signal handler sets it, and
// control() sets it to end the sender.
constexpr int kOk = 0;
constexpr int kConnectFailed = 1;
constexpr int kUsage = 2;
constexpr int kSendFailed = 3;
constexpr int kDefaultDirectPort = 8900;

std::atomic<bool> g_stop{false};

// Does no more than set an atomic flag, since little else is allowed in a signal handler; the
// loops notice it at their next pass.
void on_signal(int) { g_stop = true; }

// Returns the usage exit code, so that a caller can print the reason and leave with one return
// statement.
int usage(const char* why = nullptr) {
  if (why != nullptr) std::fprintf(stderr, "zarvo-cli: %s\n", why);
  std::fprintf(
      stderr,
      "usage:\n"
      "  zarvo-cli status\n"
      "  zarvo-cli share --direct PORT [--pwd P] [--width W] [--duration S] [--report FILE]\n"
      "  zarvo-cli share --server URL [--width W] [--name NAME] [--duration S]"
      " [--report FILE]\n"
      "  zarvo-cli connect HOST[:PORT] [--pwd P] [--snapshot out.png] [--duration S]"
      " [MEASURE] [send FILE...]\n"
      "  zarvo-cli connect-id ID --server URL [--pwd P] [--token T] [--files-only]\n"
      "                       [--snapshot out.png] [--duration S] [MEASURE] [send FILE...]\n"
      "  MEASURE: [--score|--score-still] [--report FILE] [--warmup S] [--ping-ms N]\n"
      "           [--intact-db DB]\n"
      "exit codes: 0 done, 1 connection failed or lost, 2 usage error, 3 file send failed\n");
  return kUsage;
}

// Filled by parse(), which checks the form of the values but not whether an option suits the
// command; share() and control() check what they need. The optional members tell an option that
// was not given from one given with an empty value.
struct Args {
  std::string command;
  std::string target;  // HOST[:PORT] or device ID
  std::optional<std::string> direct_port, server, pwd, token, snapshot, name, report;
  std::optional<long> width;
  double duration = 0;  // seconds; 0 = until interrupted (or until the files are sent)
  bool files_only = false;
  bool score = false;
  bool score_still = false;  // the host draws the scoring picture at rest
  double warmup = 3;     // seconds between the connect and the measured time
  double ping_ms = 200;  // 0: no pings of our own
  double intact_db = zarvo::cli::kIntactDb;
  std::vector<std::string> files;
};

// The whole text must be a number of 0 or more: "1.5" passes, "12x" fails because strtod stops at
// the x, and "nan" fails the last comparison. out is overwritten even when the result is false.
bool parse_number(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end != nullptr && *end == '\0' && out >= 0;
}

// Returns an error text, or nothing.
std::optional<std::string> parse(int argc, char** argv, Args& a) {
  if (argc < 2) return "missing command";
  a.command = argv[1];
  int i = 2;
  // The target counts only directly after the command. In "connect --pwd p host" the host would be
  // read as an option and refused.
  if ((a.command == "connect" || a.command == "connect-id") && i < argc && argv[i][0] != '-') {
    a.target = argv[i++];
  }
  for (; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "send") {
      // Takes everything that is left as file names, even words that begin with a dash, so all
      // options must come before "send".
      for (++i; i < argc; ++i) a.files.emplace_back(argv[i]);
      if (a.files.empty()) return "send needs at least one file";
      break;
    }
    // The options without a value are handled before the check for a following argument; after it,
    // a closing "--score" would be refused for lack of a value.
    if (opt == "--files-only") {
      a.files_only = true;
      continue;
    }
    if (opt == "--score") {
      a.score = true;
      continue;
    }
    if (opt == "--score-still") {
      // Sets score as well, because control() creates a scorer only when score is set; score_still
      // merely chooses the motion.
      a.score = a.score_still = true;
      continue;
    }
    if (i + 1 >= argc) return "option " + opt + " needs a value";
    // The next argument is taken as the value whatever it looks like: "--pwd --score" sets the
    // password to "--score".
    std::string v = argv[++i];
    if (opt == "--direct")
      a.direct_port = v;
    else if (opt == "--server")
      a.server = v;
    else if (opt == "--pwd")
      a.pwd = v;
    else if (opt == "--token")
      a.token = v;
    else if (opt == "--snapshot")
      a.snapshot = v;
    else if (opt == "--name")
      a.name = v;
    else if (opt == "--report")
      a.report = v;
    else if (opt == "--warmup") {
      if (!parse_number(v, a.warmup) || a.warmup > 3600) return "invalid --warmup: " + v;
    } else if (opt == "--ping-ms") {
      if (!parse_number(v, a.ping_ms) || a.ping_ms > 60000) return "invalid --ping-ms: " + v;
    } else if (opt == "--intact-db") {
      if (!parse_number(v, a.intact_db) || a.intact_db > 100) return "invalid --intact-db: " + v;
    } else if (opt == "--width") {
      double w = 0;
      if (!parse_number(v, w)) return "invalid --width: " + v;
      a.width = static_cast<long>(w);
    } else if (opt == "--duration") {
      if (!parse_number(v, a.duration)) return "invalid --duration: " + v;
    } else {
      return "unknown option " + opt;
    }
  }
  return std::nullopt;
}

// Digits only, so signs and spaces are refused. The limit of five characters keeps the value at
// 99999 or less, which atoi can hold, before the range check turns away such as 70000.
bool parse_port(const std::string& s, int& port) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  port = std::atoi(s.c_str());
  return port <= 65535;
}

// "host", "host:port", "[v6]:port", "v6" (several colons, no brackets: all host).
bool split_host_port(const std::string& in, std::string& host, int& port) {
  // Set first, so that each form without a port ends up with the default.
  port = kDefaultDirectPort;
  if (in.empty()) return false;
  // For "[::1]:9000" the bracket closes at index 4, the host is the three characters "::1", and
  // the port is read from index 6. "[::1]" alone keeps the default port, and any text other than a
  // colon after the bracket is an error.
  if (in.front() == '[') {
    auto close = in.find(']');
    if (close == std::string::npos) return false;
    host = in.substr(1, close - 1);
    if (close + 1 == in.size()) return !host.empty();
    if (in[close + 1] != ':') return false;
    return !host.empty() && parse_port(in.substr(close + 2), port);
  }
  auto colon = in.find(':');
  // With two or more colons, as in "fe80::1", a port could not be told from the last part of the
  // address, so the whole text is the host.
  if (colon == std::string::npos || in.find(':', colon + 1) != std::string::npos) {
    host = in;
    return true;
  }
  host = in.substr(0, colon);
  // "host:" fails here, as an empty port is not a number, and ":8900" fails for its empty host.
  return !host.empty() && parse_port(in.substr(colon + 1), port);
}

// Wall-clock time, used for the stamps of samples and pings. It can jump when the clock is set, so
// the loops take their own timing from steady_clock.
double unix_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// User plus system time of all threads since the process started. Only the difference of two
// readings tells the cost of a period.
double process_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool write_report(const std::string& path, const nlohmann::json& j) {
  std::ofstream out(path);
  out << j.dump(2) << '\n';
  out.close();
  // Tested after close(), so one check covers a failed open, a failed write and a failed flush of
  // the last bytes.
  if (!out) {
    std::fprintf(stderr, "[cli] cannot write the report %s\n", path.c_str());
    return false;
  }
  return true;
}

// A signal ends the run whatever the duration; a duration of 0 never runs out.
bool time_up(std::chrono::steady_clock::time_point start, double duration) {
  if (g_stop) return true;
  return duration > 0 &&
         std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(duration);
}

int status() {
  char ip[64] = {};
  zvo_lan_ip(ip, sizeof ip);
  std::printf("LAN address:        %s\n", ip);
  char why[512] = {};
  zvo_permission_text(0, why, sizeof why);
  std::printf("screen capture:     %s (%s)\n", zvo_screen_permission() ? "yes" : "no", why);
  zvo_permission_text(1, why, sizeof why);
  std::printf("synthetic input:    %s (%s)\n", zvo_input_permission() ? "yes" : "no", why);
  return kOk;
}

// ---- Host ----

void host_message(void*, const char* text) { std::printf("[cli] 被控消息: %s\n", text); }

int share(const Args& a) {
  // Equal means both or neither were given, and each of these is an error.
  if (a.direct_port.has_value() == a.server.has_value()) {
    return usage("share needs exactly one of --direct PORT and --server URL");
  }
  const auto width = static_cast<std::uint32_t>(a.width.value_or(1920));
  if (a.direct_port) {
    int port = 0;
    if (!parse_port(*a.direct_port, port)) return usage("invalid port");
    // Set before the start, so that the password is in place when the host begins to listen.
    zvo_share_set_direct_password(a.pwd ? a.pwd->c_str() : nullptr);
    if (zvo_share_start(static_cast<std::uint16_t>(port), width) != 0) return kConnectFailed;
    char pwd[128] = {};
    // Read back rather than taken from the arguments, so there is a password to print when --pwd
    // was not given.
    zvo_share_direct_password(pwd, sizeof pwd);
    std::printf("[cli] sharing directly on port %d, password %s\n", port, pwd);
  } else {
    char id[16] = {}, pwd[16] = {};
    if (zvo_share_start_server(a.server->c_str(), width, "zarvo-cli", nullptr, nullptr,
                               a.name ? a.name->c_str() : "zarvo-cli", "cli", id, sizeof id, pwd,
                               sizeof pwd) != 0) {
      std::fprintf(stderr, "[cli] registration at %s failed\n", a.server->c_str());
      zvo_share_stop();
      return kConnectFailed;
    }
    std::printf("[cli] device id=%s password=%s\n", id, pwd);
  }
  zvo_share_set_msg_cb(&host_message, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // Taken once sharing has started and read again before the stop, so the report covers neither
  // start nor shutdown.
  const double cpu0 = process_cpu_s();
  while (!time_up(start, a.duration)) std::this_thread::sleep_for(100ms);
  const double cpu = process_cpu_s() - cpu0;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  zvo_share_set_msg_cb(nullptr, nullptr);
  zvo_share_stop();
  // A timeout is only printed and does not change the exit code.
  if (zvo_share_wait_stopped(5000) != 0) {  // lets the runs log their end
    char why[256] = {};
    zvo_last_error(why, sizeof why);
    std::fprintf(stderr, "[cli] %s\n", why);
  }
  if (a.report &&
      !write_report(*a.report, {{"role", "host"}, {"cpu_s", cpu}, {"duration_s", took.count()}})) {
    return kConnectFailed;
  }
  return kOk;
}

// ---- Controller ----

struct Viewer {
  std::mutex m;
  std::vector<std::uint8_t> latest;  // guarded by m
  // Like latest, these and fresh are guarded by m; they are written together in on_frame so that
  // the size fits the picture.
  std::uint32_t width = 0, height = 0;
  bool fresh = false;
  std::atomic<std::uint64_t> frames{0};
  // Read by on_frame without the lock, as is scorer, so both must be set before the callback is
  // registered.
  bool keep_latest = true;               // for --snapshot
  zarvo::cli::Scorer* scorer = nullptr;  // for --score

  static void on_frame(void* ctx, std::uint32_t w, std::uint32_t h, const std::uint8_t* bgra,
                       std::uint32_t stride) {
    auto* v = static_cast<Viewer*>(ctx);
    // Counted before the early return, as the fps line needs the number even when no picture is
    // kept.
    v->frames++;
    if (v->scorer != nullptr) v->scorer->on_frame(w, h, bgra, stride);
    // Saves copying a full picture for every frame when no snapshot was asked for.
    if (!v->keep_latest) return;
    std::lock_guard lock(v->m);
    v->latest.resize(std::size_t{stride} * h);
    std::memcpy(v->latest.data(), bgra, v->latest.size());
    v->width = w;
    v->height = h;
    v->fresh = true;
  }
  static void on_message(void*, const char* text) { std::printf("[cli] 主控消息: %s\n", text); }

  void snapshot(const std::string& path, bool announce) {
    std::vector<std::uint8_t> copy;
    std::uint32_t w = 0, h = 0;
    {
      std::lock_guard lock(m);
      // Nothing has arrived since the last write, or nothing at all, so the file is left as it is.
      if (!fresh) return;
      fresh = false;
      // Copied under the lock and encoded after its release, so on_frame does not wait for the PNG
      // to be written.
      copy = latest;
      w = width;
      h = height;
    }
    std::string err;
    if (!zarvo::cli::write_png(path, w, h, copy, err)) {
      std::fprintf(stderr, "[cli] snapshot %s failed: %s\n", path.c_str(), err.c_str());
    } else if (announce) {
      std::printf("[cli] snapshot %ux%u -> %s\n", w, h, path.c_str());
    }
  }
};

int control(const Args& a) {
  if (a.target.empty()) return usage("missing host or device ID");
  int rc = -1;
  if (a.command == "connect") {
    std::string host;
    int port = 0;
    if (!split_host_port(a.target, host, port)) return usage("invalid HOST[:PORT]");
    rc = zvo_control_connect_pwd(host.c_str(), port, a.pwd ? a.pwd->c_str() : nullptr);
  } else {
    if (!a.server) return usage("connect-id needs --server URL");
    rc = zvo_control_connect_server(a.server->c_str(), a.target.c_str(),
                                    a.pwd ? a.pwd->c_str() : nullptr,
                                    a.token ? a.token->c_str() : nullptr, a.files_only ? 0 : 1);
  }
  if (rc != 0) return kConnectFailed;

  std::unique_ptr<zarvo::cli::Scorer> scorer;
  if (a.score) {
    scorer = std::make_unique<zarvo::cli::Scorer>(a.score_still ? zarvo::ScoreMotion::Still
                                                                : zarvo::ScoreMotion::Full);
  }
  Viewer viewer;
  viewer.keep_latest = a.snapshot.has_value();
  viewer.scorer = scorer.get();
  zvo_control_set_frame_cb(nullptr, &Viewer::on_frame, &viewer);
  zvo_control_set_msg_cb(nullptr, &Viewer::on_message, nullptr);

  std::atomic<bool> files_done{a.files.empty()};
  std::atomic<bool> files_failed{false};
  std::thread sender;
  if (!a.files.empty()) {
    // Sending blocks, so it runs beside the loop that measures and prints. Files go one after
    // another; a failed one is noted and the next is still tried.
    sender = std::thread([&] {
      for (const auto& f : a.files) {
        if (g_stop) break;
        if (zvo_control_send_file(nullptr, f.c_str()) != 0) files_failed = true;
      }
      // Set last, so whoever sees it true also sees the final value of files_failed.
      files_done = true;
    });
  }

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t last_frames = 0;
  bool announced = false;
  bool lost = false;
  auto next_tick = start + 1s;
  // The measured time, when measuring: round trips, pings, transfer progress, CPU.
  const bool measuring = a.report.has_value() || a.score;
  const auto measure_from = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(a.warmup));
  // Empty until the warm-up is over; being empty also marks the first measured pass, which takes
  // the starting values.
  std::optional<double> window_start_ms;
  double cpu_at_start = 0, scorer_cpu_at_start = 0;
  // Readings of the newest round trip; with pings of our own, the round trip of each of them.
  std::vector<zarvo::cli::RttSample> rtt;
  zarvo::cli::PingRounds pings;
  double last_rtt = 0;
  auto next_ping = measure_from;
  std::uint64_t sent_at_start = 0, sent_last = 0;
  double sent_last_ms = 0;
  bool sending_at_start = false;
  for (;;) {
    if (time_up(start, a.duration)) break;
    // Without --duration the run ends when the files are through; with it, the session stays open
    // for the full time.
    if (a.duration == 0 && !a.files.empty() && files_done) break;
    // Leaves the loop but not the function, so the report is still written for a lost session.
    if (zvo_control_is_open() == 0) {
      std::fprintf(stderr, "[cli] 会话已结束\n");
      lost = true;
      break;
    }
    // Round trips are noticed only when polled, so measuring looks more often to place them closer
    // to their real time.
    std::this_thread::sleep_for(measuring ? 10ms : 50ms);
    const auto now = std::chrono::steady_clock::now();
    if (measuring && now >= measure_from) {
      const double t = unix_ms();
      std::uint64_t sent = 0, total = 0;
      const bool sending = zvo_control_file_progress(&sent, &total) == 1;
      if (!window_start_ms) {
        window_start_ms = t;
        cpu_at_start = process_cpu_s();
        scorer_cpu_at_start = scorer ? scorer->thread_cpu_s() : 0;
        sending_at_start = sending;
        sent_at_start = sent;
        std::printf("[cli] measuring\n");
      }
      // Keeps the time of the last progress, so that idle time after a transfer does not lower its
      // rate.
      if (sending && sent != sent_last) {
        sent_last = sent;
        sent_last_ms = t;
      }
      const double r = zvo_control_rtt_ms(nullptr);
      // A new reading is recognised by its changed value: 12.0, 12.0, 12.5 gives two samples, and
      // values of 0 or less are passed over.
      if (r > 0 && r != last_rtt) {
        rtt.push_back({t, r});
        pings.reading(t, r);
      }
      last_rtt = r;
      if (a.ping_ms > 0 && now >= next_ping) {
        // A ping through the same queue as input events: its round trip is what a click waits.
        char ping[64];
        std::snprintf(ping, sizeof ping, "{\"t\":\"p\",\"ts\":%.3f}", t);
        // Only a ping that was accepted is recorded, with the same time t that its text carries.
        if (zvo_control_send_event(nullptr, ping) == 0) pings.sent(t);
        // Counted from now and not from the last due time, so a late pass is not followed by a
        // burst of pings.
        next_ping = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double, std::milli>(a.ping_ms));
      }
    }
    if (now < next_tick) continue;
    // Counted from the last due time, so the lines do not drift: a tick handled at 1.04 s is
    // followed by one due at 2 s.
    next_tick += 1s;
    const std::uint64_t frames = viewer.frames.load();
    std::string line = "fps=" + std::to_string(frames - last_frames);
    last_frames = frames;
    char rtt[32];
    std::snprintf(rtt, sizeof rtt, " rtt=%.1fms", zvo_control_rtt_ms(nullptr));
    line += rtt;
    std::uint64_t sent = 0, total = 0;
    if (zvo_control_file_progress(&sent, &total) == 1) {
      line += " file=" + std::to_string(sent) + "/" + std::to_string(total);
    }
    std::printf("%s\n", line.c_str());
    if (a.snapshot) {
      viewer.snapshot(*a.snapshot, !announced);
      // Stays false until a picture has arrived, so the first snapshot written is announced and
      // the later ones replace it silently.
      announced = announced || viewer.frames.load() > 0;
    }
  }
  // Catches a picture that came after the last tick.
  if (a.snapshot) viewer.snapshot(*a.snapshot, !announced);
  if (a.report) {
    const double end_ms = unix_ms();
    // If the run ended before the warm-up did, start and end are the same and the measured time is
    // empty.
    const double start_ms = window_start_ms.value_or(end_ms);
    const double cpu = process_cpu_s() - cpu_at_start;
    const double scorer_cpu = scorer ? scorer->thread_cpu_s() - scorer_cpu_at_start : 0;
    // Taken off before finish(), as on_frame would otherwise go on handing pictures to the scorer.
    zvo_control_set_frame_cb(nullptr, nullptr, nullptr);
    if (scorer) scorer->finish();
    auto shown = scorer ? scorer->shown() : std::vector<zarvo::cli::Shown>{};
    // With pings of our own, their round trips replace the polled readings gathered in the loop.
    if (a.ping_ms > 0) rtt = pings.samples(end_ms);
    nlohmann::json j =
        zarvo::cli::summarize(shown, rtt, {start_ms, end_ms, a.intact_db, zarvo::cli::kFreezeMs});
    // Without a scorer the list of pictures is empty, so the figures drawn from it are removed
    // instead of being reported as results.
    if (!scorer) {
      for (const char* k :
           {"size", "shown", "intact", "broken", "stale", "unreadable", "unscored", "shown_fps",
            "intact_fps", "intact_db", "freeze_threshold_ms", "freezes", "longest_freeze_ms",
            "frozen_ms", "latency_ms", "psnr_db", "worst_tile_db"}) {
        j.erase(k);
      }
    }
    j["role"] = "controller";
    j["session_lost"] = lost;
    // Scoring is the cost of the test and not of the viewer: 5.0 s for the process with 1.5 s in
    // the scorer is reported as 3.5.
    j["cpu_s"] = cpu - scorer_cpu;
    j["scorer_cpu_s"] = scorer_cpu;
    if (!a.files.empty() && window_start_ms) {
      // Bytes sent in the measured time, over the time they took.
      const std::uint64_t sent = sent_last;
      const double until = sent_last_ms > 0 ? sent_last_ms : end_ms;
      // At least a millisecond, so that the rate never divides by zero.
      const double secs = std::max(1e-3, (until - start_ms) / 1000);
      // A counter below its starting value would wrap around in the unsigned subtraction, so it is
      // then taken whole.
      const std::uint64_t bytes = sent >= sent_at_start ? sent - sent_at_start : sent;
      // The rate is rounded to two decimals: 12345678 bytes in 2 s give 617.28, rounded to 617,
      // and so 6.17.
      j["transfer"] = {{"bytes", bytes},
                       {"seconds", secs},
                       {"MBps", std::round(static_cast<double>(bytes) / secs / 1e4) / 100},
                       {"running_at_start", sending_at_start},
                       {"finished", files_done.load() && !files_failed.load()}};
    }
    if (!write_report(*a.report, j)) return kConnectFailed;
  }
  if (sender.joinable()) {
    // Keeps the sender from starting another file, while the disconnect below ends the one under
    // way. The join must follow, because the thread uses this function's variables by reference.
    if (!files_done) g_stop = true;
    zvo_control_disconnect();  // makes a running send fail instead of waiting
    sender.join();
  } else {
    zvo_control_disconnect();
  }
  std::this_thread::sleep_for(200ms);  // lets the connection log its end
  // Checked before lost: a session that breaks during a transfer makes the send fail and so exits
  // with 3, not 1.
  if (files_failed) return kSendFailed;
  if (lost) return kConnectFailed;
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering, so that each line appears at once even when the output goes to a pipe or a
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  Args a;
  if (auto err = parse(argc, argv, a)) return usage(err->c_str());
  if (a.command == "status") return status();
  if (a.command == "share") return share(a);
  if (a.command == "connect" || a.command == "connect-id") return control(a);
  return usage(("unknown command " + a.command).c_str());
}

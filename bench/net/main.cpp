// zarvo-netlab: the impairment harness's tool (scripts/netlab drives it).
//
//   zarvo-netlab forward --h2c-tun DEV --c2h-tun DEV [--set "COMMAND"]... [--schedule FILE]
//                        [--wait-go] [--control SOCKET] [--stats FILE] [--interval MS] [--seed N]
//   zarvo-netlab ctl SOCKET "COMMAND"     (a link command, "go", "show" or "stats")
//   zarvo-netlab check "COMMAND"...       (parse only: prints the settings or the error)
//   zarvo-netlab report --scenario FILE --controller FILE [--host FILE] [--link FILE]
//                       [--label TEXT] [--out FILE]
//   zarvo-netlab table REPORT...          (prints reports side by side, the first as baseline)
//
// Commands: see link_config.h. Exit codes: 0 done, 1 failed, 2 usage error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forwarder.h"
#include "report.h"

namespace {

using namespace zarvo::netlab;

// Returns the usage exit code, so callers can report and leave in one statement.
int usage(const std::string& why) {
  std::fprintf(stderr, "zarvo-netlab: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage:\n"
               "  zarvo-netlab forward --h2c-tun DEV --c2h-tun DEV [--set \"COMMAND\"]...\n"
               "                       [--schedule FILE] [--wait-go] [--control SOCKET]\n"
               "                       [--stats FILE] [--interval MS] [--seed N]\n"
               "  zarvo-netlab ctl SOCKET \"COMMAND\"\n"
               "  zarvo-netlab check \"COMMAND\"...\n"
               "  zarvo-netlab report --scenario FILE --controller FILE [--host FILE]\n"
               "                      [--link FILE] [--label TEXT] [--out FILE]\n"
               "  zarvo-netlab table REPORT...\n");
  return 2;
}

// Empty optional means the file could not be opened; an empty file gives an empty string instead.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole string must be consumed, so "50x" fails, and so does "0". out is overwritten even on
// failure, so callers must not use it then.
bool positive(const std::string& s, std::uint64_t& out) {
  char* end = nullptr;
  out = std::strtoull(s.c_str(), &end, 10);
  return !s.empty() && *end == '\0' && out > 0;
}

// Options start at index 2, after the program name and the command word. Bad options end with 2
// before the forwarder starts; a failure reported by run_forwarder ends with 1.
int forward(int argc, char** argv) {
  ForwarderOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    // Handled before the value check because it is the one option here that takes no value.
    if (opt == "--wait-go") {
      o.schedule_waits = true;
      continue;
    }
    if (i + 1 >= argc) return usage("option " + opt + " needs a value");
    const std::string v = argv[++i];
    if (opt == "--h2c-tun") {
      o.h2c_tun = v;
    } else if (opt == "--c2h-tun") {
      o.c2h_tun = v;
    } else if (opt == "--set") {
      auto c = parse_command(v);
      if (!c) return usage("--set \"" + v + "\": " + c.error().text);
      // These commands are applied at start, where a time would have no meaning.
      if (c->at) return usage("--set \"" + v + "\": 'at' belongs in a schedule file");
      // Repeated --set options add up in the order given, whereas a second --schedule replaces the
      // first.
      o.initial.push_back(std::move(c.value()));
    } else if (opt == "--schedule") {
      auto text = read_file(v);
      if (!text) return usage("cannot read schedule " + v);
      auto s = parse_schedule(*text);
      if (!s) return usage(v + ": " + s.error().text);
      o.schedule = std::move(s.value());
    } else if (opt == "--control") {
      o.control_path = v;
    } else if (opt == "--stats") {
      o.stats_path = v;
    } else if (opt == "--interval") {
      std::uint64_t ms = 0;
      // The upper bound of one minute also keeps the cast to 32 bits lossless.
      if (!positive(v, ms) || ms > 60000) return usage("invalid --interval " + v);
      o.stats_interval_ms = static_cast<std::uint32_t>(ms);
    } else if (opt == "--seed") {
      if (!positive(v, o.seed)) return usage("invalid --seed " + v);
    } else {
      return usage("unknown option " + opt);
    }
  }
  if (o.h2c_tun.empty() || o.c2h_tun.empty()) return usage("forward needs --h2c-tun and --c2h-tun");
  // Blocks here for the whole run, until a signal ends it.
  auto r = run_forwarder(o);
  if (!r) {
    std::fprintf(stderr, "[netlab] %s\n", r.error().text.c_str());
    return 1;
  }
  return 0;
}

// The input files are read whole into memory while options are parsed, so an unreadable one is
// reported as a usage error before any report is made.
int report(int argc, char** argv) {
  ReportInputs in;
  std::string out;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage("option " + opt + " needs a value");
    const std::string v = argv[++i];
    if (opt == "--scenario" || opt == "--controller" || opt == "--host" || opt == "--link") {
      auto text = read_file(v);
      if (!text) return usage("cannot read " + v);
      if (opt == "--scenario") in.scenario = *text;
      if (opt == "--controller") in.controller = *text;
      if (opt == "--host") in.host = *text;
      if (opt == "--link") in.link = *text;
    } else if (opt == "--label") {
      in.label = v;
    } else if (opt == "--out") {
      out = v;
    } else {
      return usage("unknown option " + opt);
    }
  }
  auto r = make_report(in);
  if (!r) {
    std::fprintf(stderr, "[netlab] report: %s\n", r.error().text.c_str());
    return 1;
  }
  const std::string text = r->dump(2) + "\n";
  if (out.empty()) {
    std::fputs(text.c_str(), stdout);
  } else {
    std::ofstream f(out);
    f << text;
    // A failed open leaves the stream in a failed state that writing does not clear, so this one
    // test also catches a path that cannot be opened.
    if (!f) {
      std::fprintf(stderr, "[netlab] cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}

// Reports keep the order of the arguments, which decides the baseline. One unreadable or malformed
// file stops the command before anything is printed.
int table(int argc, char** argv) {
  std::vector<Report> reports;
  for (int i = 2; i < argc; ++i) {
    auto text = read_file(argv[i]);
    if (!text) return usage(std::string("cannot read ") + argv[i]);
    // The false turns off exceptions: bad JSON yields a discarded value, tested next.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return usage(std::string(argv[i]) + ": not a JSON report");
    reports.push_back(std::move(j));
  }
  if (reports.empty()) return usage("table needs at least one report");
  std::fputs(format_table(reports).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any output. Line buffering lets each finished line out at once even when
  // stdout is a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return usage("missing command");
  const std::string cmd = argv[1];
  if (cmd == "forward") return forward(argc, argv);
  if (cmd == "ctl") {
    // The command has to arrive as a single argument, so the shell user must quote it.
    if (argc != 4) return usage("ctl needs SOCKET and one COMMAND");
    auto r = control_command(argv[2], argv[3]);
    if (!r) {
      std::fprintf(stderr, "[netlab] %s\n", r.error().text.c_str());
      return 1;
    }
    std::printf("%s\n", r->c_str());
    // The exchange itself worked, but a reply beginning with "error" still gives exit code 1, so
    // scripts can tell a refused command.
    return r->starts_with("error") ? 1 : 0;
  }
  if (cmd == "check") {
    // One bad command sets this to 1 for good, yet the remaining ones are still checked and
    // printed.
    int rc = 0;
    for (int i = 2; i < argc; ++i) {
      auto c = parse_command(argv[i]);
      if (!c) {
        std::printf("%s: error: %s\n", argv[i], c.error().text.c_str());
        rc = 1;
      } else {
        // The change is applied to default parameters, so the output shows the command's effect on
        // a link with no impairments. "h2c delay 20ms" prints "delay 20ms", while "h2c queue 64kb"
        // prints "none" because describe shows a queue only with a rate.
        std::printf("%s: %s\n", argv[i], describe(c->change.apply({})).c_str());
      }
    }
    return rc;
  }
  if (cmd == "report") return report(argc, argv);
  if (cmd == "table") return table(argc, argv);
  return usage("unknown command " + cmd);
}

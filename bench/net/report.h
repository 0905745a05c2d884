// A scenario run's report: the controller's score (zarvo-cli connect --score --report), the
// host's own figures (zarvo-cli share --report) and the forwarder's counters (JSON lines) put
// together into the figures the benchmark prints, with the scenario's targets checked.
//
// A scenario file (bench/net/scenarios/*.scn) is lines of "key: value"; "#" starts a comment:
//   name: loss1
//   title: 1 % random loss, 40 ms RTT
//   seconds: 30                      measured time (after the warm-up)
//   topology: direct | turn
//   link: both delay 20ms loss 1%    applied from the start (several lines allowed)
//   schedule: at 10 h2c rate 2mbit   from the start of the measured time (several allowed)
//   transfer: 1024                   MB of file sent during the measured time
//   picture: score | still           the scoring picture moving (default) or at rest
//   target: intact_fps >= 28         a metric of the report, >= or <=, a number
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace zarvo::netlab {

using Report = nlohmann::json;

struct Scenario {
  std::string name, title, topology = "direct", picture = "score";
  double seconds = 30;
  std::vector<std::string> link, schedule, targets;
  double transfer_mb = 0;
};
Result<Scenario> parse_scenario(std::string_view text);

struct ReportInputs {
  std::string scenario, controller, host, link, label;
};

// The report, or what is missing or malformed in the inputs.
Result<Report> make_report(const ReportInputs& in);

// The metrics of reports of one scenario and size side by side, the first column the baseline.
std::string format_table(const std::vector<Report>& reports);

// Figures taken from the forwarder's counters over the measured time: the bit rates and losses
// of the direction host -> controller side, and what the rate changes of the schedule did.
struct LinkFigures {
  double video_kbps_offered = 0, video_kbps_delivered = 0, total_kbps_offered = 0;
  std::uint64_t video_packets = 0, other_rtp_packets = 0, repeated_seq = 0;
  std::uint64_t lost = 0, dropped_queue = 0;
  double lost_share = 0;
  std::uint64_t feedback_packets = 0;  // RTCP controller side -> host
  double forwarder_cpu_pct = 0;        // the forwarder's own CPU time, % of one core
  // After each rate drop of h2c (a rate set below the one before): seconds until the offered
  // rate (over a sliding second) stays below the new limit, and until it first is below it (to
  // the end of that interval); after each rise: seconds until it exceeds `rise_kbps`. Negative
  // when it never did within the period.
  std::vector<double> under_limit_after_drop_s, under_limit_first_after_drop_s, above_after_rise_s;
};
LinkFigures link_figures(const std::vector<nlohmann::json>& lines, std::int64_t from_ms,
                         std::int64_t to_ms, double rise_kbps);

}  // namespace zarvo::netlab

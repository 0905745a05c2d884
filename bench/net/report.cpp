/*
 * Turns the texts gathered from one scenario run into a JSON report of named metrics, marks each
 * target passed or failed, and prints finished reports side by side. make_report drives this: it
 * parses the scenario, then the JSON inputs, fills one metrics object, takes the link's part from
 * link_figures, and checks the targets last because they look metrics up by name. Controller times
 * and the forwarder's t_ms are compared directly, so both must come from the same clock. No state
 * is kept between calls. format_table needs only the reports, whose target texts it parses again.
 */
#include "report.h"

#include "link_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace zarvo::netlab {
namespace {

using Json = nlohmann::json;
// per_ssrc splits RTP on this value: packets with this SSRC count as video, those with another
// SSRC as other RTP.
constexpr std::uint32_t kVideoSsrc = 42424242;

// Stripping "\r" lets files with CRLF line ends parse like the rest. Text of blanks alone gives an
// empty string, which callers use as the test for a missing value.
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// The whole trimmed text must be a finite number: "28fps", "inf" and an empty string give nullopt.
// from_chars ignores the locale, so the decimal separator is a point everywhere.
std::optional<double> number(std::string_view s) {
  const std::string t = trim(s);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// op is either ">=" or "<=", and value is finite, because parse_target is what fills it.
struct Target {
  std::string metric, op;
  double value = 0;
};
// For "intact_fps >= 28" the operator is found at 11, so the metric is the trimmed text before it
// and the number starts at 13. Text with no operator, no metric or a bad number gives nullopt.
std::optional<Target> parse_target(std::string_view t) {
  for (const char* op : {">=", "<="}) {
    const auto at = t.find(op);
    if (at == std::string_view::npos) continue;
    auto v = number(t.substr(at + 2));
    const std::string metric = trim(t.substr(0, at));
    if (!v || metric.empty()) return std::nullopt;
    return Target{metric, op, *v};
  }
  return std::nullopt;
}

// u64 counter at a path of a stats line, 0 when absent.
std::uint64_t counter(const Json& line, const char* dir, const char* key) {
  // The contains checks must come first: operator[] on a const nlohmann object is undefined for a
  // key that is not there.
  const Json* d = line.contains(dir) ? &line[dir] : nullptr;
  if (d == nullptr || !d->contains(key) || !(*d)[key].is_number()) return 0;
  return (*d)[key].get<std::uint64_t>();
}
// bytes (or packets) of one kind in "in" or "out" of a direction.
std::uint64_t kind_count(const Json& line, const char* dir, const char* side, const char* kind,
                         std::size_t which) {
  if (!line.contains(dir) || !line[dir].contains(side) || !line[dir][side].contains(kind)) return 0;
  const Json& v = line[dir][side][kind];
  // The value is a pair, packets at index 0 and bytes at index 1; a missing or shorter array
  // counts as 0.
  return v.is_array() && v.size() > which ? v[which].get<std::uint64_t>() : 0;
}

// One stretch of time with the value measured over it: kbit/s for the offered rate, milliseconds
// for the latency p95. The two searches below expect bins in time order.
struct Bin {
  std::int64_t from_ms, to_ms;
  double value;  // NaN when the bin has no value
};

// Seconds from `event_ms` to the start of the first bin after which every bin up to `end_ms`
// satisfies `good`; -1 when even the last bin does not. Bins that begin before the event are
// not looked at.
template <class Good>
double settle_after(const std::vector<Bin>& bins, std::int64_t event_ms, std::int64_t end_ms,
                    Good good) {
  std::optional<std::int64_t> settled;
  for (const Bin& b : bins) {
    // A bin must lie wholly inside the window, so one that straddles the next rate change is not
    // credited to this event.
    if (b.from_ms < event_ms || b.to_ms > end_ms) continue;
    if (good(b.value)) {
      if (!settled) settled = b.from_ms;
    } else {
      // A bad bin throws away the earlier good run. With an event at 0 and one-second bins good,
      // bad, good, good, the start moves from 0 to none to 2000, and the result is 2.0.
      settled.reset();
    }
  }
  if (!settled) return -1;
  return static_cast<double>(*settled - event_ms) / 1000.0;
}

// Seconds from `event_ms` to the end of the first bin that satisfies `good`; -1 when none does.
template <class Good>
double first_after(const std::vector<Bin>& bins, std::int64_t event_ms, std::int64_t end_ms,
                   Good good) {
  for (const Bin& b : bins) {
    if (b.from_ms < event_ms || b.to_ms > end_ms) continue;
    // Counts to the bin's end, where settle_after counts to its start: for an event at 0 and a
    // first good bin from 2000 to 3000 this gives 3.0, settle_after at best 2.0.
    if (good(b.value)) return static_cast<double>(b.to_ms - event_ms) / 1000.0;
  }
  return -1;
}

struct RateEvent {
  std::int64_t t_ms;
  std::uint64_t before, after;  // bits a second, 0 = no limit
};

// Lists the changes of the h2c rate in line order, starting from no limit. Rates 2000000, 2000000,
// 0 give two events, 0 to 2000000 and 2000000 to 0, so before and after always differ. Events
// outside the measured time are kept too, so that `before` is right for the first one inside;
// callers filter by time.
std::vector<RateEvent> rate_events(const std::vector<Json>& lines) {
  std::vector<RateEvent> out;
  std::uint64_t rate = 0;
  for (const Json& l : lines) {
    if (!l.contains("event") || !l.contains("h2c_rate_bps")) continue;
    const auto r = l["h2c_rate_bps"].get<std::uint64_t>();
    if (r != rate) out.push_back({l["t_ms"].get<std::int64_t>(), rate, r});
    rate = r;
  }
  return out;
}

// Picks the lines that carry counters and a time, so later code can read h2c and t_ms unchecked.
// The pointers refer into `lines`, which must outlive the result and not be resized.
std::vector<const Json*> stats_lines(const std::vector<Json>& lines) {
  std::vector<const Json*> out;
  for (const Json& l : lines) {
    if (l.contains("h2c") && l["h2c"].is_object() && l.contains("t_ms")) out.push_back(&l);
  }
  return out;
}

// NaN stands for a missing percentile: it prints as "-" and fails its target.
double percentile_of(const Json& obj, const char* key) {
  return obj.contains(key) && obj[key].is_number() ? obj[key].get<double>() : NAN;
}

// Whole numbers and those from 100 up print without decimals, others with one: 28.37 becomes
// "28.4", 123.4 becomes "123". A list is joined by commas, so [0.5, -1] becomes "0.5,-1". Null,
// text and NaN become "-".
std::string fmt_value(const Json& v) {
  if (v.is_array()) {
    std::string s;
    for (const Json& e : v) s += (s.empty() ? "" : ",") + fmt_value(e);
    return s.empty() ? "-" : s;
  }
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  if (!v.is_number()) return "-";
  const double d = v.get<double>();
  if (std::isnan(d)) return "-";
  if (std::fabs(d) >= 100 || d == std::floor(d)) return fmt::format("{:.0f}", d);
  return fmt::format("{:.1f}", d);
}

// The value a target compares: the worst element of a list (-1 = never: fails any target).
std::optional<double> target_value(const Json& v, const std::string& op) {
  if (v.is_number()) return v.get<double>();
  // Booleans become 1 or 0, so a target such as "session_lost <= 0" can test them.
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (!v.is_array() || v.empty()) return std::nullopt;
  // For ">=" the worst is the smallest element, for "<=" the largest: [3, 8] against "<= 5" yields
  // 8 and fails. The start value is the opposite infinity, so the first element replaces it.
  double worst = op == ">=" ? INFINITY : -INFINITY;
  for (const Json& e : v) {
    if (!e.is_number()) return std::nullopt;
    const double d = e.get<double>();
    // A negative element means the event never came about. Under "<=" it has to become infinity,
    // or -1 would pass as a very short time.
    if (d < 0) return op == ">=" ? -1.0 : INFINITY;
    worst = op == ">=" ? std::min(worst, d) : std::max(worst, d);
  }
  return worst;
}

}  // namespace

// Reads the scenario line by line and stops at the first bad one, naming its number. Keys left out
// keep the defaults of Scenario, a repeated single-value key takes its last value, and link,
// schedule and target lines add up. Only the name is compulsory.
Result<Scenario> parse_scenario(std::string_view text) {
  Scenario s;
  for (const auto& [line_no, line] : content_lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      return Error(fmt::format("line {}: not 'key: value'", line_no));
    // The split is at the first colon, so a value may itself contain colons.
    const std::string key = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    if (key == "name") {
      s.name = value;
    } else if (key == "title") {
      s.title = value;
    } else if (key == "topology") {
      if (value != "direct" && value != "turn") {
        return Error(fmt::format("line {}: topology is direct or turn", line_no));
      }
      s.topology = value;
    } else if (key == "picture") {
      if (value != "score" && value != "still") {
        return Error(fmt::format("line {}: picture is score or still", line_no));
      }
      s.picture = value;
    } else if (key == "seconds" || key == "transfer") {
      auto v = number(value);
      if (!v || *v <= 0 || *v > 100000)
        return Error(fmt::format("line {}: {} needs a positive number", line_no, key));
      (key == "seconds" ? s.seconds : s.transfer_mb) = *v;
    } else if (key == "link") {
      s.link.push_back(value);
    } else if (key == "schedule") {
      s.schedule.push_back(value);
    } else if (key == "target") {
      // The target is checked here but stored as text; make_report relies on this check when it
      // parses the text again and uses the result without testing it.
      if (!parse_target(value))
        return Error(fmt::format("line {}: a target is 'metric >= N' or 'metric <= N'", line_no));
      s.targets.push_back(value);
    } else {
      return Error(fmt::format("line {}: unknown key '{}'", line_no, key));
    }
  }
  if (s.name.empty()) return Error("the scenario has no name");
  return s;
}

// Subtracts two snapshots of the cumulative counters to get totals and rates, then measures how
// the offered rate followed each rate change. Lines must be in time order. Without two different
// snapshots the figures stay at zero.
LinkFigures link_figures(const std::vector<Json>& lines, std::int64_t from_ms, std::int64_t to_ms,
                         double rise_kbps) {
  LinkFigures f;
  const auto stats = stats_lines(lines);
  // The counters at the start and at the end of the measured time (cumulative counters).
  const Json* first = stats.empty() ? nullptr : stats.front();
  const Json* last = nullptr;
  for (const Json* l : stats) {
    const auto t = (*l)["t_ms"].get<std::int64_t>();
    // The start snapshot is the latest one at or before from_ms, or the very first if none is that
    // early; the end one is the latest not after to_ms. With a line each second, 1500 to 4200 is
    // measured from 1000 to 4000, and rates divide by those 3 seconds.
    if (t <= from_ms) first = l;
    if (t <= to_ms) last = l;
  }
  if (first == nullptr || last == nullptr || first == last) return f;
  const double secs = static_cast<double>((*last)["t_ms"].get<std::int64_t>() -
                                          (*first)["t_ms"].get<std::int64_t>()) /
                      1000.0;
  if (secs <= 0) return f;
  // The subtraction is unsigned, so it holds only while the counters never go down within a run.
  auto delta = [&](auto get) { return get(*last) - get(*first); };
  // For example, 750000 bytes in 3 seconds are 2000 kbit/s.
  auto kbps = [&](std::uint64_t bytes) { return static_cast<double>(bytes) * 8 / secs / 1000; };
  // These two rates cover all packets of the rtp kind, not just those with kVideoSsrc.
  f.video_kbps_offered =
      kbps(delta([](const Json& l) { return kind_count(l, "h2c", "in", "rtp", 1); }));
  f.video_kbps_delivered =
      kbps(delta([](const Json& l) { return kind_count(l, "h2c", "out", "rtp", 1); }));
  f.total_kbps_offered =
      kbps(delta([](const Json& l) { return counter(l, "h2c", "offered_bytes"); }));
  const std::uint64_t offered = delta([](const Json& l) { return counter(l, "h2c", "offered"); });
  f.lost = delta([](const Json& l) {
    return counter(l, "h2c", "lost_random") + counter(l, "h2c", "lost_burst") +
           counter(l, "h2c", "dropped_queue");
  });
  f.dropped_queue = delta([](const Json& l) { return counter(l, "h2c", "dropped_queue"); });
  f.lost_share = offered == 0 ? 0 : static_cast<double>(f.lost) / static_cast<double>(offered);
  f.feedback_packets = delta([](const Json& l) { return kind_count(l, "c2h", "in", "rtcp", 0); });
  if (first->contains("cpu_s") && last->contains("cpu_s")) {
    f.forwarder_cpu_pct =
        ((*last)["cpu_s"].get<double>() - (*first)["cpu_s"].get<double>()) * 100 / secs;
  }
  auto per_ssrc = [](const Json& l, bool video, const char* key) {
    std::uint64_t n = 0;
    if (!l["h2c"].contains("ssrc")) return n;
    for (const Json& s : l["h2c"]["ssrc"]) {
      // Comparing the match with `video` lets one loop serve both sums: true takes the video SSRC,
      // false takes all the others.
      if ((s["ssrc"].get<std::uint32_t>() == kVideoSsrc) == video) n += s[key].get<std::uint64_t>();
    }
    return n;
  };
  f.video_packets = delta([&](const Json& l) { return per_ssrc(l, true, "packets"); });
  f.other_rtp_packets = delta([&](const Json& l) { return per_ssrc(l, false, "packets"); });
  f.repeated_seq = delta(
      [&](const Json& l) { return per_ssrc(l, true, "repeats") + per_ssrc(l, false, "repeats"); });

  // The offered rate of h2c per stats interval.
  std::vector<Bin> bins;
  for (std::size_t i = 1; i < stats.size(); ++i) {
    const auto t0 = (*stats[i - 1])["t_ms"].get<std::int64_t>(),
               t1 = (*stats[i])["t_ms"].get<std::int64_t>();
    // Skips intervals of no length, which would divide by zero below.
    if (t1 <= t0) continue;
    const auto b =
        counter(*stats[i], "h2c", "offered_bytes") - counter(*stats[i - 1], "h2c", "offered_bytes");
    // Bits per millisecond equal kbit/s: 250000 bytes in 1000 ms give 2000.
    bins.push_back({t0, t1, static_cast<double>(b) * 8 / static_cast<double>(t1 - t0)});  // kbit/s
  }
  const auto events = rate_events(lines);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const RateEvent& e = events[i];
    if (e.t_ms < from_ms || e.t_ms > to_ms) continue;
    // Each event is judged up to the next change or the end of the measured time, so one limit's
    // effect is not mixed with the next.
    const std::int64_t end = i + 1 < events.size() ? std::min(events[i + 1].t_ms, to_ms) : to_ms;
    // Since 0 means no limit, 0 to 2000000 is a drop although the number grows, and 2000000 to 0
    // is a rise.
    const bool drop = e.after != 0 && (e.before == 0 || e.after < e.before);
    if (drop) {
      const double limit_kbps = static_cast<double>(e.after) / 1000;
      auto under = [&](double kbit) { return kbit <= limit_kbps; };
      // Both lists grow together, one element per drop, so equal indexes mean the same drop.
      f.under_limit_after_drop_s.push_back(settle_after(bins, e.t_ms, end, under));
      f.under_limit_first_after_drop_s.push_back(first_after(bins, e.t_ms, end, under));
    } else {
      f.above_after_rise_s.push_back(
          first_after(bins, e.t_ms, end, [&](double kbit) { return kbit > rise_kbps; }));
    }
  }
  return f;
}

// A missing or malformed input ends in an Error, whereas an absent optional figure just leaves its
// metric out. The host report and the link statistics may be empty.
Result<Report> make_report(const ReportInputs& in) {
  auto scenario = parse_scenario(in.scenario);
  if (!scenario) return Error("scenario: " + scenario.error().text);
  // With exceptions switched off, parse returns a discarded value for bad text, which has to be
  // tested before use.
  const Json ctl = Json::parse(in.controller, nullptr, false);
  if (ctl.is_discarded() || !ctl.is_object())
    return Error("the controller's report is not a JSON object");
  for (const char* key : {"start_ms", "end_ms", "intact_fps"}) {
    if (!ctl.contains(key)) return Error(std::string("the controller's report has no ") + key);
  }
  Json host = Json::object();
  if (!in.host.empty()) {
    host = Json::parse(in.host, nullptr, false);
    if (host.is_discarded()) return Error("the host's report is not JSON");
  }
  std::vector<Json> lines;
  for (std::size_t pos = 0; pos < in.link.size();) {
    const std::size_t nl = in.link.find('\n', pos);
    const std::string line =
        in.link.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // A last line without a newline is still read, and pos then reaches the end and stops the
    // loop.
    pos = nl == std::string::npos ? in.link.size() : nl + 1;
    if (trim(line).empty()) continue;
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded()) return Error("a line of the forwarder's statistics is not JSON");
    lines.push_back(std::move(j));
  }

  const auto from = ctl["start_ms"].get<std::int64_t>(), to = ctl["end_ms"].get<std::int64_t>();
  Json m = Json::object();
  auto copy = [&](const char* key, const Json& src, const char* from_key) {
    if (src.contains(from_key)) m[key] = src[from_key];
  };
  copy("intact_fps", ctl, "intact_fps");
  copy("shown_fps", ctl, "shown_fps");
  copy("freezes", ctl, "freezes");
  copy("longest_freeze_ms", ctl, "longest_freeze_ms");
  copy("frozen_ms", ctl, "frozen_ms");
  if (ctl.contains("latency_ms")) {
    m["g2g_p50_ms"] = percentile_of(ctl["latency_ms"], "p50");
    m["g2g_p95_ms"] = percentile_of(ctl["latency_ms"], "p95");
    m["g2g_p99_ms"] = percentile_of(ctl["latency_ms"], "p99");
  }
  if (ctl.contains("psnr_db")) m["psnr_p50_db"] = percentile_of(ctl["psnr_db"], "p50");
  if (ctl.contains("rtt_ms")) {
    m["ctl_rtt_p50_ms"] = percentile_of(ctl["rtt_ms"], "p50");
    m["ctl_rtt_p95_ms"] = percentile_of(ctl["rtt_ms"], "p95");
  }
  if (ctl.contains("transfer")) copy("transfer_MBps", ctl["transfer"], "MBps");
  copy("session_lost", ctl, "session_lost");
  if (ctl.contains("cpu_s") && to > from) {
    // The times are in milliseconds, hence 100000 for a percentage: 3 CPU seconds over 30000 ms
    // are 10 %.
    m["controller_cpu_pct"] =
        ctl["cpu_s"].get<double>() * 100000.0 / static_cast<double>(to - from);
  }
  if (host.contains("cpu_s") && host.contains("duration_s") &&
      host["duration_s"].get<double>() > 0) {
    m["host_cpu_pct"] = host["cpu_s"].get<double>() * 100.0 / host["duration_s"].get<double>();
  }
  if (!lines.empty()) {
    // The 10'000 kbit/s threshold is spelled out in the metric name above_10mbit_after_rise_s, so
    // the two have to change together.
    const LinkFigures f = link_figures(lines, from, to, 10'000);
    m["rtp_kbps_sent"] = f.video_kbps_offered;
    m["rtp_kbps_delivered"] = f.video_kbps_delivered;
    m["link_kbps_sent"] = f.total_kbps_offered;
    m["link_loss_pct"] = f.lost_share * 100;
    m["link_lost_packets"] = f.lost;
    m["video_packets"] = f.video_packets;
    m["other_rtp_packets"] = f.other_rtp_packets;
    m["repeated_seq"] = f.repeated_seq;
    m["rtcp_feedback_packets"] = f.feedback_packets;
    m["forwarder_cpu_pct"] = f.forwarder_cpu_pct;
    if (!f.under_limit_after_drop_s.empty()) {
      m["under_limit_after_drop_s"] = f.under_limit_after_drop_s;
      m["under_limit_first_after_drop_s"] = f.under_limit_first_after_drop_s;
    }
    if (!f.above_after_rise_s.empty()) m["above_10mbit_after_rise_s"] = f.above_after_rise_s;
    // Latency after each drop: seconds until the per-second p95 stays below 200 ms, and until
    // the end of the first second it is below it.
    const auto events = rate_events(lines);
    if (ctl.contains("series") && !events.empty()) {
      std::vector<Bin> p95;
      for (const Json& s : ctl["series"]) {
        const auto t = s["t_ms"].get<std::int64_t>();
        // A second without a p95 gets NaN and counts as not under 200 ms, so it interrupts a
        // settled run.
        p95.push_back(
            {t, t + 1000,
             s.contains("p95_ms") && s["p95_ms"].is_number() ? s["p95_ms"].get<double>() : NAN});
      }
      Json settle = Json::array(), first = Json::array();
      for (std::size_t i = 0; i < events.size(); ++i) {
        const RateEvent& e = events[i];
        // Keeps only drops inside the measured time, by the same rule as link_figures.
        if (e.t_ms < from || e.t_ms > to || e.after == 0 || (e.before != 0 && e.after > e.before))
          continue;
        const std::int64_t end = i + 1 < events.size() ? std::min(events[i + 1].t_ms, to) : to;
        auto under = [](double v) { return !std::isnan(v) && v < 200; };
        settle.push_back(settle_after(p95, e.t_ms, end, under));
        first.push_back(first_after(p95, e.t_ms, end, under));
      }
      if (!settle.empty()) {
        m["p95_under_200ms_after_drop_s"] = settle;
        m["p95_under_200ms_first_after_drop_s"] = first;
      }
    }
  }

  Json targets = Json::array();
  // A scenario without targets therefore reports targets_met as true.
  bool all = true;
  for (const std::string& t : scenario->targets) {
    const auto target = parse_target(t);
    Json r = {{"target", t}};
    std::optional<double> v;
    if (m.contains(target->metric)) v = target_value(m[target->metric], target->op);
    bool pass = false;
    // A metric that is absent, NaN or not comparable leaves pass at false, so a figure that was
    // not measured cannot meet its target.
    if (v && !std::isnan(*v)) pass = target->op == ">=" ? *v >= target->value : *v <= target->value;
    r["pass"] = pass;
    all = all && pass;
    targets.push_back(std::move(r));
  }

  Report rep = {{"scenario", scenario->name}, {"title", scenario->title},
                {"label", in.label},          {"metrics", m},
                {"targets", targets},         {"targets_met", all}};
  if (ctl.contains("size")) rep["size"] = ctl["size"];
  rep["controller"] = ctl;
  if (!host.empty()) rep["host"] = host;
  return rep;
}

// Needs at least one report, because the heading, the size and the target column come from the
// first.
std::string format_table(const std::vector<Report>& reports) {
  std::string out;
  // Rows: the metrics of every report, in the order of the first report that has them.
  std::vector<std::string> rows;
  for (const Report& r : reports) {
    if (!r.contains("metrics")) continue;
    // nlohmann::json keeps object keys sorted, so the first report's rows come out alphabetically;
    // metrics found only in later reports follow below.
    for (const auto& [k, v] : r["metrics"].items()) {
      if (std::find(rows.begin(), rows.end(), k) == rows.end()) rows.push_back(k);
    }
  }
  const Report& first = reports.front();
  std::string size;
  if (first.contains("size") && first["size"].is_array() && first["size"].size() == 2) {
    size = fmt::format(" {}x{}", first["size"][0].get<int>(), first["size"][1].get<int>());
  }
  out += fmt::format("== {}{}: {}\n", first.value("scenario", std::string("?")), size,
                     first.value("title", std::string("")));
  out += fmt::format("  {:<30}", "metric");
  for (std::size_t i = 0; i < reports.size(); ++i) {
    std::string label = reports[i].value("label", std::string(""));
    if (label.empty()) label = i == 0 ? "baseline" : fmt::format("run {}", i + 1);
    out += fmt::format(" {:>14}", label);
  }
  out += "  target\n";
  for (const std::string& k : rows) {
    out += fmt::format("  {:<30}", k);
    for (const Report& r : reports) {
      // A report lacking this metric yields null, which prints as "-" and keeps the columns
      // aligned.
      const Json v = r.contains("metrics") && r["metrics"].contains(k) ? r["metrics"][k] : Json();
      out += fmt::format(" {:>14}", fmt_value(v));
    }
    std::string target;
    if (first.contains("targets")) {
      for (const Json& t : first["targets"]) {
        const auto parsed = parse_target(t["target"].get<std::string>());
        if (!parsed || parsed->metric != k) continue;
        target +=
            (target.empty() ? "" : ", ") + parsed->op + " " + fmt::format("{:g}", parsed->value);
        target += " [";
        for (const Report& r : reports) {
          bool pass = false;
          for (const Json& rt : r.value("targets", Json::array())) {
            // Results are matched by the target's exact text. One mark is added per report in
            // column order, so "<= 200 [+-]" means the first met it and the second did not, or
            // does not list it.
            if (rt["target"] == t["target"]) pass = rt["pass"].get<bool>();
          }
          target += pass ? "+" : "-";
        }
        target += "]";
      }
    }
    out += "  " + target + "\n";
  }
  return out;
}

}  // namespace zarvo::netlab

// Putting a run's report together: scenario files, the link figures of a rate drop and its
// recovery from the forwarder's counters, targets, and inputs that are missing or malformed.
#include <gtest/gtest.h>

#include "report.h"

namespace zarvo::netlab {
namespace {

using Json = nlohmann::json;

TEST(Scenario, ReadsEveryKeyAndRejectsTheRest) {
  auto s = parse_scenario(
      "# comment\n"
      "name: drop\n"
      "title: a drop  # trailing comment\n"
      "seconds: 40\n"
      "topology: turn\n"
      "link: both delay 10ms\n"
      "link: h2c rate 20mbit\n"
      "schedule: at 10 h2c rate 2mbit\n"
      "transfer: 64\n"
      "picture: still\n"
      "target: intact_fps >= 28\n");
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->name, "drop");
  EXPECT_EQ(s->title, "a drop");
  EXPECT_EQ(s->seconds, 40);
  EXPECT_EQ(s->topology, "turn");
  EXPECT_EQ(s->link, (std::vector<std::string>{"both delay 10ms", "h2c rate 20mbit"}));
  EXPECT_EQ(s->schedule.size(), 1u);
  EXPECT_EQ(s->transfer_mb, 64);
  EXPECT_EQ(s->picture, "still");
  EXPECT_EQ(s->targets.size(), 1u);

  struct Bad {
    const char* text;
    const char* says;
  };
  for (const Bad& b : {Bad{"title: no name\n", "no name"},
                       Bad{"name: x\nseconds: soon\n", "line 2: seconds needs a positive number"},
                       Bad{"name: x\nseconds: -3\n", "positive number"},
                       Bad{"name: x\ntopology: mesh\n", "topology is direct or turn"},
                       Bad{"name: x\npicture: video\n", "picture is score or still"},
                       Bad{"name: x\ntarget: fps > 3\n", "a target is"},
                       Bad{"name: x\ncolour: red\n", "unknown key 'colour'"},
                       Bad{"name: x\njust words\n", "line 2: not 'key: value'"}}) {
    auto r = parse_scenario(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_NE(r.error().text.find(b.says), std::string::npos) << r.error().text;
  }
}

// Forwarder statistics every 500 ms from t = 0: the host offers `kbps[i]` in interval i.
std::vector<Json> stats(const std::vector<double>& kbps, std::int64_t t0 = 0) {
  std::vector<Json> lines;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i <= kbps.size(); ++i) {
    lines.push_back({{"t_ms", t0 + static_cast<std::int64_t>(i) * 500},
                     {"h2c",
                      {{"offered", bytes / 1000},
                       {"offered_bytes", bytes},
                       {"lost_random", bytes / 100000},
                       {"in", {{"rtp", {bytes / 1000, bytes}}}},
                       {"out", {{"rtp", {bytes / 1000, bytes * 9 / 10}}}},
                       {"ssrc", Json::array({{{"ssrc", 42424242},
                                              {"pt", 102},
                                              {"packets", bytes / 1000},
                                              {"bytes", bytes},
                                              {"repeats", 0}}})}}},
                     {"c2h", {{"in", {{"rtcp", {i * 10, i * 800}}}}}}});
    if (i < kbps.size()) bytes += static_cast<std::uint64_t>(kbps[i] * 1000 / 8 / 2);
  }
  return lines;
}

Json rate_event(std::int64_t t, std::uint64_t bps) {
  return {{"t_ms", t}, {"event", "h2c rate"}, {"h2c_rate_bps", bps}, {"c2h_rate_bps", 0}};
}

TEST(LinkFigures, RatesLossAndWhatARateDropDid) {
  // 20 Mbit/s link at 0; drop to 2 Mbit/s at 2 s; back up at 6 s. The host keeps sending
  // 8 Mbit/s for 1.5 s after the drop, then 1.5 Mbit/s except one more burst; after the rise it
  // needs 2 s to exceed 10 Mbit/s.
  std::vector<double> kbps = {8000, 8000, 8000, 8000,           // 0-2 s
                              8000, 8000, 8000, 1500,  1500,    // 2-4.5 s
                              3000, 1500, 1500,                 // 4.5-6 s: 3 Mbit/s burst
                              1500, 4000, 9000, 12000, 12000};  // 6-8.5 s
  auto lines = stats(kbps);
  lines.insert(lines.begin(), rate_event(-100, 20'000'000));  // set before the measured time
  lines.push_back(rate_event(2000, 2'000'000));
  lines.push_back(rate_event(6000, 20'000'000));
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Json& a, const Json& b) { return a["t_ms"] < b["t_ms"]; });
  const LinkFigures f = link_figures(lines, 0, 8500, 10'000);
  ASSERT_EQ(f.under_limit_after_drop_s.size(), 1u);
  // The last interval over 2 Mbit/s ends at 5 s: under the limit from then on. The first one
  // under it is 3.5-4 s.
  EXPECT_DOUBLE_EQ(f.under_limit_after_drop_s[0], 3.0);
  ASSERT_EQ(f.under_limit_first_after_drop_s.size(), 1u);
  EXPECT_DOUBLE_EQ(f.under_limit_first_after_drop_s[0], 2.0);
  ASSERT_EQ(f.above_after_rise_s.size(), 1u);
  EXPECT_DOUBLE_EQ(f.above_after_rise_s[0], 2.0);  // the interval 7.5-8 s is the first above
  double total_kb = 0;
  for (double k : kbps) total_kb += k / 2;
  EXPECT_NEAR(f.video_kbps_offered, total_kb / 8.5, 1);
  EXPECT_NEAR(f.video_kbps_delivered, f.video_kbps_offered * 0.9, 1);
  EXPECT_GT(f.lost, 0u);
  EXPECT_EQ(f.feedback_packets, 170u);  // 17 intervals of 10

  // A drop the host never follows: -1.
  auto flat = stats(std::vector<double>(12, 8000));
  flat.push_back(rate_event(1000, 2'000'000));
  const LinkFigures never = link_figures(flat, 0, 6000, 10'000);
  ASSERT_EQ(never.under_limit_after_drop_s.size(), 1u);
  EXPECT_EQ(never.under_limit_after_drop_s[0], -1);
  EXPECT_EQ(never.under_limit_first_after_drop_s[0], -1);
}

Json controller(double intact_fps, double longest_freeze, std::int64_t start, std::int64_t end) {
  Json series = Json::array();
  for (std::int64_t t = start; t < end; t += 1000) {
    // Latency over 200 ms for the first 2 s after t = 2 s, and once more at 6 s.
    const bool slow = (t >= 2000 && t < 4000) || t == 6000;
    series.push_back({{"t_ms", t}, {"shown", 30}, {"intact", 30}, {"p95_ms", slow ? 450 : 60}});
  }
  return {{"start_ms", start},
          {"end_ms", end},
          {"intact_fps", intact_fps},
          {"shown_fps", 30},
          {"longest_freeze_ms", longest_freeze},
          {"freezes", 0},
          {"latency_ms", {{"p50", 35}, {"p95", 80}}},
          {"rtt_ms", {{"p50", 41}, {"p95", 44}}},
          {"session_lost", false},
          {"cpu_s", 2.5},
          {"size", {1280, 800}},
          {"series", series}};
}

TEST(Report, ChecksTheTargets) {
  ReportInputs in;
  in.scenario =
      "name: s\ntitle: t\n"
      "target: intact_fps >= 28\ntarget: longest_freeze_ms <= 300\n"
      "target: p95_under_200ms_first_after_drop_s <= 3\ntarget: nothing_like_it >= 1\n";
  in.controller = controller(29.5, 310, 0, 10000).dump();
  in.host = R"({"cpu_s": 4, "duration_s": 20})";
  auto lines = stats(std::vector<double>(20, 3000));
  lines.push_back(rate_event(2000, 2'000'000));
  std::string link;
  for (const Json& l : lines) link += l.dump() + "\n";
  in.link = link;
  in.label = "new";
  auto r = make_report(in);
  ASSERT_TRUE(r.ok()) << r.error().text;
  const Json& m = (*r)["metrics"];
  EXPECT_EQ(m["intact_fps"], 29.5);
  EXPECT_EQ(m["g2g_p50_ms"], 35);
  EXPECT_EQ(m["ctl_rtt_p95_ms"], 44);
  EXPECT_DOUBLE_EQ(m["controller_cpu_pct"].get<double>(), 25);
  EXPECT_DOUBLE_EQ(m["host_cpu_pct"].get<double>(), 20);
  EXPECT_EQ(m["p95_under_200ms_after_drop_s"], Json::array({5.0}));        // from 7 s on
  EXPECT_EQ(m["p95_under_200ms_first_after_drop_s"], Json::array({3.0}));  // 4-5 s
  const Json& t = (*r)["targets"];
  ASSERT_EQ(t.size(), 4u);
  EXPECT_TRUE(t[0]["pass"]);
  EXPECT_FALSE(t[1]["pass"]);  // 310 > 300
  EXPECT_TRUE(t[2]["pass"]);
  EXPECT_FALSE(t[3]["pass"]);  // a metric the run does not have never passes
  EXPECT_FALSE((*r)["targets_met"]);
  EXPECT_EQ((*r)["label"], "new");

  const std::string table = format_table({*r, *r});
  EXPECT_NE(table.find("== s 1280x800: t"), std::string::npos) << table;
  EXPECT_NE(table.find("intact_fps"), std::string::npos);
  EXPECT_NE(table.find(">= 28 [++]"), std::string::npos) << table;
  EXPECT_NE(table.find("<= 300 [--]"), std::string::npos) << table;
}

TEST(Report, SaysWhatIsMissing) {
  ReportInputs in;
  in.scenario = "name: s\n";
  in.controller = "{}";
  auto r = make_report(in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "the controller's report has no start_ms");
  in.controller = "[1,2";
  EXPECT_EQ(make_report(in).error().text, "the controller's report is not a JSON object");
  in.controller = controller(30, 0, 0, 1000).dump();
  in.link = "{\"t_ms\": 1}\nnot json\n";
  EXPECT_EQ(make_report(in).error().text, "a line of the forwarder's statistics is not JSON");
  in.link.clear();
  in.scenario = "title: nameless\n";
  EXPECT_EQ(make_report(in).error().text, "scenario: the scenario has no name");
}

}  // namespace
}  // namespace zarvo::netlab

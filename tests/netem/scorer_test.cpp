// The controller's scorer: what a picture's score sees, how a session's pictures add up to
// intact pictures, freezes and latency, and the scoring thread against real scoring pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "capture/score_pattern.h"
#include "scorer.h"

namespace zarvo::cli {
namespace {

using Json = nlohmann::json;

std::vector<std::uint8_t> grey(std::size_t w, std::size_t h, std::uint8_t v) {
  std::vector<std::uint8_t> p(w * h * 4, v);
  for (std::size_t i = 3; i < p.size(); i += 4) p[i] = 255;
  return p;
}

TEST(ScorePicture, FindsDamageInOneTile) {
  const std::size_t w = 640, h = 400;
  const BgraFrame want = score_pattern(w, h, 123'456);
  auto got = want.pixels;
  auto score = score_picture(got.data(), w * 4, want.pixels.data(), w * 4, w, h);
  EXPECT_EQ(score.psnr_db, 100);
  EXPECT_EQ(score.worst_tile_db, 100);

  // Small noise everywhere, as an encoder leaves: far above the threshold.
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i % 4 != 3)
      got[i] = static_cast<std::uint8_t>(std::clamp<int>(got[i] + (i % 5) - 2, 0, 255));
  }
  score = score_picture(got.data(), w * 4, want.pixels.data(), w * 4, w, h);
  EXPECT_GT(score.worst_tile_db, 40);

  // One tile of garbage: the whole picture still scores well, its worst tile does not.
  for (std::size_t y = 128; y < 192; ++y) {
    for (std::size_t x = 256; x < 320; ++x) {
      std::uint8_t* px = &got[(y * w + x) * 4];
      px[0] = px[1] = px[2] = static_cast<std::uint8_t>(255 - px[1]);
    }
  }
  score = score_picture(got.data(), w * 4, want.pixels.data(), w * 4, w, h);
  EXPECT_LT(score.worst_tile_db, 12);
  EXPECT_GT(score.psnr_db, score.worst_tile_db + 10);
}

TEST(ScorePicture, PartialTilesAtTheEdgesCountAlone) {
  // 100 x 70: the bottom-right tile is 36 x 6. Luma off by 50 there only: MSE 2500.
  const std::size_t w = 100, h = 70;
  const auto want = grey(w, h, 100);
  auto got = want;
  for (std::size_t y = 64; y < 70; ++y) {
    for (std::size_t x = 64; x < 100; ++x) std::memset(&got[(y * w + x) * 4], 150, 3);
  }
  // Strides may differ: the received picture sits in wider rows.
  std::vector<std::uint8_t> padded((w * 4 + 16) * h);
  for (std::size_t y = 0; y < h; ++y)
    std::memcpy(&padded[y * (w * 4 + 16)], &got[y * w * 4], w * 4);
  const auto score = score_picture(padded.data(), w * 4 + 16, want.data(), w * 4, w, h);
  EXPECT_NEAR(score.worst_tile_db, 10 * std::log10(255.0 * 255.0 / 2500), 1e-9);
  EXPECT_NEAR(score.psnr_db, 10 * std::log10(255.0 * 255.0 / (2500.0 * 36 * 6 / (w * h))), 1e-9);
}

TEST(ScorePicture, AStalePictureUnderANewStampIsNotIntact) {
  // What a frozen region looks like: the picture of an earlier instant. Even one pixel of
  // scrolling (8 ms) takes the worst tile far below the threshold.
  const std::size_t w = 1280, h = 800;
  const BgraFrame now = score_pattern(w, h, 50'000);
  for (std::uint32_t earlier : {8u, 33u, 200u}) {
    const BgraFrame old = score_pattern(w, h, 50'000 - earlier);
    const auto score = score_picture(old.pixels.data(), w * 4, now.pixels.data(), w * 4, w, h);
    EXPECT_LT(score.worst_tile_db, kIntactDb - 4) << earlier << " ms earlier";
  }
}

// ---- a session's pictures ----

struct Session {
  std::vector<Shown> shown;
  // A picture shown at `at_ms` (from t0), captured `age_ms` before.
  void add(double at_ms, double age_ms, double worst_db = 40) {
    Shown s;
    s.arrival_ms = kT0 + at_ms;
    s.stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(kT0 + at_ms - age_ms));
    s.score = PictureScore{worst_db + 5, worst_db};
    s.width = 1280;
    s.height = 800;
    shown.push_back(s);
  }
  Json sum(double from_ms, double to_ms, const std::vector<RttSample>& rtt = {}) const {
    return summarize(shown, rtt, {kT0 + from_ms, kT0 + to_ms, kIntactDb, kFreezeMs});
  }
  static constexpr double kT0 = 1'700'000'000'000.0;
};

TEST(Summarize, SteadyPicturesAreIntactWithTheirLatency) {
  Session s;
  for (int i = 0; i < 60; ++i) s.add(i * 33.3, 10 + i % 3 * 5);
  const Json j = s.sum(0, 2000);
  EXPECT_EQ(j["shown"], 60);
  EXPECT_EQ(j["intact"], 60);
  EXPECT_EQ(j["intact_fps"], 30);
  EXPECT_EQ(j["freezes"], 0);
  EXPECT_LE(j["longest_freeze_ms"].get<double>(), 36);
  EXPECT_NEAR(j["latency_ms"]["p50"].get<double>(), 15, 1);
  EXPECT_NEAR(j["latency_ms"]["max"].get<double>(), 20, 1);
  EXPECT_EQ(j["size"], Json::array({1280, 800}));
  ASSERT_EQ(j["series"].size(), 2u);
  EXPECT_EQ(j["series"][0]["intact"], 31);
}

TEST(Summarize, SortsOutWhatIsNotIntact) {
  Session s;
  s.add(0, 10);
  s.add(33, 10);
  s.add(66, 76);                  // an older picture shown again: stale
  s.add(100, 10, kIntactDb - 1);  // damaged
  s.add(133, 10);
  s.shown.push_back(s.shown.back());  // the same picture delivered twice: stale
  s.shown.back().arrival_ms += 5;
  s.add(166, 20'000);  // a stamp read wrong: 20 s old
  Shown blank;         // no stamp at all
  blank.arrival_ms = Session::kT0 + 170;
  s.shown.push_back(blank);
  Shown unscored = s.shown[0];
  unscored.arrival_ms = Session::kT0 + 180;
  unscored.stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(Session::kT0 + 175));
  unscored.score.reset();
  s.shown.push_back(unscored);
  s.add(-50, 10);  // before the measured time
  s.add(400, 10);  // after it
  const Json j = s.sum(0, 200);
  EXPECT_EQ(j["shown"], 9);
  EXPECT_EQ(j["intact"], 3);
  EXPECT_EQ(j["stale"], 2);
  EXPECT_EQ(j["broken"], 1);
  EXPECT_EQ(j["unreadable"], 2);
  EXPECT_EQ(j["unscored"], 1);
}

TEST(Summarize, FreezesCountTheGapsIncludingBothEnds) {
  Session s;
  // Intact pictures from 300 ms to 1000 ms, none for 600 ms (damaged ones instead), then on to
  // 2700 ms, and nothing in the last 300 ms of the measured time.
  for (double t = 300; t <= 1000; t += 33) s.add(t, 12);
  for (double t = 1033; t < 1600; t += 33) s.add(t, 12, 10);
  for (double t = 1600; t <= 2700; t += 33) s.add(t, 12);
  const Json j = s.sum(0, 3000);
  EXPECT_EQ(j["freezes"], 3);  // the start (300 ms), the damage (~600 ms), the end (~300 ms)
  EXPECT_NEAR(j["longest_freeze_ms"].get<double>(), 600, 35);
  EXPECT_NEAR(j["frozen_ms"].get<double>(), 300 + 600 + 300, 70);
}

TEST(Summarize, RoundTripsAndTheirSeries) {
  Session s;
  s.add(10, 5);
  std::vector<RttSample> rtt;
  for (int i = 0; i < 20; ++i) rtt.push_back({Session::kT0 + 100 * i, 2.0 + i});
  rtt.push_back({Session::kT0 + 5000, 999});  // after the measured time
  const Json j = s.sum(0, 2000, rtt);
  EXPECT_EQ(j["rtt_ms"]["samples"], 20);
  EXPECT_NEAR(j["rtt_ms"]["p50"].get<double>(), 12, 1);
  EXPECT_EQ(j["rtt_ms"]["max"], 21);
  EXPECT_EQ(j["series"][0]["rtt_ms"], 11);
  EXPECT_EQ(j["series"][1]["rtt_ms"], 21);
  EXPECT_TRUE(j["series"][1]["p95_ms"].is_null());  // no intact picture in that second
}

// Pings every 200 ms (stamps 0, 200, ...); readings of the newest round trip as the harness
// takes them, every 10 ms, so an answer shows up to 10 ms late.
TEST(PingRounds, EveryPingGetsItsRoundTripAlsoWhenAnsweredInABunch) {
  struct Reading {
    double t, rtt;
  };
  struct Case {
    const char* name;
    int pings;
    std::vector<Reading> readings;
    double end;
    std::vector<RttSample> want;  // {answered at, round trip}
  } cases[] = {
      {"each_answered_alone", 3, {{45, 41}, {248, 42}, {449, 40}}, 2000,
       {{41, 41}, {242, 42}, {440, 40}}},
      // A lost message held "ctl" for a second: the pings of 0-600 are answered together at
      // 1040, and only the last one's round trip (440 ms) is ever read.
      {"bunch_after_a_stall", 4, {{1045, 440}}, 2000,
       {{1040, 1040}, {1040, 840}, {1040, 640}, {1040, 440}}},
      // The core's own ping (stamped 100) answered at 141 matches none of ours.
      {"someone_elses_ping_answers_nothing", 2, {{45, 41}, {150, 41}, {245, 41}}, 2000,
       {{41, 41}, {241, 41}}},
      // Still open at the end: the one sent a second or more before counts as waiting till then.
      {"open_at_the_end", 6, {{45, 41}}, 1500, {{41, 41}, {1500, 1300}, {1500, 1100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PingRounds rounds;
    std::size_t next = 0;
    std::vector<Reading> readings = c.readings;
    // Pings and readings in time order, as the harness's loop makes them.
    for (int i = 0; i < c.pings || next < readings.size();) {
      const double ping_at = i < c.pings ? 200.0 * i : 1e18;
      if (next < readings.size() && readings[next].t < ping_at) {
        rounds.reading(readings[next].t, readings[next].rtt);
        ++next;
      } else {
        rounds.sent(ping_at);
        ++i;
      }
    }
    auto got = rounds.samples(c.end);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_DOUBLE_EQ(got[k].t_ms, c.want[k].t_ms) << k;
      EXPECT_DOUBLE_EQ(got[k].rtt_ms, c.want[k].rtt_ms) << k;
    }
  }
}

TEST(Scorer, ScoresRealPicturesOnItsThread) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto stamp = static_cast<std::uint32_t>(now - 40);
  const BgraFrame good = score_pattern(640, 400, stamp);
  BgraFrame bad = score_pattern(640, 400, stamp - 100);
  std::memcpy(bad.pixels.data(), good.pixels.data(), 640 * 16 * 4);  // the good stamp on top
  Scorer scorer;
  // Rows given with padding, as a decoder may hand them out.
  auto feed = [&](const BgraFrame& f) {
    std::vector<std::uint8_t> rows((640 * 4 + 32) * 400);
    for (std::size_t y = 0; y < 400; ++y)
      std::memcpy(&rows[y * (640 * 4 + 32)], &f.pixels[y * 640 * 4], 640 * 4);
    scorer.on_frame(640, 400, rows.data(), 640 * 4 + 32);
    // One at a time: the backlog never fills in this test.
    for (int i = 0; i < 500; ++i) {
      auto shown = scorer.shown();
      if (shown.back().score) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  feed(good);
  feed(bad);
  scorer.finish();
  const auto shown = scorer.shown();
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_TRUE(shown[0].score && shown[1].score);
  EXPECT_EQ(shown[0].stamp, stamp);
  EXPECT_EQ(shown[0].score->worst_tile_db, 100);
  EXPECT_EQ(shown[1].stamp, stamp);
  EXPECT_LT(shown[1].score->worst_tile_db, kIntactDb);
  EXPECT_GT(scorer.thread_cpu_s(), 0);
  // Pictures after finish are recorded, not scored.
  scorer.on_frame(640, 400, good.pixels.data(), 640 * 4);
  EXPECT_EQ(scorer.shown().size(), 3u);
  EXPECT_FALSE(scorer.shown()[2].score.has_value());
}

}  // namespace
}  // namespace zarvo::cli

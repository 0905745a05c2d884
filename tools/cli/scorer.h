// The controller side of the scoring picture (ZARVO_TEST_PATTERN=score on the host): every
// picture the FrameCallback shows is compared with the one the host drew for the stamp it carries,
// recomputed here (capture/score_pattern.h), and the session is summed up as intact pictures a
// second, freezes, glass-to-glass latency, picture quality and control-channel round trips.
//
// A picture is intact when even its worst 64 x 64 tile keeps a luma PSNR of kIntactDb against
// the expected picture. Measured with bench/net/score_bench (5 s of the picture through the
// software encoder): clean pictures keep their worst tile at 23 dB and more at the host's bit
// rates, 21.5 dB and more at a third of them; pictures decoded after a lost one, until a key
// frame repairs the stream, fall to 8 dB and less, and a picture of 8 ms earlier shown under a
// new stamp to 9.3 dB. 15 dB lies between, with room on both sides.
#pragma once

#include <time.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/score_pattern.h"

namespace zarvo::cli {

inline constexpr double kIntactDb = 15.0;
inline constexpr double kFreezeMs = 200.0;
inline constexpr std::size_t kTile = 64;

struct PictureScore {
  double psnr_db = 0;        // luma, whole picture; 100 when identical
  double worst_tile_db = 0;  // luma, the worst tile
};

// Luma PSNR of `got` against `want` (both BGRA, width x height, their own strides).
PictureScore score_picture(const std::uint8_t* got, std::size_t got_stride,
                           const std::uint8_t* want, std::size_t want_stride, std::size_t width,
                           std::size_t height);

// One picture the FrameCallback received.
struct Shown {
  double arrival_ms = 0;  // wall clock, milliseconds since 1970 (same clock as the stamp)
  std::optional<std::uint32_t> stamp;
  std::optional<PictureScore> score;  // none when not scored
  std::uint32_t width = 0, height = 0;
};

struct RttSample {
  double t_ms, rtt_ms;
};

// The round trips of our own pings, from readings of the newest round trip (the core's). The
// readings come every few ms, but while "ctl" holds up a lost message the pings behind it are
// answered in one bunch and only the last of them shows; counted as readings, a stall of a
// second left one modest sample and hid the rest. Our pings travel in order, so the reading of
// one also answers every earlier one still open: each gets the time until that answer. The
// core's own pings (not ours) answer nothing here.
class PingRounds {
 public:
  // How much later than the answer a reading may come (the reading interval and some).
  static constexpr double kReadingSlackMs = 15;

  void sent(double t_ms);                    // a ping stamped t_ms went out
  void reading(double t_ms, double rtt_ms);  // a new round trip read at t_ms
  // Every answered ping, at the time of its answer; and each ping still open at end_ms that
  // was sent `open_ms` or more before it, as having waited until end_ms (at least that long).
  std::vector<RttSample> samples(double end_ms, double open_ms = 1000) const;

 private:
  std::deque<double> open_;  // stamps of our pings not answered yet, oldest first
  std::vector<RttSample> done_;
};

struct SummaryOptions {
  double start_ms = 0, end_ms = 0;  // the measured time
  double intact_db = kIntactDb;
  double freeze_ms = kFreezeMs;
};

// The score of a session as JSON: counts, intact_fps, freezes, latency_ms, psnr_db,
// worst_tile_db, rtt_ms and a per-second series. Pictures outside the measured time are left out.
nlohmann::json summarize(const std::vector<Shown>& shown, const std::vector<RttSample>& rtt,
                         const SummaryOptions& o);

// Collects and scores the pictures of a session. on_frame copies the picture and returns;
// a thread of its own recomputes and compares. Pictures that arrive while kBacklog of them
// still wait are recorded unscored (the summary counts them).
class Scorer {
 public:
  static constexpr std::size_t kBacklog = 4;
  // `motion`: the scoring picture the host draws (ZARVO_TEST_PATTERN "score" or "still").
  explicit Scorer(ScoreMotion motion = ScoreMotion::Full);
  ~Scorer();
  Scorer(const Scorer&) = delete;
  Scorer& operator=(const Scorer&) = delete;

  // The FrameCallback body; any thread, one call at a time.
  void on_frame(std::uint32_t width, std::uint32_t height, const std::uint8_t* bgra,
                std::uint32_t stride);
  // Waits (at most `limit_ms`) until every copied picture is scored, then stops the thread.
  void finish(int limit_ms = 5000);

  std::vector<Shown> shown() const;
  double thread_cpu_s() const;  // CPU time of the scoring thread so far

 private:
  struct Job {
    std::size_t index;  // into shown_
    std::vector<std::uint8_t> pixels;
    std::uint32_t width, height;
    std::uint32_t stamp;
  };
  void work();

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Shown> shown_;
  std::deque<Job> jobs_;
  std::vector<std::vector<std::uint8_t>> spare_;  // buffers of scored pictures, reused
  std::size_t busy_ = 0;                          // jobs taken by the thread and not done
  bool stop_ = false;
  double cpu_s_ = 0;                       // the thread's CPU time when it ended
  clockid_t cpu_clock_{};                  // the thread's CPU clock while it runs
  std::unique_ptr<ScorePattern> pattern_;  // the thread's, for the size it last scored
  ScoreMotion motion_ = ScoreMotion::Full;
  std::thread worker_;
};

}  // namespace zarvo::cli

#include "scorer.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "capture/capturer.h"
#include "capture/score_pattern.h"

namespace zarvo::cli {
namespace {

using Json = nlohmann::json;

constexpr double kPerfectDb = 100;

double psnr(std::uint64_t sse, std::uint64_t n) {
  if (n == 0 || sse == 0) return kPerfectDb;
  const double mse = static_cast<double>(sse) / static_cast<double>(n);
  return std::min(kPerfectDb, 10 * std::log10(255.0 * 255.0 / mse));
}

// The luma formula of the encoder's own conversion.
inline int luma(const std::uint8_t* p) { return (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8; }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

Json spread(const std::vector<double>& v,
            std::initializer_list<std::pair<const char*, double>> ps) {
  Json j = Json::object();
  for (const auto& [name, p] : ps) {
    const double x = percentile(v, p);
    j[name] = std::isnan(x) ? Json() : Json(std::round(x * 10) / 10);
  }
  return j;
}

double thread_cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double unix_ms_now() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PictureScore score_picture(const std::uint8_t* got, std::size_t got_stride,
                           const std::uint8_t* want, std::size_t want_stride, std::size_t width,
                           std::size_t height) {
  PictureScore s{kPerfectDb, kPerfectDb};
  if (width == 0 || height == 0) return s;
  const std::size_t tiles_x = (width + kTile - 1) / kTile;
  std::vector<std::uint64_t> band(tiles_x, 0);
  std::uint64_t total = 0;
  for (std::size_t y0 = 0; y0 < height; y0 += kTile) {
    std::fill(band.begin(), band.end(), 0);
    const std::size_t y1 = std::min(height, y0 + kTile);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* g = got + y * got_stride;
      const std::uint8_t* w = want + y * want_stride;
      for (std::size_t tx = 0; tx < tiles_x; ++tx) {
        const std::size_t x1 = std::min(width, (tx + 1) * kTile);
        std::uint64_t sse = 0;
        for (std::size_t x = tx * kTile; x < x1; ++x) {
          const int d = luma(g + x * 4) - luma(w + x * 4);
          sse += static_cast<std::uint64_t>(d * d);
        }
        band[tx] += sse;
      }
    }
    for (std::size_t tx = 0; tx < tiles_x; ++tx) {
      const std::size_t tw = std::min(width, (tx + 1) * kTile) - tx * kTile;
      s.worst_tile_db = std::min(s.worst_tile_db, psnr(band[tx], tw * (y1 - y0)));
      total += band[tx];
    }
  }
  s.psnr_db = psnr(total, width * height);
  return s;
}

void PingRounds::sent(double t_ms) { open_.push_back(t_ms); }

void PingRounds::reading(double t_ms, double rtt_ms) {
  // The answered ping was stamped between t - rtt - slack and t - rtt.
  const double latest = t_ms - rtt_ms;
  auto match = open_.end();
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (*it > latest + 1) break;
    if (*it >= latest - kReadingSlackMs) match = it;
  }
  if (match == open_.end()) return;
  const double answered_at = *match + rtt_ms;
  for (auto it = open_.begin(); it != match; ++it) done_.push_back({answered_at, answered_at - *it});
  done_.push_back({answered_at, rtt_ms});
  open_.erase(open_.begin(), std::next(match));
}

std::vector<RttSample> PingRounds::samples(double end_ms, double open_ms) const {
  std::vector<RttSample> out = done_;
  for (double t : open_) {
    if (end_ms - t >= open_ms) out.push_back({end_ms, end_ms - t});
  }
  return out;
}

Json summarize(const std::vector<Shown>& shown, const std::vector<RttSample>& rtt,
               const SummaryOptions& o) {
  const double duration_s = std::max(0.0, (o.end_ms - o.start_ms) / 1000);
  std::uint64_t count = 0, intact = 0, unreadable = 0, unscored = 0, broken = 0, stale = 0;
  std::vector<double> latency, psnr_all, worst_all, intact_at;
  std::optional<double> newest_intact;  // the newest intact picture's capture time
  const auto seconds = static_cast<std::size_t>(std::ceil(duration_s));
  struct Second {
    std::uint64_t shown = 0, intact = 0;
    std::vector<double> latency;
    double rtt_max = NAN;
  };
  std::vector<Second> series(seconds);
  auto second_of = [&](double t) -> Second* {
    const double s = (t - o.start_ms) / 1000;
    if (s < 0 || s >= static_cast<double>(seconds)) return nullptr;
    return &series[static_cast<std::size_t>(s)];
  };
  std::uint32_t last_w = 0, last_h = 0;
  for (const Shown& p : shown) {
    if (p.arrival_ms < o.start_ms || p.arrival_ms >= o.end_ms) continue;
    ++count;
    last_w = p.width;
    last_h = p.height;
    Second* sec = second_of(p.arrival_ms);
    if (sec) ++sec->shown;
    // The stamp holds the low 32 bits of the capture time: its age, if it reads plausibly.
    const auto arrived = static_cast<std::uint64_t>(p.arrival_ms);
    const std::uint32_t age = p.stamp ? static_cast<std::uint32_t>(arrived) - *p.stamp : 0;
    if (!p.stamp || age > 10'000) {
      ++unreadable;
      continue;
    }
    if (!p.score) {
      ++unscored;
      continue;
    }
    psnr_all.push_back(p.score->psnr_db);
    worst_all.push_back(p.score->worst_tile_db);
    if (p.score->worst_tile_db < o.intact_db) {
      ++broken;
      continue;
    }
    const double captured = static_cast<double>(arrived - age);
    if (newest_intact && captured <= *newest_intact) {
      ++stale;  // shown again, or older than one already shown
      continue;
    }
    newest_intact = captured;
    ++intact;
    const double lat = p.arrival_ms - captured;
    latency.push_back(lat);
    intact_at.push_back(p.arrival_ms);
    if (sec) {
      ++sec->intact;
      sec->latency.push_back(lat);
    }
  }
  // Freezes: gaps between intact pictures, counting the start and the end of the measured time.
  std::uint64_t freezes = 0;
  double longest = 0, frozen = 0;
  double prev = o.start_ms;
  intact_at.push_back(o.end_ms);
  for (double t : intact_at) {
    const double gap = t - prev;
    if (gap > o.freeze_ms) {
      ++freezes;
      frozen += gap;
    }
    longest = std::max(longest, gap);
    prev = t;
  }
  std::vector<double> rtts;
  for (const RttSample& r : rtt) {
    if (r.t_ms < o.start_ms || r.t_ms >= o.end_ms) continue;
    rtts.push_back(r.rtt_ms);
    if (Second* sec = second_of(r.t_ms)) {
      sec->rtt_max = std::isnan(sec->rtt_max) ? r.rtt_ms : std::max(sec->rtt_max, r.rtt_ms);
    }
  }
  Json series_json = Json::array();
  for (std::size_t i = 0; i < series.size(); ++i) {
    const Second& s = series[i];
    Json e = {{"t_ms", static_cast<std::int64_t>(o.start_ms) + static_cast<std::int64_t>(i) * 1000},
              {"shown", s.shown},
              {"intact", s.intact}};
    const double p95 = percentile(s.latency, 0.95);
    e["p95_ms"] = std::isnan(p95) ? Json() : Json(std::round(p95));
    e["rtt_ms"] = std::isnan(s.rtt_max) ? Json() : Json(std::round(s.rtt_max * 10) / 10);
    series_json.push_back(std::move(e));
  }
  auto per_s = [&](std::uint64_t n) {
    return duration_s > 0 ? std::round(static_cast<double>(n) / duration_s * 100) / 100 : 0.0;
  };
  Json j = {
      {"start_ms", static_cast<std::int64_t>(o.start_ms)},
      {"end_ms", static_cast<std::int64_t>(o.end_ms)},
      {"duration_s", duration_s},
      {"size", {last_w, last_h}},
      {"shown", count},
      {"intact", intact},
      {"broken", broken},
      {"stale", stale},
      {"unreadable", unreadable},
      {"unscored", unscored},
      {"shown_fps", per_s(count)},
      {"intact_fps", per_s(intact)},
      {"intact_db", o.intact_db},
      {"freeze_threshold_ms", o.freeze_ms},
      {"freezes", freezes},
      {"longest_freeze_ms", std::round(longest)},
      {"frozen_ms", std::round(frozen)},
      {"latency_ms", spread(latency, {{"p50", 0.5}, {"p95", 0.95}, {"p99", 0.99}, {"max", 1.0}})},
      {"psnr_db", spread(psnr_all, {{"p5", 0.05}, {"p50", 0.5}})},
      {"worst_tile_db", spread(worst_all, {{"p5", 0.05}, {"p50", 0.5}})},
      {"rtt_ms", spread(rtts, {{"p50", 0.5}, {"p95", 0.95}, {"max", 1.0}})},
      {"series", series_json}};
  j["rtt_ms"]["samples"] = rtts.size();
  return j;
}

Scorer::Scorer(ScoreMotion motion) : motion_(motion), worker_([this] { work(); }) {
  pthread_getcpuclockid(worker_.native_handle(), &cpu_clock_);
}

Scorer::~Scorer() { finish(0); }

void Scorer::on_frame(std::uint32_t width, std::uint32_t height, const std::uint8_t* bgra,
                      std::uint32_t stride) {
  Shown s;
  s.arrival_ms = unix_ms_now();
  s.width = width;
  s.height = height;
  s.stamp = read_stamp(bgra, width, height, stride);
  std::vector<std::uint8_t> buf;
  std::size_t index = 0;
  {
    std::lock_guard lock(m_);
    shown_.push_back(s);
    index = shown_.size() - 1;
    if (!s.stamp || stop_ || jobs_.size() + busy_ >= kBacklog) return;  // not scored
    if (!spare_.empty()) {
      buf = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // The copy is made outside the lock; rows packed tightly.
  const std::size_t row = std::size_t{width} * 4;
  buf.resize(row * height);
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(buf.data() + y * row, bgra + std::size_t{y} * stride, row);
  {
    std::lock_guard lock(m_);
    jobs_.push_back({index, std::move(buf), width, height, *s.stamp});
  }
  cv_.notify_one();
}

void Scorer::work() {
  std::vector<std::uint8_t> want;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) break;  // stopping, and nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
    }
    if (!pattern_ || pattern_->width() != job.width || pattern_->height() != job.height) {
      pattern_ = std::make_unique<ScorePattern>(job.width, job.height);
    }
    const std::size_t row = std::size_t{job.width} * 4;
    want.resize(row * job.height);
    pattern_->render(job.stamp, want.data(), row, motion_);
    const PictureScore score =
        score_picture(job.pixels.data(), row, want.data(), row, job.width, job.height);
    {
      std::lock_guard lock(m_);
      shown_[job.index].score = score;
      spare_.push_back(std::move(job.pixels));
      --busy_;
    }
    cv_.notify_all();
  }
  std::lock_guard lock(m_);
  cpu_s_ = thread_cpu_now();
}

void Scorer::finish(int limit_ms) {
  {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                 [&] { return jobs_.empty() && busy_ == 0; });
    stop_ = true;
    jobs_.clear();  // what is left stays unscored
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::vector<Shown> Scorer::shown() const {
  std::lock_guard lock(m_);
  return shown_;
}

double Scorer::thread_cpu_s() const {
  std::lock_guard lock(m_);
  if (stop_) return cpu_s_;
  timespec ts{};
  if (clock_gettime(cpu_clock_, &ts) != 0) return cpu_s_;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace zarvo::cli

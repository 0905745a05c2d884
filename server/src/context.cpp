/*
 * Turns the filled-in settings into the limiters, budgets and helper objects that the handlers
 * share through Context.
 */
#include "context.h"

#include "hash_queue.h"
#include "log_store.h"

#include <sys/resource.h>

#include <algorithm>

namespace zarvo::server {

namespace {
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
// Descriptors kept for the store, the log files and the listener.
constexpr std::size_t kReservedFds = 64;
}  // namespace

// Constructor and destructor are defined here because the header only declares HashQueue and
// LogStore, and a unique_ptr needs the complete type to delete its object.
Context::Context() = default;
Context::~Context() = default;

// Call this after cfg and pool are set and before the first connection is admitted: a Slot keeps a
// raw pointer to the Connections object that is replaced here.
void Context::apply_limits() {
  device_limits = RateLimiter(cfg.device_limits);
  login_limits = RateLimiter(cfg.login_limits);
  failed_requests = SlidingBudget(
      {{kMinuteMs, cfg.failed_requests_per_minute}, {kHourMs, cfg.failed_requests_per_hour}});
  new_devices =
      SlidingBudget({{kMinuteMs, cfg.new_devices_per_minute}, {kHourMs, cfg.new_devices_per_hour}});
  log_uploads = SlidingBudget({{kHourMs, cfg.log_uploads_per_hour}});
  log_bytes = SlidingBudget({{kDayMs, cfg.log_bytes_per_day}});
  std::size_t max_connections = cfg.max_connections;
  if (max_connections == 0) {
    rlimit rl{};
    const std::size_t fds = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                                ? static_cast<std::size_t>(rl.rlim_cur)
                                : 1024;
    // A descriptor limit of 1024 gives 960 connections. With a limit of 70 only 6 would remain, so
    // the minimum of 16 applies; the test before subtracting keeps the unsigned difference from
    // wrapping.
    max_connections = std::max<std::size_t>(fds > kReservedFds ? fds - kReservedFds : 0, 16);
  }
  connections = std::make_unique<Connections>(max_connections, cfg.max_pending_per_address);
  // Without a pool, hashes stays as it was, which is null after construction.
  if (pool) {
    hashes = std::make_unique<HashQueue>(
        *pool,
        HashQueueLimits{.workers = static_cast<std::size_t>(std::max(1, cfg.blocking_threads)),
                        .per_address = cfg.hash_per_address,
                        .max_waiting = cfg.hash_max_waiting});
  }
  logs = std::make_unique<LogStore>(cfg.logs_dir, cfg.logs_max_bytes, cfg.logs_keep_s);
}

}  // namespace zarvo::server

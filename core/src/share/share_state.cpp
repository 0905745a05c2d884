#include "share/share_state.h"

#include <fmt/format.h>

#include "input/injector.h"
#include "rtc/data_channel.h"

namespace zarvo::share {

ShareStateData::ShareStateData(std::size_t width, WatchSender<bool> over,
                               std::unique_ptr<input::Injector> inj, std::string direct_pwd)
    : max_width(width),
      injector(std::move(inj)),
      session_over(std::move(over)),
      direct_password(std::move(direct_pwd)) {}

ShareStateData::~ShareStateData() = default;

std::shared_ptr<rtc::DataChannel> ShareStateData::current_channel() {
  std::lock_guard lock(data_channel_mutex);
  return data_channel;
}

void ShareStateData::set_channel(std::shared_ptr<rtc::DataChannel> channel) {
  std::lock_guard lock(data_channel_mutex);
  data_channel = std::move(channel);
}

std::string ShareStateData::rx_path_copy() {
  std::lock_guard lock(rx_mutex);
  return rx_path;
}

Result<ShareState> make_share_state(std::size_t max_width, WatchSender<bool> session_over,
                                    std::string direct_password) {
  auto injector = input::Injector::create();
  if (!injector) {
    return Error(fmt::format("{}: {}", input::kInjectorInitFailed, injector.error().text));
  }
  return std::make_shared<ShareStateData>(std::max(max_width, kMinWidth), std::move(session_over),
                                          std::move(injector.value()), std::move(direct_password));
}

namespace {
// Process-wide slots live until the process ends: never destroyed, so no exit-time destructor
// races a runtime thread that still uses them.
std::mutex& g_state_mutex = *new std::mutex;
ShareState& g_state = *new ShareState;  // SHARE_STATE
}  // namespace

ShareState current_share_state() {
  std::lock_guard lock(g_state_mutex);
  return g_state;
}

void set_current_share_state(ShareState state) {
  ShareState old;
  {
    std::lock_guard lock(g_state_mutex);
    old = std::exchange(g_state, std::move(state));
  }
  // `old` is released here, outside the lock.
}

}  // namespace zarvo::share

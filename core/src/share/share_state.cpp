#include "share/share_state.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "input/injector.h"
#include "protocol/messages.h"
#include "rtc/data_channel.h"

namespace zarvo::share {

ShareStateData::ShareStateData(std::size_t width, WatchSender<bool> over,
                               std::unique_ptr<input::Injector> inj, std::string direct_pwd,
                               ToShell shell)
    : max_width(width),
      injector(std::move(inj)),
      session_over(std::move(over)),
      direct_password(std::move(direct_pwd)),
      to_shell(std::move(shell)) {}

ShareStateData::~ShareStateData() = default;

void ShareStateData::add_long_term_report(LongTermReport report) {
  std::lock_guard lock(long_term_mutex_);
  if (long_term_reports_.size() < kMaxLongTermReports) long_term_reports_.push_back(report);
}

std::vector<LongTermReport> ShareStateData::take_long_term_reports() {
  std::lock_guard lock(long_term_mutex_);
  std::vector<LongTermReport> out;
  out.swap(long_term_reports_);
  return out;
}

std::shared_ptr<rtc::DataChannel> ShareStateData::current_channel() {
  std::lock_guard lock(data_channel_mutex);
  return data_channel;
}

namespace {
// A repair channel left from an earlier session is closed and pairs with nothing.
void pair_tail_probe(ShareStateData& st) {
  if (!st.probe_on_repair || !st.data_channel || !st.repair_channel) return;
  if (st.repair_channel->is_closed() || st.data_channel->is_closed()) return;
  st.data_channel->set_tail_probe(st.repair_channel, std::string(protocol::kTailProbeText));
}
}  // namespace

void ShareStateData::set_channel(std::shared_ptr<rtc::DataChannel> channel) {
  std::lock_guard lock(data_channel_mutex);
  data_channel = std::move(channel);
  pair_tail_probe(*this);
}

void ShareStateData::set_repair_channel(std::shared_ptr<rtc::DataChannel> channel, bool probes) {
  std::lock_guard lock(data_channel_mutex);
  repair_channel = std::move(channel);
  probe_on_repair = probes;
  pair_tail_probe(*this);
}

std::string ShareStateData::rx_path_copy() {
  std::lock_guard lock(rx_mutex);
  return rx_path;
}

Result<ShareState> make_share_state(std::size_t max_width, WatchSender<bool> session_over,
                                    std::string direct_password, ToShell to_shell) {
  auto injector = input::Injector::create();
  if (!injector) {
    return Error(fmt::format("{}: {}", input::kInjectorInitFailed, injector.error().text));
  }
  auto st = std::make_shared<ShareStateData>(std::max(max_width, kMinWidth),
                                             std::move(session_over), std::move(injector.value()),
                                             std::move(direct_password), std::move(to_shell));
  st->session_limit = session_limit_from_environment();
  return st;
}

std::chrono::seconds session_limit_from_environment() {
  constexpr std::chrono::seconds kHour{3600};
  const char* v = std::getenv("ZARVO_SESSION_LIMIT_S");
  if (v == nullptr || *v == 0 || std::strlen(v) > 4) return kHour;
  long n = 0;
  for (const char* c = v; *c; ++c) {
    if (*c < '0' || *c > '9') return kHour;
    n = n * 10 + (*c - '0');
  }
  if (n < 1 || n > 3600) return kHour;
  return std::chrono::seconds(n);
}

}  // namespace zarvo::share

// The host's shared state of one share run: every task of the run holds the same ShareState
// (a shared pointer). The exported functions keep the latest run's state until the next start
// (ffi/process_state.h), so the shell can still read the progress of the last received file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/incoming_file.h"
#include "lib/result.h"
#include "lib/watch.h"
#include "protocol/messages.h"

namespace zarvo::rtc {
class DataChannel;
}
namespace zarvo::input {
class Injector;
}

namespace zarvo::share {

inline constexpr std::size_t kMinWidth = 640;
inline constexpr std::size_t kMaxWidth = 5120;

// A controller's report about the long-term references of the stream (repair by long-term
// reference), on its way from the control channel to the encode loop.
using LongTermReport = std::variant<protocol::LongTermConfirmed, protocol::LongTermLost>;

// Hands a text (clipboard, a received file, the channel's opening and closing) to the shell.
using ToShell = std::function<void(std::string_view text)>;

struct ShareStateData {
  ShareStateData(std::size_t width, WatchSender<bool> over, std::unique_ptr<input::Injector> inj,
                 std::string direct_pwd, ToShell to_shell = {});
  ~ShareStateData();

  // Width limit of captured pictures; read by the encode loop every picture.
  std::atomic<std::size_t> max_width;

  // Posting input: every call runs with injector_mutex held, so events of one channel are
  // posted in arrival order and two sessions never interleave within an event.
  std::mutex injector_mutex;
  std::unique_ptr<input::Injector> injector;

  // The newest data channel (zvo_share_send_event uses it). Held only to copy in or out.
  std::mutex data_channel_mutex;
  std::shared_ptr<rtc::DataChannel> data_channel;
  std::shared_ptr<rtc::DataChannel> repair_channel;  // guarded by data_channel_mutex
  bool probe_on_repair = false;                      // guarded by data_channel_mutex

  // The next picture is to be a key frame.
  std::atomic<bool> force_keyframe{false};

  // Reports of the controller about long-term references, oldest first, taken by the encode
  // loop before each picture. At most kMaxLongTermReports wait: a controller sends one a second
  // and one per loss, so more means a flood, and what exceeds it is dropped.
  static constexpr std::size_t kMaxLongTermReports = 64;
  void add_long_term_report(LongTermReport report);
  std::vector<LongTermReport> take_long_term_reports();

  // `true` ends the streaming sessions of this run.
  WatchSender<bool> session_over;

  // The file being received (the last one after it ended): path, offered size, bytes missing.
  std::atomic<std::uint64_t> rx_remaining{0};
  std::atomic<std::uint64_t> rx_total{0};
  std::mutex rx_mutex;
  std::string rx_path;          // guarded by rx_mutex
  IncomingFile rx_file;         // guarded by rx_mutex; open while a transfer runs
  std::string rx_failure;       // guarded by rx_mutex; why the current transfer failed

  // Direct-LAN mode: the password a controller's offer must carry.
  const std::string direct_password;

  // Where texts for the shell go (nothing: they are dropped).
  const ToShell to_shell;

  // How long one streaming session may last: one hour, or ZARVO_SESSION_LIMIT_S seconds (for
  // tests and short demos).
  std::chrono::seconds session_limit{3600};

  std::shared_ptr<rtc::DataChannel> current_channel();
  void set_channel(std::shared_ptr<rtc::DataChannel> channel);
  // The controller's repair channel; with `probes`, the current channel's tail probes go on it
  // (rtc/tail_probe.h), in whichever order the two channels arrive.
  void set_repair_channel(std::shared_ptr<rtc::DataChannel> channel, bool probes);
  std::string rx_path_copy();
  void tell_shell(std::string_view text) const {
    if (to_shell) to_shell(text);
  }

 private:
  std::mutex long_term_mutex_;
  std::vector<LongTermReport> long_term_reports_;  // guarded by long_term_mutex_
};

using ShareState = std::shared_ptr<ShareStateData>;

// Makes the state of a new run: a fresh injector (its failure fails the start with
// "Injector 初始化失败: ..."), width raised to at least 640.
Result<ShareState> make_share_state(std::size_t max_width, WatchSender<bool> session_over,
                                    std::string direct_password, ToShell to_shell = {});

// The session limit ZARVO_SESSION_LIMIT_S asks for (a whole number of seconds, 1 to 3600), else
// one hour.
std::chrono::seconds session_limit_from_environment();

}  // namespace zarvo::share

// The host's side of the "ctl" data channel: the reader that carries out every message, the
// shell's sends on the newest channel, and the progress of the file being received.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "share/share_state.h"

namespace zarvo::rtc {
class DataChannel;
}

namespace zarvo::share {

// A controller pings every 2 s; a channel silent for this long belongs to a controller that is
// gone (the stack itself does not notice a peer that vanished).
inline constexpr std::chrono::seconds kChannelSilenceLimit{8};

// The peer's channel arrived: it becomes the current channel and gets its reader. Messages are
// handled one after the other in arrival order.
void on_data_channel(ShareState st, std::shared_ptr<rtc::DataChannel> channel);

// The controller's repair-request channel (protocol::kRepairChannelLabel): only its long-term
// reference reports are taken (for the encode loop); anything else on it is ignored.
void on_repair_channel(ShareState st, std::shared_ptr<rtc::DataChannel> channel);
void dispatch_repair_message(ShareStateData& st, bool binary, std::span<const std::uint8_t> bytes);

inline constexpr const char* kNotSharingText = "未在共享";
inline constexpr const char* kNoControllerText = "没有已连接的主控端";

// zvo_share_send_event: one text message on the newest channel of the share run `st` (the
// newest run's; null without one); waits for the send. Fails without a share, without a channel,
// on a failed send, and when called on a runtime worker (it would wait for itself).
Result<void> share_send_event(const ShareState& st, const std::string& text);

// zvo_share_file_progress, for the run `st` (null: none).
int share_file_progress(const ShareState& st, char* name_buf, std::uint32_t name_cap,
                        std::uint64_t* received, std::uint64_t* total);

// Carries out one received message (exposed for tests); replies go out on ctx's channel.
struct ChannelContext;

// The session on ctx's channel is over (the channel closed, went silent, or was dropped): every
// key and button its controller still holds is released, once, and later input events of that
// channel are not posted.
void end_of_channel(ShareStateData& st, ChannelContext& ctx);
std::shared_ptr<ChannelContext> make_test_context(std::function<void(std::string)> send);
void dispatch_message(ShareStateData& st, ChannelContext& ctx, bool binary,
                      std::span<const std::uint8_t> bytes);

}  // namespace zarvo::share

// The long-running tasks of a controller session, all on the runtime:
// - the sender task: the only writer of texts and file chunks to the "ctl" channel (apart from
//   pings and acceptance replies);
// - the receive loop: the host's messages (clipboard, file replies, ping echoes, offers, chunks);
// - the ping loop: a ping every 2 s, and the liveness check (a host silent for 8 s is gone);
// - the signaling watch: the server's "bye".
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "control/send_queues.h"
#include "control/session.h"

namespace zarvo::net {
class WsClient;
}

namespace zarvo::control {

// `pacer`: paces file chunks (null: as fast as the channel takes them).
void spawn_sender(std::shared_ptr<rtc::DataChannel> channel, std::shared_ptr<SendQueues> queues,
                  std::shared_ptr<FilePacer> pacer = nullptr);
void spawn_dc_loop(std::shared_ptr<rtc::DataChannel> channel, Session session);
void spawn_ping_loop(Session session);
void spawn_bye_watch(std::shared_ptr<net::WsClient> ws, Session session);

// How long the channel may take to open (a relayed connection can take seconds).
inline constexpr std::int64_t kOpenWaitMs = 30000;

// The liveness rule: a host is gone when no echo came for kSilentHostMs since the channel opened
// (the clock starts then, at the last echo; 0 = not open yet), or when the channel has not opened
// within kOpenWaitMs of the start.
bool host_silent(std::int64_t now_ms, std::int64_t started_ms, std::int64_t last_echo_ms);

// One text of the host, as the receive loop handles it (tests call it without a channel).
void handle_host_text(const Session& s, std::string_view bytes);

}  // namespace zarvo::control

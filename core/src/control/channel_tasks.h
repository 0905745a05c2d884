// The long-running tasks of a controller session, all on the runtime:
// - the sender task: the only writer of texts and file chunks to the "ctl" channel (apart from
//   pings and acceptance replies);
// - the receive loop: the host's messages (clipboard, file replies, ping echoes, offers, chunks);
// - the ping loop: a ping every 2 s, and the liveness check (a host silent for 8 s is gone);
// - the signaling watch: the server's "bye".
#pragma once

#include <memory>
#include <string_view>

#include "control/send_queues.h"
#include "control/session.h"

namespace zarvo::net {
class WsClient;
}

namespace zarvo::control {

void spawn_sender(std::shared_ptr<rtc::DataChannel> channel, std::shared_ptr<SendQueues> queues);
void spawn_dc_loop(std::shared_ptr<rtc::DataChannel> channel, Session session);
void spawn_ping_loop(Session session);
void spawn_bye_watch(std::shared_ptr<net::WsClient> ws, Session session);

// One text of the host, as the receive loop handles it (tests call it without a channel).
void handle_host_text(const Session& s, std::string_view bytes);

}  // namespace zarvo::control

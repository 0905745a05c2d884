#include "control/connect.h"

#include <cstdlib>

#include "control/channel_tasks.h"
#include "control/video.h"
#include "lib/log.h"
#include "net/ws_client.h"
#include "protocol/json_io.h"
#include "protocol/messages.h"
#include "protocol/rtc_config.h"
#include "protocol/signaling.h"
#include "rtc/blocking.h"
#include "rtc/env_config.h"
#include "rtc/gathering.h"
#include "rtc/peer_connection.h"
#include "rtc/sdp_media.h"

namespace zarvo::control {

namespace {

using PcPtr = std::shared_ptr<rtc::PeerConnection>;
using WsPtr = std::shared_ptr<net::WsClient>;

// Offer -> local description -> first candidate -> the SDP to send.
asio::awaitable<Result<std::string>> make_offer(rtc::PeerConnection& pc) {
  auto offer = co_await pc.create_offer();
  if (!offer) co_return offer.error();
  if (auto r = co_await pc.set_local_description(rtc::SdpType::Offer, offer.value()); !r) {
    co_return r.error();
  }
  co_await rtc::wait_first_candidate(pc);
  co_return pc.local_description().value_or(offer.value());
}

// After the answer: the session keeps the connections for disconnect, and its watchers start.
void start_session(const Session& s, PcPtr pc, WsPtr ws) {
  {
    std::lock_guard lock(s->pc_m);
    s->pc = pc;
    s->signaling = ws;
  }
  spawn_bye_watch(ws, s);
  spawn_ping_loop(s);
}

// A connect that fails after the peer connection was built ends it, so no pipeline and no task
// of a dead session is left behind.
asio::awaitable<void> abandon(const Session& s, PcPtr pc, WsPtr ws) {
  close(*s);
  if (pc) co_await pc->close();
  if (ws) co_await ws->close();
}

asio::awaitable<Result<void>> negotiate(Session s, WsPtr ws, bool video, Mode mode,
                                        std::optional<std::string> pwd) {
  auto pc = prepare_pc(s, video);
  if (!pc) co_return pc.error();
  PcPtr peer = pc.value();
  const rtc::PcConfig config = rtc::config_from_environment();
  auto offer = co_await make_offer(*peer);
  Result<void> r = ok();
  if (!offer) {
    r = offer.error();
  } else {
    // We report long-term references and losses, so a host that knows how can repair a loss
    // with a P picture instead of a key frame. Only in what we send: our own connection need
    // not know.
    std::string sdp = offer.value();
    if (video && config.offer_long_term) {
      sdp = rtc::with_long_term_feedback(sdp);
    }
    std::string text = mode == Mode::Server
                           ? protocol::description_text(sdp)
                           : protocol::direct_offer_text(
                                 sdp, pwd ? std::optional<std::string_view>(*pwd) : std::nullopt);
    r = co_await ws->send_text(std::move(text));
    if (r) r = co_await wait_answer(*ws, *peer, mode, *s);
  }
  if (!r) {
    co_await abandon(s, peer, ws);
    co_return r;
  }
  start_session(s, peer, ws);
  if (s->long_term_feedback) {
    // Requests for a repair go on a channel of their own, where a lost one holds up nothing.
    auto repair = peer->create_unreliable_data_channel(std::string(protocol::kRepairChannelLabel));
    if (repair) {
      // What the host sends on it (its tail probes) is not read.
      repair.value()->set_events({});
      std::lock_guard lock(s->channel_m);
      s->repair_channel = repair.value();
      if (s->channel && config.ctl_probes) {
        s->channel->set_tail_probe(repair.value(), std::string(protocol::kTailProbeText));
      }
    } else {
      logf("[主控] {}\n", repair.error().text);
    }
  }
  co_return ok();
}

asio::awaitable<Result<void>> connect_by_id_inner(Session s, std::string server_url,
                                                  std::string device_id, std::string pwd,
                                                  std::string token, bool video) {
  auto ws = co_await net::WsClient::connect(protocol::server_ws_url(server_url));
  if (!ws) co_return ws.error();
  WsPtr sig = ws.value();
  logf("[主控] 已连接信令服务器，请求连接设备 {}\n", device_id);
  if (auto r = co_await sig->send_text(protocol::request_text(device_id, pwd, token)); !r) {
    co_await sig->close();
    co_return r;
  }
  for (;;) {
    net::WsFrame f = co_await sig->read();
    if (f.kind == net::WsFrame::Kind::Closed) co_return Error("信令服务器断开");
    if (f.kind == net::WsFrame::Kind::Error) co_return Error(f.data);
    if (f.kind != net::WsFrame::Kind::Text) continue;
    auto msg = protocol::read_json_or_error(f.data);
    if (!msg) {
      co_await sig->close();
      co_return msg.error();
    }
    auto type = protocol::message_type(msg.value());
    if (type == "err") {
      co_await sig->close();
      co_return Error(protocol::read_refused(msg.value()));
    }
    if (type == "paired") {
      logf("[主控] 已与设备 {} 配对\n", protocol::read_paired(msg.value()));
      break;
    }
  }
  co_return co_await negotiate(s, sig, video, Mode::Server, std::nullopt);
}

asio::awaitable<Result<void>> connect_direct_inner(Session s, std::string address,
                                                   std::uint16_t port, bool video,
                                                   std::optional<std::string> pwd) {
  auto ws = co_await net::WsClient::connect(protocol::direct_ws_url(address, port));
  if (!ws) co_return ws.error();
  logf("[主控] 信令已连接 {}:{}\n", address, port);
  co_return co_await negotiate(s, ws.value(), video, Mode::Direct, std::move(pwd));
}

}  // namespace

Result<std::shared_ptr<rtc::PeerConnection>> prepare_pc(const Session& s, bool video) {
  rtc::PcConfig config = rtc::config_from_environment();

  // The video task of the received track. The connection's events come one at a time, in order,
  // so this holder needs no lock.
  auto video_task = std::make_shared<std::shared_ptr<VideoTask>>();
  rtc::PcEvents events;
  // A connection that failed (ICE gave up: the host went away before or after the channel
  // opened) ends the session at once; the liveness check would wait up to its opening limit.
  std::weak_ptr<ControlSession> weak_session = s;
  events.on_state = [weak_session](rtc::PcState state) {
    logf("[主控] PC 状态: {}\n", rtc::state_name(state));
    if (state != rtc::PcState::Failed) return;
    if (auto session = weak_session.lock()) session->closed = true;
  };
  const bool legacy = config.legacy_media;
  events.on_track = [s, video_task, legacy] {
    logf("[主控] 收到视频轨\n");
    std::weak_ptr<ControlSession> weak = s;
    auto pli = [weak]() -> bool {
      auto session = weak.lock();
      if (!session) return false;
      std::shared_ptr<rtc::PeerConnection> pc;
      {
        std::lock_guard lock(session->pc_m);
        pc = session->pc;
      }
      return pc && pc->request_keyframe();
    };
    const bool repairable = s->long_term_feedback.load();  // never offered in legacy mode
    *video_task = VideoTask::start(s, repairable ? &Decoder::create_repairable : &Decoder::create,
                                   std::move(pli), legacy, repairable);
  };
  events.on_rtp = [video_task](rtc::RtpPacket p) {
    if (*video_task) (*video_task)->post_packet(std::move(p));
  };
  events.on_track_end = [video_task] {
    if (*video_task) (*video_task)->post_end();
    video_task->reset();
  };
  // The controller uses only its own channel; any channel the host opens is left alone.
  events.on_data_channel = [](std::shared_ptr<rtc::DataChannel>) {};

  auto pc = rtc::PeerConnection::create(config, std::move(events));
  if (!pc) return pc.error();
  auto dc = pc.value()->create_data_channel("ctl");
  if (!dc) return dc.error();  // the dropped connection is torn down in the background
  auto channel = dc.value();
  {
    std::lock_guard lock(s->channel_m);
    s->channel = channel;
  }
  auto queues = std::make_shared<SendQueues>(/*texts_first=*/!legacy);
  if (!legacy) s->file_pacer = std::make_shared<FilePacer>();
  auto outbox = std::make_shared<OutboxTx>(queues);
  auto chunks = std::make_shared<ChunkTx>(queues);
  {
    std::lock_guard lock(s->outbox_m);
    s->outbox = std::move(outbox);  // an earlier sending end is dropped, closing its queue
  }
  {
    std::lock_guard lock(s->chunk_m);
    s->chunk_queue = std::move(chunks);
  }
  spawn_sender(channel, queues, s->file_pacer);
  spawn_dc_loop(channel, s);
  if (video) {
    if (auto r = pc.value()->add_video_receiver(); !r) return r.error();
  }
  return pc;
}

asio::awaitable<Result<void>> wait_answer(net::WsClient& ws, rtc::PeerConnection& pc, Mode mode,
                                          ControlSession& s) {
  std::string sdp;
  for (;;) {
    net::WsFrame f = co_await ws.read();
    if (f.kind == net::WsFrame::Kind::Closed) co_return Error("信令断开，未收到应答");
    if (f.kind == net::WsFrame::Kind::Error) co_return Error(f.data);
    if (f.kind != net::WsFrame::Kind::Text) continue;
    auto msg = protocol::read_json_or_error(f.data);
    if (!msg) co_return msg.error();
    auto type = protocol::message_type(msg.value());
    // A refusal instead of the answer (our direct host's wrong password): its reason, at once.
    if (type == "err") co_return Error(protocol::read_refused(msg.value()));
    if (type != "sdp") continue;
    sdp = mode == Mode::Server ? protocol::read_description(msg.value())
                               : protocol::read_direct_answer(msg.value());
    break;
  }
  s.long_term_feedback = rtc::video_extras(sdp).long_term_feedback;
  if (auto r = co_await pc.set_remote_description(rtc::SdpType::Answer, std::move(sdp)); !r) {
    co_return r;
  }
  logf("[主控] SDP 协商完成，等待连接…\n");
  co_return ok();
}

Result<Session> connect_by_id(const std::string& server_url, const std::string& device_id,
                              const std::string& pwd, const std::string& token, bool video) {
  Session s = make_session();
  auto r = rtc::block_on_result(connect_by_id_inner(s, server_url, device_id, pwd, token, video));
  if (!r) return r.error();
  return s;
}

Result<Session> connect_direct(const std::string& address, std::uint16_t port, bool video,
                               std::optional<std::string> pwd) {
  Session s = make_session();
  auto r = rtc::block_on_result(connect_direct_inner(s, address, port, video, std::move(pwd)));
  if (!r) return r.error();
  return s;
}

}  // namespace zarvo::control

#include "share/peer.h"

#include <algorithm>

#include "encode/openh264_encoder.h"
#include "lib/log.h"
#include "rtc/data_channel.h"
#include "rtc/env_config.h"
#include "rtc/gathering.h"
#include "rtc/peer_connection.h"
#include "share/control_channel.h"
#include "share/sdp.h"
#include "share/session_rate.h"

namespace zarvo::share {

RateLimits rate_limits_for(std::size_t max_width) {
  // Start where the fixed formula put the rate (for a 16:10 picture at 30 fps); let the link
  // decide from there, up to several times that.
  const std::uint64_t w = max_width, h = max_width * 5 / 8;
  RateLimits limits;
  limits.start_bps = bit_rate_for(w, h, 30);
  limits.max_bps = std::clamp<std::uint64_t>(limits.start_bps * 8, 8'000'000, 40'000'000);
  return limits;
}

Result<HostPeer> build_pc(ShareState st) {
  rtc::PcConfig config = rtc::config_from_environment();
  std::shared_ptr<SessionRate> rate;
  if (!config.legacy_media) rate = std::make_shared<SessionRate>(rate_limits_for(st->max_width.load()));
  std::weak_ptr<ShareStateData> weak = st;
  rtc::PcEvents events;
  events.on_state = [weak](rtc::PcState state) {
    logf("[被控] PC 状态: {}\n", rtc::state_name(state));
    auto s = weak.lock();
    if (!s) return;
    if (state == rtc::PcState::Connected) s->force_keyframe = true;
    if (state == rtc::PcState::Disconnected || state == rtc::PcState::Failed ||
        state == rtc::PcState::Closed) {
      s->session_over.send(true);
    }
  };
  events.on_data_channel = [weak, probes = config.ctl_probes](
                               std::shared_ptr<rtc::DataChannel> channel) {
    auto s = weak.lock();
    if (!s) return;
    if (channel->label() == protocol::kRepairChannelLabel) {
      s->set_repair_channel(channel, probes);
      on_repair_channel(s, std::move(channel));
    } else {
      on_data_channel(s, std::move(channel));
    }
  };
  events.on_keyframe_request = [weak] {
    if (auto s = weak.lock()) s->force_keyframe = true;
  };
  if (rate) {
    events.on_transport_feedback = [rate](rtc::FeedbackBatch batch) { rate->on_feedback(batch); };
  }
  auto pc = rtc::PeerConnection::create(config, std::move(events));
  if (!pc) return pc.error();
  HostPeer peer;
  peer.pc = std::move(pc.value());
  peer.track = peer.pc->add_h264_track();
  peer.rate = std::move(rate);
  if (!peer.track) return Error("无法创建视频轨");
  return peer;
}

asio::awaitable<Result<std::string>> answer_offer(std::shared_ptr<rtc::PeerConnection> pc,
                                                  std::string offer_sdp) {
  // Every awaited operation is made in a statement of its own: GCC 12 can destroy temporaries
  // of a co_await expression twice.
  if (auto sendable = check_offer_video(offer_sdp); !sendable) co_return sendable.error();
  auto set_remote =
      pc->set_remote_description(rtc::SdpType::Offer, unify_bundle_credentials(offer_sdp));
  auto remote = co_await std::move(set_remote);
  if (!remote) co_return remote.error();
  auto create = pc->create_answer();
  auto answer = co_await std::move(create);
  if (!answer) co_return answer.error();
  auto set_local = pc->set_local_description(rtc::SdpType::Answer, answer.value());
  auto local_set = co_await std::move(set_local);
  if (!local_set) co_return local_set.error();
  auto gathering = rtc::wait_first_candidate(*pc);
  co_await std::move(gathering);
  auto local = pc->local_description();
  if (!local) co_return Error("no local description");
  co_return describe_screen_track(*local);
}

}  // namespace zarvo::share

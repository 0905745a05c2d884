// Two peer connections in one process on 127.0.0.1: the offerer in the controller's shape ("ctl"
// channel, receive-only video) and the answerer in the host's shape (H.264 send track), with the
// SDP handed across directly.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/runtime.h"
#include "rtc/peer_connection.h"

namespace zarvo::rtc::testing {

using namespace std::chrono_literals;

// Collects values from callbacks (RT threads) for a test thread to wait on.
template <class T>
class Recorder {
 public:
  void push(T v) {
    {
      std::lock_guard lock(m_);
      items_.push_back(std::move(v));
    }
    cv_.notify_all();
  }
  bool wait_for(const std::function<bool(const std::vector<T>&)>& pred,
                std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return pred(items_); });
  }
  bool wait_count(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return wait_for([n](const auto& v) { return v.size() >= n; }, timeout);
  }
  std::vector<T> snapshot() {
    std::lock_guard lock(m_);
    return items_;
  }
  std::size_t size() {
    std::lock_guard lock(m_);
    return items_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

template <class T>
bool contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Non-trickle: the local description once it carries a candidate (at most ~3 s).
inline std::string with_candidates(PeerConnection& pc) {
  for (int i = 0; i < 60; ++i) {
    auto d = pc.local_description();
    if (d && d->find("a=candidate:") != std::string::npos) return *d;
    std::this_thread::sleep_for(50ms);
  }
  return pc.local_description().value_or("");
}

inline PcConfig loopback_config() {
  PcConfig cfg;
  cfg.loopback_only = true;
  return cfg;
}

struct LoopbackPair {
  std::shared_ptr<PeerConnection> ctl;
  std::shared_ptr<PeerConnection> host;
  std::shared_ptr<DataChannel> ctl_dc;
  std::shared_ptr<H264Track> track;
  std::string offer, answer;

  Recorder<PcState> ctl_states, host_states;
  Recorder<std::shared_ptr<DataChannel>> host_channels;
  Recorder<RtpPacket> rtp;
  Recorder<int> track_events;  // 1 = started, 0 = ended
  Recorder<int> keyframe_requests;
  Recorder<FeedbackBatch> feedback;

  // Builds both sides and negotiates; `connected` waits until both report Connected.
  void start(bool wait_connected = true, PcConfig config = loopback_config()) {
    PcEvents ce;
    ce.on_state = [this](PcState s) { ctl_states.push(s); };
    ce.on_track = [this] { track_events.push(1); };
    ce.on_track_end = [this] { track_events.push(0); };
    ce.on_rtp = [this](RtpPacket p) { rtp.push(std::move(p)); };
    auto c = PeerConnection::create(config, std::move(ce));
    ASSERT_TRUE(c) << c.error().text;
    ctl = *c;
    auto dc = ctl->create_data_channel("ctl");
    ASSERT_TRUE(dc) << dc.error().text;
    ctl_dc = *dc;
    ASSERT_TRUE(ctl->add_video_receiver());

    auto o = block_on_result(ctl->create_offer());
    ASSERT_TRUE(o) << o.error().text;
    auto sl = block_on_result(ctl->set_local_description(SdpType::Offer, *o));
    ASSERT_TRUE(sl) << sl.error().text;
    offer = with_candidates(*ctl);

    PcEvents he;
    he.on_state = [this](PcState s) { host_states.push(s); };
    he.on_data_channel = [this](std::shared_ptr<DataChannel> d) { host_channels.push(d); };
    he.on_keyframe_request = [this] { keyframe_requests.push(1); };
    he.on_transport_feedback = [this](FeedbackBatch b) { feedback.push(std::move(b)); };
    auto h = PeerConnection::create(config, std::move(he));
    ASSERT_TRUE(h) << h.error().text;
    host = *h;
    track = host->add_h264_track();
    auto sr = block_on_result(host->set_remote_description(SdpType::Offer, offer));
    ASSERT_TRUE(sr) << sr.error().text;
    auto a = block_on_result(host->create_answer());
    ASSERT_TRUE(a) << a.error().text;
    auto hl = block_on_result(host->set_local_description(SdpType::Answer, *a));
    ASSERT_TRUE(hl) << hl.error().text;
    answer = with_candidates(*host);
    auto cr = block_on_result(ctl->set_remote_description(SdpType::Answer, answer));
    ASSERT_TRUE(cr) << cr.error().text;

    if (wait_connected) {
      auto connected = [](const auto& v) { return contains(v, PcState::Connected); };
      ASSERT_TRUE(ctl_states.wait_for(connected)) << "controller never connected";
      ASSERT_TRUE(host_states.wait_for(connected)) << "host never connected";
    }
  }

  std::shared_ptr<DataChannel> host_dc() {
    if (!host_channels.wait_count(1)) return nullptr;
    return host_channels.snapshot().front();
  }

  void close_both() {
    if (ctl) ctl->close_blocking();
    if (host) host->close_blocking();
  }

  ~LoopbackPair() { close_both(); }
};

}  // namespace zarvo::rtc::testing

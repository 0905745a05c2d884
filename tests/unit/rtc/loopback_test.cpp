#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <map>

#include <fmt/format.h>

#include "loopback_fixture.h"

namespace zarvo::rtc::testing {
namespace {

DcEvents message_events(std::function<void(DcMessage)> fn) {
  DcEvents ev;
  ev.on_message = std::move(fn);
  return ev;
}

DcEvents close_events(std::function<void()> fn) {
  DcEvents ev;
  ev.on_close = std::move(fn);
  return ev;
}

bool wait_open(DataChannel& dc, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!dc.is_open()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Encoded access units from GStreamer's OpenH264 encoder (constrained baseline, byte stream).
std::vector<std::vector<std::uint8_t>> encode_test_frames(int count) {
  gst_init(nullptr, nullptr);
  std::vector<std::vector<std::uint8_t>> out;
  GError* err = nullptr;
  std::string desc = fmt::format(
      "videotestsrc num-buffers={} pattern=ball ! "
      "video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! openh264enc ! "
      "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=out sync=false",
      count);
  GstElement* pipe = gst_parse_launch(desc.c_str(), &err);
  if (pipe == nullptr || err != nullptr) {
    if (err != nullptr) g_error_free(err);
    if (pipe != nullptr) gst_object_unref(pipe);
    return out;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  for (;;) {
    GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
    if (s == nullptr) break;
    GstBuffer* b = gst_sample_get_buffer(s);
    GstMapInfo map;
    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
      out.emplace_back(map.data, map.data + map.size);
      gst_buffer_unmap(b, &map);
    }
    gst_sample_unref(s);
  }
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  return out;
}

TEST(RtcLoopback, ConnectsAndNegotiatesVideoAndChannel) {
  LoopbackPair p;
  p.start();
  for (auto* states : {&p.ctl_states, &p.host_states}) {
    auto v = states->snapshot();
    ASSERT_FALSE(v.empty());
    // Reached through Connecting; no failure on the way.
    EXPECT_TRUE(contains(v, PcState::Connecting));
    EXPECT_FALSE(contains(v, PcState::Failed));
  }
  EXPECT_EQ(p.ctl->state(), PcState::Connected);
  EXPECT_NE(p.offer.find("m=video"), std::string::npos);
  EXPECT_NE(p.offer.find("m=application"), std::string::npos);
  EXPECT_NE(p.offer.find("a=candidate:"), std::string::npos);
  EXPECT_NE(p.answer.find("a=candidate:"), std::string::npos);
  // Only loopback host candidates were gathered, and no TCP ones.
  EXPECT_EQ(p.answer.find(" tcp "), std::string::npos);
  EXPECT_EQ(p.answer.find(" TCP "), std::string::npos);
  // The send track took the offer's H.264 payload type, and the answer carries it.
  ASSERT_TRUE(p.track->payload_type());
  EXPECT_EQ(*p.track->payload_type(), 102);
  EXPECT_NE(p.answer.find("a=rtpmap:102 H264/90000"), std::string::npos) << p.answer;
}

// Locals that callbacks write to are declared before the pair, so they outlive its close.
TEST(RtcLoopback, ChannelTextAndBinaryBothWaysInOrder) {
  Recorder<DcMessage> at_host, at_ctl;
  LoopbackPair p;
  p.start();
  auto hdc = p.host_dc();
  ASSERT_TRUE(hdc);
  EXPECT_EQ(hdc->label(), "ctl");
  hdc->set_events(message_events([&](DcMessage m) { at_host.push(std::move(m)); }));
  p.ctl_dc->set_events(message_events([&](DcMessage m) { at_ctl.push(std::move(m)); }));
  ASSERT_TRUE(wait_open(*p.ctl_dc));

  const auto blob = bytes({0x00, 0xFF, 0x7B, 0x00, 0x80});
  constexpr int kCount = 200;
  auto sender = [](std::shared_ptr<DataChannel> dc, std::vector<std::uint8_t> blob,
                   std::string tag) -> asio::awaitable<Result<void>> {
    for (int i = 0; i < kCount; ++i) {
      // GCC 12 destroys temporaries of a co_await expression twice (and miscompiles co_await
      // inside ?:): each operation is stored in a local and awaited from there.
      if (i % 10 == 9) {
        auto copy = blob;
        auto op = dc->send_binary(std::move(copy));
        auto r = co_await std::move(op);
        if (!r) co_return r;
      } else {
        std::string text = fmt::format("{{\"t\":\"{}\",\"i\":{}}}", tag, i);
        auto op = dc->send_text(std::move(text));
        auto r = co_await std::move(op);
        if (!r) co_return r;
      }
    }
    co_return ok();
  };
  auto to_host = block_on_result(sender(p.ctl_dc, blob, "c"));
  ASSERT_TRUE(to_host) << to_host.error().text;
  auto to_ctl = block_on_result(sender(hdc, blob, "h"));
  ASSERT_TRUE(to_ctl) << to_ctl.error().text;

  for (auto [rec, tag] : {std::pair{&at_host, "c"}, std::pair{&at_ctl, "h"}}) {
    ASSERT_TRUE(rec->wait_count(kCount));
    auto msgs = rec->snapshot();
    ASSERT_EQ(msgs.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
      if (i % 10 == 9) {
        EXPECT_TRUE(msgs[i].binary) << i;
        EXPECT_EQ(msgs[i].data, blob) << i;
      } else {
        EXPECT_FALSE(msgs[i].binary) << i;
        EXPECT_EQ(msgs[i].text(), fmt::format("{{\"t\":\"{}\",\"i\":{}}}", tag, i));
      }
    }
  }
  // A text with a NUL byte would be cut short by the stack: refused, the channel unharmed.
  auto nul = p.ctl_dc->send_text_blocking(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_FALSE(nul.error().text.empty());
  ASSERT_TRUE(p.ctl_dc->send_text_blocking("after"));
  ASSERT_TRUE(at_host.wait_count(kCount + 1));
  EXPECT_EQ(at_host.snapshot().back().text(), "after");
}

// The channel of repair requests: made once the connection is up, it reaches the other side
// under its label without a new negotiation, and carries texts beside "ctl".
TEST(RtcLoopback, UnreliableChannelMadeAfterTheConnectionReachesThePeer) {
  Recorder<DcMessage> at_host;
  LoopbackPair p;
  p.start();
  ASSERT_TRUE(p.host_dc());
  auto late = p.ctl->create_unreliable_data_channel("ltr");
  ASSERT_TRUE(late) << late.error().text;
  ASSERT_TRUE(wait_open(**late));
  ASSERT_TRUE(p.host_channels.wait_count(2));
  auto hdc = p.host_channels.snapshot().back();
  EXPECT_EQ(hdc->label(), "ltr");
  hdc->set_events(message_events([&](DcMessage m) { at_host.push(std::move(m)); }));
  ASSERT_TRUE((*late)->send_text_blocking("repair please"));
  ASSERT_TRUE(at_host.wait_count(1));
  EXPECT_EQ(at_host.snapshot().front().text(), "repair please");
  EXPECT_TRUE(p.ctl_dc->is_open());
}

// Tail probes: after the last message of a burst on "ctl", four probes on the unreliable
// channel, all after that message; none once the pairing is ended.
TEST(RtcLoopback, TailProbesFollowTheLastMessageOnTheOtherChannel) {
  using Clock = std::chrono::steady_clock;
  struct Arrival {
    std::string text;
    Clock::time_point at;
  };
  Recorder<Arrival> on_ctl, on_probe;
  LoopbackPair p;
  p.start();
  auto hdc = p.host_dc();
  ASSERT_TRUE(hdc);
  hdc->set_events(message_events([&](DcMessage m) {
    on_ctl.push({std::string(m.text()), Clock::now()});
  }));
  auto late = p.ctl->create_unreliable_data_channel("ltr");
  ASSERT_TRUE(late) << late.error().text;
  ASSERT_TRUE(wait_open(**late));
  ASSERT_TRUE(p.host_channels.wait_count(2));
  p.host_channels.snapshot().back()->set_events(message_events([&](DcMessage m) {
    on_probe.push({std::string(m.text()), Clock::now()});
  }));

  p.ctl_dc->set_tail_probe(*late, "probe");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.ctl_dc->send_text_blocking(fmt::format("m{}", i)));
  ASSERT_TRUE(on_ctl.wait_count(5));
  ASSERT_TRUE(on_probe.wait_count(4));
  std::this_thread::sleep_for(300ms);  // a fifth would have come 10 ms after the fourth
  auto probes = on_probe.snapshot();
  auto last_ctl = on_ctl.snapshot().back();
  EXPECT_EQ(last_ctl.text, "m4");
  // Sends closer together than the spacing give four probes, not four for each.
  ASSERT_EQ(probes.size(), 4u);
  for (const auto& probe : probes) {
    EXPECT_EQ(probe.text, "probe");
    EXPECT_GE(probe.at, last_ctl.at);
  }

  p.ctl_dc->set_tail_probe(nullptr, "");
  ASSERT_TRUE(p.ctl_dc->send_text_blocking("after"));
  ASSERT_TRUE(on_ctl.wait_count(6));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(on_probe.size(), 4u);
}

TEST(RtcLoopback, LargeBurstWaitsForRoomAndArrivesWhole) {
  constexpr std::size_t kChunk = 14000;
  constexpr int kChunks = 1500;  // 21 MB
  std::atomic<std::uint64_t> received{0};
  std::atomic<int> bad{0};
  std::atomic<int> next{0};
  std::promise<void> all;
  LoopbackPair p;
  p.start();
  auto hdc = p.host_dc();
  ASSERT_TRUE(hdc);
  hdc->set_events(message_events([&](DcMessage m) {
    // Every chunk carries its index in every byte: order and content in one check.
    int i = next++;
    if (!m.binary || m.data.size() != kChunk || m.data.front() != static_cast<std::uint8_t>(i) ||
        m.data.back() != static_cast<std::uint8_t>(i)) {
      ++bad;
    }
    if ((received += m.data.size()) == kChunk * kChunks) all.set_value();
  }));
  ASSERT_TRUE(wait_open(*p.ctl_dc));

  auto t0 = std::chrono::steady_clock::now();
  std::uint64_t max_buffered = 0;
  auto r = block_on_result([](std::shared_ptr<DataChannel> dc,
                              std::uint64_t& max_buffered) -> asio::awaitable<Result<void>> {
    for (int i = 0; i < kChunks; ++i) {
      std::vector<std::uint8_t> chunk(kChunk, static_cast<std::uint8_t>(i));
      auto op = dc->send_binary(std::move(chunk));
      auto res = co_await std::move(op);
      if (!res) co_return res;
      max_buffered = std::max(max_buffered, dc->buffered_amount());
    }
    co_return ok();
  }(p.ctl_dc, max_buffered));
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(all.get_future().wait_for(30s), std::future_status::ready)
      << "received " << received.load();
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(bad.load(), 0);
  // Memory stays bounded: never much more than the high watermark queued in the stack.
  EXPECT_LE(max_buffered, DataChannel::kHighWatermark + kChunk);
  std::printf("[rtc] %d x %zu B in %.2f s = %.1f MB/s, max buffered %llu B\n", kChunks, kChunk,
              secs, kChunk * kChunks / secs / 1e6, static_cast<unsigned long long>(max_buffered));
}

TEST(RtcLoopback, ChannelCloseIsSeenOnBothSides) {
  Recorder<int> host_closed, ctl_closed;
  LoopbackPair p;
  p.start();
  auto hdc = p.host_dc();
  ASSERT_TRUE(hdc);
  hdc->set_events(close_events([&] { host_closed.push(1); }));
  p.ctl_dc->set_events(close_events([&] { ctl_closed.push(1); }));
  ASSERT_TRUE(wait_open(*p.ctl_dc));

  auto t0 = std::chrono::steady_clock::now();
  p.ctl_dc->close_blocking();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(ctl_closed.wait_count(1, 2s)) << "local close not reported";
  EXPECT_TRUE(host_closed.wait_count(1, 2s)) << "peer never saw the close";
  EXPECT_TRUE(p.ctl_dc->is_closed());
  auto late = p.ctl_dc->send_text_blocking("late");
  ASSERT_FALSE(late);
  EXPECT_FALSE(late.error().text.empty());
  // The connection itself stays up.
  EXPECT_EQ(p.host->state(), PcState::Connected);
}

TEST(RtcLoopback, H264SamplesArriveAsRtpAndKeyframeRequestReachesHost) {
  auto frames = encode_test_frames(30);
  if (frames.empty()) GTEST_SKIP() << "openh264enc (gstreamer1.0-plugins-bad) not available";
  LoopbackPair p;
  p.start();
  ASSERT_TRUE(p.track->negotiated());
  const std::uint8_t pt = *p.track->payload_type();

  constexpr auto kFrame = std::chrono::milliseconds(33);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto w = p.track->write_sample(frames[i], kFrame * static_cast<int>(i + 1), kFrame);
    ASSERT_TRUE(w) << w.error().text;
    std::this_thread::sleep_for(kFrame);
  }
  auto marker_count = [](const std::vector<RtpPacket>& v) {
    return static_cast<std::size_t>(std::count_if(
        v.begin(), v.end(), [](const RtpPacket& p) { return p.header() && p.header()->marker; }));
  };
  ASSERT_TRUE(p.rtp.wait_for([&](const auto& v) { return marker_count(v) >= frames.size(); }))
      << "access units ended: " << marker_count(p.rtp.snapshot()) << " of " << frames.size();
  EXPECT_EQ(p.track_events.snapshot(), std::vector<int>{1});

  // Every packet: our SSRC and payload type. One access unit = one RTP timestamp, and the
  // marker sits exactly on its last packet; timestamps follow the sample clock (33 ms = 2970).
  std::vector<std::uint32_t> au_ts;
  std::optional<std::uint32_t> open_ts;
  for (const auto& pkt : p.rtp.snapshot()) {
    auto h = pkt.header();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->ssrc, kVideoSsrc);
    EXPECT_EQ(h->payload_type, pt);
    if (open_ts) {
      EXPECT_EQ(*open_ts, h->timestamp) << "access unit split across timestamps";
    }
    open_ts = h->timestamp;
    if (h->marker) {
      au_ts.push_back(h->timestamp);
      open_ts.reset();
    }
  }
  ASSERT_EQ(au_ts.size(), frames.size());
  for (std::size_t i = 1; i < au_ts.size(); ++i) {
    EXPECT_EQ(au_ts[i] - au_ts[i - 1], 2970u) << i;
  }

  // Controller asks for a key frame: the host hears it as a key-frame request.
  ASSERT_TRUE(p.ctl->request_keyframe());
  EXPECT_TRUE(p.keyframe_requests.wait_count(1, 5s)) << "no key-frame request at the host";

  // Closing the controller ends its track.
  p.ctl->close_blocking();
  EXPECT_EQ(p.track_events.snapshot(), (std::vector<int>{1, 0}));
}

struct MediaModeCase {
  const char* name;
  bool legacy;
  bool fec = false;  // the controller also offers RED/ULPFEC, and the host sends repair packets
};
class RtcMediaMode : public ::testing::TestWithParam<MediaModeCase> {};

// The controller offers retransmission and transport-wide feedback; the host answers with both,
// its RTP session reports every packet's arrival back, and the reports reach the stats. In legacy
// mode none of it is negotiated. With repair packets, whose encoder makes new packets, the
// reports must still come.
TEST_P(RtcMediaMode, RetransmissionAndFeedbackAreNegotiatedAndReported) {
  auto frames = encode_test_frames(45);
  if (frames.empty()) GTEST_SKIP() << "openh264enc (gstreamer1.0-plugins-bad) not available";
  const bool legacy = GetParam().legacy;
  auto config = loopback_config();
  config.legacy_media = legacy;
  config.offer_fec = GetParam().fec;
  LoopbackPair p;
  p.start(true, config);
  const auto has = [](const std::string& sdp, const char* what) {
    return sdp.find(what) != std::string::npos;
  };
  if (GetParam().fec) {
    EXPECT_TRUE(has(p.answer, " red/90000") && has(p.answer, " ulpfec/90000")) << p.answer;
    EXPECT_TRUE(p.host->set_fec_percentage(20));
  }
  for (const auto* sdp : {&p.offer, &p.answer}) {
    EXPECT_EQ(has(*sdp, " rtx/90000"), !legacy) << *sdp;
    EXPECT_EQ(has(*sdp, "transport-wide-cc-extensions-01"), !legacy) << *sdp;
  }
  constexpr auto kFrame = std::chrono::milliseconds(33);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(p.track->write_sample(frames[i], kFrame * static_cast<int>(i + 1), kFrame));
    std::this_thread::sleep_for(kFrame);
  }
  if (legacy) {
    EXPECT_FALSE(p.feedback.wait_count(1, 1s));
    return;
  }
  ASSERT_TRUE(p.feedback.wait_for([](const auto& v) {
    std::size_t n = 0;
    for (const auto& b : v) n += b.size();
    return n >= 30;
  })) << "no transport-wide feedback at the host";
  for (const auto& batch : p.feedback.snapshot()) {
    for (const auto& f : batch) {
      EXPECT_FALSE(f.lost) << "loopback loses nothing";
      EXPECT_GE(f.send_ns, 0);
      EXPECT_GE(f.recv_ns, 0);
      EXPECT_GT(f.size, 0u);
    }
  }
  // Receiver reports come every few tens of milliseconds, not every few seconds.
  SendStats s;
  for (int i = 0; i < 40 && !s.have_report; ++i) {
    std::this_thread::sleep_for(50ms);
    s = p.host->send_stats();
  }
  EXPECT_TRUE(s.have_report);
  EXPECT_GT(s.packets_sent, 30u);
  EXPECT_EQ(s.fraction_lost, 0.0);
  EXPECT_GT(p.ctl->receive_stats().packets_pushed, 30u);
}

INSTANTIATE_TEST_SUITE_P(Modes, RtcMediaMode,
                         ::testing::Values(MediaModeCase{"current", false},
                                           MediaModeCase{"legacy", true},
                                           MediaModeCase{"repair_packets", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtcLoopback, ShutdownIsBoundedWithSendsInFlight) {
  std::atomic<int> host_msgs{0};
  LoopbackPair p;
  p.start();
  auto hdc = p.host_dc();
  ASSERT_TRUE(hdc);
  hdc->set_events(message_events([&](DcMessage) { ++host_msgs; }));
  ASSERT_TRUE(wait_open(*p.ctl_dc));

  // Both sides flood until their sends fail.
  auto flood = [](std::shared_ptr<DataChannel> dc) -> asio::awaitable<int> {
    int sent = 0;
    for (;;) {
      std::vector<std::uint8_t> chunk(65536, 7);
      auto op = dc->send_binary(std::move(chunk));
      auto r = co_await std::move(op);
      if (!r) co_return sent;
      ++sent;
    }
  };
  auto f1 = asio::co_spawn(RT().executor(), flood(p.ctl_dc), asio::use_future);
  auto f2 = asio::co_spawn(RT().executor(), flood(hdc), asio::use_future);
  std::this_thread::sleep_for(300ms);

  auto t0 = std::chrono::steady_clock::now();
  p.host->close_blocking();
  auto host_close = std::chrono::steady_clock::now() - t0;
  p.ctl->close_blocking();
  auto both = std::chrono::steady_clock::now() - t0;
  std::printf(
      "[rtc] close with sends in flight: host %lld ms, both %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(host_close).count()),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(both).count()));
  EXPECT_LT(both, 5s);
  ASSERT_EQ(f1.wait_for(5s), std::future_status::ready) << "controller send never completed";
  ASSERT_EQ(f2.wait_for(5s), std::future_status::ready) << "host send never completed";
  EXPECT_GT(f1.get() + f2.get(), 0);

  // After close no callback fires; later calls fail cleanly.
  int before = host_msgs.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host_msgs.load(), before);
  EXPECT_FALSE(p.ctl_dc->send_text_blocking("x"));
  EXPECT_FALSE(p.track->write_sample(bytes({0, 0, 0, 1, 0x65}), 0ms, 33ms));
  EXPECT_FALSE(block_on_result(p.ctl->create_offer()));
  EXPECT_EQ(p.ctl->state(), PcState::Closed);
  EXPECT_FALSE(p.ctl->request_keyframe());
  p.ctl->close_blocking();  // twice is harmless
}

TEST(RtcLoopback, DroppedWithoutCloseTearsDownInBackground) {
  Recorder<int> host_closed;
  LoopbackPair p;
  p.start();
  auto hdc = p.host_dc();
  ASSERT_TRUE(hdc);
  hdc->set_events(close_events([&] { host_closed.push(1); }));
  // The controller's last references go away without close(): the peer sees its channel close.
  p.ctl_dc.reset();
  p.ctl.reset();
  EXPECT_TRUE(host_closed.wait_count(1, 5s));
}

struct BadSdp {
  const char* name;
  SdpType type;
  std::string text;
};

class RtcBadSdp : public ::testing::TestWithParam<BadSdp> {};

TEST_P(RtcBadSdp, IsAnErrorWithTextAndThePcStaysUsable) {
  auto pc = PeerConnection::create(loopback_config(), {});
  ASSERT_TRUE(pc) << pc.error().text;
  (*pc)->add_h264_track();
  auto r = block_on_result((*pc)->set_remote_description(GetParam().type, GetParam().text));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  auto l = block_on_result((*pc)->set_local_description(GetParam().type, GetParam().text));
  EXPECT_FALSE(l);
  // Still works afterwards.
  ASSERT_TRUE((*pc)->create_data_channel("ctl"));
  auto offer = block_on_result((*pc)->create_offer());
  ASSERT_TRUE(offer) << offer.error().text;
  EXPECT_NE(offer->find("m=application"), std::string::npos);
  (*pc)->close_blocking();
}

const std::string kMinimalHeader = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcBadSdp,
    ::testing::Values(
        BadSdp{"Empty", SdpType::Offer, ""},
        BadSdp{"NotSdp", SdpType::Offer, "hello, this is no SDP"},
        BadSdp{"JsonInsteadOfSdp", SdpType::Offer, "{\"type\":\"offer\",\"sdp\":\"v=0\"}"},
        BadSdp{"NoMedia", SdpType::Offer, kMinimalHeader},
        BadSdp{"MediaWithoutIceOrFingerprint", SdpType::Offer,
               kMinimalHeader + "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\n"
                                "a=rtpmap:102 H264/90000\r\na=recvonly\r\n"},
        BadSdp{"AnswerWithoutOffer", SdpType::Answer,
               kMinimalHeader +
                   "a=fingerprint:sha-256 00:11\r\nm=application 9 UDP/DTLS/SCTP "
                   "webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\n"
                   "a=ice-pwd:abcdefghijklmnopqrstuv\r\na=mid:0\r\na=sctp-port:5000\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtcTrack, WriteBeforeNegotiationIsAnError) {
  auto pc = PeerConnection::create(loopback_config(), {});
  ASSERT_TRUE(pc) << pc.error().text;
  auto track = (*pc)->add_h264_track();
  EXPECT_FALSE(track->negotiated());
  auto w = track->write_sample(bytes({0, 0, 0, 1, 0x65, 0x88}), 0ms, 33ms);
  ASSERT_FALSE(w);
  EXPECT_FALSE(w.error().text.empty());
  (*pc)->close_blocking();
}

}  // namespace
}  // namespace zarvo::rtc::testing

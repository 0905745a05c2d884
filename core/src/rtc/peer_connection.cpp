#include "rtc/peer_connection.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video-event.h>
#include <gst/webrtc/webrtc.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "lib/log.h"
#include "rtc/gst_ptr.h"
#include "rtc/feedback_cadence.h"
#include "rtc/pacer.h"
#include "rtc/sdp_media.h"
#include "rtc/twcc_slot.h"

namespace zarvo::rtc {

namespace {
using namespace std::chrono_literals;

// Budget for closing the data channels before the pipeline is stopped; a channel the peer no
// longer answers for must not hold the shutdown.
constexpr auto kChannelCloseBudget = 1500ms;

const char* kClosedText = "连接已关闭";

// RTCP: webrtcbin leaves the session at RTP's defaults, whose report interval (seconds, since the
// session bandwidth is unknown) lets a retransmission request out early only once per interval;
// the rest wait for the next regular report and arrive after the receiver gave up on the packet.
// A short minimum interval and a stated bandwidth let every request out within ~25 ms.
constexpr auto kRtcpMinInterval = std::chrono::milliseconds(25);
constexpr double kRtcpSessionBandwidth = 20e6;
// The retransmission sender keeps this much history; a request for anything older is not served.
constexpr guint64 kRtxHistory = 1000;  // ms
// The extension id the controller offers for transport-wide feedback.
constexpr int kOfferTwccId = 3;

PcState map_state(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return PcState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PcState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PcState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PcState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PcState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PcState::Closed;
  }
  return PcState::Unspecified;
}

struct SdpMessageFree {
  void operator()(GstSDPMessage* m) const {
    if (m != nullptr) gst_sdp_message_free(m);
  }
};
using SdpPtr = std::unique_ptr<GstSDPMessage, SdpMessageFree>;

// Parses SDP text. GStreamer's parser accepts almost anything, so the basic shape is checked
// here: it must begin with "v=" and carry at least one media section.
Result<SdpPtr> parse_sdp(const std::string& text) {
  if (text.rfind("v=", 0) != 0) return Error("SDP 无效: 不以 v= 开头");
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new(&raw) != GST_SDP_OK) return Error("SDP 无效");
  SdpPtr msg(raw);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                   static_cast<guint>(text.size()), msg.get()) != GST_SDP_OK) {
    return Error("SDP 无效: 无法解析");
  }
  if (gst_sdp_message_medias_len(msg.get()) == 0) return Error("SDP 无效: 没有媒体段");
  return msg;
}

std::string sdp_text(const GstSDPMessage* msg) { return take_gstr(gst_sdp_message_as_text(msg)); }

bool str_ieq(const gchar* a, const char* b) {
  return a != nullptr && g_ascii_strcasecmp(a, b) == 0;
}

// The H.264 payload type of the offer's first video section: packetization-mode 1 with
// profile-level-id 42e01f preferred, else the first H.264 with packetization-mode 1.
std::optional<std::uint8_t> h264_payload_type(const GstSDPMessage* msg) {
  for (guint i = 0; i < gst_sdp_message_medias_len(msg); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(msg, i);
    if (!str_ieq(gst_sdp_media_get_media(media), "video")) continue;
    std::optional<std::uint8_t> fallback;
    for (guint j = 0; j < gst_sdp_media_formats_len(media); ++j) {
      const gchar* fmt = gst_sdp_media_get_format(media, j);
      gint64 pt = g_ascii_strtoll(fmt, nullptr, 10);
      if (pt < 0 || pt > 127) continue;
      CapsPtr caps(gst_sdp_media_get_caps_from_media(media, static_cast<gint>(pt)));
      if (!caps || gst_caps_is_empty(caps.get())) continue;
      const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
      if (!str_ieq(gst_structure_get_string(s, "encoding-name"), "H264")) continue;
      if (g_strcmp0(gst_structure_get_string(s, "packetization-mode"), "1") != 0) continue;
      if (str_ieq(gst_structure_get_string(s, "profile-level-id"), "42e01f")) {
        return static_cast<std::uint8_t>(pt);
      }
      if (!fallback) fallback = static_cast<std::uint8_t>(pt);
    }
    return fallback;
  }
  return std::nullopt;
}

Result<void> reply_error(const GstStructure* reply) {
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError* raw = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
    GErrorPtr err(raw);
    return Error(gerror_text(err.get(), "WebRTC 操作失败"));
  }
  return ok();
}

GstBusSyncReply bus_sync(GstBus*, GstMessage* msg, gpointer) {
  // Nothing reads this bus; errors are reported here, everything else is dropped so the queue
  // cannot grow.
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError* raw = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &raw, &debug);
    GErrorPtr err(raw);
    GCharPtr dbg(debug);
    elogf("[rtc] GStreamer 错误: {}\n", gerror_text(err.get(), "?"));
  }
  return GST_BUS_DROP;
}

}  // namespace

const char* state_name(PcState state) {
  switch (state) {
    case PcState::New:
      return "New";
    case PcState::Connecting:
      return "Connecting";
    case PcState::Connected:
      return "Connected";
    case PcState::Disconnected:
      return "Disconnected";
    case PcState::Failed:
      return "Failed";
    case PcState::Closed:
      return "Closed";
    case PcState::Unspecified:
      break;
  }
  return "Unspecified";
}

// ---------------------------------------------------------------------------------------------
// Side: the GStreamer objects. Signal handlers hold a shared reference to it (never to the
// PeerConnection), hand their work to the strand and return.

struct PeerConnection::Side {
  asio::strand<asio::any_io_executor> strand{asio::make_strand(RT().executor())};
  std::weak_ptr<PeerConnection> owner;

  std::mutex m;                    // guards everything below
  GstElement* pipeline = nullptr;  // owned
  GstElement* webrtc = nullptr;    // owned by pipeline
  std::vector<unsigned long> handlers;
  std::vector<std::shared_ptr<DataChannel>> channels;
  std::vector<GstPromise*> pending;  // owned references: failed at teardown
  std::shared_ptr<H264Track> track;
  GstPad* recv_pad = nullptr;  // owned reference: sink pad of the receive appsink
  GstElement* rtpbin = nullptr;        // owned reference: webrtcbin's RTP bin
  std::vector<unsigned long> rtpbin_handlers;
  GstElement* jitterbuffer = nullptr;  // owned reference: the video's receive jitter buffer
  bool jitterbuffer_is_video = false;
  bool feedback_cadence = false;       // its probes are on the video's RTP session
  GstElement* rtxsend = nullptr;       // owned reference: found on first use
  GstWebRTCRTPTransceiver* send_trans = nullptr;  // owned reference (host)
  bool legacy = false;
  bool offer_fec = false;
  bool fec_negotiated = false;
  std::shared_ptr<Pacer> pacer = std::make_shared<Pacer>();
  // The transport-wide sequence number's extension id, once repair packets were negotiated
  // (0 until then): packets the repair encoder made get a slot for it.
  std::shared_ptr<std::atomic<std::uint8_t>> twcc_slot_id =
      std::make_shared<std::atomic<std::uint8_t>>(0);
  bool closing = false;
  std::once_flag teardown_once;

  // Runs fn(pc) on the strand, unless the connection is gone or closed.
  template <class F>
  void deliver(F fn) {
    asio::post(strand, [w = owner, fn = std::move(fn)]() mutable {
      auto pc = w.lock();
      if (pc && !pc->dropped_) fn(*pc);
    });
  }

  // A reference to webrtcbin that stays valid while used; null once closing.
  GPtr<GstElement> webrtc_ref() {
    std::lock_guard lock(m);
    if (closing || webrtc == nullptr) return nullptr;
    return ref_ptr(webrtc);
  }

  void forget_promise(GstPromise* p) {
    std::lock_guard lock(m);
    auto it = std::find(pending.begin(), pending.end(), p);
    if (it != pending.end()) {
      pending.erase(it);
      gst_promise_unref(p);
    }
  }

  void teardown();

  // Events, from GStreamer threads: each is delivered on the strand.
  void post_state(PcState state) {
    deliver([state](PeerConnection& pc) {
      if (pc.events_.on_state) pc.events_.on_state(state);
    });
  }
  void post_data_channel(std::shared_ptr<DataChannel> dc) {
    deliver([dc = std::move(dc)](PeerConnection& pc) {
      if (pc.events_.on_data_channel) pc.events_.on_data_channel(dc);
    });
  }
  void post_track() {
    deliver([](PeerConnection& pc) {
      pc.track_started_ = true;
      pc.track_ended_ = false;
      if (pc.events_.on_track) pc.events_.on_track();
    });
  }
  void post_rtp(RtpPacket packet) {
    deliver([packet = std::move(packet)](PeerConnection& pc) mutable {
      if (pc.events_.on_rtp) pc.events_.on_rtp(std::move(packet));
    });
  }
  void post_track_end() {
    deliver([](PeerConnection& pc) {
      if (pc.track_ended_) return;
      pc.track_ended_ = true;
      if (pc.events_.on_track_end) pc.events_.on_track_end();
    });
  }
  void post_keyframe_request() {
    deliver([](PeerConnection& pc) {
      if (pc.events_.on_keyframe_request) pc.events_.on_keyframe_request();
    });
  }
  void post_feedback(FeedbackBatch batch) {
    deliver([batch = std::move(batch)](PeerConnection& pc) mutable {
      if (pc.events_.on_transport_feedback) pc.events_.on_transport_feedback(std::move(batch));
    });
  }
  // The RTP session of the bundle (session 0): a new reference, or null before negotiation.
  GPtr<GObject> rtp_session() {
    GstElement* bin = nullptr;
    {
      std::lock_guard lock(m);
      if (closing || rtpbin == nullptr) return nullptr;
      bin = GST_ELEMENT(gst_object_ref(rtpbin));
    }
    GPtr<GstElement> bin_ref(bin);
    GObject* session = nullptr;
    g_signal_emit_by_name(bin, "get-internal-session", 0u, &session);
    return GPtr<GObject>(session);
  }
};

namespace {
using SidePtr = std::shared_ptr<PeerConnection::Side>;

SidePtr* new_side_ref(const SidePtr& s) { return new SidePtr(s); }
void free_side_ref(gpointer data) { delete static_cast<SidePtr*>(data); }
void free_side_closure(gpointer data, GClosure*) { free_side_ref(data); }
PeerConnection::Side& side_of(gpointer data) { return **static_cast<SidePtr*>(data); }

// Calls `fn` with every element inside `bin` (at any depth) made by the factory `factory`, until
// `fn` returns false.
template <class Fn>
void for_each_made_by(GstElement* bin, const char* factory, Fn fn) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  bool more = true;
  while (more) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f != nullptr &&
            std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), factory) == 0) {
          more = fn(e);
        }
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it);
        break;
      default:
        more = false;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

void flush_sctp_encoders(GstElement* webrtc) {
  // Debian's 1.22.0 hangs in set_state(NULL) while a data-channel send is blocked inside
  // sctpenc; a flush-start on its sink pads releases it first.
  for_each_made_by(webrtc, "sctpenc", [](GstElement* e) {
    gst_element_foreach_sink_pad(
        e,
        [](GstElement*, GstPad* pad, gpointer) -> gboolean {
          gst_pad_send_event(pad, gst_event_new_flush_start());
          return TRUE;
        },
        nullptr);
    return true;
  });
}

// The first element inside `bin` (at any depth) made by the factory `factory`: a new reference,
// or null.
GstElement* find_child(GstElement* bin, const char* factory) {
  GstElement* found = nullptr;
  for_each_made_by(bin, factory, [&](GstElement* e) {
    found = GST_ELEMENT(gst_object_ref(e));
    return false;
  });
  return found;
}
}  // namespace

void PeerConnection::Side::teardown() {
  std::call_once(teardown_once, [this] {
    std::vector<std::shared_ptr<DataChannel>> dcs;
    GstElement* pipe = nullptr;
    GstElement* wb = nullptr;
    {
      std::lock_guard lock(m);
      closing = true;
      dcs = channels;
      pipe = pipeline;
      wb = webrtc;
    }
    if (pipe == nullptr) return;
    // 1. Close the channels so the peer sees on-close; bounded.
    auto deadline = std::chrono::steady_clock::now() + kChannelCloseBudget;
    for (auto& dc : dcs) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      dc->close_and_wait_for_teardown(std::max(left, 0ms));
    }
    // 2. Release a send blocked in sctpenc, 3. stop everything.
    flush_sctp_encoders(wb);
    gst_element_set_state(pipe, GST_STATE_NULL);
    // 4. No handler runs after the pipeline stopped; disconnect them and fail what is pending.
    std::vector<unsigned long> ids;
    std::vector<unsigned long> bin_ids;
    std::vector<GstPromise*> promises;
    GstPad* pad = nullptr;
    GstElement* bin = nullptr;
    std::vector<GstObject*> refs;
    std::shared_ptr<H264Track> tr;
    {
      std::lock_guard lock(m);
      ids.swap(handlers);
      bin_ids.swap(rtpbin_handlers);
      bin = std::exchange(rtpbin, nullptr);
      for (GstObject* o : {GST_OBJECT_CAST(std::exchange(jitterbuffer, nullptr)),
                           GST_OBJECT_CAST(std::exchange(rtxsend, nullptr)),
                           GST_OBJECT_CAST(std::exchange(send_trans, nullptr))}) {
        if (o != nullptr) refs.push_back(o);
      }
      promises.swap(pending);
      pad = recv_pad;
      recv_pad = nullptr;
      tr = track;
      pipeline = nullptr;
      webrtc = nullptr;
    }
    if (tr) tr->detach();
    for (auto id : ids) g_signal_handler_disconnect(wb, id);
    if (bin != nullptr) {
      for (auto id : bin_ids) g_signal_handler_disconnect(bin, id);
      gst_object_unref(bin);
    }
    for (auto* o : refs) gst_object_unref(o);
    for (auto& dc : dcs) dc->detach_handlers();
    for (auto* p : promises) {
      gst_promise_interrupt(p);
      gst_promise_unref(p);
    }
    if (pad != nullptr) gst_object_unref(pad);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipe));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    // 5. Release.
    gst_object_unref(pipe);
  });
}

// ---------------------------------------------------------------------------------------------
// Signal handlers (GStreamer threads).

extern "C" {
static void pc_on_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCPeerConnectionState st{};
  g_object_get(webrtc, "connection-state", &st, nullptr);
  PcState state = map_state(st);
  side_of(data).post_state(state);
}

static void pc_on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  auto& side = side_of(data);
  // Wrapped here, on the signal's thread, so no message of the channel is missed.
  auto dc = DataChannel::wrap(channel);
  {
    std::lock_guard lock(side.m);
    if (side.closing) return;
    side.channels.push_back(dc);
  }
  side.post_data_channel(std::move(dc));
}

static GstFlowReturn pc_on_rtp_sample(GstAppSink* sink, gpointer data) {
  SamplePtr sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_OK;
  GstBuffer* buf = gst_sample_get_buffer(sample.get());
  GstMapInfo map;
  if (buf == nullptr || !gst_buffer_map(buf, &map, GST_MAP_READ)) return GST_FLOW_OK;
  RtpPacket packet;
  packet.data.assign(map.data, map.data + map.size);
  gst_buffer_unmap(buf, &map);
  side_of(data).post_rtp(std::move(packet));
  return GST_FLOW_OK;
}

static void pc_on_rtp_eos(GstAppSink*, gpointer data) { side_of(data).post_track_end(); }

static void pc_on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  auto& side = side_of(data);
  GstElement* pipeline = nullptr;
  {
    std::lock_guard lock(side.m);
    if (side.closing) return;
    pipeline = GST_ELEMENT(gst_object_ref(side.pipeline));
  }
  // Every RTP packet as it is: no depayloader, no clock sync.
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (sink == nullptr) {
    elogf("[rtc] GStreamer 缺少 appsink\n");
    gst_object_unref(pipeline);
    return;
  }
  g_object_set(sink, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
  GstAppSinkCallbacks cbs{};
  cbs.eos = pc_on_rtp_eos;
  cbs.new_sample = pc_on_rtp_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new_side_ref(*static_cast<SidePtr*>(data)),
                             free_side_ref);
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
  if (gst_pad_link(pad, sinkpad) != GST_PAD_LINK_OK) {
    elogf("[rtc] 无法连接接收的视频轨\n");
    gst_object_unref(sinkpad);
    gst_object_unref(pipeline);
    return;
  }
  {
    std::lock_guard lock(side.m);
    if (side.recv_pad != nullptr) gst_object_unref(side.recv_pad);
    side.recv_pad = sinkpad;
  }
  gst_object_unref(pipeline);
  side.post_track();
}

static GstPadProbeReturn pc_on_upstream_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  if (ev == nullptr || GST_EVENT_TYPE(ev) != GST_EVENT_CUSTOM_UPSTREAM) return GST_PAD_PROBE_OK;
  if (gst_event_has_name(ev, "GstForceKeyUnit")) {
    side_of(data).post_keyframe_request();
  } else if (gst_event_has_name(ev, "RTPTWCCPackets")) {
    // The RTP session's reading of the peer's transport-wide feedback: one entry per packet.
    const GstStructure* s = gst_event_get_structure(ev);
    const GValue* list = gst_structure_get_value(s, "packets");
    // The list is a GValueArray (deprecated in GLib, but what the RTP session hands over).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (list == nullptr || !G_VALUE_HOLDS(list, g_value_array_get_type())) return GST_PAD_PROBE_OK;
    auto* array = static_cast<GValueArray*>(g_value_get_boxed(list));
    FeedbackBatch batch;
    batch.reserve(array != nullptr ? array->n_values : 0);
    for (guint i = 0; array != nullptr && i < array->n_values; ++i) {
      const GValue* v = g_value_array_get_nth(array, i);
      if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
      const GstStructure* p = gst_value_get_structure(v);
      guint seq = 0, size = 0;
      guint64 local = GST_CLOCK_TIME_NONE, remote = GST_CLOCK_TIME_NONE;
      gboolean lost = FALSE;
      gst_structure_get(p, "seqnum", G_TYPE_UINT, &seq, "local-ts", G_TYPE_UINT64, &local,
                        "remote-ts", G_TYPE_UINT64, &remote, "size", G_TYPE_UINT, &size, "lost",
                        G_TYPE_BOOLEAN, &lost, nullptr);
      PacketFeedback f;
      f.seq = static_cast<std::uint16_t>(seq);
      f.send_ns = GST_CLOCK_TIME_IS_VALID(local) ? static_cast<std::int64_t>(local) : -1;
      f.recv_ns = !lost && GST_CLOCK_TIME_IS_VALID(remote) ? static_cast<std::int64_t>(remote) : -1;
      f.size = size;
      f.lost = lost != FALSE;
      batch.push_back(f);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!batch.empty()) side_of(data).post_feedback(std::move(batch));
  }
  return GST_PAD_PROBE_OK;
}

// The video's transport-wide feedback at least every FeedbackCadence::kInterval, whatever
// packets the path lost (see feedback_cadence.h).
static void add_feedback_cadence_to(GstElement* rtpbin, guint session) {
  const std::string name = fmt::format("rtpsession{}", session);
  GPtr<GstElement> rtp_session(gst_bin_get_by_name(GST_BIN(rtpbin), name.c_str()));
  if (!rtp_session) return;
  GPtr<GstPad> in(gst_element_get_static_pad(rtp_session.get(), "recv_rtp_sink"));
  GPtr<GstPad> out(gst_element_get_static_pad(rtp_session.get(), "recv_rtp_src"));
  if (in && out) add_feedback_cadence(in.get(), out.get());
}

static void pc_on_new_jitterbuffer(GstElement* rtpbin, GstElement* jb, guint session, guint ssrc,
                                   gpointer data) {
  auto& side = side_of(data);
  bool add_cadence = false;
  {
    std::lock_guard lock(side.m);
    add_cadence = !side.closing && !side.legacy && ssrc == kVideoSsrc && !side.feedback_cadence;
    if (add_cadence) side.feedback_cadence = true;
  }
  if (add_cadence) add_feedback_cadence_to(rtpbin, session);
  std::lock_guard lock(side.m);
  if (side.closing) return;
  // The video's own buffer (our hosts send it as kVideoSsrc); another stream's only until then.
  if (side.jitterbuffer != nullptr && (ssrc != kVideoSsrc || side.jitterbuffer_is_video)) return;
  if (side.jitterbuffer != nullptr) gst_object_unref(side.jitterbuffer);
  side.jitterbuffer = GST_ELEMENT(gst_object_ref(jb));
  side.jitterbuffer_is_video = ssrc == kVideoSsrc;
  if (!side.legacy) {
    // Ask again only for packets that are really missing (a later one arrived), never for one
    // merely expected by now: a queue on the path delays every packet, and requests for packets
    // still in that queue only add retransmissions to it. At most three requests per packet.
    // (Spacing the requests by the whole round trip was tried: on a 150 ms path with 2 % loss a
    // lost retransmission then came too late, and a quarter fewer pictures arrived intact.)
    g_object_set(jb, "rtx-next-seqnum", FALSE, "rtx-max-retries", 3, nullptr);
  }
}

static GstElement* pc_on_request_aux_sender(GstElement*, GObject*, gpointer data) {
  auto& side = side_of(data);
  std::shared_ptr<Pacer> pacer;
  std::shared_ptr<std::atomic<std::uint8_t>> slot_id;
  {
    std::lock_guard lock(side.m);
    if (side.closing) return nullptr;
    pacer = side.pacer;
    slot_id = side.twcc_slot_id;
  }
  GstElement* paced = make_pacer_element(std::move(pacer));
  if (paced == nullptr) return nullptr;
  // The session's upstream events (the peer's feedback, its key-frame requests) reach this
  // element first: read here, they do not depend on the elements further upstream (the repair
  // packets' encoders) passing them on.
  GPtr<GstPad> src(gst_element_get_static_pad(paced, "src"));
  gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, pc_on_upstream_event,
                    new_side_ref(*static_cast<SidePtr*>(data)), free_side_ref);
  add_twcc_slot_probe(src.get(), std::move(slot_id));
  return paced;
}
}

// ---------------------------------------------------------------------------------------------

Result<std::shared_ptr<PeerConnection>> PeerConnection::create(const PcConfig& config,
                                                               PcEvents events) {
  ensure_gst();
  auto ice = to_gst_ice_servers(config.ice_servers);
  if (!ice) return ice.error();

  std::shared_ptr<PeerConnection> pc(new PeerConnection());
  pc->events_ = std::move(events);
  auto side = std::make_shared<Side>();
  side->owner = pc;
  pc->side_ = side;

  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (webrtc == nullptr) return Error("GStreamer 缺少 webrtcbin（gstreamer1.0-plugins-bad）");
  GstElement* pipeline = gst_pipeline_new(nullptr);
  gst_bin_add(GST_BIN(pipeline), webrtc);
  {
    std::lock_guard lock(side->m);
    side->pipeline = pipeline;
    side->webrtc = webrtc;
    side->legacy = config.legacy_media;
    side->offer_fec = config.offer_fec && !config.legacy_media;
    side->rtpbin = find_child(webrtc, "rtpbin");
  }
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  gst_bus_set_sync_handler(bus, bus_sync, nullptr, nullptr);
  gst_object_unref(bus);

  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  if (config.relay_only) gst_util_set_object_arg(G_OBJECT(webrtc), "ice-transport-policy", "relay");
  if (!ice->stun.empty()) g_object_set(webrtc, "stun-server", ice->stun.c_str(), nullptr);
  for (const auto& turn : ice->turn) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &added);
    if (!added) return Error("TURN 服务器地址无效");
  }

  GObject* agent_raw = nullptr;
  g_object_get(webrtc, "ice-agent", &agent_raw, nullptr);
  GPtr<GObject> ice_agent(agent_raw);
  if (ice_agent) {
    if (config.loopback_only) {
      gboolean added = FALSE;
      g_signal_emit_by_name(ice_agent.get(), "add-local-ip-address", "127.0.0.1", &added);
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice_agent.get()), "ice-tcp")) {
        g_object_set(ice_agent.get(), "ice-tcp", FALSE, nullptr);
      }
    }
    // Without keepalive connectivity checks a peer that vanished is never noticed; with them
    // the connection goes to Failed after about 47 s.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice_agent.get()), "agent")) {
      GObject* nice_raw = nullptr;
      g_object_get(ice_agent.get(), "agent", &nice_raw, nullptr);
      GPtr<GObject> nice(nice_raw);
      if (nice &&
          g_object_class_find_property(G_OBJECT_GET_CLASS(nice.get()), "keepalive-conncheck")) {
        g_object_set(nice.get(), "keepalive-conncheck", TRUE, nullptr);
      }
    }
  }

  struct Sig {
    const char* name;
    GCallback cb;
  };
  std::vector<Sig> sigs = {
      {"notify::connection-state", G_CALLBACK(pc_on_state)},
      {"on-data-channel", G_CALLBACK(pc_on_data_channel)},
      {"pad-added", G_CALLBACK(pc_on_pad_added)},
  };
  if (!config.legacy_media) sigs.push_back({"request-aux-sender", G_CALLBACK(pc_on_request_aux_sender)});
  {
    std::lock_guard lock(side->m);
    for (const auto& s : sigs) {
      side->handlers.push_back(g_signal_connect_data(webrtc, s.name, s.cb, new_side_ref(side),
                                                     free_side_closure, GConnectFlags{}));
    }
    if (side->rtpbin != nullptr) {
      side->rtpbin_handlers.push_back(g_signal_connect_data(
          side->rtpbin, "new-jitterbuffer", G_CALLBACK(pc_on_new_jitterbuffer),
          new_side_ref(side), free_side_closure, GConnectFlags{}));
    }
  }
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return Error("无法启动 WebRTC 管道");
  }
  return pc;
}

PeerConnection::~PeerConnection() {
  if (side_) {
    // Stopping a pipeline blocks for a moment: never on the caller's (possibly RT) thread.
    asio::post(RT().blocking(), [side = side_] { side->teardown(); });
  }
}

std::shared_ptr<H264Track> PeerConnection::add_h264_track() {
  std::lock_guard lock(side_->m);
  if (!side_->track) side_->track = std::make_shared<H264Track>();
  if (side_->closing) side_->track->detach();
  return side_->track;
}

Result<void> PeerConnection::add_video_receiver() {
  auto webrtc = side_->webrtc_ref();
  if (!webrtc) return Error(kClosedText);
  std::string text =
      "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
      "packetization-mode=(string)1,profile-level-id=(string)42e01f,"
      "level-asymmetry-allowed=(string)1,rtcp-fb-nack-pli=(boolean)true";
  bool legacy = false, fec = false;
  {
    std::lock_guard lock(side_->m);
    legacy = side_->legacy;
    fec = side_->offer_fec;
  }
  if (!legacy) {
    // Retransmissions (NACK + RTX) and transport-wide feedback for the host's rate control.
    text += fmt::format(",rtcp-fb-nack=(boolean)true,rtcp-fb-transport-cc=(boolean)true,extmap-{}={}",
                        kOfferTwccId, kTwccUri);
  }
  CapsPtr caps(gst_caps_from_string(text.c_str()));
  GstWebRTCRTPTransceiver* trans = nullptr;
  g_signal_emit_by_name(webrtc.get(), "add-transceiver",
                        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(), &trans);
  if (trans == nullptr) return Error("无法添加视频收发器");
  if (!legacy) {
    g_object_set(trans, "do-nack", TRUE, nullptr);
    if (fec) gst_util_set_object_arg(G_OBJECT(trans), "fec-type", "ulp-red");
  }
  gst_object_unref(trans);
  return ok();
}

Result<std::shared_ptr<DataChannel>> PeerConnection::create_data_channel(const std::string& label) {
  return make_data_channel(label, nullptr);
}

Result<std::shared_ptr<DataChannel>> PeerConnection::create_unreliable_data_channel(
    const std::string& label) {
  GstStructure* opts = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN,
                                         FALSE, "max-retransmits", G_TYPE_INT, 0, nullptr);
  auto made = make_data_channel(label, opts);
  gst_structure_free(opts);
  return made;
}

Result<std::shared_ptr<DataChannel>> PeerConnection::make_data_channel(const std::string& label,
                                                                       GstStructure* options) {
  auto webrtc = side_->webrtc_ref();
  if (!webrtc) return Error(kClosedText);
  GstWebRTCDataChannel* raw = nullptr;
  g_signal_emit_by_name(webrtc.get(), "create-data-channel", label.c_str(), options, &raw);
  if (raw == nullptr) return Error(fmt::format("无法创建数据通道 {}", label));
  GPtr<GstWebRTCDataChannel> channel(raw);
  auto dc = DataChannel::wrap(channel.get());
  std::lock_guard lock(side_->m);
  side_->channels.push_back(dc);
  return dc;
}

// ---------------------------------------------------------------------------------------------
// Promises: the reply is turned into a Result on webrtcbin's thread and handed to the awaiting
// coroutine through its executor; nothing ever waits on a promise.

namespace {
using Convert = std::function<Result<std::string>(const GstStructure*)>;

struct PromiseJob {
  std::weak_ptr<PeerConnection::Side> side;
  Convert convert;
  std::function<void(Result<std::string>)> complete;
  std::atomic<bool> done{false};
  void finish(Result<std::string> r) {
    if (!done.exchange(true)) complete(std::move(r));
  }
};

void promise_changed(GstPromise* promise, gpointer data) {
  auto* job = static_cast<PromiseJob*>(data);
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    job->finish(job->convert(gst_promise_get_reply(promise)));
  } else {
    job->finish(Error(kClosedText));
  }
  if (auto side = job->side.lock()) side->forget_promise(promise);
}

void promise_job_free(gpointer data) {
  auto* job = static_cast<PromiseJob*>(data);
  job->finish(Error(kClosedText));
  delete job;
}

asio::awaitable<Result<std::string>> run_promise(
    std::shared_ptr<PeerConnection::Side> side, Convert convert,
    std::function<void(GstElement*, GstPromise*)> emit) {
  auto webrtc = side->webrtc_ref();
  if (!webrtc) co_return Error(kClosedText);
  auto init = [side, convert = std::move(convert), emit = std::move(emit),
               webrtc = webrtc.get()](auto handler) mutable {
    using Handler = decltype(handler);
    auto h = std::make_shared<Handler>(std::move(handler));
    auto* job = new PromiseJob;
    job->side = side;
    job->convert = std::move(convert);
    job->complete = [h](Result<std::string> r) {
      auto ex = asio::get_associated_executor(*h, RT().executor());
      asio::post(ex, [h, r = std::move(r)]() mutable { std::move (*h)(std::move(r)); });
    };
    GstPromise* promise = gst_promise_new_with_change_func(promise_changed, job, promise_job_free);
    bool closing = false;
    {
      std::lock_guard lock(side->m);
      closing = side->closing;
      if (!closing) side->pending.push_back(gst_promise_ref(promise));
    }
    if (closing) {
      gst_promise_interrupt(promise);
    } else {
      emit(webrtc, promise);
    }
    gst_promise_unref(promise);
  };
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void(Result<std::string>)>(
      std::move(init), asio::use_awaitable);
  auto r = co_await std::move(op);
  co_return r;
}

Convert description_of(const char* field) {
  return [field](const GstStructure* reply) -> Result<std::string> {
    auto err = reply_error(reply);
    if (!err) return err.error();
    GstWebRTCSessionDescription* desc = nullptr;
    if (reply == nullptr ||
        !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr) ||
        desc == nullptr) {
      return Error(fmt::format("WebRTC 未返回 {}", field));
    }
    std::string text = sdp_text(desc->sdp);
    gst_webrtc_session_description_free(desc);
    return text;
  };
}

Result<std::string> no_value(const GstStructure* reply) {
  auto err = reply_error(reply);
  if (!err) return err.error();
  return std::string();
}
}  // namespace

asio::awaitable<Result<std::string>> PeerConnection::create_offer() {
  auto op = run_promise(side_, description_of("offer"), [](GstElement* w, GstPromise* p) {
    g_signal_emit_by_name(w, "create-offer", nullptr, p);
  });
  auto r = co_await std::move(op);
  co_return r;
}

asio::awaitable<Result<std::string>> PeerConnection::create_answer() {
  auto op = run_promise(side_, description_of("answer"), [](GstElement* w, GstPromise* p) {
    g_signal_emit_by_name(w, "create-answer", nullptr, p);
  });
  auto r = co_await std::move(op);
  co_return r;
}

namespace {
// Builds the host's sending chain for payload type pt and links it to a new webrtcbin sink pad.
Result<void> build_send_chain(const SidePtr& side, GstElement* pipeline, GstElement* webrtc,
                              H264Track& track, std::uint8_t pt, const VideoExtras& extras) {
  bool legacy = false;
  {
    std::lock_guard lock(side->m);
    legacy = side->legacy;
  }
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* pay = gst_element_factory_make("rtph264pay", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  if (src == nullptr || pay == nullptr || filter == nullptr) {
    for (auto* e : {src, pay, filter}) {
      if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
    }
    return Error("GStreamer 缺少 appsrc/rtph264pay");
  }
  // Without profile and level in the caps webrtcbin refuses the stream (not-negotiated).
  CapsPtr h264(gst_caps_from_string(
      "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline,"
      "level=(string)3.1"));
  g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "caps",
               h264.get(), nullptr);
  g_object_set(pay, "pt", static_cast<guint>(pt), "ssrc", static_cast<guint>(kVideoSsrc),
               "config-interval", -1, "mtu", 1200u, nullptr);
  gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
  std::string rtp_text = fmt::format(
      "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload={}", pt);
  if (!legacy) {
    // The SSRC in the caps lets the stack pair our stream with its retransmission stream; the
    // extension id (the offer's) makes every packet carry a transport-wide sequence number.
    rtp_text += fmt::format(",ssrc=(uint){}", kVideoSsrc);
    if (extras.twcc_ext_id) rtp_text += fmt::format(",extmap-{}={}", *extras.twcc_ext_id, kTwccUri);
  }
  CapsPtr rtp(gst_caps_from_string(rtp_text.c_str()));
  g_object_set(filter, "caps", rtp.get(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, pay, filter, nullptr);
  if (!gst_element_link_many(src, pay, filter, nullptr)) return Error("无法连接视频发送链");
  GPtr<GstPad> sink(gst_element_request_pad_simple(webrtc, "sink_%u"));
  GPtr<GstPad> out(gst_element_get_static_pad(filter, "src"));
  if (!sink || gst_pad_link(out.get(), sink.get()) != GST_PAD_LINK_OK) {
    return Error("无法连接视频发送链");
  }
  if (!legacy) {
    GstWebRTCRTPTransceiver* trans = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "transceiver")) {
      g_object_get(sink.get(), "transceiver", &trans, nullptr);
    }
    if (trans != nullptr) {
      // Answer retransmission requests and, when the peer offers it, carry RED so repair
      // packets can be switched on later (none are sent until asked for).
      if (extras.rtx) g_object_set(trans, "do-nack", TRUE, nullptr);
      if (extras.red_fec) {
        gst_util_set_object_arg(G_OBJECT(trans), "fec-type", "ulp-red");
        g_object_set(trans, "fec-percentage", 0u, nullptr);
      }
      std::lock_guard lock(side->m);
      if (side->send_trans != nullptr) gst_object_unref(side->send_trans);
      side->send_trans = trans;
      side->fec_negotiated = extras.red_fec;
      if (extras.red_fec && extras.twcc_ext_id) side->twcc_slot_id->store(*extras.twcc_ext_id);
    }
  }
  // A key-frame request of the peer (PLI/FIR) travels upstream as GstForceKeyUnit. (With the
  // pacer it is read there.)
  if (legacy) {
    GPtr<GstPad> src_pad(gst_element_get_static_pad(src, "src"));
    gst_pad_add_probe(src_pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, pc_on_upstream_event,
                      new_side_ref(side), free_side_ref);
  }
  for (auto* e : {filter, pay, src}) gst_element_sync_state_with_parent(e);
  track.attach(src, pt);
  return ok();
}

// Settings of the RTP session and the retransmission sender that exist only once a description
// was applied; applied again after each (idempotent).
void tune_media(const SidePtr& side) {
  {
    std::lock_guard lock(side->m);
    if (side->legacy) return;
  }
  if (auto session = side->rtp_session()) {
    g_object_set(session.get(), "rtcp-min-interval",
                 static_cast<guint64>(std::chrono::nanoseconds(kRtcpMinInterval).count()),
                 "bandwidth", kRtcpSessionBandwidth, nullptr);
  }
  GstElement* rtx = nullptr;
  {
    std::lock_guard lock(side->m);
    if (side->rtxsend == nullptr && side->webrtc != nullptr) {
      side->rtxsend = find_child(side->webrtc, "rtprtxsend");
    }
    if (side->rtxsend != nullptr) rtx = GST_ELEMENT(gst_object_ref(side->rtxsend));
  }
  if (rtx != nullptr) {
    // Time-based history: at high rates 500 packets (its default) is only a quarter second.
    g_object_set(rtx, "max-size-packets", 0u, "max-size-time", static_cast<guint>(kRtxHistory),
                 nullptr);
    gst_object_unref(rtx);
  }
}

// Hands a parsed description to webrtcbin through `signal` ("set-local-description" or
// "set-remote-description") and waits for its promise.
asio::awaitable<Result<void>> apply_description(SidePtr side, const char* signal, SdpType type,
                                                SdpPtr msg) {
  auto* desc = gst_webrtc_session_description_new(
      type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
      msg.release());
  auto op = run_promise(std::move(side), no_value, [desc, signal](GstElement* w, GstPromise* p) {
    g_signal_emit_by_name(w, signal, desc, p);
  });
  auto r = co_await std::move(op);
  gst_webrtc_session_description_free(desc);
  if (!r) co_return r.error();
  co_return ok();
}
}  // namespace

asio::awaitable<Result<void>> PeerConnection::set_local_description(SdpType type, std::string sdp) {
  auto msg = parse_sdp(sdp);
  if (!msg) co_return msg.error();
  auto op = apply_description(side_, "set-local-description", type, std::move(*msg));
  auto r = co_await std::move(op);
  if (r) tune_media(side_);
  co_return r;
}

asio::awaitable<Result<void>> PeerConnection::set_remote_description(SdpType type,
                                                                     std::string sdp) {
  auto msg = parse_sdp(sdp);
  if (!msg) co_return msg.error();
  // The host's send pad must exist before the offer is applied, so the offer's video section
  // binds to it; its payload type comes from the offer.
  std::shared_ptr<H264Track> track;
  {
    std::lock_guard lock(side_->m);
    track = side_->track;
  }
  if (type == SdpType::Offer && track && !track->negotiated()) {
    if (auto pt = h264_payload_type(msg->get())) {
      GstElement* pipeline = nullptr;
      auto webrtc = side_->webrtc_ref();
      if (!webrtc) co_return Error(kClosedText);
      {
        std::lock_guard lock(side_->m);
        if (side_->pipeline == nullptr) co_return Error(kClosedText);
        pipeline = GST_ELEMENT(gst_object_ref(side_->pipeline));
      }
      GPtr<GstElement> pipe_ref(pipeline);
      auto built = build_send_chain(side_, pipeline, webrtc.get(), *track, *pt, video_extras(sdp));
      if (!built) co_return built.error();
    }
  }
  auto op = apply_description(side_, "set-remote-description", type, std::move(*msg));
  auto r = co_await std::move(op);
  if (r) tune_media(side_);
  co_return r;
}

std::optional<std::string> PeerConnection::local_description() const {
  auto webrtc = side_->webrtc_ref();
  if (!webrtc) return std::nullopt;
  GstWebRTCSessionDescription* desc = nullptr;
  g_object_get(webrtc.get(), "local-description", &desc, nullptr);
  if (desc == nullptr) return std::nullopt;
  std::string text = sdp_text(desc->sdp);
  gst_webrtc_session_description_free(desc);
  return text;
}

PcState PeerConnection::state() const {
  auto webrtc = side_->webrtc_ref();
  if (!webrtc) return PcState::Closed;
  GstWebRTCPeerConnectionState st{};
  g_object_get(webrtc.get(), "connection-state", &st, nullptr);
  return map_state(st);
}

bool PeerConnection::request_keyframe() {
  GPtr<GstPad> pad;
  {
    std::lock_guard lock(side_->m);
    if (side_->closing || side_->recv_pad == nullptr) return false;
    pad = ref_ptr(side_->recv_pad);
  }
  // Pushed from the appsink's pad upstream into webrtcbin, whose RTP session turns it into a PLI
  // to the sender. (Whether an element upstream reports it handled says nothing about the PLI.)
  gst_pad_push_event(pad.get(),
                     gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  return true;
}

void PeerConnection::set_receive_latency(std::chrono::milliseconds latency) {
  auto webrtc = side_->webrtc_ref();
  if (!webrtc) return;
  // webrtcbin hands the value to its RTP bin, which applies it to every jitter buffer.
  g_object_set(webrtc.get(), "latency", static_cast<guint>(std::max<std::int64_t>(0, latency.count())),
               nullptr);
}

namespace {
std::uint64_t u64_field(const GstStructure* s, const char* name) {
  guint64 v64 = 0;
  guint v32 = 0;
  if (gst_structure_get_uint64(s, name, &v64)) return v64;
  if (gst_structure_get_uint(s, name, &v32)) return v32;
  return 0;
}
}  // namespace

ReceiveStats PeerConnection::receive_stats() const {
  ReceiveStats out;
  GstElement* jb = nullptr;
  {
    std::lock_guard lock(side_->m);
    if (side_->closing || side_->jitterbuffer == nullptr) return out;
    jb = GST_ELEMENT(gst_object_ref(side_->jitterbuffer));
  }
  GstStructure* s = nullptr;
  g_object_get(jb, "stats", &s, nullptr);
  gst_object_unref(jb);
  if (s == nullptr) return out;
  out.packets_pushed = u64_field(s, "num-pushed");
  out.packets_lost = u64_field(s, "num-lost");
  out.packets_late = u64_field(s, "num-late");
  out.rtx_requested = u64_field(s, "rtx-count");
  out.rtx_recovered = u64_field(s, "rtx-success-count");
  out.rtx_rtt = std::chrono::microseconds(u64_field(s, "rtx-rtt") / 1000);
  gst_structure_free(s);
  return out;
}

SendStats PeerConnection::send_stats() const {
  SendStats out;
  if (auto session = side_->rtp_session()) {
    // Per source: ours carries what we sent and the NACKs we got; the peer's carries the report
    // blocks it sent about our stream (rb-ssrc = ours).
    GstStructure* stats = nullptr;
    g_object_get(session.get(), "stats", &stats, nullptr);
    const GValue* list = stats != nullptr ? gst_structure_get_value(stats, "source-stats") : nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* array = list != nullptr && G_VALUE_HOLDS(list, g_value_array_get_type())
                      ? static_cast<GValueArray*>(g_value_get_boxed(list))
                      : nullptr;
    for (guint i = 0; array != nullptr && i < array->n_values; ++i) {
      const GValue* v = g_value_array_get_nth(array, i);
      if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
      const GstStructure* s = gst_value_get_structure(v);
      guint ssrc = 0, rb_ssrc = 0;
      gboolean internal = FALSE, have_rb = FALSE;
      gst_structure_get_uint(s, "ssrc", &ssrc);
      gst_structure_get_boolean(s, "internal", &internal);
      if (internal && ssrc == kVideoSsrc) {
        out.packets_sent = u64_field(s, "packets-sent");
        out.bytes_sent = u64_field(s, "octets-sent");
        out.nacks_received = u64_field(s, "recv-nack-count");
        out.plis_received = u64_field(s, "recv-pli-count");
      } else if (!internal && gst_structure_get_boolean(s, "have-rb", &have_rb) && have_rb) {
        // The peer reports on our video and on its retransmission stream in the same packet,
        // and the stack keeps only the block it read last: the round trip holds for either,
        // the loss only when the block is about the video.
        guint fraction = 0, rtt = 0, lsr = 0;
        gint lost = 0;
        gst_structure_get_uint(s, "rb-lsr", &lsr);
        gst_structure_get_uint(s, "rb-round-trip", &rtt);
        if (lsr != 0) {
          out.have_report = true;
          // NTP short format: 16.16 seconds.
          out.rtt = std::chrono::microseconds(static_cast<std::int64_t>(rtt) * 1'000'000 / 65536);
        }
        if (gst_structure_get_uint(s, "rb-ssrc", &rb_ssrc) && rb_ssrc == kVideoSsrc) {
          gst_structure_get_uint(s, "rb-fractionlost", &fraction);
          gst_structure_get_int(s, "rb-packetslost", &lost);
          out.have_loss = true;
          out.fraction_lost = fraction / 256.0;
          out.packets_lost = lost;
        }
      }
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (stats != nullptr) gst_structure_free(stats);
  }
  GstElement* rtx = nullptr;
  {
    std::lock_guard lock(side_->m);
    if (side_->rtxsend != nullptr) rtx = GST_ELEMENT(gst_object_ref(side_->rtxsend));
  }
  if (rtx != nullptr) {
    guint requests = 0, packets = 0;
    g_object_get(rtx, "num-rtx-requests", &requests, "num-rtx-packets", &packets, nullptr);
    out.rtx_requests = requests;
    out.rtx_sent = packets;
    gst_object_unref(rtx);
  }
  return out;
}

void PeerConnection::set_pacing_rate(std::uint64_t bits_per_second) {
  side_->pacer->set_rate(bits_per_second);
}

bool PeerConnection::set_fec_percentage(unsigned percent) {
  GstWebRTCRTPTransceiver* trans = nullptr;
  {
    std::lock_guard lock(side_->m);
    if (side_->closing || !side_->fec_negotiated || side_->send_trans == nullptr) return false;
    trans = GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(side_->send_trans));
  }
  g_object_set(trans, "fec-percentage", std::min(percent, 100u), nullptr);
  gst_object_unref(trans);
  return true;
}

asio::awaitable<void> PeerConnection::close() {
  auto self = shared_from_this();
  auto side = side_;
  // The teardown blocks (channel close, pipeline stop): it runs on the blocking pool.
  // (GCC 12 destroys temporaries of a co_await expression twice, so every awaited operation is
  // first stored in a local.)
  auto teardown = asio::co_spawn(
      RT().blocking().get_executor(),
      [side]() -> asio::awaitable<void> {
        side->teardown();
        co_return;
      },
      asio::use_awaitable);
  co_await std::move(teardown);
  // A running callback has returned when this has run on the strand; none fires afterwards.
  auto drop = asio::co_spawn(
      side->strand,
      [self]() -> asio::awaitable<void> {
        if (!self->dropped_ && self->track_started_ && !self->track_ended_) {
          self->track_ended_ = true;
          if (self->events_.on_track_end) self->events_.on_track_end();
        }
        self->dropped_ = true;
        self->events_ = {};
        co_return;
      },
      asio::use_awaitable);
  co_await std::move(drop);
}

void PeerConnection::close_blocking() { block_on(close()); }

}  // namespace zarvo::rtc

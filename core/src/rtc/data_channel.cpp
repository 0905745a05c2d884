#include "rtc/data_channel.h"

#include <gst/webrtc/webrtc.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>

#include "rtc/gst_ptr.h"

namespace zarvo::rtc {

namespace {
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// While waiting for room, the buffered amount is also re-read this often, in case a low-water
// signal was missed (it fires only when the amount crosses the threshold).
constexpr auto kRoomPoll = 50ms;

const char* kClosedText = "数据通道已关闭";

// Keeps the channel alive until its send has run.
asio::awaitable<void> send_probe(std::shared_ptr<DataChannel> via, std::string text) {
  auto op = via->send_text(std::move(text));
  co_await std::move(op);
}

std::string fmt_send_error(const GError* e) {
  return fmt::format("数据通道发送失败: {}", gerror_text(e, "未知错误"));
}
}  // namespace

struct DataChannel::Shared {
  explicit Shared(std::pair<WatchSender<std::uint64_t>, WatchReceiver<std::uint64_t>> w)
      : strand(asio::make_strand(RT().executor())), wake(std::move(w.first)) {}

  asio::strand<asio::any_io_executor> strand;
  std::weak_ptr<DataChannel> self;
  // Bumped on buffered-amount-low and on close so waiting senders look again.
  WatchSender<std::uint64_t> wake;
  std::atomic<std::uint64_t> wakes{0};
  std::mutex m;
  std::condition_variable cv;
  bool closed = false;  // under m

  void bump() { wake.send(++wakes); }

  void mark_closed() {
    {
      std::lock_guard lock(m);
      closed = true;
    }
    cv.notify_all();
    bump();
  }
  bool is_closed() {
    std::lock_guard lock(m);
    return closed;
  }

  // From a GStreamer thread: hand the event to the strand and return at once.
  void post(Pending ev) {
    asio::post(strand, [w = self, ev = std::move(ev)]() mutable {
      if (auto s = w.lock()) s->dispatch(std::move(ev));
    });
  }
};

namespace {
using SharedPtr = std::shared_ptr<DataChannel::Shared>;

void free_shared(gpointer data, GClosure*) { delete static_cast<SharedPtr*>(data); }
DataChannel::Shared& shared_of(gpointer data) { return **static_cast<SharedPtr*>(data); }

}  // namespace

// GStreamer signal handlers: they run on webrtcbin's threads and only post.
extern "C" {
static void dc_on_open(GstWebRTCDataChannel*, gpointer data) {
  shared_of(data).post({DataChannel::Kind::Open, {}, {}});
}
static void dc_on_close(GstWebRTCDataChannel*, gpointer data) {
  // Queue the event before waking close(), so a local close still reports it to the handlers.
  auto& sh = shared_of(data);
  sh.post({DataChannel::Kind::Close, {}, {}});
  sh.mark_closed();
}
static void dc_on_error(GstWebRTCDataChannel*, GError* error, gpointer data) {
  shared_of(data).post({DataChannel::Kind::Error, {}, gerror_text(error, "数据通道错误")});
}
static void dc_on_string(GstWebRTCDataChannel*, gchar* str, gpointer data) {
  DcMessage msg;
  if (str != nullptr) {
    std::string_view s(str);
    msg.data.assign(s.begin(), s.end());
  }
  shared_of(data).post({DataChannel::Kind::Message, std::move(msg), {}});
}
static void dc_on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  DcMessage msg;
  msg.binary = true;
  if (bytes != nullptr) {
    gsize size = 0;
    auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    if (p != nullptr) msg.data.assign(p, p + size);
  }
  shared_of(data).post({DataChannel::Kind::Message, std::move(msg), {}});
}
static void dc_on_low(GstWebRTCDataChannel*, gpointer data) {
  auto& sh = shared_of(data);
  sh.bump();
  sh.post({DataChannel::Kind::Low, {}, {}});
}
}

DataChannel::DataChannel(GstWebRTCDataChannel* channel)
    : channel_(channel), sh_(std::make_shared<Shared>(make_watch<std::uint64_t>(0))) {
  gchar* label = nullptr;
  g_object_get(channel_, "label", &label, nullptr);
  label_ = take_gstr(label);
}

std::shared_ptr<DataChannel> DataChannel::wrap(GstWebRTCDataChannel* channel) {
  g_object_ref(channel);
  std::shared_ptr<DataChannel> dc(new DataChannel(channel));
  dc->sh_->self = dc;
  g_object_set(channel, "buffered-amount-low-threshold", static_cast<guint64>(kLowWatermark),
               nullptr);
  struct Sig {
    const char* name;
    GCallback cb;
  };
  const Sig sigs[] = {
      {"on-open", G_CALLBACK(dc_on_open)},
      {"on-close", G_CALLBACK(dc_on_close)},
      {"on-error", G_CALLBACK(dc_on_error)},
      {"on-message-string", G_CALLBACK(dc_on_string)},
      {"on-message-data", G_CALLBACK(dc_on_data)},
      {"on-buffered-amount-low", G_CALLBACK(dc_on_low)},
  };
  std::lock_guard lock(dc->handlers_m_);
  for (const auto& s : sigs) {
    dc->handler_ids_.push_back(g_signal_connect_data(channel, s.name, s.cb, new SharedPtr(dc->sh_),
                                                     free_shared, GConnectFlags{}));
  }
  // A channel that was already closed before we listened would never report on-close.
  GstWebRTCDataChannelState state{};
  g_object_get(channel, "ready-state", &state, nullptr);
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) dc->sh_->mark_closed();
  return dc;
}

DataChannel::~DataChannel() {
  detach_handlers();
  g_object_unref(channel_);
}

void DataChannel::detach_handlers() {
  std::vector<unsigned long> ids;
  {
    std::lock_guard lock(handlers_m_);
    ids.swap(handler_ids_);
  }
  for (auto id : ids) g_signal_handler_disconnect(channel_, id);
}

bool DataChannel::is_open() const {
  if (sh_->is_closed()) return false;
  GstWebRTCDataChannelState state{};
  g_object_get(channel_, "ready-state", &state, nullptr);
  return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

bool DataChannel::is_closed() const { return sh_->is_closed(); }

std::uint64_t DataChannel::buffered_amount() const {
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount;
}

void DataChannel::set_events(DcEvents events) {
  asio::post(sh_->strand, [self = shared_from_this(), events = std::move(events)]() mutable {
    if (self->dropped_) return;
    self->events_ = std::move(events);
    self->events_set_ = true;
    auto pending = std::move(self->pending_);
    self->pending_.clear();
    for (auto& ev : pending) self->dispatch(std::move(ev));
  });
}

void DataChannel::dispatch(Pending ev) {
  if (dropped_) return;
  if (!events_set_) {
    pending_.push_back(std::move(ev));
    return;
  }
  switch (ev.kind) {
    case Kind::Open:
      if (events_.on_open) events_.on_open();
      break;
    case Kind::Message:
      if (events_.on_message) events_.on_message(std::move(ev.message));
      break;
    case Kind::Close:
      if (events_.on_close) events_.on_close();
      break;
    case Kind::Error:
      if (events_.on_error) events_.on_error(std::move(ev.error));
      break;
    case Kind::Low:
      if (events_.on_buffered_amount_low) events_.on_buffered_amount_low();
      break;
  }
}

asio::awaitable<Result<void>> DataChannel::wait_for_room() {
  if (buffered_amount() <= kHighWatermark) co_return ok();
  // Above the high mark: wait until the stack has drained to the low mark (or the channel ends).
  auto rx = sh_->wake.subscribe();
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  for (;;) {
    if (sh_->is_closed()) co_return Error(kClosedText);
    if (buffered_amount() <= kLowWatermark) co_return ok();
    timer.expires_after(kRoomPoll);
    auto woken = rx.changed() || timer.async_wait(asio::use_awaitable);
    co_await std::move(woken);
  }
}

asio::awaitable<Result<void>> DataChannel::send(bool binary, std::vector<std::uint8_t> data) {
  auto keep = shared_from_this();
  if (sh_->is_closed()) co_return Error(kClosedText);
  if (!binary && std::find(data.begin(), data.end(), std::uint8_t{0}) != data.end()) {
    // The stack takes texts as C strings; a NUL would cut the message short unnoticed.
    co_return Error("文本消息含有 NUL 字节");
  }
  auto wait = wait_for_room();
  auto room = co_await std::move(wait);
  if (!room) co_return room;
  // The stack asserts (a GLib CRITICAL) on a send before the channel is open; say so instead.
  if (!is_open()) co_return Error("数据通道尚未打开");
  GError* raw = nullptr;
  gboolean sent = FALSE;
  if (binary) {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    sent = gst_webrtc_data_channel_send_data_full(channel_, bytes, &raw);
    g_bytes_unref(bytes);
  } else {
    data.push_back(0);
    sent = gst_webrtc_data_channel_send_string_full(
        channel_, reinterpret_cast<const gchar*>(data.data()), &raw);
  }
  GErrorPtr err(raw);
  if (!sent) co_return Error(fmt_send_error(err.get()));
  if (probing_.load(std::memory_order_relaxed)) note_sent();
  co_return ok();
}

void DataChannel::set_tail_probe(std::shared_ptr<DataChannel> via, std::string text) {
  probing_ = via != nullptr;
  asio::post(sh_->strand, [w = weak_from_this(), via = std::weak_ptr<DataChannel>(via),
                           text = std::move(text)]() mutable {
    auto self = w.lock();
    if (!self) return;
    self->probe_via_ = std::move(via);
    self->probe_text_ = std::move(text);
    if (self->probe_via_.expired()) {
      self->probe_schedule_.stop();
      if (self->probe_timer_) self->probe_timer_->cancel();  // its handler sees the abort
      self->probe_armed_ = false;
    }
  });
}

// A send only stores its time; the strand is woken when no probe timer runs, and the timer
// itself finds out whether sends came meanwhile. A channel busy with thousands of file chunks a
// second so wakes the strand once a spacing, not once a chunk.
void DataChannel::note_sent() {
  last_sent_ns_.store(TailProbeSchedule::Clock::now().time_since_epoch().count(),
                      std::memory_order_relaxed);
  if (probe_armed_.exchange(true)) return;
  asio::post(sh_->strand, [w = weak_from_this()] {
    if (auto self = w.lock()) self->probe_tick();
  });
}

void DataChannel::probe_tick() {
  using Clock = TailProbeSchedule::Clock;
  for (;;) {
    const auto last = Clock::time_point(Clock::duration(last_sent_ns_.load()));
    if (last != probe_seen_sent_) {
      probe_seen_sent_ = last;
      probe_schedule_.sent(last);
    }
    auto via = probe_via_.lock();
    auto due = probe_schedule_.due();
    if (dropped_ || !via || sh_->is_closed()) {
      probe_schedule_.stop();
      due.reset();
    }
    if (!due) {
      probe_armed_ = false;
      // A send between our reading and the flag's clearing found the flag still set.
      if (last_sent_ns_.load() == last.time_since_epoch().count() || probe_armed_.exchange(true)) {
        return;
      }
      continue;
    }
    if (Clock::now() < *due) {
      if (!probe_timer_) probe_timer_ = std::make_unique<asio::steady_timer>(sh_->strand);
      probe_timer_->expires_at(*due);
      probe_timer_->async_wait([w = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = w.lock()) self->probe_tick();
      });
      return;
    }
    probe_schedule_.probed();
    // A lost probe is never resent; a failed one only means the connection is going.
    if (via->is_open()) {
      asio::co_spawn(RT().executor(), send_probe(std::move(via), probe_text_), asio::detached);
    }
  }
}

asio::awaitable<Result<void>> DataChannel::send_text(std::string text) {
  // GCC 12 can destroy temporaries of a full-expression that contains co_await twice: in this
  // layer every awaited operation is first stored in a local and awaited from there, and no
  // other temporary shares a full-expression with a co_await.
  auto op = send(false, std::vector<std::uint8_t>(text.begin(), text.end()));
  auto r = co_await std::move(op);
  co_return r;
}

asio::awaitable<Result<void>> DataChannel::send_binary(std::vector<std::uint8_t> data) {
  auto op = send(true, std::move(data));
  auto r = co_await std::move(op);
  co_return r;
}

Result<void> DataChannel::send_text_blocking(std::string text) {
  return block_on(send_text(std::move(text)));
}

Result<void> DataChannel::send_binary_blocking(std::vector<std::uint8_t> data) {
  return block_on(send_binary(std::move(data)));
}

asio::awaitable<void> DataChannel::wait_closed(std::chrono::milliseconds timeout) {
  auto rx = sh_->wake.subscribe();
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer deadline(ex);
  deadline.expires_after(timeout);
  while (!sh_->is_closed() && std::chrono::steady_clock::now() < deadline.expiry()) {
    asio::steady_timer step(ex);
    step.expires_after(std::min<std::chrono::steady_clock::duration>(
        kRoomPoll, deadline.expiry() - std::chrono::steady_clock::now()));
    auto woken = rx.changed() || step.async_wait(asio::use_awaitable);
    co_await std::move(woken);
  }
}

asio::awaitable<void> DataChannel::close(std::chrono::milliseconds timeout) {
  auto keep = shared_from_this();
  if (!sh_->is_closed()) {
    gst_webrtc_data_channel_close(channel_);
    auto wait = wait_closed(timeout);
    co_await std::move(wait);
  }
  // Drop the handlers on the strand, so a callback running now has returned when we do.
  auto drop = asio::co_spawn(
      sh_->strand,
      [keep]() -> asio::awaitable<void> {
        keep->dropped_ = true;
        keep->events_ = {};
        keep->pending_.clear();
        keep->probe_schedule_.stop();
        if (keep->probe_timer_) keep->probe_timer_->cancel();
        co_return;
      },
      asio::use_awaitable);
  co_await std::move(drop);
}

void DataChannel::close_blocking(std::chrono::milliseconds timeout) { block_on(close(timeout)); }

void DataChannel::close_and_wait_for_teardown(std::chrono::milliseconds timeout) {
  // Only an open channel has a peer that will confirm the close; waiting for one that never
  // opened would only spend the budget.
  GstWebRTCDataChannelState state{};
  g_object_get(channel_, "ready-state", &state, nullptr);
  if (!sh_->is_closed() && (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN ||
                            state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING)) {
    gst_webrtc_data_channel_close(channel_);
    std::unique_lock lock(sh_->m);
    sh_->cv.wait_for(lock, timeout, [&] { return sh_->closed; });
  }
  // Whatever the stack said: after the connection's teardown the channel is unusable.
  sh_->mark_closed();
}

}  // namespace zarvo::rtc

#include "share/control_channel.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <deque>
#include <functional>

#include "input/held_input.h"
#include "input/injector.h"
#include "lib/log.h"
#include "lib/runtime.h"
#include "lib/text.h"
#include "protocol/messages.h"
#include "rtc/data_channel.h"
#include "share/file_rx.h"

namespace zarvo::share {

// Per-channel state of the reader: an ordered outgoing queue (ping echoes and file replies go
// out in the order they were made), the time of the last message for the liveness check, and the
// keys and buttons this controller holds down.
struct ChannelContext : std::enable_shared_from_this<ChannelContext> {
  ~ChannelContext() {
    // The last resort: a channel dropped without a close event still lets go of its keys.
    if (auto s = st.lock()) end_of_channel(*s, *this);
  }

  std::weak_ptr<ShareStateData> st;
  std::shared_ptr<rtc::DataChannel> channel;
  input::HeldInput held;  // guarded by the share state's injector_mutex
  std::mutex m;
  std::deque<std::string> outgoing;  // guarded by m
  bool sending = false;              // guarded by m
  std::atomic<std::int64_t> last_message_ms{0};
  std::atomic<bool> closed{false};
  bool ended = false;  // guarded by the injector_mutex: held input released, no more presses
  // Tests replace the channel with a recorder.
  std::function<void(std::string)> send_override;

  void reply(std::string text) {
    if (send_override) {
      send_override(std::move(text));
      return;
    }
    {
      std::lock_guard lock(m);
      outgoing.push_back(std::move(text));
      if (sending) return;
      sending = true;
    }
    asio::co_spawn(RT().executor(), drain(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> drain(std::shared_ptr<ChannelContext> self) {
    for (;;) {
      std::string next;
      {
        std::lock_guard lock(self->m);
        if (self->outgoing.empty()) {
          self->sending = false;
          co_return;
        }
        next = std::move(self->outgoing.front());
        self->outgoing.pop_front();
      }
      auto send = self->channel->send_text(std::move(next));
      (void)co_await std::move(send);  // a failed send is ignored
    }
  }
};

namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void handle_event(ShareStateData& st, ChannelContext& ctx, const protocol::ControlEvent& ev) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, protocol::Mouse>) {
          std::lock_guard lock(st.injector_mutex);
          if (ctx.ended) return;  // the session is over: nothing more gets pressed
          if (e.action == "down" || e.action == "up") {
            const bool down = e.action == "down";
            st.injector->button(e.button, down, e.x, e.y);
            ctx.held.button(e.button, down);
          } else {
            st.injector->move_to(e.x, e.y);
          }
        } else if constexpr (std::is_same_v<T, protocol::Scroll>) {
          std::lock_guard lock(st.injector_mutex);
          if (ctx.ended) return;
          st.injector->scroll(e.dx, e.dy);
        } else if constexpr (std::is_same_v<T, protocol::MacKey>) {
          std::lock_guard lock(st.injector_mutex);
          if (ctx.ended) return;
          st.injector->key(e.key_code, e.down, e.flags);
          ctx.held.key(e.key_code, e.down);
        } else if constexpr (std::is_same_v<T, protocol::Ping>) {
          ctx.reply(protocol::ping_text(e.ts));
        } else if constexpr (std::is_same_v<T, protocol::Clip>) {
          st.tell_shell(protocol::clip_text(e.text));
        } else if constexpr (std::is_same_v<T, protocol::Quality>) {
          const std::uint64_t w = std::clamp<std::uint64_t>(e.width, kMinWidth, kMaxWidth);
          st.max_width = static_cast<std::size_t>(w);
          logf("[被控] 清晰度切换 -> 宽度上限 {}\n", w);
        }
      },
      ev);
}

void handle_file_message(ShareStateData& st, ChannelContext& ctx,
                         const protocol::FileMessage& msg) {
  std::optional<std::string> reply;
  if (auto* offer = std::get_if<protocol::FileOffer>(&msg)) {
    reply = on_file_offer(st, *offer);
  } else if (std::holds_alternative<protocol::FileEnd>(msg)) {
    reply = on_file_end(st);
  }
  if (reply) ctx.reply(std::move(*reply));
}

// Ends the sessions of this run when the channel stays silent; stops when the channel closes.
asio::awaitable<void> watch_liveness(std::weak_ptr<ShareStateData> weak_st,
                                     std::shared_ptr<ChannelContext> ctx) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const std::int64_t limit = std::chrono::milliseconds(kChannelSilenceLimit).count();
  auto gone = [&] { return ctx->closed || ctx->channel->is_closed(); };
  while (!gone()) {
    timer.expires_after(std::chrono::seconds(1));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (gone()) break;
    if (now_ms() - ctx->last_message_ms.load() >= limit) {
      if (auto st = weak_st.lock()) {
        logf("[被控] 数据通道 {} 秒无消息，视为主控端已断开\n", kChannelSilenceLimit.count());
        st->session_over.send(true);
      }
      break;
    }
  }
  if (auto st = weak_st.lock()) end_of_channel(*st, *ctx);
}

}  // namespace

void dispatch_message(ShareStateData& st, ChannelContext& ctx, bool binary,
                      std::span<const std::uint8_t> bytes) {
  if (binary) {
    if (auto reply = on_file_chunk(st, bytes)) ctx.reply(std::move(*reply));
    return;
  }
  auto text = protocol::classify_host_text(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, protocol::FileMessage>) {
          handle_file_message(st, ctx, v);
        } else if constexpr (std::is_same_v<T, protocol::KeyFrameRequest>) {
          st.force_keyframe = true;
        } else if constexpr (std::is_same_v<T, protocol::LongTermConfirmed> ||
                             std::is_same_v<T, protocol::LongTermLost>) {
          st.add_long_term_report(v);
        } else if constexpr (std::is_same_v<T, protocol::ControlEvent>) {
          handle_event(st, ctx, v);
        }
      },
      text);
}

void dispatch_repair_message(ShareStateData& st, bool binary, std::span<const std::uint8_t> bytes) {
  if (binary) return;
  auto text = protocol::classify_host_text(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (auto* ok = std::get_if<protocol::LongTermConfirmed>(&text)) st.add_long_term_report(*ok);
  if (auto* lost = std::get_if<protocol::LongTermLost>(&text)) st.add_long_term_report(*lost);
}

void on_repair_channel(ShareState st, std::shared_ptr<rtc::DataChannel> channel) {
  std::weak_ptr<ShareStateData> weak = st;
  rtc::DcEvents events;
  events.on_message = [weak](rtc::DcMessage msg) {
    if (auto s = weak.lock()) dispatch_repair_message(*s, msg.binary, msg.data);
  };
  channel->set_events(std::move(events));
}

std::shared_ptr<ChannelContext> make_test_context(std::function<void(std::string)> send) {
  auto ctx = std::make_shared<ChannelContext>();
  ctx->send_override = std::move(send);
  return ctx;
}

// What the host's shell hears when a controller's channel opens and closes (it tells the user).
constexpr std::string_view kPeerOpenText = R"({"a":"open","t":"peer"})";
constexpr std::string_view kPeerCloseText = R"({"a":"close","t":"peer"})";

void end_of_channel(ShareStateData& st, ChannelContext& ctx) {
  std::size_t released = 0;
  {
    std::lock_guard lock(st.injector_mutex);
    if (ctx.ended) return;
    ctx.ended = true;
    released = ctx.held.release_all(*st.injector);
  }
  if (released > 0) logf("[被控] 会话结束，松开主控端按下的 {} 个键/按钮\n", released);
}

void on_data_channel(ShareState st, std::shared_ptr<rtc::DataChannel> channel) {
  logf("[被控] 数据通道已建立\n");
  st->tell_shell(kPeerOpenText);
  st->set_channel(channel);
  auto ctx = std::make_shared<ChannelContext>();
  ctx->st = st;
  ctx->channel = channel;
  ctx->last_message_ms = now_ms();
  std::weak_ptr<ShareStateData> weak_st = st;
  rtc::DcEvents events;
  events.on_message = [st, ctx](rtc::DcMessage msg) {
    ctx->last_message_ms = now_ms();
    dispatch_message(*st, *ctx, msg.binary, msg.data);
  };
  events.on_close = [weak_st, ctx, to_shell = st->to_shell] {
    if (!ctx->closed.exchange(true)) {
      logf("[被控] 数据通道关闭\n");
      if (to_shell) to_shell(kPeerCloseText);
    }
    if (auto s = weak_st.lock()) end_of_channel(*s, *ctx);
  };
  channel->set_events(std::move(events));
  asio::co_spawn(RT().executor(), watch_liveness(weak_st, ctx), asio::detached);
}

Result<void> share_send_event(const ShareState& st, const std::string& text) {
  if (RT().on_worker_thread()) return Error("不能在回调中调用");
  if (!st) return Error(kNotSharingText);
  auto channel = st->current_channel();
  if (!channel) return Error(kNoControllerText);
  return channel->send_text_blocking(text);
}

int share_file_progress(const ShareState& st, char* name_buf, std::uint32_t name_cap,
                        std::uint64_t* received, std::uint64_t* total) {
  if (!st) return 0;
  const std::string path = st->rx_path_copy();
  if (path.empty()) return 0;
  const std::uint64_t t = st->rx_total.load();
  const std::uint64_t r = st->rx_remaining.load();
  if (received) *received = r > t ? 0 : t - r;
  if (total) *total = t;
  if (name_buf && name_cap > 0) {
    std::string name = utf8_lossy(path.substr(path.rfind('/') + 1));
    std::size_t n = std::min<std::size_t>(name.size(), name_cap - 1);
    std::memcpy(name_buf, name.data(), n);
    name_buf[n] = '\0';
  }
  return 1;
}

}  // namespace zarvo::share

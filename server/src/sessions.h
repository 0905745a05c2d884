// The connections of the server, the same for plain TCP and for TLS (Stream is
// beast::tcp_stream or beast::ssl_stream<beast::tcp_stream>):
//   run_http   - reads HTTP requests, answers them, hands "/ws" upgrades to a WsSession;
//   WsSession  - one signaling WebSocket: reads text frames in order, writes one frame at a time
//                from a bounded queue.
// Everything runs on the single network thread, so the signaling state needs no locks.
#pragma once

#include "context.h"
#include "http_api.h"
#include "peer.h"
#include "signaling.h"
#include "slog.h"
#include "text_util.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

namespace zarvo::server {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Logs an exception that ended a detached coroutine (none is expected; none may end the server).
inline void log_task_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    slog("task.error", std::pair{"what", std::string(ex.what())});
  } catch (...) {
    slog("task.error", std::pair{"what", "unknown"});
  }
}

template <class Stream>
class WsSession final : public Peer {
 public:
  WsSession(Context& ctx, Stream&& stream, std::string addr, Connections::Slot slot)
      : Peer(std::move(addr)),
        ctx_(ctx),
        ws_(std::move(stream)),
        slot_(std::move(slot)),
        deadline_(ws_.get_executor()) {}

  void start(Request req) {
    auto self = std::static_pointer_cast<WsSession>(shared_from_this());
    // A socket that has neither registered a host nor paired a controller by then is closed: it
    // would otherwise hold a descriptor for ever.
    deadline_.expires_after(std::chrono::seconds(ctx_.cfg.auth_deadline_s));
    deadline_.async_wait([weak = std::weak_ptr<WsSession>(self)](const beast::error_code& ec) {
      auto s = weak.lock();
      if (ec || !s || s->role != Role::none || s->closed) return;
      slog("ws.closed", std::pair{"addr", s->address()}, std::pair{"why", "no registration"});
      s->abort();
    });
    asio::co_spawn(ws_.get_executor(), self->run(std::move(req)), log_task_end);
  }

  void send_text(std::shared_ptr<const std::string> text) override {
    if (close_requested_ || closed) return;
    queued_bytes_ += text->size();
    if (queued_bytes_ > ctx_.cfg.max_ws_queue_bytes) {
      // A peer that does not read would make us hold its messages for ever: cut it off.
      slog("ws.slow_reader", std::pair{"addr", address()},
           std::pair{"queued", std::to_string(queued_bytes_)});
      abort();
      return;
    }
    queue_.push_back(std::move(text));
    kick_writer();
  }

  // Closes the socket at once, without a close handshake (the peer may not be reading).
  void abort() {
    queue_.clear();
    queued_bytes_ = 0;
    close_requested_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void close(std::string_view reason) override {
    if (close_requested_) return;
    close_requested_ = true;
    close_reason_ = utf8_truncate(reason, 120);
    kick_writer();
  }

 private:
  void kick_writer() {
    if (writing_) return;
    writing_ = true;
    auto self = std::static_pointer_cast<WsSession>(shared_from_this());
    asio::co_spawn(ws_.get_executor(), self->write_loop(self), log_task_end);
  }

  asio::awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<WsSession> self) {
    // `self` keeps the session alive while a write is in flight.
    while (!queue_.empty()) {
      auto msg = queue_.front();
      ws_.text(true);
      auto [ec, n] = co_await ws_.async_write(asio::buffer(*msg), use_tuple);
      if (queue_.empty()) break;  // cleared by a hard close meanwhile
      queue_.pop_front();
      queued_bytes_ -= msg->size();
      if (ec) {
        queue_.clear();
        queued_bytes_ = 0;
        break;
      }
    }
    if (close_requested_ && !close_sent_ && ws_.is_open()) {
      close_sent_ = true;
      auto [ec] = co_await ws_.async_close(
          websocket::close_reason(websocket::close_code::normal, close_reason_), use_tuple);
      (void)ec;
    }
    writing_ = false;
    // Frames queued while the last write was in flight.
    if (!queue_.empty() && !close_sent_) kick_writer();
  }

  asio::awaitable<void> run(Request req) {
    auto self = std::static_pointer_cast<WsSession>(shared_from_this());
    // A registered host ends its run on any ping frame, so no keep-alive pings: idle connections
    // are kept (and dead ones found) by TCP keepalive, set on the socket by the listener.
    websocket::stream_base::timeout t;
    t.handshake_timeout = std::chrono::seconds(30);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(ctx_.cfg.max_ws_message);
    auto [aec] = co_await ws_.async_accept(req, use_tuple);
    if (aec) {
      slog("ws.accept_failed", std::pair{"addr", address()}, std::pair{"why", aec.message()});
      co_return;
    }
    beast::flat_buffer buf;
    for (;;) {
      auto [ec, n] = co_await ws_.async_read(buf, use_tuple);
      if (ec) {
        if (ec == websocket::error::message_too_big) {
          slog("ws.closed", std::pair{"addr", address()}, std::pair{"why", "message too big"},
               std::pair{"limit", std::to_string(ctx_.cfg.max_ws_message)});
        } else if (ec != websocket::error::closed && ec != asio::error::eof &&
                   ec != asio::error::operation_aborted) {
          slog("ws.closed", std::pair{"addr", address()}, std::pair{"why", ec.message()});
        }
        break;
      }
      if (!ws_.got_text()) {
        buf.consume(buf.size());
        if (!close_requested_) {
          slog("ws.closed", std::pair{"addr", address()}, std::pair{"why", "binary frame"});
          close("binary frames are not part of the protocol");
        }
        continue;  // until the peer answers the close
      }
      std::string text = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      if (buf.capacity() > 16 * 1024) buf.shrink_to_fit();  // idle hosts keep a small buffer
      if (close_requested_) continue;
      try {
        auto handling = ctx_.signaling->on_text(self, std::move(text));
        co_await std::move(handling);
      } catch (const std::exception& e) {
        slog("ws.handler_error", std::pair{"addr", address()},
             std::pair{"what", std::string(e.what())});
        close("internal error");
      }
      if (role != Role::none) slot_.authenticated();
    }
    deadline_.cancel();
    ctx_.signaling->on_closed(self);
  }

  Context& ctx_;
  websocket::stream<Stream> ws_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool close_requested_ = false;
  bool close_sent_ = false;
  std::string close_reason_;
  Connections::Slot slot_;
  asio::steady_timer deadline_;
};

// An answer written when the request is not read to its end: the connection closes after it.
inline http::message_generator final_error(const Request& head, http::status status,
                                           std::string_view text) {
  Request r;
  r.version(head.version());
  r.keep_alive(false);
  return error_response(r, status, text);
}

// Reads and drops what the client still sends after a refused request, for a short while: closing
// a socket with unread data makes the kernel reset the connection, and the client could lose the
// answer we just wrote.
template <class Stream>
asio::awaitable<void> drain(Stream& stream, std::size_t max_bytes) {
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  char scratch[16384];
  std::size_t total = 0;
  while (total < max_bytes) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
    if (ec) break;
    total += n;
  }
}

template <class Stream>
asio::awaitable<void> run_http(Context& ctx, Stream stream, std::string addr,
                               Connections::Slot slot) {
  beast::flat_buffer buf;
  bool unread_body = false;  // the connection ends after an answer to a request not read whole
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    // The real limit depends on the target; the parser would refuse a large Content-Length while
    // still reading the header, before an answer could be written.
    parser.body_limit(boost::none);
    // The same time for every request (and its body): an idle or trickling connection goes.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(ctx.cfg.auth_deadline_s));
    auto [ec, n] = co_await http::async_read_header(stream, buf, parser, use_tuple);
    if (ec) break;  // end of stream, idle timeout or a request that is not HTTP
    const Request& head = parser.get();
    std::string_view target = head.target();
    if (websocket::is_upgrade(head)) {
      if (target.substr(0, target.find('?')) == "/ws") {
        beast::get_lowest_layer(stream).expires_never();
        std::make_shared<WsSession<Stream>>(ctx, std::move(stream), addr, std::move(slot))
            ->start(parser.release());
        co_return;
      }
      co_await beast::async_write(stream, final_error(head, http::status::not_found, "未找到"),
                                  use_tuple);
      break;
    }
    const std::size_t limit = body_limit_for(ctx, target);
    // A log upload is refused before its body is read when its address has used its share or
    // too many are being read now: the body (megabytes) is never held for a refused upload.
    const bool log_upload = is_log_upload(target);
    if (log_upload) {
      const char* why = nullptr;
      if (!ctx.log_uploads.fits(addr, ctx.clock->now_ms())) {
        why = "上传过于频繁，请稍后再试";
      } else if (ctx.log_uploads_reading >= ctx.cfg.log_uploads_at_once) {
        why = "服务器繁忙，请稍后再试";
      }
      if (why) {
        slog("http.log_refused", std::pair{"addr", addr}, std::pair{"why", std::string(why)});
        co_await beast::async_write(stream, final_error(head, http::status::too_many_requests, why),
                                    use_tuple);
        unread_body = true;
        break;
      }
    }
    if (auto len = parser.content_length(); len && *len > limit) {
      slog("http.too_large", std::pair{"addr", addr}, std::pair{"bytes", std::to_string(*len)});
      co_await beast::async_write(
          stream, final_error(head, http::status::payload_too_large, "请求体太大"), use_tuple);
      unread_body = true;
      break;
    }
    parser.body_limit(limit);
    if (log_upload) ++ctx.log_uploads_reading;
    auto [rec, rn] = co_await http::async_read(stream, buf, parser, use_tuple);
    if (log_upload) --ctx.log_uploads_reading;
    if (rec == http::error::body_limit) {
      slog("http.too_large", std::pair{"addr", addr}, std::pair{"bytes", "chunked"});
      co_await beast::async_write(
          stream, final_error(parser.get(), http::status::payload_too_large, "请求体太大"),
          use_tuple);
      unread_body = true;
      break;
    }
    if (rec) break;
    Request req = parser.release();
    const bool keep = req.keep_alive();
    http::message_generator res = co_await handle_http(ctx, std::move(req), addr);
    auto [wec, wn] = co_await beast::async_write(stream, std::move(res), use_tuple);
    if (wec || !keep) break;
  }
  beast::error_code ec;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (unread_body) co_await drain(stream, 2 * ctx.cfg.max_log_body);
  } else {
    if (unread_body) co_await drain(stream, 2 * ctx.cfg.max_log_body);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    auto [sec] = co_await stream.async_shutdown(use_tuple);
    (void)sec;
  }
}

}  // namespace zarvo::server

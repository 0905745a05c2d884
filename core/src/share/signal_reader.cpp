#include "share/signal_reader.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarvo::share {

SignalReader::SignalReader(std::shared_ptr<net::WsClient> ws)
    : queue_(std::make_shared<Queue>(RT().executor(), 16)) {
  asio::co_spawn(RT().executor(), pump(std::move(ws), queue_), asio::detached);
}

SignalReader::~SignalReader() { queue_->close(); }

asio::awaitable<void> SignalReader::pump(std::shared_ptr<net::WsClient> ws,
                                         std::shared_ptr<Queue> q) {
  for (;;) {
    net::WsFrame f = co_await ws->read();
    const bool end = f.kind == net::WsFrame::Kind::Closed ||
                     f.kind == net::WsFrame::Kind::Error || f.kind == net::WsFrame::Kind::Ping;
    boost::system::error_code ec;
    co_await q->async_send(boost::system::error_code{}, std::move(f),
                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec || end) co_return;  // the owner is gone, or the connection is over
  }
}

asio::awaitable<net::WsFrame> SignalReader::take() {
  if (ended_) co_return last_end_;
  boost::system::error_code ec;
  net::WsFrame f = co_await queue_->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    f = net::WsFrame{net::WsFrame::Kind::Closed, {}};
  }
  if (f.kind != net::WsFrame::Kind::Text && f.kind != net::WsFrame::Kind::Binary) {
    ended_ = true;
    last_end_ = f;
  }
  co_return f;
}

}  // namespace zarvo::share

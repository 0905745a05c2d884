// Reads a signaling WebSocket in a task of its own and hands the frames over through a queue, so
// a run can wait for "the next frame or the stop signal, whichever comes first" without
// cancelling a WebSocket read half-way. After the connection's end every further take() reports
// that end again.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>

#include "lib/runtime.h"
#include "net/ws_client.h"

namespace zarvo::share {

class SignalReader {
 public:
  explicit SignalReader(std::shared_ptr<net::WsClient> ws);
  ~SignalReader();
  asio::awaitable<net::WsFrame> take();

 private:
  using Queue =
      asio::experimental::concurrent_channel<void(boost::system::error_code, net::WsFrame)>;
  static asio::awaitable<void> pump(std::shared_ptr<net::WsClient> ws, std::shared_ptr<Queue> q);
  std::shared_ptr<Queue> queue_;
  net::WsFrame last_end_;
  bool ended_ = false;
};

}  // namespace zarvo::share

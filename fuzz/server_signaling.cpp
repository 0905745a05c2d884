// The server's signaling logic fed the text frames of up to four connections. Input lines:
// "<n><text>" is a text frame of connection n (digit 0-3), "<n>" alone closes connection n; any
// other line goes to connection 0. Replies are collected and must be JSON objects with a string
// "t", the only kind of frame our peers read.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "peer.h"
#include "server_context.h"

namespace {

using namespace zarvo;

class FakePeer final : public server::Peer {
 public:
  explicit FakePeer(std::string addr) : Peer(std::move(addr)) {}
  void send_text(std::shared_ptr<const std::string> text) override {
    if (close_asked) return;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object() || !j.contains("t") || !j["t"].is_string()) std::abort();
  }
  void close(std::string_view) override { close_asked = true; }
  bool close_asked = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ServerWorld world;
  auto ctx = world.make_context();
  server::Signaling signaling(*ctx);
  ctx->signaling = &signaling;
  std::shared_ptr<FakePeer> peers[4];
  for (int i = 0; i < 4; ++i) peers[i] = std::make_shared<FakePeer>("198.51.100." + std::to_string(i + 1));

  auto records = fuzz::split_records(data, size, 32);
  boost::asio::io_context ioc;
  auto run = [&]() -> boost::asio::awaitable<void> {
    for (const auto& r : records) {
      std::string_view line = r.bytes;
      std::size_t n = 0;
      if (!line.empty() && line.front() >= '0' && line.front() <= '3') {
        n = static_cast<std::size_t>(line.front() - '0');
        line.remove_prefix(1);
        if (line.empty()) {
          if (!peers[n]->closed) signaling.on_closed(peers[n]);
          continue;
        }
      }
      // A closed connection reads no more frames.
      if (peers[n]->closed || peers[n]->close_asked) continue;
      co_await signaling.on_text(peers[n], std::string(line));
    }
    for (auto& p : peers) {
      if (!p->closed) signaling.on_closed(p);
    }
  };
  boost::asio::co_spawn(ioc, run(), [](std::exception_ptr e) {
    if (e) std::abort();  // no handler may throw out of on_text
  });
  ioc.run();
  return 0;
}

// The server's HTTP side fed raw request bytes: the same parser settings and per-target body
// limits as a connection uses, then the router and its handlers (accounts, devices, update files,
// log upload), up to four pipelined requests per input. Every answer is serialized to its end.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "fuzz_input.h"
#include "http_api.h"
#include "server_context.h"

namespace {

using namespace zarvo;
namespace http = boost::beast::http;
namespace asio = boost::asio;

void drain(http::message_generator& gen) {
  boost::beast::error_code ec;
  for (int i = 0; i < 10000; ++i) {
    auto bufs = gen.prepare(ec);
    if (ec) return;
    const std::size_t n = asio::buffer_size(bufs);
    if (n == 0 && gen.is_done()) return;
    gen.consume(n);
    if (gen.is_done()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ServerWorld world;
  auto ctx = world.make_context();
  server::Signaling signaling(*ctx);
  ctx->signaling = &signaling;
  asio::const_buffer rest(data, size);
  asio::io_context ioc;
  for (int i = 0; i < 4 && rest.size() > 0; ++i) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(boost::none);
    boost::beast::error_code ec;
    std::size_t used = parser.put(rest, ec);
    rest += used;
    if (ec || !parser.is_header_done()) break;
    const auto limit = server::body_limit_for(*ctx, parser.get().target());
    if (auto len = parser.content_length(); len && *len > limit) break;  // refused unread
    parser.body_limit(limit);
    while (!parser.is_done() && rest.size() > 0) {
      used = parser.put(rest, ec);
      rest += used;
      if (ec == http::error::need_more) {
        ec = {};
        if (used == 0) break;
        continue;
      }
      if (ec) break;
    }
    if (ec) break;
    if (!parser.is_done()) {
      parser.put_eof(ec);
      if (ec) break;
    }
    server::Request req = parser.release();
    const bool keep = req.keep_alive();
    std::optional<http::message_generator> res;
    auto answer = [&](server::Request r) -> asio::awaitable<void> {
      res.emplace(co_await server::handle_http(*ctx, std::move(r), "203.0.113.7"));
    };
    asio::co_spawn(ioc, answer(std::move(req)), [](std::exception_ptr e) {
      if (e) std::abort();  // handlers answer every request
    });
    ioc.restart();
    ioc.run();
    if (!res) std::abort();
    drain(*res);
    if (!keep) break;
  }
  world.clear_logs();
  return 0;
}

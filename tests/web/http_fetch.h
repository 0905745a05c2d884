// One HTTP exchange on a plain loopback socket, read with Beast's parser (which also reads the
// answer to a HEAD request correctly: headers only).
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <map>
#include <string>

namespace zarvo::webtest {

struct Fetched {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

inline Fetched fetch(std::uint16_t port, boost::beast::http::verb method, const std::string& target,
                     const std::map<std::string, std::string>& headers = {}) {
  namespace http = boost::beast::http;
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.set(k, v);
  // Gives a POST or PUT without a body a Content-Length of 0.
  req.prepare_payload();
  http::write(s, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // A HEAD answer may name a Content-Length, and the parser would wait for that body.
  parser.skip(method == http::verb::head);
  parser.body_limit(16 * 1024 * 1024);
  boost::beast::error_code ec;
  http::read(s, buf, parser, ec);
  Fetched out;
  if (ec) return out;
  const auto& res = parser.get();
  out.status = res.result_int();
  // Keys keep the server's spelling and the map is case-sensitive; a repeated field keeps its last
  // value.
  for (const auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
  out.body = res.body();
  return out;
}

}  // namespace zarvo::webtest

// Release files under "/updates/" and the diagnostic log upload.
#include "crypto.h"
#include "http_api.h"
#include "log_store.h"
#include "slog.h"
#include "text_util.h"

#include <boost/beast/core/file.hpp>
#include <boost/beast/http/file_body.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <filesystem>

namespace zarvo::server {

namespace fs = std::filesystem;

bool safe_release_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

std::string_view content_type_of(std::string_view name) {
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".zip")) return "application/zip";
  return "application/octet-stream";
}

}  // namespace

http::message_generator serve_update(Context& ctx, const Request& req, std::string_view name) {
  auto not_found = [&] { return error_response(req, http::status::not_found, "没有这个文件"); };
  if (!safe_release_name(name)) {
    slog("http.update_refused", std::pair{"name", utf8_truncate(name, 64)});
    return not_found();
  }
  std::error_code ec;
  fs::path dir = fs::canonical(ctx.cfg.releases_dir, ec);
  if (ec) return not_found();
  // A symbolic link inside the directory must not lead outside it either.
  fs::path file = fs::canonical(dir / std::string(name), ec);
  if (ec || file.parent_path() != dir || !fs::is_regular_file(file, ec)) return not_found();

  http::file_body::value_type body;
  boost::beast::error_code bec;
  body.open(file.c_str(), boost::beast::file_mode::scan, bec);
  if (bec) return not_found();
  const auto size = body.size();
  if (req.method() == http::verb::head) {
    http::response<http::empty_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, content_type_of(name));
    res.content_length(size);
    res.keep_alive(req.keep_alive());
    return res;
  }
  http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                      std::make_tuple(http::status::ok, req.version())};
  res.set(http::field::content_type, content_type_of(name));
  if (name == "latest.json") res.set(http::field::cache_control, "no-cache");
  res.content_length(size);
  res.keep_alive(req.keep_alive());
  return res;
}

namespace {

// The value of the query parameter v, reduced to characters that are safe in a log header.
std::string version_param(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return "?";
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (part.starts_with("v=")) {
      std::string v;
      for (char c : part.substr(2)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '+';
        v += ok ? c : '_';
        if (v.size() >= 32) break;
      }
      return v.empty() ? "?" : v;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "?";
}

}  // namespace

asio::awaitable<http::message_generator> upload_log(Context& ctx, const Request& req,
                                                    const std::string& addr) {
  const std::string& text = req.body();
  if (!valid_utf8(text)) {
    slog("http.log_refused", std::pair{"addr", addr}, std::pair{"why", "not UTF-8"});
    co_return error_response(req, http::status::bad_request, "日志必须是 UTF-8 文本");
  }
  // Per address: a number of uploads an hour and of bytes a day (crash reports and the odd manual
  // upload fit easily; a flood does not).
  const std::int64_t now_ms = ctx.clock->now_ms();
  const auto bytes = static_cast<std::int64_t>(text.size());
  if (!ctx.log_bytes.fits(addr, now_ms, bytes) || !ctx.log_uploads.try_add(addr, now_ms)) {
    slog("http.log_refused", std::pair{"addr", addr}, std::pair{"why", "quota"});
    co_return error_response(req, http::status::too_many_requests, "上传过于频繁，请稍后再试");
  }
  (void)ctx.log_bytes.try_add(addr, now_ms, bytes);
  const std::string ver = version_param(req.target());
  const std::time_t now = static_cast<std::time_t>(now_ms / 1000);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The client's text never names the file: time plus random suffix, created exclusively.
  const std::string name = fmt::format("{:%Y%m%d-%H%M%S}-{}.log", utc, crypto::random_code(8));
  std::string header = fmt::format("time={:%Y-%m-%dT%H:%M:%SZ} addr={} ver={} bytes={}\n", utc,
                                   addr, ver, text.size());
  // Written on the I/O pool: a slow disk must not hold up the signaling.
  auto write_job = [logs = ctx.logs.get(), name, header = std::move(header), &text,
                    now_s = now_ms / 1000] { return logs->write(name, header, text, now_s).ok(); };
  auto writing = on_pool(*ctx.io_pool, std::move(write_job));
  const bool written = co_await std::move(writing);
  if (!written) {
    slog("http.log_failed", std::pair{"addr", addr}, std::pair{"file", name});
    co_return error_response(req, http::status::internal_server_error, "日志保存失败");
  }
  slog("http.log_stored", std::pair{"addr", addr}, std::pair{"ver", ver}, std::pair{"file", name},
       std::pair{"bytes", std::to_string(text.size())});
  // An empty body: curl writes whatever it gets into the client's own log.
  http::response<http::empty_body> res{http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  res.content_length(0);
  co_return res;
}

}  // namespace zarvo::server

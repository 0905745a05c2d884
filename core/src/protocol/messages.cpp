#include "protocol/messages.h"

#include <cmath>
#include <limits>

#include "lib/text.h"
#include "protocol/file_name.h"
#include "protocol/json_io.h"
#include "protocol/number_format.h"

namespace zarvo::protocol {
namespace {

// A JSON string literal with quotes, backslashes and control characters escaped.
std::string json_quoted(std::string_view text) { return write_json(json(std::string(text))); }

std::uint64_t offered_size(const json& msg) {
  auto it = msg.find("size");
  if (it == msg.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const std::int64_t v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  return 0;  // fractions, strings, null, ...
}

FileOffer read_offer(const json& msg) {
  const std::string* name = string_member(msg, "name");
  return FileOffer{reduce_file_name(name ? std::string_view(*name) : std::string_view("file")),
                   offered_size(msg)};
}

std::string string_or_empty(const json& msg, std::string_view member) {
  const std::string* s = string_member(msg, member);
  return s ? *s : std::string();
}

}  // namespace

std::string ping_text(double ts) { return R"({"t":"p","ts":)" + shortest_decimal(ts) + "}"; }

std::string file_offer_text(std::string_view name, std::uint64_t size) {
  return write_json(json{{"a", "offer"}, {"name", std::string(name)}, {"size", size}, {"t", "fx"}});
}

std::string file_accepted_sorted_text() { return write_json(json{{"t", "fx"}, {"a", "ok"}}); }

std::string file_error_text(std::string_view reason) {
  return R"({"t":"fx","a":"err","e":)" + json_quoted(reason) + "}";
}

std::string clip_text(std::string_view text) {
  return write_json(json{{"t", "clip"}, {"text", std::string(text)}});
}

std::string host_file_done_text(std::string_view path) {
  return write_json(json{{"a", "done"}, {"path", std::string(path)}, {"t", "fx"}});
}

std::string controller_file_done_text(std::string_view path) {
  return R"({"t":"fx","a":"done","path":)" + json_quoted(path) + "}";
}

std::string mouse_text(const Mouse& m) {
  return R"({"t":"m","x":)" + shortest_fraction(m.x) + R"(,"y":)" + shortest_fraction(m.y) +
         R"(,"a":)" + json_quoted(m.action) + R"(,"b":)" + std::to_string(m.button) + "}";
}

std::string scroll_text(const Scroll& s) {
  return R"({"t":"s","dx":)" + shortest_fraction(s.dx) + R"(,"dy":)" + shortest_fraction(s.dy) +
         "}";
}

std::string key_text(const MacKey& k) {
  return R"({"t":"mk","kc":)" + std::to_string(k.key_code) + R"(,"down":)" +
         (k.down ? "true" : "false") + R"(,"f":)" + std::to_string(k.flags) + "}";
}

std::string quality_text(std::uint64_t width) {
  return R"({"t":"quality","w":)" + std::to_string(width) + "}";
}

FileMessage read_file_message(const json& msg) {
  const std::string* a = string_member(msg, "a");
  if (!a) return FileOther{};
  if (*a == "offer") return read_offer(msg);
  if (*a == "ok") return FileAccepted{};
  if (*a == "end") return FileEnd{};
  if (*a == "done") return FileDone{string_or_empty(msg, "path")};
  if (*a == "err") return FileFailed{string_or_empty(msg, "e")};
  return FileOther{};
}

std::string long_term_confirmed_text(std::uint32_t idr_pic_id, std::uint32_t frame_num) {
  return write_json(json{{"a", "ok"}, {"fn", frame_num}, {"idr", idr_pic_id}, {"t", "ltr"}});
}

std::string long_term_lost_text(std::uint32_t idr_pic_id, std::int32_t last_intact,
                                std::int32_t newest) {
  return write_json(json{
      {"a", "lost"}, {"idr", idr_pic_id}, {"last", last_intact}, {"new", newest}, {"t", "ltr"}});
}

namespace {

// An integer member within [lo, 65535] (frame_num and idr_pic_id are at most 16 bits).
std::optional<std::int32_t> stream_number(const json& msg, const char* name, std::int32_t lo) {
  auto it = msg.find(name);
  if (it == msg.end() || !it->is_number_integer()) return std::nullopt;
  // Read as signed, an unsigned value above the signed range would wrap into it.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > 65535) return std::nullopt;
  const std::int64_t v = it->get<std::int64_t>();
  if (v < lo || v > 65535) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

HostText read_long_term(const json& msg) {
  auto a = msg.find("a");
  if (a == msg.end() || !a->is_string()) return Ignored{};
  const auto idr = stream_number(msg, "idr", 0);
  if (!idr) return Ignored{};
  if (*a == "ok") {
    const auto fn = stream_number(msg, "fn", 0);
    if (!fn) return Ignored{};
    return LongTermConfirmed{static_cast<std::uint32_t>(*idr), static_cast<std::uint32_t>(*fn)};
  }
  if (*a == "lost") {
    const auto last = stream_number(msg, "last", -1), newest = stream_number(msg, "new", -1);
    if (!last || !newest) return Ignored{};
    return LongTermLost{static_cast<std::uint32_t>(*idr), *last, *newest};
  }
  return Ignored{};
}

}  // namespace

HostText classify_host_text(std::string_view bytes) {
  const std::optional<json> value = read_json(utf8_lossy(bytes));
  if (!value) return Ignored{};
  const std::string_view t = message_type(*value);
  if (t == "fx") return read_file_message(*value);
  if (t == "kf") return KeyFrameRequest{};
  if (t == "ltr") return read_long_term(*value);
  if (std::optional<ControlEvent> event = event_from_json(*value)) return std::move(*event);
  return Ignored{};
}

ControllerText classify_controller_text(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  const std::optional<json> value = read_json(text);
  if (!value) return Ignored{};
  const std::string_view t = message_type(*value);
  if (t == "clip") return ForwardToShell{std::move(text)};
  if (t == "p") {
    auto it = value->find("ts");
    const bool number = it != value->end() && it->is_number();
    return PingEcho{number ? it->get<double>() : 0.0};
  }
  if (t != "fx") return Ignored{};
  FileMessage file = read_file_message(*value);
  if (std::holds_alternative<FileDone>(file)) return ForwardToShell{std::move(text)};
  if (std::holds_alternative<FileAccepted>(file)) return FileAccepted{};
  if (auto* offer = std::get_if<FileOffer>(&file)) return std::move(*offer);
  if (auto* failed = std::get_if<FileFailed>(&file)) return std::move(*failed);
  return Ignored{};
}

std::uint64_t rtt_micros(double now_ms, double ts_ms) {
  const double us = (now_ms - ts_ms) * 1000.0;
  if (!(us > 0)) return 0;  // negative, zero or NaN
  // 2^64 is the first double above the counter's range; converting it or more is undefined.
  if (us >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(us);
}

}  // namespace zarvo::protocol

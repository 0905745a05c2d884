/*
 * Turns the words of link commands into optional settings, merges those settings into a link's
 * parameters, and writes parameters back out as words. A line is split into views, a cursor walks
 * them, and small unit parsers turn value words into microseconds, shares, bits a second or bytes.
 * Schedule text goes through content_lines first, then line by line through parse_command, and is
 * sorted by time. Nothing here keeps state between calls; a setting left unset in a LinkChange
 * means "leave as it is" when apply merges it.
 */
#include "link_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace zarvo::netlab {
namespace {

// The results are views into s, so the caller's text must outlive them. parse_command also relies
// on them pointing into one buffer.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 127 can have.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A non-negative finite number followed by one of the units, each with its factor.
struct Unit {
  std::string_view name;
  double factor;
};
// from_chars stops at the first character that is not part of the number, and the remainder must
// equal a unit exactly: "1.5s" gives 1.5 and "s", so 1'500'000 with factor 1e6. A bare number
// passes only where the caller lists an empty unit.
std::optional<double> with_unit(std::string_view word, std::initializer_list<Unit> units) {
  const std::string w = lower(word);
  double v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  // from_chars also reads "inf" and "nan", hence the isfinite test.
  if (ec != std::errc() || end == w.data() || !std::isfinite(v) || v < 0) return std::nullopt;
  const std::string_view rest(end, static_cast<std::size_t>(w.data() + w.size() - end));
  for (const Unit& u : units) {
    if (rest == u.name) return v * u.factor;
  }
  return std::nullopt;
}

// The one-hour bound is tested on the double, before llround, so the conversion cannot overflow.
std::optional<microseconds> duration(std::string_view w) {
  auto v = with_unit(w, {{"us", 1}, {"ms", 1e3}, {"s", 1e6}});
  if (!v || *v > 3600e6) return std::nullopt;
  return microseconds(static_cast<std::int64_t>(std::llround(*v)));
}
// Gives a share, not a percentage: "5%" becomes 0.05, and anything above 1 is refused.
std::optional<double> percent(std::string_view w) {
  auto v = with_unit(w, {{"%", 0.01}});
  if (!v || *v > 1) return std::nullopt;
  return v;
}
// "off" becomes 0, which the link model reads as no limit.
std::optional<std::uint64_t> rate(std::string_view w) {
  if (lower(w) == "off") return 0;
  auto v = with_unit(w, {{"bit", 1}, {"kbit", 1e3}, {"mbit", 1e6}, {"gbit", 1e9}});
  if (!v || *v > 100e9) return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(*v));
}
// Steps of 1024, so "64kb" is 65536; the cap is 1024mb.
std::optional<std::size_t> bytes(std::string_view w) {
  auto v = with_unit(w, {{"b", 1}, {"kb", 1024}, {"mb", 1024 * 1024}});
  if (!v || *v > 1024.0 * 1024 * 1024) return std::nullopt;
  return static_cast<std::size_t>(std::llround(*v));
}

// Picks the largest unit that divides evenly, so no digits are lost: 2'000'000 is "2mbit",
// 1'500'000 is "1500kbit".
std::string rate_text(std::uint64_t bps) {
  if (bps % 1'000'000 == 0) return fmt::format("{}mbit", bps / 1'000'000);
  if (bps % 1000 == 0) return fmt::format("{}kbit", bps / 1000);
  return fmt::format("{}bit", bps);
}
std::string bytes_text(std::size_t b) {
  if (b % (1024 * 1024) == 0) return fmt::format("{}mb", b / (1024 * 1024));
  if (b % 1024 == 0) return fmt::format("{}kb", b / 1024);
  return fmt::format("{}b", b);
}
std::string ms(microseconds d) {
  return fmt::format("{:g}ms", static_cast<double>(d.count()) / 1000);
}
std::string pct(double v) { return fmt::format("{:g}%", v * 100); }

}  // namespace

// Clearing comes first, so settings named in the same command land on top of the defaults.
LinkParams LinkChange::apply(LinkParams p) const {
  if (clear) p = LinkParams{};
  if (delay) p.delay = *delay;
  if (jitter) p.jitter = *jitter;
  if (loss) p.loss = *loss;
  if (burst_loss) p.burst_loss = *burst_loss;
  if (burst_len) p.burst_len = *burst_len;
  if (reorder) p.reorder = *reorder;
  if (reorder_gap) p.reorder_gap = *reorder_gap;
  if (rate_bps) p.rate_bps = *rate_bps;
  // queue_limit prefers queue_time while a rate is set, so a byte size has to zero it or it would
  // have no effect.
  if (queue_bytes) {
    p.queue_bytes = *queue_bytes;
    p.queue_time = microseconds(0);
  }
  // queue_bytes stays untouched here; "queue 0ms" therefore brings the earlier byte limit back
  // into force.
  if (queue_time) p.queue_time = *queue_time;
  return p;
}

Result<Command> parse_command(std::string_view line) {
  const auto w = words(line);
  if (w.empty()) return Error("empty command");
  Command cmd;
  // Copies from the start of the first word to the end of the last: outer blanks go, inner spacing
  // stays, and the text no longer depends on the caller's buffer.
  cmd.text =
      std::string(w.front().data(),
                  static_cast<std::size_t>(w.back().data() + w.back().size() - w.front().data()));
  std::size_t i = 0;
  auto missing = [](std::string_view key, std::string_view what) {
    return Error(fmt::format("'{}' needs {}", key, what));
  };
  if (lower(w[0]) == "at") {
    if (w.size() < 2) return Error("'at' needs a time in seconds");
    // The empty unit lets "at 2.5" mean 2'500'000 microseconds; "at 500ms" is refused because ms
    // is not listed.
    auto t = with_unit(w[1], {{"", 1e6}, {"s", 1e6}});
    if (!t || *t > 86400e6) return Error(fmt::format("'at {}': not a time in seconds", w[1]));
    cmd.at = microseconds(static_cast<std::int64_t>(std::llround(*t)));
    i = 2;
  }
  if (i >= w.size()) return Error("missing direction (h2c, c2h or both)");
  const std::string dir = lower(w[i++]);
  if (dir == "h2c") {
    cmd.which = Which::kH2c;
  } else if (dir == "c2h") {
    cmd.which = Which::kC2h;
  } else if (dir == "both") {
    cmd.which = Which::kBoth;
  } else {
    return Error(fmt::format("'{}': not a direction (h2c, c2h or both)", w[i - 1]));
  }
  if (i >= w.size()) return Error("no setting after the direction");
  LinkChange& ch = cmd.change;
  while (i < w.size()) {
    const std::string key = lower(w[i++]);
    // Takes the next word whatever it is, so "delay jitter 5ms" fails with "jitter" reported as a
    // bad duration.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i >= w.size()) return std::nullopt;
      return w[i++];
    };
    if (key == "clear") {
      // Drops what the command has named so far: "h2c delay 20ms clear loss 1%" keeps just the
      // clear and the loss.
      ch = LinkChange{};
      ch.clear = true;
    } else if (key == "delay" || key == "jitter") {
      auto v = value();
      if (!v) return missing(key, "a duration (e.g. 20ms)");
      auto d = duration(*v);
      if (!d) return Error(fmt::format("'{} {}': not a duration (e.g. 20ms, 1.5s)", key, *v));
      (key == "delay" ? ch.delay : ch.jitter) = d;
    } else if (key == "loss") {
      auto v = value();
      if (!v) return missing(key, "a share (e.g. 1%)");
      auto p = percent(*v);
      if (!p) return Error(fmt::format("'loss {}': not a share from 0% to 100%", *v));
      ch.loss = p;
    } else if (key == "gilbert") {
      auto v = value();
      auto n = value();
      if (!v || !n) return missing(key, "a share and a mean burst length (e.g. gilbert 5% 10)");
      auto p = percent(*v);
      // 100% is refused because the model derives the chance of entering a burst by dividing by 1
      // minus this share. For "gilbert 5% 10" it leaves a burst with chance 0.1 and enters one
      // with 0.05 * 0.1 / 0.95, about 0.0053.
      if (!p || *p >= 1) return Error(fmt::format("'gilbert {}': not a share below 100%", *v));
      auto len = with_unit(*n, {{"", 1}});
      if (!len || *len < 1 || *len > 1e6) {
        return Error(
            fmt::format("'gilbert {} {}': the burst length is a number of packets >= 1", *v, *n));
      }
      ch.burst_loss = p;
      ch.burst_len = len;
    } else if (key == "reorder") {
      auto v = value();
      if (!v) return missing(key, "a share (e.g. 1%)");
      auto p = percent(*v);
      if (!p) return Error(fmt::format("'reorder {}': not a share from 0% to 100%", *v));
      ch.reorder = p;
      // An optional hold-back time.
      if (i < w.size()) {
        // Looks at the next word without taking it. In "reorder 1% rate 2mbit" the word "rate" is
        // no duration, so it stays for the next round as a setting, and the link's present gap is
        // kept.
        if (auto gap = duration(w[i])) {
          ch.reorder_gap = gap;
          ++i;
        }
      }
    } else if (key == "rate") {
      auto v = value();
      if (!v) return missing(key, "a rate (e.g. 2mbit) or off");
      auto r = rate(*v);
      if (!r) return Error(fmt::format("'rate {}': not a rate (e.g. 500kbit, 2mbit, off)", *v));
      ch.rate_bps = r;
    } else if (key == "queue") {
      auto v = value();
      if (!v) return missing(key, "a size (e.g. 64kb) or a time (e.g. 200ms)");
      // Size and duration units do not overlap, so trying one after the other is unambiguous.
      // Resetting the other field makes the last "queue" in a command win.
      if (auto b = bytes(*v)) {
        ch.queue_bytes = b;
        ch.queue_time.reset();
      } else if (auto d = duration(*v)) {
        ch.queue_time = d;
        ch.queue_bytes.reset();
      } else {
        return Error(fmt::format("'queue {}': not a size (e.g. 64kb) or a time (e.g. 200ms)", *v));
      }
    } else {
      return Error(fmt::format(
          "'{}': unknown setting (delay, jitter, loss, gilbert, reorder, rate, queue, clear)",
          w[i - 1]));
    }
  }
  return cmd;
}

// Blank and comment lines are counted though not returned, so numbers match the file: a command
// after one comment and one blank line gets 3. The views point into text, which must stay alive.
std::vector<TextLine> content_lines(std::string_view text) {
  std::vector<TextLine> out;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    if (!words(line).empty()) out.push_back({number, line});
  }
  return out;
}

Result<std::vector<Command>> parse_schedule(std::string_view text) {
  std::vector<Command> out;
  for (const auto& [line_no, line] : content_lines(text)) {
    auto cmd = parse_command(line);
    if (!cmd) return Error(fmt::format("line {}: {}", line_no, cmd.error().text));
    // The sort below dereferences at, so a command without a time must not get past here.
    if (!cmd->at)
      return Error(fmt::format("line {}: a schedule line starts with 'at SECONDS'", line_no));
    out.push_back(std::move(cmd.value()));
  }
  // Stability matters because commands for the same instant can override each other, such as a
  // "clear" and a "delay".
  std::stable_sort(out.begin(), out.end(),
                   [](const Command& a, const Command& b) { return *a.at < *b.at; });
  return out;
}

// The queue is shown only with a rate, since without one packets skip the queue. As in
// queue_limit, a set queue_time takes precedence over the byte size.
std::string describe(const LinkParams& p) {
  std::string s;
  auto add = [&](const std::string& part) { s += (s.empty() ? "" : " ") + part; };
  if (p.delay.count() > 0) add("delay " + ms(p.delay));
  if (p.jitter.count() > 0) add("jitter " + ms(p.jitter));
  if (p.loss > 0) add("loss " + pct(p.loss));
  if (p.burst_loss > 0) add(fmt::format("gilbert {} {:g}", pct(p.burst_loss), p.burst_len));
  if (p.reorder > 0) add(fmt::format("reorder {} {}", pct(p.reorder), ms(p.reorder_gap)));
  if (p.rate_bps > 0) {
    add("rate " + rate_text(p.rate_bps));
    add("queue " + (p.queue_time.count() > 0 ? ms(p.queue_time) : bytes_text(p.queue_bytes)));
  }
  return s.empty() ? "none" : s;
}

}  // namespace zarvo::netlab

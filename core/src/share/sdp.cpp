#include "share/sdp.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::share {

namespace {

// An SDP text as lines (without their ends) and the line end it uses.
struct Lines {
  std::vector<std::string> lines;
  std::string eol = "\r\n";
  bool final_eol = true;
};

Lines split_lines(std::string_view sdp) {
  Lines out;
  out.eol = sdp.find("\r\n") != std::string_view::npos || sdp.find('\n') == std::string_view::npos
                ? "\r\n"
                : "\n";
  out.final_eol = !sdp.empty() && sdp.back() == '\n';
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    std::size_t end = sdp.find('\n', pos);
    std::string_view line =
        sdp.substr(pos, end == std::string_view::npos ? sdp.size() - pos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.lines.emplace_back(line);
    pos = end == std::string_view::npos ? sdp.size() : end + 1;
  }
  return out;
}

std::string join_lines(const Lines& l) {
  std::string out;
  for (std::size_t i = 0; i < l.lines.size(); ++i) {
    out += l.lines[i];
    if (i + 1 < l.lines.size() || l.final_eol) out += l.eol;
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Media sections as [first line, end) ranges of the line list; the session part comes before
// the first one.
struct Section {
  std::size_t begin, end;
};

std::vector<Section> media_sections(const std::vector<std::string>& lines) {
  std::vector<Section> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!starts_with(lines[i], "m=")) continue;
    if (!out.empty()) out.back().end = i;
    out.push_back({i, lines.size()});
  }
  return out;
}

// The value of the section's first "a=<name>:" line.
std::optional<std::string> attribute(const std::vector<std::string>& lines, Section s,
                                     std::string_view name) {
  const std::string prefix = "a=" + std::string(name) + ":";
  for (std::size_t i = s.begin; i < s.end; ++i) {
    if (starts_with(lines[i], prefix)) return lines[i].substr(prefix.size());
  }
  return std::nullopt;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = s.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    std::size_t stop = s.find_first_of(" \t", start);
    if (stop == std::string_view::npos) stop = s.size();
    out.emplace_back(s.substr(start, stop - start));
    pos = stop;
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "m=video 9 UDP/TLS/RTP/SAVPF 96 97" -> kind "video", port 9, formats.
struct MediaLine {
  std::string kind;
  std::string port;
  std::vector<std::string> formats;
};

MediaLine media_line(std::string_view line) {
  MediaLine m;
  auto w = words(line.substr(2));
  if (!w.empty()) m.kind = w[0];
  if (w.size() > 1) m.port = w[1];
  for (std::size_t i = 3; i < w.size(); ++i) m.formats.push_back(w[i]);
  return m;
}

// The payload types of a section that are H.264 with packetization-mode=1.
std::vector<std::string> h264_mode1_payloads(const std::vector<std::string>& lines, Section s) {
  std::vector<std::string> h264;
  for (std::size_t i = s.begin; i < s.end; ++i) {
    if (!starts_with(lines[i], "a=rtpmap:")) continue;
    auto w = words(std::string_view(lines[i]).substr(9));
    if (w.size() >= 2 && lower(w[1]).rfind("h264/90000", 0) == 0) h264.push_back(w[0]);
  }
  std::vector<std::string> out;
  for (const auto& pt : h264) {
    const std::string prefix = "a=fmtp:" + pt + " ";
    for (std::size_t i = s.begin; i < s.end; ++i) {
      if (!starts_with(lines[i], prefix)) continue;
      std::string params = lower(std::string_view(lines[i]).substr(prefix.size()));
      params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
      // Parameters are separated by ';'.
      std::string_view rest = params;
      while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view p = rest.substr(0, semi);
        if (p == "packetization-mode=1") out.push_back(pt);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      }
    }
  }
  return out;
}

}  // namespace

std::uint8_t payload_type_from_sdp(std::string_view sdp) {
  constexpr std::string_view kPrefix = "a=rtpmap:";
  std::size_t pos = 0;
  while (pos <= sdp.size()) {
    std::size_t end = sdp.find('\n', pos);
    std::string_view line =
        sdp.substr(pos, end == std::string_view::npos ? sdp.size() - pos : end - pos);
    pos = end == std::string_view::npos ? sdp.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kPrefix.size()) != kPrefix) continue;
    std::string_view rest = line.substr(kPrefix.size());
    if (lower(rest).find("h264/90000") == std::string::npos) continue;
    std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    std::size_t stop = rest.find_first_of(" \t", start);
    std::string_view word =
        rest.substr(start, stop == std::string_view::npos ? stop : stop - start);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec == std::errc() && ptr == word.data() + word.size() && value <= 255) {
      return static_cast<std::uint8_t>(value);
    }
  }
  return 102;
}

std::string unify_bundle_credentials(std::string_view offer) {
  Lines l = split_lines(offer);
  auto sections = media_sections(l.lines);
  const std::size_t session_end = sections.empty() ? l.lines.size() : sections.front().begin;
  std::vector<std::string> bundle;
  for (std::size_t i = 0; i < session_end; ++i) {
    if (starts_with(l.lines[i], "a=group:BUNDLE ")) {
      bundle = words(std::string_view(l.lines[i]).substr(15));
      break;
    }
  }
  if (bundle.size() < 2) return std::string(offer);
  auto section_of = [&](const std::string& mid) -> std::optional<Section> {
    for (const auto& s : sections) {
      if (attribute(l.lines, s, "mid") == mid) return s;
    }
    return std::nullopt;
  };
  auto first = section_of(bundle.front());
  if (!first) return std::string(offer);
  const auto ufrag = attribute(l.lines, *first, "ice-ufrag");
  const auto pwd = attribute(l.lines, *first, "ice-pwd");
  for (std::size_t b = 1; b < bundle.size(); ++b) {
    auto s = section_of(bundle[b]);
    if (!s) continue;
    for (std::size_t i = s->begin; i < s->end; ++i) {
      if (ufrag && starts_with(l.lines[i], "a=ice-ufrag:")) l.lines[i] = "a=ice-ufrag:" + *ufrag;
      if (pwd && starts_with(l.lines[i], "a=ice-pwd:")) l.lines[i] = "a=ice-pwd:" + *pwd;
    }
  }
  return join_lines(l);
}

Result<void> check_offer_video(std::string_view offer) {
  Lines l = split_lines(offer);
  for (const auto& s : media_sections(l.lines)) {
    MediaLine m = media_line(l.lines[s.begin]);
    if (m.kind != "video" || m.port == "0") continue;
    if (h264_mode1_payloads(l.lines, s).empty()) {
      return Error("对方的视频不支持 H.264 (packetization-mode=1)，无法发送画面");
    }
  }
  return ok();
}

std::string describe_screen_track(std::string_view answer) {
  constexpr std::string_view kMsid = "zarvo screen";
  Lines l = split_lines(answer);
  auto sections = media_sections(l.lines);
  // From the last section backwards, so inserting lines keeps the earlier ranges valid.
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
    const Section s = *it;
    MediaLine m = media_line(l.lines[s.begin]);
    if (m.kind != "video" || m.port == "0" || h264_mode1_payloads(l.lines, s).empty()) continue;
    std::vector<std::string> out;
    out.reserve(s.end - s.begin + 2);
    for (std::size_t i = s.begin; i < s.end; ++i) {
      const std::string& line = l.lines[i];
      if (starts_with(line, "a=msid:") || starts_with(line, "a=framerate:")) continue;
      if (starts_with(line, "a=ssrc:") && line.find(" msid:") != std::string::npos) {
        out.push_back(line.substr(0, line.find(" msid:")) + " msid:" + std::string(kMsid));
        continue;
      }
      out.push_back(line);
    }
    // Attribute lines come after the section's c= and b= lines: at its end they always do.
    out.push_back("a=msid:" + std::string(kMsid));
    out.push_back("a=framerate:30");
    l.lines.erase(l.lines.begin() + static_cast<std::ptrdiff_t>(s.begin),
                  l.lines.begin() + static_cast<std::ptrdiff_t>(s.end));
    l.lines.insert(l.lines.begin() + static_cast<std::ptrdiff_t>(s.begin), out.begin(), out.end());
  }
  return join_lines(l);
}

}  // namespace zarvo::share

#include "rtc/sdp_media.h"

#include <charconv>

namespace zarvo::rtc {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// "a=extmap:3/sendrecv URI ..." -> (3, URI)
void read_extmap(std::string_view value, VideoExtras& out) {
  auto space = value.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view id_part = value.substr(0, space);
  if (auto slash = id_part.find('/'); slash != std::string_view::npos) id_part = id_part.substr(0, slash);
  unsigned id = 0;
  auto [p, ec] = std::from_chars(id_part.data(), id_part.data() + id_part.size(), id);
  if (ec != std::errc() || p != id_part.data() + id_part.size() || id < 1 || id > 14) return;
  std::string_view rest = trim(value.substr(space + 1));
  if (auto sp = rest.find(' '); sp != std::string_view::npos) rest = rest.substr(0, sp);
  if (rest == kTwccUri && !out.twcc_ext_id) out.twcc_ext_id = static_cast<std::uint8_t>(id);
}

}  // namespace

VideoExtras video_extras(std::string_view sdp) {
  VideoExtras out;
  bool in_video = false, done = false, red = false, ulpfec = false;
  while (!sdp.empty() && !done) {
    auto nl = sdp.find('\n');
    std::string_view line = trim(sdp.substr(0, nl));
    sdp = nl == std::string_view::npos ? std::string_view() : sdp.substr(nl + 1);
    if (starts_with(line, "m=")) {
      if (in_video) {
        done = true;
      } else {
        in_video = starts_with(line, "m=video ");
      }
      continue;
    }
    if (!in_video) continue;
    if (line == kLongTermFeedbackLine) {
      out.long_term_feedback = true;
    } else if (starts_with(line, "a=extmap:")) {
      read_extmap(line.substr(9), out);
    } else if (starts_with(line, "a=rtpmap:")) {
      auto space = line.find(' ');
      if (space == std::string_view::npos) continue;
      std::string_view enc = line.substr(space + 1);
      enc = enc.substr(0, enc.find('/'));
      if (iequals(enc, "rtx")) out.rtx = true;
      if (iequals(enc, "red")) red = true;
      if (iequals(enc, "ulpfec")) ulpfec = true;
    }
  }
  out.red_fec = red && ulpfec;
  return out;
}

std::string with_long_term_feedback(std::string_view sdp) {
  if (video_extras(sdp).long_term_feedback) return std::string(sdp);
  // Lines end in CRLF in what webrtcbin writes; keep whatever the description uses.
  const std::string_view eol = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::size_t pos = 0;
  bool in_video = false;
  while (pos < sdp.size()) {
    const std::size_t nl = sdp.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? sdp.size() : nl + 1;
    const std::string_view line = sdp.substr(pos, next - pos);
    if (starts_with(line, "m=")) {
      if (in_video) break;  // the video section ends here
      in_video = starts_with(line, "m=video ");
    }
    pos = next;
  }
  if (!in_video) return std::string(sdp);
  std::string out(sdp.substr(0, pos));
  if (!out.empty() && out.back() != '\n') out += eol;
  out += kLongTermFeedbackLine;
  out += eol;
  out += sdp.substr(pos);
  return out;
}

}  // namespace zarvo::rtc

#include "lib/text.h"

#include <cstring>

namespace zarvo {

std::string utf8_lossy(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix of the sequence; on a break, replace that prefix once.
    std::size_t j = 1;
    bool valid = true;
    for (; j <= need; ++j) {
      if (i + j >= n) { valid = false; break; }
      unsigned char cc = p[i + j];
      unsigned char l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
      if (cc < l || cc > h) { valid = false; break; }
    }
    if (valid) {
      out.append(s.data() + i, need + 1);
      i += need + 1;
    } else {
      out += kReplacement;
      i += j;
    }
  }
  return out;
}

std::string cstr(const char* p) { return utf8_lossy(std::string_view(p, std::strlen(p))); }

std::string cstr_opt(const char* p) { return p ? cstr(p) : std::string(); }

bool write_out(char* buf, std::uint32_t cap, std::string_view text) {
  if (buf == nullptr || static_cast<std::uint64_t>(text.size()) + 1 > cap) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return true;
}

std::string callback_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::string();
  return std::string(text);
}

}  // namespace zarvo

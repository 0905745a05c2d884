#include "protocol/number_format.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace zarvo::protocol {
namespace {

// The shortest digits that read back to v, as d1 d2 ... dn x 10^(exp - n + 1), i.e. v =
// d1.d2...dn x 10^exp. std::to_chars in scientific form finds them (Ryu); we only re-lay them out.
struct Shortest {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros, except the single "0" of zero
  int exp = 0;
  std::string sci;  // to_chars' own scientific text: "d.ddde±XX"
};

Shortest decompose(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for the shortest scientific form of a finite double
  Shortest s;
  s.sci.assign(buf, end);
  const char* p = buf;
  if (*p == '-') {
    s.negative = true;
    ++p;
  }
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') s.digits += *p;
  }
  if (p != end) {  // "e-05" -> -5, "e+16" -> 16; the buffer is not NUL-terminated
    ++p;
    const bool negative_exp = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    std::from_chars(p, end, s.exp);
    if (negative_exp) s.exp = -s.exp;
  }
  return s;
}

// Plain decimal of the shortest digits: padded with zeros, never an exponent.
std::string plain(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  const int n = static_cast<int>(s.digits.size());
  if (s.exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.exp - 1), '0');
    out += s.digits;
  } else if (s.exp >= n - 1) {
    out += s.digits;
    out.append(static_cast<std::size_t>(s.exp - (n - 1)), '0');
  } else {
    out += s.digits.substr(0, static_cast<std::size_t>(s.exp + 1));
    out += '.';
    out += s.digits.substr(static_cast<std::size_t>(s.exp + 1));
  }
  return out;
}

}  // namespace

std::string shortest_decimal(double v) {
  if (!std::isfinite(v)) return "null";
  return plain(decompose(v));
}

std::string shortest_fraction(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  const Shortest s = decompose(v);
  // Doubles hold every integer up to 2^53 exactly; beyond it and below 1e-4 the exponent form
  // is shorter and clearer.
  const double mag = std::fabs(v);
  if (mag < 1e-4 || mag > 9007199254740992.0) return s.sci;
  std::string out = plain(s);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace zarvo::protocol

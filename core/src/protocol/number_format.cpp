#include "protocol/number_format.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace zarvo::protocol {
namespace {

// Large enough for the longest fixed form of a double (309 integer digits, or "0." plus 323
// zeros and 17 digits for the smallest subnormal) with sign.
constexpr std::size_t kBuf = 400;

std::string to_text(double v, std::chars_format fmt) {
  char buf[kBuf];
  auto [end, ec] = std::to_chars(buf, buf + kBuf, v, fmt);
  if (ec != std::errc()) return "null";  // cannot happen with kBuf; keep the output valid JSON
  return std::string(buf, end);
}

}  // namespace

std::string shortest_decimal(double v) {
  if (!std::isfinite(v)) return "null";
  return to_text(v, std::chars_format::fixed);
}

std::string shortest_fraction(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  const double mag = std::fabs(v);
  // Doubles hold every integer up to 2^53 exactly; beyond it and below 1e-4 the exponent form
  // is shorter and clearer.
  if (mag < 1e-4 || mag > 9007199254740992.0) return to_text(v, std::chars_format::scientific);
  std::string s = to_text(v, std::chars_format::fixed);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace zarvo::protocol

// Decimal forms of a double used on the control channel.
#pragma once

#include <string>

namespace zarvo::protocol {

// The core's form (ping and ping echo): the shortest digits that read back to the same double,
// never an exponent, no ".0" on whole numbers: 1 -> "1", 1.5 -> "1.5", 1e-7 -> "0.0000001",
// -0.0 -> "-0". Non-finite values have no JSON form; they give "null" (parse_event never yields
// them, and a clock never reads them).
std::string shortest_decimal(double v);

// The shell's form (mouse and scroll messages): the same shortest digits, but always with a
// decimal point or an exponent so the value reads as a fraction: 0.0, 0.5, 1.0, 1e-05, 1.5e+16.
// Magnitudes below 1e-4 or above 2^53 use the exponent form (d.ddde±XX, at least two exponent
// digits); everything else is plain decimal with at least one fraction digit. Non-finite values
// give "null".
std::string shortest_fraction(double v);

}  // namespace zarvo::protocol

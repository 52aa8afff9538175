// Number rules: conversions between texts, longs and reals, the decimal
// division and the rounding to a whole unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// Exact.
inline double long_to_real(std::int32_t value) { return static_cast<double>(value); }

// Truncated toward zero and held to the long's range; NaN gives 0.
std::int32_t real_to_long(double value);

// Blanks around the number are ignored; an optional sign, digits and an
// optional fraction ("12", "-3.5", ".5", "7."). Anything else gives 0.
double text_to_number(std::string_view text);
// The number `text` holds by that rule, finite; nothing when it holds none
// (where text_to_number() gives 0).
std::optional<double> number_in_text(std::string_view text);

// The quotient of two longs taken as a real, neither truncated nor rounded
// beyond the real's own precision. A zero divisor gives 0, so a caller that
// needs at least one installment goes on with one.
double decimal_divide(std::int64_t dividend, std::int64_t divisor);

// Rounds to the nearest whole number on the decimal value of the real (its
// 15 significant digits), halves away from zero: 90.5 -> 91, -2.5 -> -3, and
// a product that prints as 90.5 rounds up even when its binary value lies
// just below. NaN and infinities give 0, so they never reach an entry.
double round_whole(double value);

// Plain decimal digits of a long, minus sign when negative.
std::string render_long(std::int64_t value);

// Shortest plain decimal text (digits, a point, never an exponent) that
// reads back as the same real: 100000, 0.0001, -2.5.
std::string render_real(double value);

// Reals in the store stay finite and below this in magnitude.
inline constexpr double kRealLimit = 1e15;

// A real fits a stored real field when it is finite and below 1e15 in
// magnitude. Every real loaded, stored or posted is held to it: an amount
// beyond it is money no field can hold, so it is refused, never cut.
bool fits_stored_real(double value);

}  // namespace zarvo

#ifndef SKEWFIX_REAL_NUMBER_H_
#define SKEWFIX_REAL_NUMBER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "clock.h"

// Reads the longest prefix of `text` that is a real number: optional white
// space, an optional sign, decimal digits with at most one decimal point, and
// optionally "e" or "E" with an optionally signed exponent; or, after an
// optional sign, one of the words INF and NAN. Stores the value, rounded to
// the nearest long double, and returns how many characters it took; returns 0
// and leaves `value` alone when the text does not start with a number.
std::size_t scanReal(std::string_view text, long double& value);

// Reads the longest prefix of `text` that is an integer: optional white space,
// an optional sign and decimal digits. Returns how many characters it took, or
// 0 (leaving `value` alone) when there are no digits or the number does not
// fit in Seconds.
std::size_t scanInteger(std::string_view text, Seconds& value);

// Fixed-point with six decimals, rounded to nearest with ties to even. A value
// that rounds to zero is "0.000000" whatever its sign; non-finite values are
// "INF", "-INF" and "NAN".
std::string formatFixed6(long double value);

#endif  // SKEWFIX_REAL_NUMBER_H_

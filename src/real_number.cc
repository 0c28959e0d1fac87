/*
 * Scans numbers at the start of a text and formats them back. Both scanners step an index past
 * blanks, one sign and digits, and return that index as the length taken, so a caller that wants
 * nothing after the number compares it with the text's size. They store a value only once the
 * number is accepted.
 */
#include "real_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// White space as the C locale's isspace() sees it.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && isBlank(text[at])) ++at;
  return at;
}

std::size_t skipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && isDigit(text[at])) ++at;
  return at;
}

std::size_t skipSign(std::string_view text, std::size_t at) {
  return at < text.size() && (text[at] == '+' || text[at] == '-') ? at + 1 : at;
}

}  // namespace

std::size_t scanReal(std::string_view text, long double& value) {
  const std::size_t start = skipBlanks(text, 0);
  std::size_t at = skipSign(text, start);
  // A sign was taken only if `at` moved, which also proves that text[start] exists.
  const bool negative = at > start && text[start] == '-';

  // Upper case only, and just three characters: "INFINITY" yields infinity with a length of 3.
  const std::string_view word = text.substr(at, 3);
  if (word == "INF") {
    value = negative ? -std::numeric_limits<long double>::infinity()
                     : std::numeric_limits<long double>::infinity();
    return at + 3;
  }
  if (word == "NAN") {
    value = std::numeric_limits<long double>::quiet_NaN();
    return at + 3;
  }

  const std::size_t integerEnd = skipDigits(text, at);
  std::size_t end = integerEnd;
  if (end < text.size() && text[end] == '.') end = skipDigits(text, end + 1);
  // The point is not a digit: "5." and ".5" both count 1, while a lone "." counts 0 and is
  // refused.
  const std::size_t digitCount = end - at - (end > integerEnd ? 1 : 0);
  if (digitCount == 0) return 0;

  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    const std::size_t exponentDigits = skipSign(text, end + 1);
    const std::size_t exponentEnd = skipDigits(text, exponentDigits);
    // An exponent without digits is left unread, so "2e+" gives 2 with a length of 1.
    if (exponentEnd > exponentDigits) end = exponentEnd;
  }

  // The matched text is plain decimal, which strtold reads exactly as such
  // (the program never changes the C locale); it saturates to infinity on
  // overflow, which callers refuse like any other unusable value.
  const std::string number(text.substr(start, end - start));
  // The copy supplies the terminating NUL that a view lacks and stops strtold at the scanned end:
  // of "0x10" it sees only "0".
  value = std::strtold(number.c_str(), nullptr);
  return end;
}

std::size_t scanInteger(std::string_view text, Seconds& value) {
  const std::size_t start = skipBlanks(text, 0);
  std::size_t at = skipSign(text, start);
  const bool negative = at > start && text[start] == '-';
  const std::size_t digitsStart = at;

  // Accumulate towards the negative side, which has room for the smallest value.
  Seconds result = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    const int digit = text[at] - '0';
    // "12" goes through -1 to -12; either step overflowing refuses the number.
    if (__builtin_mul_overflow(result, 10, &result) ||
        __builtin_sub_overflow(result, digit, &result)) {
      return 0;
    }
  }
  if (at == digitsStart) return 0;
  if (!negative) {
    // The smallest value has no positive counterpart, so negating it would overflow.
    if (result == std::numeric_limits<Seconds>::min()) return 0;
    result = -result;
  }
  value = result;
  return at;
}

std::string formatFixed6(long double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";

  // The first call only measures, since a large long double can need thousands of digits.
  const int length = std::snprintf(nullptr, 0, "%.6Lf", value);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.6Lf", value);
  // Comparing the rounded text catches negative zero and tiny negatives such as -0.0000001 alike.
  if (text == "-0.000000") text.erase(0, 1);
  return text;
}

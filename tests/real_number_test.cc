/*
 * Pins down how text becomes numbers and numbers become text. scanReal and scanInteger read the
 * longest valid prefix and return the characters taken, leading white space included, while
 * formatFixed6 goes the other way. A return of 0 means no number, and the variable passed in then
 * keeps its old value. The scanning loops start from a value that no row expects, so a result that
 * was never stored shows up.
 */
#include "real_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(ScanReal, TakesTheLongestNumberPrefix) {
  static const struct {
    std::string text;
    // The count runs from the start of the text: "  \t\n-2.5 rest" gives 8, four blanks and the
    // four characters of the number.
    std::size_t taken;
    long double value;
  } cases[] = {
      {"2", 1, 2.0L},
      {"  \t\n-2.5 rest", 8, -2.5L},
      {"+5", 2, 5.0L},
      {"1e-3", 4, 0.001L},
      {"5E+2x", 4, 500.0L},
      {".5", 2, 0.5L},
      {"7.", 2, 7.0L},
      {"0.0001", 6, 0.0001L},
      {"1e", 1, 1.0L},       // an exponent needs digits
      {"1e+", 1, 1.0L},
      {"3.25.5", 4, 3.25L},  // one decimal point only
      {"0x10", 1, 0.0L},     // no hexadecimal
      {"12abc", 2, 12.0L},
      {std::string("4\0" "5", 3), 1, 4.0L},
  };
  for (const auto& c : cases) {
    long double value = -99.0L;
    EXPECT_EQ(scanReal(c.text, value), c.taken) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(ScanReal, ReadsTheUpperCaseWordsForNonFiniteValues) {
  long double value = 0;
  EXPECT_EQ(scanReal("INF", value), 3u);
  EXPECT_EQ(value, std::numeric_limits<long double>::infinity());
  // Only the space, the sign and INF are taken; the "INITY" after them stays unread, so a caller
  // must not assume the whole word was consumed.
  EXPECT_EQ(scanReal(" -INFINITY", value), 5u);
  EXPECT_EQ(value, -std::numeric_limits<long double>::infinity());
  EXPECT_EQ(scanReal("+NAN", value), 4u);
  EXPECT_TRUE(std::isnan(value));
  EXPECT_EQ(scanReal("1e5000", value), 6u);  // overflows to infinity
  EXPECT_TRUE(std::isinf(value));
}

TEST(ScanReal, RefusesTextThatDoesNotStartWithANumber) {
  for (const std::string text : {"", "   ", "abc", "-", "+.", ".", "e5", "inf", "nan", "- 2",
                                 "Inf", "\xff"}) {
    long double value = 42.0L;
    EXPECT_EQ(scanReal(text, value), 0u) << text;
    EXPECT_EQ(value, 42.0L) << text;
  }
}

TEST(ScanReal, RoundsToTheNearestLongDouble) {
  long double value = 0;
  scanReal("0.1", value);
  EXPECT_EQ(value, 0.1L);
  // Holds only where long double is wider than double; where the two are the same type this line
  // fails.
  EXPECT_NE(value, static_cast<long double>(0.1));  // not merely the double
}

TEST(ScanInteger, ReadsSignedSixtyFourBitCounts) {
  static const struct {
    std::string text;
    std::size_t taken;
    Seconds value;
  } cases[] = {
      {"1765000000\r\n2.0", 10, 1765000000},
      {" -15", 4, -15},
      {"+7", 2, 7},
      {"4102444800", 10, 4102444800},  // beyond 2038
      {"9223372036854775807", 19, std::numeric_limits<Seconds>::max()},
      {"-9223372036854775808", 20, std::numeric_limits<Seconds>::min()},
      {"123.5", 3, 123},
  };
  for (const auto& c : cases) {
    Seconds value = -1;
    EXPECT_EQ(scanInteger(c.text, value), c.taken) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(ScanInteger, RefusesMissingDigitsAndOverflow) {
  // The two 19-digit numbers are one beyond each end of the 64-bit range: overflow is refused with
  // 0, not clamped to the end.
  for (const std::string text : {"", "-", "x1", "9223372036854775808", "-9223372036854775809",
                                 "1234567890123456789012345678901234567890"}) {
    Seconds value = 42;
    EXPECT_EQ(scanInteger(text, value), 0u) << text;
    EXPECT_EQ(value, 42) << text;
  }
}

TEST(FormatFixed6, RoundsToSixDecimalsTiesToEven) {
  // The two halfway rows are 1/128 and 3/128, exact in binary, so they are true ties: 7812.5
  // millionths go down to the even 7812, 23437.5 up to the even 23438.
  static const struct {
    long double value;
    const char* text;
  } cases[] = {
      {2.0L, "2.000000"},
      {-2.0L, "-2.000000"},
      {0.0001L, "0.000100"},
      {5e-5L, "0.000050"},
      {1.0L / 3, "0.333333"},
      {0.0078125L, "0.007812"},  // exactly halfway: to even
      {0.0234375L, "0.023438"},
      {-0.0000001L, "0.000000"},  // no "-0.000000"
      {-0.0L, "0.000000"},
      {std::numeric_limits<long double>::infinity(), "INF"},
      {-std::numeric_limits<long double>::infinity(), "-INF"},
      {std::numeric_limits<long double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFixed6(c.value), c.text) << c.text;
}

}  // namespace

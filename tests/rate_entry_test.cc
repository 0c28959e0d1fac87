#include "rate_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

const std::string kQuestion = "How many seconds per day adjustment do you need?    ";
const std::string kNotNumber =
    "\nThat is not a number: type the seconds per day, such as 2.5 or -1.3.\n";

std::string tooSmall(const std::string& shown) {
  return "\n\nThe value " + shown +
         " is too small to worry about.\n"
         "How many seconds per day adjustment do you need?\n"
         "It needs to greater than plus 0.0001 or less than minus 0.0001.\n"
         "Use a minus sign (-) if your clock has been gaining time:    ";
}

std::string unusable(const std::string& shown) {
  return "\n\nThe value " + shown +
         " cannot be used as a rate.\n"
         "How many seconds per day adjustment do you need?\n"
         "It needs to be a number from -86400 to 86400.\n"
         "Use a minus sign (-) if your clock has been gaining time:    ";
}

struct Dialogue {
  bool asks;           // the opening question first (a settings run)
  long double before;  // the rate already held
  std::string input;
  bool gotRate;
  long double after;
  std::string transcript;
};

void expectDialogue(const Dialogue& d) {
  const std::string input = d.input.substr(0, 40);  // for the messages
  std::istringstream in(d.input);
  std::ostringstream out;
  RateEntry entry(in, out);
  long double rate = d.before;
  EXPECT_EQ(d.asks ? entry.ask(rate) : entry.check(rate), d.gotRate) << input;
  if (d.gotRate) {
    EXPECT_EQ(rate, d.after) << input;
  }
  EXPECT_EQ(out.str(), d.transcript) << input;
}

TEST(RateEntry, AskAcceptsAUsableRateAtOnce) {
  const Dialogue dialogues[] = {
      {true, 7.0L, "2\n", true, 2.0L, kQuestion},
      {true, 7.0L, "+5\n", true, 5.0L, kQuestion},
      {true, 7.0L, "1e-3\n", true, 0.001L, kQuestion},
      {true, 7.0L, "-0.01\n", true, -0.01L, kQuestion},
      {true, 7.0L, "\n\n   \n  0.01", true, 0.01L, kQuestion},  // blank lines just wait
  };
  for (const Dialogue& d : dialogues) expectDialogue(d);
}

TEST(RateEntry, RefusesRatesInsideTheDeadZone) {
  const Dialogue dialogues[] = {
      {true, 7.0L, "0.0001\n0.01\n", true, 0.01L, kQuestion + tooSmall("0.000100")},
      {true, 7.0L, "-0.0001\n-0.01\n", true, -0.01L, kQuestion + tooSmall("-0.000100")},
      {true, 7.0L, "5e-5\n3\n", true, 3.0L, kQuestion + tooSmall("0.000050")},
      {true, 7.0L, "0\n-0\n2\n", true, 2.0L,
       kQuestion + tooSmall("0.000000") + tooSmall("0.000000")},
      // Usable as typed, not once stored at six decimals.
      {true, 7.0L, "0.00010001\n-0.0001004\n0.00010051\n", true, 0.00010051L,
       kQuestion + tooSmall("0.000100") + tooSmall("-0.000100")},
      // The rest of a line answers the next question without waiting.
      {true, 7.0L, "0.00001 4\n", true, 4.0L, kQuestion + tooSmall("0.000010")},
  };
  for (const Dialogue& d : dialogues) expectDialogue(d);
}

TEST(RateEntry, CheckIsSilentForAUsableRateAndAsksOtherwise) {
  const Dialogue dialogues[] = {
      {false, 3.0L, "", true, 3.0L, ""},
      {false, -3.0L, "", true, -3.0L, ""},
      {false, 0.0L, "2.5\n", true, 2.5L, tooSmall("0.000000")},
      {false, HUGE_VALL, "2.5\n", true, 2.5L, unusable("INF")},
      {false, 90000.0L, "-1\n", true, -1.0L, unusable("90000.000000")},
  };
  for (const Dialogue& d : dialogues) expectDialogue(d);
}

TEST(RateEntry, RefusesRatesThatCannotBeUsed) {
  const Dialogue dialogues[] = {
      {true, 7.0L, "INF\n-NAN\n86400.5\n1e5000\n86400\n", true, 86400.0L,
       kQuestion + unusable("INF") + unusable("NAN") + unusable("86400.500000") + unusable("INF")},
  };
  for (const Dialogue& d : dialogues) expectDialogue(d);
}

TEST(RateEntry, SaysWhenAnAnswerIsNotANumberAndAsksAgain) {
  const Dialogue dialogues[] = {
      // Not the rate held before: the one typed after the mistake.
      {true, 3.0L, "abc\n2\n", true, 2.0L, kQuestion + kNotNumber + kQuestion},
      // The whole line goes, numbers after the mistake included.
      {true, 3.0L, "two 5\n6\n", true, 6.0L, kQuestion + kNotNumber + kQuestion},
      {false, 0.0L, "x\n-4\n", true, -4.0L,
       tooSmall("0.000000") + kNotNumber + tooSmall("0.000000")},
  };
  for (const Dialogue& d : dialogues) expectDialogue(d);
}

std::string commaRefusal(const std::string& typed, const std::string& written) {
  return "\n" + typed + " is not a number here: write the decimals after a point, as in " +
         written + ".\n";
}

// A decimal comma would be read as the end of the number (2,5 as 2): it is
// refused with the number as it should be written. Other text after a number
// is still left for the next question.
TEST(RateEntry, RefusesADecimalCommaAndReadsOtherTextAfterANumberAsBefore) {
  const Dialogue dialogues[] = {
      {true, 7.0L, "2,5\n2.5\n", true, 2.5L, kQuestion + commaRefusal("2,5", "2.5") + kQuestion},
      {true, 7.0L, "  -0,75 s/day\n-0.75\n", true, -0.75L,
       kQuestion + commaRefusal("-0,75", "-0.75") + kQuestion},
      // The whole line goes, as for any answer refused.
      {true, 7.0L, "2,5 3\n4\n", true, 4.0L, kQuestion + commaRefusal("2,5", "2.5") + kQuestion},
      {true, 7.0L, "1.5,25\n3\n", true, 3.0L, kQuestion + commaRefusal("1.5,25", "2.5") + kQuestion},
      {false, 0.0L, "0,3\n0.3\n", true, 0.3L,
       tooSmall("0.000000") + commaRefusal("0,3", "0.3") + tooSmall("0.000000")},
      {true, 7.0L, "2,5", false, 0, kQuestion + commaRefusal("2,5", "2.5") + kQuestion},
      // Not followed by a digit: the number ends at the comma, as before.
      {true, 7.0L, "2, about\n", true, 2.0L, kQuestion},
      {true, 7.0L, "2,\n", true, 2.0L, kQuestion},
      {true, 7.0L, "2 s/day\n", true, 2.0L, kQuestion},
      {true, 7.0L, "2 ,5\n", true, 2.0L, kQuestion},
  };
  for (const Dialogue& d : dialogues) expectDialogue(d);
}

TEST(RateEntry, GivesUpWhenTheInputEnds) {
  const Dialogue dialogues[] = {
      {true, 3.0L, "", false, 0, kQuestion},
      {true, 3.0L, "\n  \n", false, 0, kQuestion},
      {true, 3.0L, "0.00001\n", false, 0, kQuestion + tooSmall("0.000010")},
      {false, 0.0L, "abc", false, 0, tooSmall("0.000000") + kNotNumber + tooSmall("0.000000")},
  };
  for (const Dialogue& d : dialogues) expectDialogue(d);
}

TEST(RateEntry, RefusesAnOverlongLineAndGivesUpOnlyAfterAMebibyteWithoutALineEnd) {
  const std::string tooLong =
      "\nThat line was longer than 4096 characters, so none of it was taken.\n";
  const std::string blanks(kLongestAnswer - 1, ' ');
  const Dialogue dialogues[] = {
      // A line as long as taken, then the next one: read as usual.
      {true, 3.0L, blanks + "2\n5\n", true, 2.0L, kQuestion},
      {true, 3.0L, blanks + "0\n5\n", true, 5.0L, kQuestion + tooSmall("0.000000")},
      // One character more: none of it is taken, and the next line answers.
      {true, 3.0L, blanks + "0" + "5\n5\n", true, 5.0L, kQuestion + tooLong + kQuestion},
      {false, 0.0L, std::string(10000, '7') + "\n2\n", true, 2.0L,
       tooSmall("0.000000") + tooLong + tooSmall("0.000000")},
      {true, 3.0L, std::string(kMostLineRead - 1, 'x') + "\n2\n", true, 2.0L,
       kQuestion + tooLong + kQuestion},
      // A last line too long, without a line end.
      {true, 3.0L, std::string(5000, '1'), false, 0, kQuestion + tooLong + kQuestion},
      // A mebibyte without a line end is taken for endless input: the end.
      {true, 3.0L, std::string(kMostLineRead, 'x') + "\n2\n", false, 0, kQuestion},
      {true, 3.0L, std::string(kMostLineRead, '\0'), false, 0, kQuestion},
  };
  for (const Dialogue& d : dialogues) expectDialogue(d);
}

TEST(RateEntry, TakesAFinalLineWithoutALineEnd) {
  expectDialogue({true, 3.0L, "2.5", true, 2.5L, kQuestion});
}

}  // namespace

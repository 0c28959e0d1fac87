#include "rate_entry.h"

#include <string_view>

#include "correction.h"
#include "real_number.h"

namespace {

constexpr char kBlanks[] = " \t\n\v\f\r";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number that `text` starts with (`length` characters, blanks before it
// included) and the decimals after a comma that follows it at once, such as
// "2,5"; empty when no such comma follows.
std::string_view withDecimalComma(std::string_view text, std::size_t length) {
  if (length + 1 >= text.size() || text[length] != ',' || !isDigit(text[length + 1])) return {};
  std::size_t end = length + 1;
  while (end < text.size() && isDigit(text[end])) ++end;
  const std::size_t start = text.find_first_not_of(kBlanks);
  return text.substr(start, end - start);
}

}  // namespace

std::string rateRefusal(long double rate) {
  const std::string value = "\n\nThe value " + formatFixed6(rate);
  if (isTooSmallRate(rate)) {
    return value +
           " is too small to worry about.\n"
           "How many seconds per day adjustment do you need?\n"
           "It needs to greater than plus 0.0001 or less than minus 0.0001.\n"
           "Use a minus sign (-) if your clock has been gaining time:    ";
  }
  return value +
         " cannot be used as a rate.\n"
         "How many seconds per day adjustment do you need?\n"
         "It needs to be a number from -86400 to 86400.\n"
         "Use a minus sign (-) if your clock has been gaining time:    ";
}

std::string decimalCommaRefusal(std::string_view typed) {
  // "2,5" is written 2.5; in "1.5,5" the comma is no decimal comma to replace.
  std::string withPoint(typed);
  if (withPoint.find_first_of(".eE") == std::string::npos) {
    withPoint[withPoint.find(',')] = '.';
  } else {
    withPoint = "2.5";
  }
  return "\n" + std::string(typed) +
         " is not a number here: write the decimals after a point, as in " + withPoint + ".\n";
}

bool RateEntry::ask(long double& rate) {
  for (;;) {
    out_ << kRateQuestion;
    const Answer answer = readNumber(rate);
    if (answer == Answer::kEndOfInput) return false;
    if (answer == Answer::kNumber) return check(rate);
  }
}

bool RateEntry::check(long double& rate) {
  while (!isUsableRate(rate)) {
    out_ << rateRefusal(rate);
    if (readNumber(rate) == Answer::kEndOfInput) return false;
  }
  return true;
}

RateEntry::Answer RateEntry::readNumber(long double& rate) {
  out_.flush();
  for (;;) {
    const std::string_view rest = std::string_view(line_).substr(next_);
    if (rest.find_first_not_of(kBlanks) == std::string_view::npos) {
      // Nothing but blanks left: an empty line just waits for the next one.
      next_ = 0;
      const AnswerLine got = readAnswerLine(in_, line_, ended_);
      if (got == AnswerLine::kEnded) return Answer::kEndOfInput;
      if (got == AnswerLine::kTooLong) {
        out_ << "\n" << kAnswerTooLong << ".\n";
        return Answer::kRefused;
      }
      continue;
    }
    long double number = 0;
    const std::size_t taken = scanReal(rest, number);
    const std::string_view commaNumber = withDecimalComma(rest, taken);
    if (taken == 0 || !commaNumber.empty()) {
      // The whole line is not an answer.
      out_ << (taken == 0 ? std::string(kNotANumber) : decimalCommaRefusal(commaNumber));
      next_ = line_.size();
      return Answer::kRefused;
    }
    rate = number;
    next_ += taken;
    return Answer::kNumber;
  }
}

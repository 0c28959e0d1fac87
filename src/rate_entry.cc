#include "rate_entry.h"

#include <string_view>

#include "correction.h"
#include "real_number.h"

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

bool RateEntry::ask(long double& rate) {
  for (;;) {
    out_ << kRateQuestion;
    const Answer answer = readNumber(rate);
    if (answer == Answer::kEndOfInput) return false;
    if (answer == Answer::kNumber) return check(rate);
    out_ << kNotANumber;
  }
}

bool RateEntry::check(long double& rate) {
  while (!isUsableRate(rate)) {
    out_ << rateRefusal(rate);
    const Answer answer = readNumber(rate);
    if (answer == Answer::kEndOfInput) return false;
    if (answer == Answer::kNotNumber) out_ << kNotANumber;
  }
  return true;
}

RateEntry::Answer RateEntry::readNumber(long double& rate) {
  out_.flush();
  for (;;) {
    const std::string_view rest = std::string_view(line_).substr(next_);
    if (rest.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) {
      // Nothing but blanks left: an empty line just waits for the next one.
      if (!readLine()) return Answer::kEndOfInput;
      continue;
    }
    const std::size_t taken = scanReal(rest, rate);
    if (taken == 0) {
      next_ = line_.size();  // the whole line is not an answer
      return Answer::kNotNumber;
    }
    next_ += taken;
    return Answer::kNumber;
  }
}

bool RateEntry::readLine() {
  next_ = 0;
  return readAnswerLine(in_, line_, ended_);
}

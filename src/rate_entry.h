#ifndef SKEWFIX_RATE_ENTRY_H_
#define SKEWFIX_RATE_ENTRY_H_

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "answer_line.h"

inline constexpr char kRateQuestion[] = "How many seconds per day adjustment do you need?    ";
inline constexpr char kNotANumber[] = "\nThat is not a number: type the seconds per day, such as 2.5 or -1.3.\n";

// The refusal of a rate that is too small to act on, or that cannot be used.
std::string rateRefusal(long double rate);

// The refusal of a number written with a decimal comma, `typed` ("2,5"), which
// would otherwise be read as the number before the comma.
std::string decimalCommaRefusal(std::string_view typed);

// The console dialogue that obtains a usable drift rate (see isUsableRate).
// Numbers are read one at a time, each the longest prefix of the input that is
// a number; what follows it on the line answers the next question. A number
// followed at once by a comma and a digit ("2,5") is refused, line and all: it
// is a decimal comma, not the end of the number. Every question is flushed
// before the program waits for an answer.
class RateEntry {
 public:
  RateEntry(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // Asks for a rate, then goes on asking until it is usable. False when the
  // input ends first; `rate` then holds whatever was last entered.
  bool ask(long double& rate);

  // Passes a usable rate without a word; asks for another until it is usable.
  bool check(long double& rate);

 private:
  // kRefused: the answer was refused, and the refusal shown.
  enum class Answer { kNumber, kRefused, kEndOfInput };

  Answer readNumber(long double& rate);

  std::istream& in_;
  std::ostream& out_;
  std::string line_;  // the line being answered from
  std::size_t next_ = 0;  // where its unread part starts
  bool ended_ = false;    // no more lines (see readAnswerLine)
};

#endif  // SKEWFIX_RATE_ENTRY_H_

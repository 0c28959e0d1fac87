#ifndef SKEWFIX_ANSWER_LINE_H_
#define SKEWFIX_ANSWER_LINE_H_

#include <cstddef>
#include <istream>
#include <string>

// The longest answer line taken, as much as a terminal sends in one line.
inline constexpr std::size_t kLongestAnswer = 4096;

// How much of one line is read, and thrown away, looking for its end. Beyond
// it the input counts as ended, so that endless input without line ends
// (</dev/zero) neither fills the memory nor keeps the run, and its lock,
// for long.
inline constexpr std::size_t kMostLineRead = 1 << 20;

// What the user is told of a line longer than kLongestAnswer, before the
// question is asked again.
inline constexpr char kAnswerTooLong[] =
    "That line was longer than 4096 characters, so none of it was taken";

enum class AnswerLine {
  kLine,     // `line` holds the next line typed, without its line end
  kTooLong,  // the next line was too long and is gone; `line` is empty
  kEnded,    // no more lines: the input ended, here or at an earlier call
};

// Reads the next line typed at a question. `ended` remembers between calls
// that the input ended, or ran kMostLineRead bytes without a line end.
AnswerLine readAnswerLine(std::istream& in, std::string& line, bool& ended);

#endif  // SKEWFIX_ANSWER_LINE_H_

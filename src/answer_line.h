#ifndef SKEWFIX_ANSWER_LINE_H_
#define SKEWFIX_ANSWER_LINE_H_

#include <cstddef>
#include <istream>
#include <string>

// The longest answer line kept, as much as a terminal sends in one line. What
// is beyond it is not read at all: the input then counts as ended, so that
// endless input without line ends (</dev/zero) neither fills the memory nor
// keeps the run, and its lock, forever.
inline constexpr std::size_t kLongestAnswer = 4096;

// Reads the next line typed at a question into `line`, without its line end.
// False when there is none: the input ended, or ended an earlier call (which
// `ended` remembers between calls).
bool readAnswerLine(std::istream& in, std::string& line, bool& ended);

#endif  // SKEWFIX_ANSWER_LINE_H_

/*
 * Reads one line a character at a time, keeping no more than kLongestAnswer of it however long it
 * runs.
 */
#include "answer_line.h"

AnswerLine readAnswerLine(std::istream& in, std::string& line, bool& ended) {
  line.clear();
  if (ended) return AnswerLine::kEnded;
  std::size_t length = 0;
  char c = 0;
  while (in.get(c)) {
    if (c == '\n') break;
    if (++length == kMostLineRead) {
      ended = true;
      line.clear();
      return AnswerLine::kEnded;
    }
    // Characters past the limit are dropped but still counted, so the next call starts on a fresh
    // line.
    if (length <= kLongestAnswer) line += c;
  }
  if (!in) {
    ended = true;
    if (length == 0) return AnswerLine::kEnded;  // a last line without a line end still counts
  }
  if (length > kLongestAnswer) {
    line.clear();
    return AnswerLine::kTooLong;
  }
  return AnswerLine::kLine;
}

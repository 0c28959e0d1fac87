#include "answer_line.h"

bool readAnswerLine(std::istream& in, std::string& line, bool& ended) {
  line.clear();
  if (ended) return false;
  char c = 0;
  while (line.size() < kLongestAnswer) {
    if (!in.get(c)) {
      ended = true;
      return !line.empty();  // a last line without a line end still counts
    }
    if (c == '\n') return true;
    line += c;
  }
  if (in.peek() == '\n') {
    in.get(c);
  } else {
    ended = true;
  }
  return true;
}

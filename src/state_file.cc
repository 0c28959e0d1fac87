/*
 * Converts between the correction state and the text of time.dat, without touching the disk.
 * Writing joins six lines with CR LF, and reading scans only the leading numbers, so the wording
 * below them can change without affecting a run.
 */
#include "state_file.h"

#include <cstdio>

#include "real_number.h"

std::string formatState(Seconds lastAdjusted, long double rate, double days,
                        Seconds adjustment) {
  const std::string lines[] = {
      std::to_string(lastAdjusted),
      formatFixed6(rate),
      "The above two numbers represent time at last adjustment and",
      "the rate used for adjustment.",
      "Days since last adjustment: " + formatFixed6(days),
      "The adjustment made was: " + std::to_string(adjustment),
  };
  std::string text;
  for (const std::string& line : lines) {
    // Empty only before the first line, so the separator falls between lines and none follows the
    // last.
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

namespace {

// Where line 5 begins, or npos when the text has fewer than five lines.
std::size_t lineFive(std::string_view text) {
  std::size_t at = 0;
  for (int line = 1; line < 5; ++line) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return at;
    ++at;
  }
  // A text that stops right after its fourth line feed has no line five.
  return at < text.size() ? at : std::string_view::npos;
}

}  // namespace

std::string withAdjustmentOf(const std::string& state, std::string_view before) {
  const std::size_t ours = lineFive(state);
  const std::size_t theirs = lineFive(before);
  // Without a line five on both sides there is nothing to splice, and the new state stands as
  // formatted.
  if (ours == std::string::npos || theirs == std::string_view::npos) return state;
  return state.substr(0, ours) + std::string(before.substr(theirs));
}

void loadState(std::string_view text, Seconds& lastAdjusted, long double& rate) {
  const std::size_t integerLength = scanInteger(text, lastAdjusted);
  if (integerLength == 0) return;
  // scanReal skips the line end (any white space) before the rate.
  scanReal(text.substr(integerLength), rate);
}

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
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

void loadState(std::string_view text, Seconds& lastAdjusted, long double& rate) {
  const std::size_t integerLength = scanInteger(text, lastAdjusted);
  if (integerLength == 0) return;
  // scanReal skips the line end (any white space) before the rate.
  scanReal(text.substr(integerLength), rate);
}

// Any bytes as time.dat: loading never misbehaves, and a state written from
// what was loaded reads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "real_number.h"
#include "state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Seconds lastAdjusted = 0;
  long double rate = 0.0L;
  loadState(text, lastAdjusted, rate);

  if (std::isfinite(rate) && std::fabs(rate) < 1e15L) {
    Seconds lastAgain = 0;
    long double rateAgain = 0.0L;
    loadState(formatState(lastAdjusted, rate, 0.0, 0), lastAgain, rateAgain);
    long double rateAsWritten = 0.0L;
    scanReal(formatFixed6(rate), rateAsWritten);
    if (lastAgain != lastAdjusted || rateAgain != rateAsWritten) std::abort();
  }
  return 0;
}

// Any bytes as clocks.dat: reading never misbehaves; what it reads writes
// back to a text that reads the same, and the estimator runs over its samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clocks_file.h"
#include "relative_rate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ClocksState state;
  const Status read = readClocks(text, state);
  if (!read.ok()) {
    if (!state.samples.empty() || state.hasSystemRate) std::abort();
    return 0;
  }
  if (state.samples.size() > kMostClockSamples || state.shifts.size() > kMostLevelShifts) {
    std::abort();
  }
  const std::string written = formatClocks(state);
  ClocksState again;
  if (!readClocks(written, again).ok() || formatClocks(again) != written) std::abort();
  const RelativeRate rate = estimateRelativeRate(state.samples);
  if (rate.samples > state.samples.size()) std::abort();
  return 0;
}

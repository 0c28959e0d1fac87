/*
 * Keeps a single learned delay in ClocksState, tagged with its driver, so a chip of another driver
 * falls back to writeDelaySeconds until its own lag replaces it.
 */
#include "rtc_write_delay.h"

#include <cmath>
#include <string>

#include "hardware_clock.h"

bool learnsWriteDelay(std::string_view driver) { return !driver.empty() && driver != "rtc_cmos"; }

bool hasLearnedWriteDelay(const ClocksState& clocks, std::string_view driver) {
  return learnsWriteDelay(driver) && clocks.writeDelayDriver == driver;
}

double writeDelayFor(const ClocksState& clocks, std::string_view driver) {
  return hasLearnedWriteDelay(clocks, driver) ? static_cast<double>(clocks.writeDelay)
                                              : writeDelaySeconds(driver);
}

void learnWriteDelay(ClocksState& clocks, std::string_view driver, double used, long double lag) {
  if (!learnsWriteDelay(driver) || std::fabs(lag) >= 1) return;
  // A chip behind by `lag` was written that much too late.
  long double delay = used - lag;
  // Wraps the wait into one second: used 0.5 and lag 0.7 give -0.2, stored as 0.8, the same phase
  // after a tick.
  delay -= std::floor(delay);
  clocks.writeDelayDriver = std::string(driver);
  clocks.writeDelay = delay;
}

/*
 * Polls until the RTC is no longer awaited or the naps add up to the limit; time spent probing is
 * not counted.
 */
#include "rtc_presence.h"

RtcPresence waitForHardwareClock(const std::function<RtcPresence()>& presence,
                                 const std::function<void(double seconds)>& nap, double most) {
  constexpr double kNap = 0.1;
  RtcPresence found = presence();
  for (double waited = 0; found == RtcPresence::kNotYetThere && waited < most; waited += kNap) {
    nap(kNap);
    found = presence();
  }
  return found;
}

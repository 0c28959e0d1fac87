#ifndef SKEWFIX_RTC_WRITE_DELAY_H_
#define SKEWFIX_RTC_WRITE_DELAY_H_

#include <string_view>

#include "clocks_file.h"

// When after one of its ticks an RTC is written, learned per chip. The
// first write of a driver's chip waits the datasheet's delay
// (writeDelaySeconds); the lag timed right after each write says how far
// the chip then started its seconds from where they were meant to start,
// and the next write waits that much less. A PC's CMOS is left at its
// datasheet's: under an AMD or Hygon CPU Linux does not reset its divider
// (drivers/rtc/rtc-mc146818-lib.c), so there a lag is the phase it kept.

// Whether writes of the chip of `driver` (the first word of
// /sys/class/rtc/rtcN/name) teach its delay; an unnamed one is taken for a
// CMOS.
bool learnsWriteDelay(std::string_view driver);

// Whether writes of the chip of `driver` measured its delay.
bool hasLearnedWriteDelay(const ClocksState& clocks, std::string_view driver);

// The wait after a tick for a write of the chip of `driver`: as measured,
// else its datasheet's.
double writeDelayFor(const ClocksState& clocks, std::string_view driver);

// After a write that waited `used`, timed `lag` seconds behind (negative:
// ahead): the delay the next write waits. A lag of a second or more is a
// write held up, which says nothing of the chip.
void learnWriteDelay(ClocksState& clocks, std::string_view driver, double used, long double lag);

#endif  // SKEWFIX_RTC_WRITE_DELAY_H_

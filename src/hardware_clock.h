#ifndef SKEWFIX_HARDWARE_CLOCK_H_
#define SKEWFIX_HARDWARE_CLOCK_H_

#include <ctime>
#include <string>
#include <string_view>

#include "clock.h"
#include "status.h"

// The battery-backed hardware clock (RTC), which the kernel sets the system
// clock from at boot. A step of the system clock that is not made on the RTC
// too is gone at the next boot.

// True when /etc/adjtime says the RTC keeps local time: its third line is
// "LOCAL", as hwclock and systemd read it. Otherwise it keeps UTC.
bool keepsLocalTime(std::string_view adjtime);

// Moves the broken-down time `fields`, as an RTC shows it, by `delta` seconds:
// read in UTC or, for an RTC on local time, in the time zone of TZ, so that a
// step across a change of summer time lands where the RTC would show it.
// False when the result cannot be shown.
bool stepFields(std::tm& fields, Seconds delta, bool localTime);

// The driver, the first word of /sys/class/rtc/rtcN/name's text.
std::string_view rtcDriver(std::string_view name);

// How long after the start of one of its seconds an RTC must be written so
// that it ticks on in step, from the text of /sys/class/rtc/rtcN/name: the
// first guess, from the datasheets, before writes measure it. A PC's CMOS
// clock (rtc_cmos) starts its next second half a second after a write, and
// so do the chips whose driver holds the STOP bit while it writes
// (rtc-pcf8523, -pcf85063, -pcf2123; NXP's PCF8523 and PCF2123 and Micro
// Crystal's RV-8523 datasheets: 0.499878 to 0.500000 s); the others (DS1307,
// DS3231) a full second after it.
double writeDelaySeconds(std::string_view name);

// Steps the time the RTC shows by `delta` seconds, read as if it were UTC
// (see hardware_clock_in_utc.h for one on local time), keeping the phase of
// its seconds: waits for the RTC's next second to begin (at most a second)
// and writes it at the moment that keeps it ticking in step (at most half a
// second later).
// With a `fraction` of a second (0 <= fraction < 1) the RTC is moved by
// delta + fraction: it is written with delta + 1 a second minus the fraction
// later, which starts its seconds that much earlier.
// `writeDelay` is the wait after the tick, the driver's first guess (see
// writeDelaySeconds) when negative. kAbsent when there is no RTC device at all.
Status stepHardwareClock(Seconds delta, HardwareClockStep& outcome, double fraction = 0,
                         double writeDelay = -1);

// How the edge of an RTC's second is found: by reading it, to half a read
// (a fraction of a millisecond: 0.4 ms apart over 18 edges of a qemu CMOS
// clock), or by its update interrupt where it has one, falling back to
// reading, which is as late as the interrupt is (13 ms apart in qemu).
enum class EdgeTiming { kReading, kInterrupt };

// Times the RTC's next second edge (see HardwareClock::timeEdge), the time
// it shows read as if it were UTC, within about two seconds (four should it
// be held up). kAbsent when there is no RTC device at all.
Status timeHardwareClockEdge(EdgeSample& sample, HardwareClockStep& outcome,
                             EdgeTiming timing = EdgeTiming::kReading);

// What the RTC shows now, for a report; reads it without waiting for a tick.
struct HardwareClockReading {
  enum Kind { kRead, kAbsent, kUnreadable } kind = kAbsent;
  std::string device;
  Seconds shown = 0;   // its time as seconds since 1970 UTC, whole seconds
  std::string error;   // kUnreadable: why
};
HardwareClockReading readHardwareClock();

#endif  // SKEWFIX_HARDWARE_CLOCK_H_

#ifndef SKEWFIX_RTC_PRESENCE_H_
#define SKEWFIX_RTC_PRESENCE_H_

#include <functional>
#include <string>

#include "clock.h"

// Whether the machine has an RTC, as the kernel shows it under `root` ("/"
// on the machine itself): present once a driver has registered one in
// /sys/class/rtc; not yet there while the firmware declares one that no
// driver has taken yet (an ACPI CMOS clock, PNP0B00 to PNP0B02, or an
// enabled device-tree node named "rtc", as the I2C clocks of arm64 boards
// are, whose drivers are modules); none otherwise.
RtcPresence rtcPresenceUnder(const std::string& root);

// How long the boot waits for an RTC that is not yet there: its driver
// loads with the other modules early in the boot, within seconds.
inline constexpr double kRtcWaitSeconds = 20;

// Waits, at most `most` seconds, napping with `nap`, for an RTC the machine
// has to be there; returns its presence then.
RtcPresence waitForHardwareClock(const std::function<RtcPresence()>& presence,
                                 const std::function<void(double seconds)>& nap,
                                 double most = kRtcWaitSeconds);

#endif  // SKEWFIX_RTC_PRESENCE_H_

#ifndef SKEWFIX_STATUS_RUN_H_
#define SKEWFIX_STATUS_RUN_H_

#include <ostream>
#include <string>

#include "check_history.h"
#include "clock.h"
#include "hardware_clock.h"
#include "status_report.h"
#include "temperature_sensor.h"

// skewfix --status: reads time.dat and checks.dat without taking the lock,
// and changes nothing. The hardware clock as read by the caller. The checks
// are placed on `systemClockState` where given: the system clock's state when
// it is not time.dat's (see SystemClockState).
StatusFacts gatherStatus(Clock& clock, StateWithChecks& store, const std::string& statePath,
                         const HardwareClockReading& hardwareClock,
                         StateStore* systemClockState = nullptr);

// The two clocks' part of the report, from clocks.dat, the kernel, and the
// RTC's line 1 and rate already in `facts`; and the sensors' `temperatures`
// now, of which the one clocks.dat records is shown.
void gatherTwoClocks(StateStore& clocks, SystemClockKernel& kernel, StatusFacts& facts,
                     const std::vector<TemperatureReading>& temperatures = {});

// Marks the time unknown where no RTC kept it while the machine was off and
// no check has set it since the boot, which began at `bootedAt` on the
// system clock.
void markTimeUnknown(StatusFacts& facts, const HardwareClockReading& hardwareClock,
                     long double bootedAt);

// The phrase for the report: absent, unreadable and why, or how far it is
// from the system clock `now`.
std::string hardwareClockPhrase(const HardwareClockReading& reading, long double now);

#endif  // SKEWFIX_STATUS_RUN_H_

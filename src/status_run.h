#ifndef SKEWFIX_STATUS_RUN_H_
#define SKEWFIX_STATUS_RUN_H_

#include <ostream>
#include <string>

#include "check_history.h"
#include "clock.h"
#include "hardware_clock.h"
#include "status_report.h"

// skewfix --status: reads time.dat and checks.dat without taking the lock,
// and changes nothing. The hardware clock as read by the caller.
StatusFacts gatherStatus(Clock& clock, StateWithChecks& store, const std::string& statePath,
                         const HardwareClockReading& hardwareClock);

// The phrase for the report: absent, unreadable and why, or how far it is
// from the system clock `now`.
std::string hardwareClockPhrase(const HardwareClockReading& reading, long double now);

#endif  // SKEWFIX_STATUS_RUN_H_

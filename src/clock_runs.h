#ifndef SKEWFIX_CLOCK_RUNS_H_
#define SKEWFIX_CLOCK_RUNS_H_

#include <functional>
#include <istream>
#include <ostream>

#include "calibration.h"
#include "clock.h"
#include "clock_keeping.h"
#include "rtc_trim_device.h"
#include "run_outcome.h"
#include "skewfix.h"
#include "state_file.h"
#include "status.h"
#include "temperature_sensor.h"
#include "time_floor.h"

// The runs that change the clocks, from the lock to what they leave: the
// correction (at boot, by the timer, by hand, or the settings run) and the
// check, each followed by keeping the clocks (see clock_keeping.h). main
// wires them to the machine; the simulation to a fake one.

// What the runs work on.
struct Machine {
  SystemClockKernel& kernel;
  HardwareClock& hardwareClock;
  RtcTrim& trim;
  StateStore& state;   // time.dat, whose lock is the runs'
  StateStore& checks;  // checks.dat
  StateStore& clocks;  // clocks.dat
  TimeFloor& floor;    // the time the clock has passed, for a machine without an RTC
  std::function<void()> ready;  // tells the service manager the boot may go on
  // The temperature sensors, read at every keeping run; none: a machine
  // without them.
  Thermometer* thermometer = nullptr;
};

// How a run ended: the run's own status and outcome, then keeping's.
struct RunReport {
  Status status = Status::Ok();
  RunOutcome outcome;
  Status keeping = Status::Ok();
  KeepingOutcome kept;
};

// When a correction runs: while the system is up, or as it goes down, after
// which the RTC alone keeps the time until the next boot.
enum class Occasion { kRunning, kShutdown };

// A correction. The first run in a boot corrects the system clock, which the
// kernel set from the RTC, by the RTC's drift (stepped at boot, slewed with
// Motion::kSlew, on a running system, where a run with nothing to correct
// leaves time.dat alone), and tells the service manager it is ready once the
// system clock is set; every run then keeps the clocks. An RTC that cannot
// be set leaves the system clock corrected, and kept like any other. At
// Occasion::kShutdown the RTC is made right to the hundredth of a second.
RunReport correctClocks(Machine& machine, Mode mode, Motion motion, std::istream& in,
                        std::ostream& out, Occasion occasion = Occasion::kRunning);

// A check. While the kernel's frequency keeps the system clock, the check
// moves the system clock alone and learns its rate; the keeping run after it
// sets the RTC from the system clock, in the same run.
RunReport checkClocks(Machine& machine, const CheckOptions& options, std::istream& in,
                      std::ostream& out);

#endif  // SKEWFIX_CLOCK_RUNS_H_

#ifndef SKEWFIX_CLOCK_KEEPING_H_
#define SKEWFIX_CLOCK_KEEPING_H_

#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "clocks_file.h"
#include "off_rate.h"
#include "relative_rate.h"
#include "resume_correction.h"
#include "rtc_trim.h"
#include "rtc_trim_device.h"
#include "state_file.h"
#include "temperature_sensor.h"
#include "status.h"
#include "trim_keeping.h"

// Keeping both clocks right on a running system, between the corrections
// that time.dat records. The system clock runs at its own rate, corrected by
// the kernel's frequency; the RTC at another, which the run measures against
// the system clock at every run. time.dat describes the RTC, the clock a boot
// reads: line 1 is when it was last made right, line 2 its rate. clocks.dat
// holds the system clock's rate and the RTC's samples.

struct KeepingOptions {
  // Right after a settings run: the rate typed is the system clock's too;
  // the run records it, nothing more (the kernel's state is the keeping
  // run's to set).
  bool afterSettings = false;
  // The first run after the boot's correction: the kernel set the system
  // clock from the RTC's whole second plus half a second (hctosys), an error
  // the whole-second correction leaves; it is slewed out here.
  bool afterBoot = false;
  // The system is going down: the RTC is made right to the hundredth of a
  // second, for it alone keeps the time until the next boot.
  bool beforeShutdown = false;
  // The run's correction or check has just written time.dat: its lines 5
  // and 6 say what that did, and a rewrite here keeps them.
  bool afterCorrection = false;
  // The machine slept and the system clock could not be corrected for it:
  // the RTC is not set from it.
  bool systemClockOwed = false;
  // A check has just set the system clock right, and moved it alone: the RTC
  // is written from it now, for its predicted error knows nothing of what the
  // check found, and a power cut before the next write would boot the clock
  // as far off as before the check.
  bool afterCheck = false;
  // What the check just made learned of the RTC's rate while the machine is
  // off, to be recorded (see off_rate.h).
  std::optional<OffRateFit> offRate;
};

// What a keeping run found and did, for the journal and --status.
struct KeepingOutcome {
  bool ran = false;              // there was a rate to keep the clocks by
  bool networkTime = false;      // something else keeps the clock: left to it
  bool sampled = false;          // an RTC edge was timed
  bool hardwareClockAbsent = false;  // there is no RTC to time
  EdgeSample sample;
  std::string hardwareClockProblem;  // the RTC could not be timed or written, why
  std::string clocksProblem;         // clocks.dat could not be read or written, why
  std::string clocksDamage;          // the damaged lines of clocks.dat passed over
  RelativeRate relative;         // the RTC's rate against the system clock's
  long double systemRate = 0;    // s/day, positive when the clock loses time
  long double rtcRate = 0;       // as now recorded in time.dat's line 2
  long kernelFrequency = 0;      // timex.freq as the run left it
  bool frequencySet = false;     // the run set it
  bool frequencyElsewhere = false;  // another program set it: skewfix left it
  std::string frequencyProblem;     // it could not be set, why
  long double settingsDriftSlewed = 0;  // seconds added to the slew for the drift since a settings run
  long double phaseSlewed = 0;   // seconds added to the slew to remove the boot's fraction
  long double rtcError = 0;      // seconds the RTC is behind the true time, predicted
  bool rtcWritten = false;       // the RTC was set from the system clock
  long double rtcLag = 0;        // seconds it was behind the system clock right after, beyond its drift
  bool rtcKeptPhase = false;     // the write could not set its seconds' phase
  TrimOutcome trim;              // what the run did with the RTC's trim
  std::vector<LevelShift> newShifts;  // jumps of the RTC this run found
  long rtcZoneMoved = 0;         // an RTC on local time moved to the zone's new offset, seconds
  ResumeCorrection resume;       // the run's correction after a sleep, made before keeping
  // The machine's temperatures, read before keeping; the samples take the
  // chosen sensor's (see recordTemperature). None without sensors.
  std::vector<TemperatureReading> temperatures;

  // The run could not do all it should: the RTC could not be timed or
  // written, the frequency set, clocks.dat kept, or the system clock
  // corrected after a sleep.
  bool failed() const {
    return !hardwareClockProblem.empty() || !frequencyProblem.empty() || !clocksProblem.empty() ||
           resume.owed;
  }
};

// Sets the kernel's frequency to the system clock's rate for the boot's
// correction, as the keeping run after it would: the correction steps the
// RTC half a second after one of its ticks as the kernel's clock counts it,
// and that clock runs at the system's own rate until the frequency is set.
// Returns the frequency it replaced, which the correction puts back once the
// RTC is stepped: until the keeping run records it, a frequency would make
// up drift that a run after a crash would correct again. `rtcRate` is
// time.dat's, the system clock's too until the checks tell them apart. Leaves
// all else, failures included, to the keeping run. The caller holds the
// state's lock.
std::optional<long> setFrequencyForBoot(SystemClockKernel& kernel, StateStore& clocksStore,
                                        long double rtcRate);

// One keeping run: times an RTC edge, refines the RTC's rate, sets the
// kernel's frequency to the system clock's rate unless another program has,
// removes the boot's fraction of a second (options.afterBoot), sets the RTC
// from the system clock once its predicted error reaches half a second (or a
// hundredth of one, options.beforeShutdown), and
// keeps the RTC's trim, where it has one, once a day of samples has measured
// its rate (see keepTrim): a trim that cannot be set is a warning
// (outcome.trim.problem), not a failure.
// The caller holds the state's lock (see StateStore::lock). time.dat is
// replaced only when the RTC was written or its rate changed; clocks.dat at
// every run that took a sample. An error is one line; whatever it names was
// left as it was, and the RTC's error stays owed to the next run.
Status runKeeping(const KeepingOptions& options, SystemClockKernel& kernel,
                  HardwareClock& hardwareClock, RtcTrim& trim, StateStore& state,
                  StateStore& clocks, KeepingOutcome& outcome);

// How far the RTC is behind beyond its drift, as its last write left it
// (clocks.dat's `rtc-written lag=`): 0 when clocks.dat has none or cannot
// be read.
long double recordedRtcLag(StateStore& clocks);

// True when a run has made the boot's correction in the boot the kernel is
// in: later runs keep the clocks and do not correct the system clock again.
bool correctedInThisBoot(StateStore& clocks, SystemClockKernel& kernel);

// The system clock's state as a check sees it, in time.dat's format: while
// the kernel's frequency is skewfix's, the clock's drift is made up at every
// moment, so line 1 is now and line 2 the system clock's rate, and a check
// records what it learns in clocks.dat. Otherwise (another program set the
// frequency, or none has been set in this boot) it is time.dat itself, as for
// a single clock. The lock is time.dat's.
class SystemClockState : public StateStore {
 public:
  SystemClockState(StateStore& state, StateStore& clocks, SystemClockKernel& kernel)
      : state_(state), clocks_(clocks), kernel_(kernel) {}

  Status lock() override { return state_.lock(); }
  Status read(std::optional<std::string>& text) override;
  Status stage(const std::string& text) override;
  Status commit() override;
  void discard() override;

  // True once read found the frequency keeping the clock.
  bool keptByFrequency() const { return kept_; }

 private:
  StateStore& state_;
  StateStore& clocks_;
  SystemClockKernel& kernel_;
  bool kept_ = false;  // the frequency keeps the clock: the state is clocks.dat's
  ClocksState clocksState_;
  StateStore* staged_ = nullptr;
};

#endif  // SKEWFIX_CLOCK_KEEPING_H_

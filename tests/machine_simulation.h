#ifndef SKEWFIX_TESTS_MACHINE_SIMULATION_H_
#define SKEWFIX_TESTS_MACHINE_SIMULATION_H_

#include <string>

// A machine with two oscillators, kept by the program's own runs over the
// fake kernel and RTC (fakes.h) with its state in memory, to see how far the
// system clock is from true time at every moment.
//
// The system's oscillator loses `systemRate` seconds a day of its own time;
// the RTC's crystal `rtcRate` at 20 °C when new, and besides, with
// `crystalEffects`, what temperature and ageing do to a 32 kHz tuning fork:
// -0.034 ppm/°C² about 25 °C, in a room at 20 °C ± 8 °C over the seasons and
// ± 3 °C over a day, and 3 ppm slower over its first year. The machine boots
// (the kernel sets the system clock from the RTC, then the boot's run), runs
// the timer's run every quarter of an hour while up and the shutdown run as it
// goes down (but at the end of the span simulated), and with `monthlyChecks`
// is checked against a reference once a month it is up, read with an error
// of σ 0.25 s. A machine that sleeps (Duty::kLaptop) suspends instead of
// going down, and skewfix-resume.service runs a few seconds after each
// resume; the 1000 s after a resume count as those after a boot. The span
// begins on a Monday at 08:00 with both clocks right and `skewfix adjust`
// typing `handRate`, then the service started by hand.

// When the machine is up.
enum class Duty {
  kAlwaysUp,
  kWorkdays,        // 08:00 to 17:00, Monday to Friday
  kWeekOnWeekOff,   // a week up, then a week off
  kUpThenReboot,    // up all along, then off for five minutes and up an hour more
  kFortnightOnFortnightOff,  // two weeks up, then two weeks off
  kLaptop,          // awake 08:00 to 16:00, Monday to Friday, asleep (suspended) the
                    // rest of the time, never off
  kNightsOff,       // 07:00 to 23:00 every day
  kOffFiveNights,   // off 23:00 to 07:00 the five nights before a workday, up over the weekend
};

struct MachineSetup {
  double systemRate = 0;  // seconds a day, positive when the clock loses time
  double rtcRate = 0;
  bool crystalEffects = true;
  Duty duty = Duty::kAlwaysUp;
  double days = 365;
  std::string handRate;  // as typed
  bool monthlyChecks = false;
  double checkEveryDays = 30;  // with monthlyChecks: the days from one check to the next
  // The RTC sits in the case: while up it warms toward the room + 15 °C, and
  // while off cools to the room, each with a time constant of 20 minutes.
  bool caseWarming = false;
  // A sensor on the board (ACPI's zone) reads the crystal's temperature 4 °C
  // high, with a noise of 0.5 °C.
  bool boardSensor = false;
  // The chip the sensor is shown as: ACPI's zone, or a processor's package
  // sensor (coretemp), which the machine's own load heats.
  std::string sensorChip = "acpitz";
  unsigned seed = 1;
  // The RTC's driver, whose chip has a trim (see withTrimOf in fakes.h); ""
  // for a PC's CMOS clock, which has none.
  std::string rtcDriver;
  // Its trim cannot be set: a read-only /sys and no way around it.
  bool trimRefused = false;
  // A dual boot: the RTC keeps local time in this zone (TZ), and the other
  // system, when it runs after a change of summer time that came while this
  // one was off, moves the RTC by the change, as Windows does. Empty: UTC.
  std::string localTimeZone;
  // Every Nth time the machine goes down, the first among them, it loses
  // power without the shutdown run (a power cut: the RTC keeps what the last
  // write and its drift left); 0 for never.
  int powerCutEvery = 0;
  // Besides, the machine loses power the first time it goes down after a check.
  bool powerCutAfterChecks = false;
  // The RTC chip: its driver's name as sysfs gives it, and when its next
  // second begins after a write (see FakeRtc::writeDelay).
  std::string rtcName = "rtc_cmos 00:05";
  double rtcRestartAfterWrite = 0.5;
  // A loaded machine: the chance that a read of the RTC (or of a clock) is
  // held up, and for how long at most (see FakeClock::heldUpChance).
  double readsHeldUpChance = 0;
  double readsHeldUpMost = 0;
  // No RTC at all: at power on the clock starts at systemd's build time, a
  // month before the start.
  bool withoutRtc = false;
  // The RTC's driver is a module that takes the device this long after
  // power on; the kernel then sets the clock from it. The boot's run comes
  // 6 s after power on, after the unit's wait for it.
  double rtcDriverLoadsAfter = 0;
};

// The moments the first second of a boot does not count among: the boot's
// run makes up the RTC's whole seconds, and the rest of its error may take
// this long to slew out.
inline constexpr double kSettlingSeconds = 1000;

// The error is the system clock minus true time, sampled every minute of
// true time while the machine is up, from the boot's run on (before it,
// nothing that reads the time has started), and just before and after each
// run.
struct MachineRecord {
  double rms = 0;             // over the minute samples
  double worstSettled = 0;    // |error| at most, outside the first 1000 s after a boot's run
  double worstSettledDay = 0;  // when, in days from the start
  double worstSettling = 0;   // |error| at most, within those first 1000 s
  double afterLastBoot = 0;   // the error right after the last boot's run
  // With monthly checks: the RMS and the worst from the first check on, and
  // the RMS over the whole span of the error that the rate typed leaves by
  // itself, (typed - true) * elapsed, until the first check and none after:
  // no program knows the rate better before a check.
  double rmsAfterFirstCheck = 0;
  double worstAfterFirstCheck = 0;
  double typedRateRms = 0;
  double rmsAfterThirdCheck = 0;  // the same from the third check on
  double worstAfterThirdCheck = 0;
  int boots = 0;
  int resumes = 0;
  int timerRuns = 0;
  int checks = 0;
  int failedRuns = 0;
  int rtcWrites = 0;  // times a run set the RTC
  int warnings = 0;   // warnings the runs logged (keepingWarnings)
  int trims = 0;           // times the RTC's trim was set
  int trimsTowardZero = 0;  // of them, those that left its rate closer to none
  int powerCuts = 0;
  int clockWentBack = 0;    // boots after whose run the clock read earlier than at the last shutdown
  int timeUnknownSaid = 0;  // boots whose run said the time is unknown until a check
  std::string firstFailure;  // the first failed run's message, with its day
  // Right after the boot's run after each power cut: how far |error| went
  // beyond the RTC's drift time.dat predicted since its last write plus the
  // kernel's 0.5 s, at most (at most 0 when each boot was that close).
  double worstBeyondPredictedAfterCut = -1e9;
};

MachineRecord simulateMachine(const MachineSetup& setup);

#endif  // SKEWFIX_TESTS_MACHINE_SIMULATION_H_

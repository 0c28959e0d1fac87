#ifndef SKEWFIX_CLOCKS_FILE_H_
#define SKEWFIX_CLOCKS_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "status.h"

// clocks.dat, beside time.dat: what skewfix knows of the system clock and of
// the RTC against it. Replaced whole, as time.dat is.
//
//   # skewfix: the system clock and the hardware clock (RTC); see skewfix(8)
//   version 1
//   system-rate rate=1.250000 margin=0.100000
//   corrected boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10 slept=57600.000000000
//   frequency boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10 freq=948148 made-up-to=1765432100
//   trim ppb=-1200 at=1765000000
//   trim-found ppb=0
//   trim-check from=0 rate=0.103680
//   trim-stopped driver=rtc-ds1307
//   trim-refused at=1765100000
//   no-trim
//   rtc-written lag=0.012000000 driver=rtc-pcf8523 delay=0.500000000
//   rtc-zone offset=3600 boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10
//   off-time seconds=2592000.000000000 extra=-12.500000000
//   off-rate delta=0.310000 margin=0.120000
//   off-model rate=2.350000
//   sensor name=hwmon:ds3231:temp1
//   sample boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10 raw=812.250000000 tick=10000 rtc=1765432101 system=1765432101.003000000 trim=-1200 slept=57600.000000000 temp=24.250 written
//   shift at=1765440000.003000000 natural=8700.250000000 size=2.000000000
//
// `corrected` is the boot whose correction skewfix made and the seconds the
// machine had slept in it (CLOCK_BOOTTIME - CLOCK_MONOTONIC) when it last
// corrected the system clock, at boot or after a resume; `slept=` is left
// out while it is 0.
// `system-rate` is r_sys, s/day, positive when the system clock loses time,
// and the half-width of its 95 % interval (0 when the checks gave none).
// `frequency` is the boot in which skewfix last set the kernel frequency, the
// timex.freq it set, and the moment up to which the system clock's drift is
// made up in that boot. `trim` is the RTC offset (ppb) skewfix last set and
// when; `trim-found` the offset the RTC had before skewfix first set one,
// which a purge or `no-trim` puts back; `trim-check`, until a day of samples
// has shown what the last trim did, the offset before it and the relative
// rate (s/day) measured under that; `trim-stopped` a chip whose trim moved
// its rate the wrong way, which skewfix trims no more; `trim-refused` when a
// trim could last not be set (tried again a day later). `no-trim` is the
// person's: skewfix sets no trim, and puts back the one it found. `rtc-written` is how far the RTC was behind the system clock when it
// was timed right after skewfix last wrote it, beyond the drift time.dat
// counts from its line 1 to then (seconds, negative when ahead): a write sets
// the phase of its seconds only where the driver can (not on a PC's CMOS
// under an AMD or Hygon CPU), and the RTC holds that lag from then on, on top
// of its drift; `driver` and `delay`, where writes measured it, the wait after
// a tick at which that driver's chip is written so that it ticks on in step.
// `rtc-zone`, for an RTC on local time, is the offset from UTC (seconds east)
// of the local time it showed at the end of that boot's last run.
// `off-time` adds up, over every boot corrected so far, the seconds the
// machine was off before it and how far that boot's correction for them went
// beyond what the checks' account of the system clock takes it to be (see
// off_rate.h); checks.dat copies it at each check. `off-rate` is what the
// checks learned of the RTC while the machine is off: how much more it loses
// then than its model predicts (s/day), and the half-width of its 95 %
// interval; `off-model`, from the shutdown run to the next boot, what the
// model predicted for the time off: the RTC's rate at the room's temperature
// where a sensor and the samples tell it, or its rate over the day. Each
// `sample` is an RTC edge timed against the system's clocks (see
// EdgeSample), oldest first, with the boot it was taken in and the trim in
// force, and the seconds slept in that boot (`slept=`, left out while 0: a
// sleep begins a level), the temperature then (`temp=`, °C, left out where
// the machine has no sensor or it could not be read) and `written` marking
// the first after skewfix wrote the RTC. `sensor` names the sensor whose
// readings the samples' `temp=` are (see temperature_sensor.h): another
// sensor's are not comparable, so there is one. Each `shift`
// is a jump of the RTC against the system clock that its rate does not
// explain: the system clock's reading and the natural system seconds (see
// naturalSeconds) at the sample after it, and the jump's size (seconds, positive when the RTC moved forward). Every line but the
// version is optional; a line beginning '#' and text after '#' are for people.

inline constexpr char kClocksFileName[] = "clocks.dat";
inline constexpr int kClocksVersion = 1;
// The most recent samples kept: at one every 15 minutes, ten days' worth.
inline constexpr std::size_t kMostClockSamples = 1000;
// The most recent level shifts kept.
inline constexpr std::size_t kMostLevelShifts = 20;
// The largest lag after a write that clocks.dat holds, as a write sets the
// whole seconds: one held up longer is recorded as this, which still has the
// next run write the RTC again.
inline constexpr long double kMostRtcLag = 1;
// Room for a full file; a larger one is not one skewfix wrote. The store
// reads this many bytes at most.
inline constexpr std::size_t kMostClocksBytes = 512 * 1024;

// One RTC edge, as clocks.dat keeps it.
struct ClockSample {
  std::string bootId;       // /proc/sys/kernel/random/boot_id when it was taken
  long double raw = 0;      // CLOCK_MONOTONIC_RAW, seconds
  long tick = 10000;        // timex.tick, µs
  Seconds rtc = 0;          // the second the RTC began, seconds since 1970 UTC
  long double system = 0;   // CLOCK_REALTIME at that moment
  long trimPpb = 0;         // the RTC offset in force
  bool afterOwnWrite = false;  // the first sample since skewfix wrote the RTC
  long double slept = 0;    // CLOCK_BOOTTIME - CLOCK_MONOTONIC then
  bool hasTemperature = false;  // the sensor was read then
  long double temperature = 0;  // °C, by the sensor clocks.dat names
};

// A jump of the RTC against the system clock within a level.
struct LevelShift {
  long double at = 0;       // CLOCK_REALTIME of the sample after the jump
  long double natural = 0;  // that sample's natural system seconds, in its boot
  long double size = 0;     // seconds, positive when the RTC moved forward
};

struct ClocksState {
  bool hasSystemRate = false;  // false: r_sys is r_rtc from time.dat
  long double systemRate = 0;  // r_sys, s/day, positive when the system clock loses
  long double systemRateMargin = 0;  // 95 % half-width, s/day; 0 when none

  // The boot in which a run made the boot's correction of the system clock:
  // later runs in it keep the clocks and do not correct it again.
  std::string correctedBootId;
  long double correctedSlept = 0;  // the seconds slept in it when the system clock was last corrected
  // A settings run in that boot, when (0: none since its frequency was set):
  // it leaves the kernel alone, so the drift from then to the first keeping
  // run is made up by that run.
  long double settingsAt = 0;
  std::string frequencyBootId;  // empty when skewfix never set the frequency
  long frequency = 0;           // timex.freq skewfix set in that boot
  Seconds systemMadeUpTo = 0;   // the system clock's drift is made up to here in it

  long trimPpb = 0;             // the RTC offset skewfix last set, 0 when never
  Seconds trimSetAt = 0;        // when, 0 when never
  bool hasTrimFound = false;    // skewfix read the offset before its first trim
  long trimFound = 0;           // and it was this
  bool trimChecking = false;    // the last trim's effect is still to be seen
  long trimFrom = 0;            // the offset before it
  long double trimRateBefore = 0;  // the relative rate under that, s/day
  std::string trimStoppedDriver;   // a driver whose chip skewfix trims no more
  Seconds trimRefusedAt = 0;    // when a trim could last not be set, 0 when never
  bool trimOff = false;         // the person turned trimming off

  long double rtcLag = 0;       // seconds the RTC was behind after skewfix's last write, beyond time.dat's drift
  // The wait after a tick that writes of this RTC measured, and its driver;
  // empty before the first such write.
  std::string writeDelayDriver;
  long double writeDelay = 0;

  long rtcZoneOffset = 0;       // an RTC on local time: the offset it shows
  std::string rtcZoneBootId;    // in this boot; empty when none recorded

  // The time off so far and the extra its corrections made (see off_rate.h).
  long double offTimeSeconds = 0;
  long double offTimeExtra = 0;
  // What the checks learned of the RTC's rate while the machine is off.
  bool hasOffRate = false;
  long double offRateDelta = 0;   // s/day it loses then beyond its model's rate
  long double offRateMargin = 0;  // 95 % half-width, s/day
  // The model's rate for the time off since the last shutdown run.
  bool hasOffModel = false;
  long double offModelRate = 0;
  // The sensor the samples' temperatures are from; empty when none.
  std::string sensorName;

  std::vector<ClockSample> samples;  // oldest first, at most kMostClockSamples
  std::vector<LevelShift> shifts;    // oldest first, at most kMostLevelShifts
};

// The whole text of clocks.dat. Numbers read back as written: rates to six
// decimals, raw and system times to the nanosecond.
std::string formatClocks(const ClocksState& state);

// What reading clocks.dat passed over or refused, beside the state it read.
struct ClocksDamage {
  // The damaged lines after the version, passed over: the first named with
  // what is there ("line 6 is damaged: '...' (and 2 more)"); empty when
  // none. One bad line must not cost the samples and the rates learned.
  std::string skipped;
  // Written by a later skewfix: refused, and not to be overwritten.
  bool later = false;
};

// Reads clocks.dat's text into `state`, passing over damaged lines (named in
// `damage`). A file that is not one skewfix wrote (no version line, damage
// before it, too large) or of a later version is refused: an error naming
// what is wrong, and `state` as if there were no file. Of more samples or
// shifts than are kept, the most recent are.
Status readClocks(std::string_view text, ClocksState& state, ClocksDamage& damage);
// The same, for a reader that does not say what it passed over.
Status readClocks(std::string_view text, ClocksState& state);

// A sample of the edge `edge`, taken in boot `bootId` under trim `trimPpb`.
ClockSample clockSampleOf(const EdgeSample& edge, const std::string& bootId, long trimPpb,
                          bool afterOwnWrite);

// Adds `sample` after the others, dropping the oldest beyond kMostClockSamples.
void addSample(ClocksState& state, ClockSample sample);

// Adds the shifts not yet recorded (the same `at`), in order, dropping the
// oldest beyond kMostLevelShifts. The samples go, the shifts found in them stay.
void addShifts(ClocksState& state, const std::vector<LevelShift>& found);

#endif  // SKEWFIX_CLOCKS_FILE_H_

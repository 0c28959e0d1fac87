#ifndef SKEWFIX_STATUS_REPORT_H_
#define SKEWFIX_STATUS_REPORT_H_

#include <string>
#include <vector>

#include "check_history.h"
#include "clock.h"
#include "drift_fit.h"

// The texts of a check's report and of --status, built from values alone.
// One "Name : value" per line, the unit and the meaning of a sign in the line.

// "2.000000 s/day (23.148 ppm)".
std::string rateText(long double rate);
// "the clock loses time" or "the clock gains time".
const char* rateMeaning(long double rate);
// "2026-12-16 10:00:00 CET (2026-12-16 09:00:00 UTC)", local time as TZ gives it.
std::string localAndUtc(long double time);

struct CheckReport {
  long double offset = 0;        // found: true time minus the clock, seconds
  long double pendingDrift = 0;  // of it, the drift the next run would have corrected
  bool hasPrevious = false;      // a check (or the series start) came before
  long double sincePrevious = 0; // clock seconds since then
  long double rateBefore = 0;
  long double rateAfter = 0;
  bool rateChanged = false;
  long double rateMargin = 0;    // 95 % half-width of rateAfter when changed
  std::string keptBecause;       // why the rate was kept, when it was
  bool beganSeries = false;      // this check began the series
  std::string restartedBecause;  // why it did, when it did
  std::size_t checksCounted = 0; // checks in the series, this one included
  std::vector<std::string> setAside;  // the checks set aside, each described
  long double step = 0;          // what the clock was moved by
  bool steppedByFit = false;     // by the fitted offset rather than the reading
  bool readingSetAside = false;  // this check's reading was set aside
  long double stepMargin = 0;    // 95 % half-width of the fitted offset
  Reading reading = Reading::kAgreed;
  long double predicted = 0;     // the offset the checks before predicted
  long double band = 0;          // how far a reading could lie from it, 0 for no band
  bool implausible = false;      // the reading meant more drift than a clock makes
  long double impliedRate = 0;   // and how much, s/day
  long double clockMovedBy = 0;  // a level shift: seconds others had moved the clock by
  std::string shiftSince;        // the unconfirmed reading the shift began at, described
  std::string slipSetAside;      // the unconfirmed reading that proved a slip, described
  bool rateCapped = false;       // the fitted rate was beyond what a clock drifts
  bool rateClamped = false;      // it was too small to store
  long double rateFitted = 0;    // the fitted rate, when it was capped or clamped
};

std::string formatCheckReport(const CheckReport& report);

// What --status shows.
struct StatusFacts {
  std::string statePath;
  bool networkTime = false;    // the kernel reports the clock synchronised
  std::string stateProblem;    // time.dat is there but cannot be read, why
  bool hasState = false;       // time.dat with a usable rate
  Seconds lastAdjusted = 0;
  long double rate = 0;
  long double now = 0;         // the clock
  Seconds runStep = 0;         // what a correction now would step
  std::string runRefusal;      // why a correction now would refuse, when it would
  std::string checksProblem;   // checks.dat cannot be read, why
  bool hasSeries = false;
  long double seriesStart = 0;
  std::string restartedBecause;
  struct Row {
    long double at = 0;        // the clock at the check
    long double offset = 0;
    long double residual = 0;  // the uncorrected offset minus the fitted line
    bool setAside = false;
    bool unconfirmed = false;  // the last reading, which the next check decides on
    bool beginsLevel = false;  // the clock had been moved by other means before it
    long double clockMovedBy = 0;
  };
  std::vector<Row> checks;
  DriftFit fit;
  bool errorKnown = false;     // the clock's error now could be estimated
  long double errorNow = 0;    // seconds the clock is behind the true time
  long double errorMargin = 0;
  // Estimated from the unconfirmed reading the clock was moved by, and what
  // the checks before it would make of the clock now.
  bool errorFromReading = false;
  long double errorByLine = 0;
  std::string hardwareClock;   // one phrase: absent, unreadable, or its difference
  bool hardwareClockAbsent = false;  // there is no RTC: nothing of it to measure or predict
  bool timeUnknown = false;    // no RTC kept the time while off, and no check since the boot

  // The two clocks, from clocks.dat and the kernel.
  struct TwoClocks {
    bool known = false;          // clocks.dat was there and could be read
    std::string problem;         // why not, when it is there but cannot be used
    long double systemRate = 0;  // s/day, positive when the system clock loses time
    long double systemRateMargin = 0;  // 95 %, 0 when the checks gave none
    bool relativeKnown = false;
    long double relativeRate = 0;  // the RTC's rate minus the system clock's
    long double relativeMargin = 0;
    long double span = 0;          // seconds the samples used span
    std::size_t samples = 0;
    long double oldestSample = 0;  // the clock when the oldest kept was taken; 0: none
    // What the checks learned of the RTC while the machine is off (see off_rate.h).
    long double offTime = 0;       // seconds off counted so far
    bool hasOffRate = false;
    long double offRateDelta = 0;  // s/day it loses then beyond its model's rate
    long double offRateMargin = 0;
    long kernelFrequency = 0;      // timex.freq now
    bool frequencyOurs = false;    // skewfix set it in this boot
    bool correctedThisBoot = false;  // the boot's correction is made: runs now keep the clocks
    long double rtcError = 0;      // seconds the RTC is behind the true time, predicted
    long trimPpb = 0;
    Seconds trimSetAt = 0;         // 0: never set
    bool hasTrimFound = false;     // the trim before skewfix's first is known
    long trimFound = 0;
    bool trimChecking = false;     // the last trim's effect is still to be seen
    std::string trimStoppedDriver;  // a chip skewfix trims no more
    bool trimOff = false;          // no-trim in clocks.dat
    bool hasShift = false;
    long double shiftAt = 0;
    long double shiftSize = 0;

    // The temperature the samples record, and the RTC's rate against it.
    std::string sensorName;        // clocks.dat's sensor; empty when none
    bool temperatureRead = false;  // that sensor reads now
    long double temperature = 0;   // °C
    std::string sensorChip;        // as the kernel names it
    std::string sensorWhere;       // where it is read in this boot
    bool roomSensor = false;       // a sensor whose reading at a boot stands for the room
    bool hasBootTemperature = false;  // this boot's first sample has one: the room
    long double bootTemperature = 0;
    std::size_t temperatureSamples = 0;  // samples with one
    bool curveKnown = false;
    long double curvature = 0;     // s/day per °C², positive: loses more away from the turnover
    long double turnover = 0;      // °C
    long double coldest = 0;       // the range fitted, °C
    long double warmest = 0;
    std::size_t curveSamples = 0;
    long double bootRate = 0;      // r_rel the curve predicts at the boot's temperature, s/day
    long double bootRateMargin = 0;
    // Without a sensor that tells the room: the RTC's rate at the latest cold
    // start, from the warm-up after it (see cold_start_rate.h).
    bool coldStartBridges = false;   // its rate bridges the time off (see bridgesTheNight)
    long double coldStartAt = 0;     // the clock at its first sample
    long double coldStartRate = 0;   // r_rel, s/day
    long double coldStartMargin = 0;
  } clocks;
};

std::string formatStatus(const StatusFacts& facts);

#endif  // SKEWFIX_STATUS_REPORT_H_

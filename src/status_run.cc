/*
 * Collects the values that the status text is made of by reading time.dat, checks.dat, clocks.dat
 * and the kernel. gatherStatus has to run first: it fills StatusFacts in stages and returns early,
 * with the rest at their defaults, when a file cannot be read or gives nothing to go on.
 * markTimeUnknown then uses its checks and hasState, and gatherTwoClocks its now, rate and
 * lastAdjusted; before it, both would work on empty facts.
 */
#include "status_run.h"

#include <cmath>
#include <cstdio>

#include "clocks_file.h"
#include "cold_start_rate.h"
#include "correction.h"
#include "rate_memory.h"
#include "relative_rate.h"
#include "temperature_sensor.h"
#include "temperature_curve.h"
#include "two_clocks.h"

std::string hardwareClockPhrase(const HardwareClockReading& reading, long double now) {
  switch (reading.kind) {
    case HardwareClockReading::kAbsent:
      return "none (no /dev/rtc0): corrections do not outlast a reboot";
    case HardwareClockReading::kUnreadable:
      return reading.device + " cannot be read (" + reading.error +
             "); run as root to compare it with the system clock";
    case HardwareClockReading::kRead:
      break;
  }
  // The difference is the RTC minus the system clock, positive when the RTC is ahead. Flooring the
  // system time compares whole seconds with whole seconds: 1002 shown at 1000.9 gives +2, where
  // the plain difference of 1.1 would print as +1.
  char text[160];
  // It shows whole seconds, so the difference is known to within a second.
  std::snprintf(text, sizeof text, "%s, %+.0Lf s from the system clock (to within a second)",
                reading.device.c_str(),
                static_cast<long double>(reading.shown) - std::floor(now));
  return text;
}

void markTimeUnknown(StatusFacts& facts, const HardwareClockReading& hardwareClock,
                     long double bootedAt) {
  // The checks are listed in the order of the series, so the last one decides. An unreadable
  // checks.dat leaves the list empty, which counts as no check since the boot.
  const bool checkedSince = !facts.checks.empty() && facts.checks.back().at >= bootedAt;
  facts.timeUnknown = facts.hasState && hardwareClock.kind == HardwareClockReading::kAbsent &&
                      !checkedSince;
}

StatusFacts gatherStatus(Clock& clock, StateWithChecks& store, const std::string& statePath,
                         const HardwareClockReading& hardwareClock,
                         StateStore* systemClockState) {
  StatusFacts facts;
  facts.statePath = statePath;
  // Kept for the whole report, so that the step, the clock's error and the RTC's difference refer
  // to one instant.
  facts.now = clock.readExact();
  facts.hardwareClock = hardwareClockPhrase(hardwareClock, facts.now);
  facts.hardwareClockAbsent = hardwareClock.kind == HardwareClockReading::kAbsent;
  facts.networkTime = clock.isSynchronised();
  std::optional<std::string> text;
  if (Status read = store.read(text); !read.ok()) {
    facts.stateProblem = read.message();
    return facts;
  }
  // The read can succeed without a text; lastAdjusted then stays 0, which the next line takes as
  // no state.
  if (text) loadState(*text, facts.lastAdjusted, facts.rate);
  facts.hasState = facts.lastAdjusted != 0 && isUsableRate(facts.rate);
  if (!facts.hasState) return facts;

  // Steps are in whole seconds: at 1000.7 now is 1000, and a corrected time of 1003 gives a
  // runStep of 3. When correctedTime returns false runStep stays 0. setBackRefusal is given the
  // step, so it has to come after.
  const Seconds now = static_cast<Seconds>(std::floor(facts.now));
  Seconds corrected = now;
  if (correctedTime(now, facts.lastAdjusted, facts.rate, corrected)) facts.runStep = corrected - now;
  facts.runRefusal = setBackRefusal(now, facts.lastAdjusted, facts.runStep);

  CheckHistory history;
  std::string checksText;
  if (Status read = store.readChecks(checksText); !read.ok()) {
    facts.checksProblem = "could not be read (" + read.message() + ")";
    return facts;
  }
  if (!parseHistory(checksText, history, facts.checksProblem)) return facts;
  facts.hasSeries = history.hasSeries;
  if (!history.hasSeries) return facts;
  const SeriesPoints series = rebuildSeries(history);
  facts.restartedBecause = series.restartedBecause;
  facts.seriesStart = series.start;
  // The fit gets the uncounted points too, with counted to mark them, so its residuals and
  // setAside have the same index as series.points and the loop below can use one i for all.
  facts.fit = fitFollowingRate(series.points, series.counted);
  // The level of the latest counted point. A counted point above it begins a new level: of the
  // levels 0, 0, 1, 1 the third point does and the fourth does not. An uncounted reading neither
  // begins a level nor changes this.
  int countedLevel = 0;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    // The start of the series, offset 0 by definition, and a summary's
    // points are not checks to list.
    if (i == 0 || series.checkOf[i] == kSummarised) continue;
    const CheckRecord& check = history.checks[series.checkOf[i]];
    StatusFacts::Row row{check.at, check.offset, facts.fit.residuals[i],
                         facts.fit.setAside[i] || !series.counted[i]};
    row.unconfirmed = i == series.pending;
    const FitPoint& point = series.points[i];
    row.beginsLevel = series.counted[i] && point.level > countedLevel;
    if (series.counted[i]) countedLevel = point.level;
    if (row.beginsLevel && facts.fit.usable) {
      row.clockMovedBy = clockMovedAt(facts.fit, point.level);
    }
    facts.checks.push_back(row);
  }

  // The error now is that of the system clock, so its own line one and rate replace time.dat's
  // where systemClockState has them. A null store, a failed read or no text leaves time.dat's in
  // use.
  Seconds lineOne = facts.lastAdjusted;
  long double rate = facts.rate;
  std::optional<std::string> systemText;
  if (systemClockState && systemClockState->read(systemText).ok() && systemText) {
    loadState(*systemText, lineOne, rate);
  }
  long double ownTime = 0;
  long double corrections = 0;
  if (facts.fit.usable &&
      placeInSeries(series, lineOne, rate, facts.now, ownTime, corrections)) {
    facts.errorKnown = true;
    // What has been corrected already is taken off the line's offset: 3.2 s on the line with 3 s
    // of corrections leaves the clock 0.2 s behind.
    facts.errorNow = fittedOffset(facts.fit, ownTime) - corrections;
    facts.errorMargin = fittedOffsetMargin(facts.fit, ownTime);
    if (series.pending != kNoPending) {
      // The clock was moved by the unconfirmed reading, the best knowledge
      // of it until the next check: it has drifted from there since.
      const FitPoint& reading = series.points[series.pending];
      const long double elapsed = ownTime - reading.ownTime;
      // Has to be saved before errorNow is replaced. The new value starts at the reading and adds
      // the drift since: 2 s/day over 43200 s is 1 s. The margin is the scatter of one reading
      // plus the rate's margin over the same time, so 0.5 s/day adds 0.25 s.
      facts.errorByLine = facts.errorNow;
      facts.errorFromReading = true;
      facts.errorNow = reading.offset + facts.fit.rate / kSecondsPerDay * elapsed - corrections;
      facts.errorMargin = facts.fit.tQuantile * std::sqrt(facts.fit.variance) +
                          facts.fit.rateMargin / kSecondsPerDay * std::fabs(elapsed);
    }
  }
  return facts;
}

namespace {

void gatherTemperature(const ClocksState& clocks, const std::string& bootId,
                       const std::vector<TemperatureReading>& temperatures,
                       StatusFacts::TwoClocks& out) {
  out.sensorName = clocks.sensorName;
  if (clocks.sensorName.empty()) return;
  for (const TemperatureReading& reading : temperatures) {
    // If several readings bear the sensor's name, the last one in the list stays.
    if (reading.name != clocks.sensorName) continue;
    out.temperatureRead = true;
    out.temperature = reading.celsius;
    out.sensorChip = reading.chip;
    out.sensorWhere = reading.where;
  }
  for (const ClockSample& sample : clocks.samples) out.temperatureSamples += sample.hasTemperature;
  const std::optional<long double> boot = firstTemperatureOfBoot(clocks.samples, bootId);
  out.hasBootTemperature = boot.has_value();
  out.bootTemperature = boot.value_or(0);
  const TemperatureCurve curve = estimateTemperatureCurve(clocks.samples);
  out.curveKnown = curve.known;
  out.curvature = curve.curvature;
  out.turnover = curve.turnover;
  out.coldest = curve.coldest;
  out.warmest = curve.warmest;
  out.curveSamples = curve.samples;
  // Without both a curve and a boot temperature bootRate stays 0, which is then not a rate;
  // readers have to test curveKnown and hasBootTemperature first.
  if (curve.known && boot) {
    const RatePrediction predicted = predictRelativeRate(curve, *boot);
    out.bootRate = predicted.rate;
    out.bootRateMargin = predicted.margin;
  }
}

}  // namespace

void gatherTwoClocks(StateStore& clocksStore, SystemClockKernel& kernel, StatusFacts& facts,
                     const std::vector<TemperatureReading>& temperatures) {
  StatusFacts::TwoClocks& out = facts.clocks;
  std::optional<std::string> text;
  if (Status read = clocksStore.read(text); !read.ok()) {
    out.problem = read.message();
    return;
  }
  // Leaves known false with no problem, which is shown as not measured yet. Without a state there
  // is also no rate or lastAdjusted for rtcErrorAt below.
  if (!text || !facts.hasState) return;
  ClocksState clocks;
  if (Status parsed = readClocks(*text, clocks); !parsed.ok()) {
    out.problem = parsed.message();
    return;
  }
  out.known = true;
  // time.dat's rate stands in until clocks.dat has a separate one for the system clock.
  out.systemRate = clocks.hasSystemRate ? clocks.systemRate : facts.rate;
  out.systemRateMargin = clocks.systemRateMargin;
  const RelativeRate relative = estimateRelativeRate(clocks.samples);
  out.relativeKnown = relative.known;
  out.relativeRate = relative.rate;
  out.relativeMargin = relative.margin;
  out.span = relative.span;
  out.samples = clocks.samples.size();
  out.oldestSample = clocks.samples.empty() ? 0 : clocks.samples.front().system;
  out.offTime = clocks.offTimeSeconds;
  out.hasOffRate = clocks.hasOffRate;
  out.offRateDelta = clocks.offRateDelta;
  out.offRateMargin = clocks.offRateMargin;
  out.kernelFrequency = kernel.readFrequency();
  const std::string bootId = kernel.readBootId();
  // Both tests are needed: the boot id rules out a frequency recorded in an earlier boot, the
  // equal value one that was changed since by another program.
  out.frequencyOurs = clocks.frequencyBootId == bootId && out.kernelFrequency == clocks.frequency;
  out.correctedThisBoot = clocks.correctedBootId == bootId;
  out.rtcError = rtcErrorAt(facts.now, facts.lastAdjusted, facts.rate) + clocks.rtcLag;
  out.trimPpb = clocks.trimPpb;
  out.trimSetAt = clocks.trimSetAt;
  out.hasTrimFound = clocks.hasTrimFound;
  out.trimFound = clocks.trimFound;
  out.trimChecking = clocks.trimChecking;
  out.trimStoppedDriver = clocks.trimStoppedDriver;
  out.trimOff = clocks.trimOff;
  gatherTemperature(clocks, bootId, temperatures, out);
  out.roomSensor = tellsTheRoom(sensorKindOfName(clocks.sensorName));
  // With a room sensor the cold start fields keep their defaults, and offRateText does not look at
  // them.
  if (!out.roomSensor) {
    const ColdStartRate cold = estimateColdStartRate(clocks.samples);
    out.coldStartBridges = bridgesTheNight(cold, relative.dayRate);
    out.coldStartAt = cold.at;
    out.coldStartRate = cold.rate;
    out.coldStartMargin = cold.margin;
  }
  if (!clocks.shifts.empty()) {
    out.hasShift = true;
    out.shiftAt = clocks.shifts.back().at;
    out.shiftSize = clocks.shifts.back().size;
  }
}

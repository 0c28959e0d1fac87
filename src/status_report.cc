/*
 * Turns a check's findings and the standing state of the clocks into aligned text lines for a
 * person to read. formatCheckReport tells what one check found and did; formatStatus lays out the
 * standing state and leaves the two clocks to twoClockLines, which calls on trimText,
 * temperatureLines and offRateText for its longer values. Nothing is measured or stored here: the
 * values come ready in CheckReport and StatusFacts, whose flags say which of the other fields hold
 * something. A positive offset or error means a clock that is behind, a positive rate one that
 * loses time.
 */
#include "status_report.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "correction.h"
#include "printf_text.h"
#include "reading_decision.h"
#include "temperature_curve.h"

namespace {

// One ppm of a day's 86400 s is 0.0864 s, so a rate in s/day divided by this is in ppm: 4.32 s/day
// is 50 ppm.
constexpr long double kSecondsPerDayPerPpm = 0.0864L;

// Pads the name to 28 columns so that the colons line up; a longer name is not cut but pushes its
// colon to the right. The newline is added here, so a value must not bring its own.
std::string line(const char* name, const std::string& value) {
  return format("%-28s: %s\n", name, value.c_str());
}

// "1.234 s behind" or "0.500 s ahead of the true time".
std::string behindOrAhead(long double behind) {
  // The sign goes into the word, so the number is printed without it. Callers have to add " the
  // true time" themselves. An offset of exactly 0 reads as "behind".
  return format("%.3Lf s %s", std::fabs(behind), behind >= 0 ? "behind" : "ahead of");
}

// Keeps to a unit until two of the next one are reached: 5400 s gives "90.0 min", 7200 s "2.00 h"
// and 172800 s "2.00 days". The absolute value picks the unit, and a negative span keeps its minus
// sign.
std::string duration(long double seconds) {
  if (std::fabs(seconds) < 2 * 3600) return format("%.1Lf min", seconds / 60);
  if (std::fabs(seconds) < 2 * kSecondsPerDay) return format("%.2Lf h", seconds / 3600);
  return format("%.2Lf days", seconds / kSecondsPerDay);
}

// Both arguments are in s/day: 4.32 ± 0.432 also comes out as 50.000 ± 5.000 ppm. The margin is
// printed as given, so a caller that has none must use rateText instead, as twoClockLines does.
std::string rateWithMargin(long double rate, long double margin) {
  return format("%.6Lf ± %.6Lf s/day (%.3Lf ± %.3Lf ppm, 95 %%), %s", rate, margin,
                rate / kSecondsPerDayPerPpm, margin / kSecondsPerDayPerPpm, rateMeaning(rate));
}

}  // namespace

std::string rateText(long double rate) {
  return format("%.6Lf s/day (%.3Lf ppm)", rate, rate / kSecondsPerDayPerPpm);
}

const char* rateMeaning(long double rate) {
  return rate >= 0 ? "the clock loses time" : "the clock gains time";
}

std::string localAndUtc(long double time) {
  // Floor and not a plain cast, which would cut towards zero: -0.5 has to become -1, the second it
  // lies in, and not 0.
  const std::time_t whole = static_cast<std::time_t>(std::floor(time));
  std::tm local{}, utc{};
  // The "?" stays when localtime_r or gmtime_r returns null, as for a year too large for std::tm.
  char localText[64] = "?", utcText[64] = "?";
  if (localtime_r(&whole, &local)) std::strftime(localText, sizeof localText, "%Y-%m-%d %H:%M:%S %Z", &local);
  if (gmtime_r(&whole, &utc)) std::strftime(utcText, sizeof utcText, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return std::string(localText) + " (" + utcText + ")";
}

// Goes from the offset and its parts to the series, the standing of the reading, the rate before
// and after, and last the step. Whoever fills the report has to set each flag together with the
// values printed under it: rateAfter goes with rateMargin when rateChanged is set, and with
// keptBecause when it is not.
std::string formatCheckReport(const CheckReport& report) {
  std::string text = "\n";
  text += line("Offset found", format("%+.3Lf s: the clock was ", report.offset) +
                                   behindOrAhead(report.offset) + " the true time");
  text += line("  drift due since last run",
               format("%+.3Lf s, which the next run would have corrected", report.pendingDrift));
  // Both values have the same sign rule, so the difference is what the stored rate did not
  // foresee: an offset of +1.500 s with +1.200 s due leaves +0.300 s, and an offset of +1.000 s
  // leaves -0.200 s, less drift than was due.
  text += line("  not explained by the rate",
               format("%+.3Lf s", report.offset - report.pendingDrift));
  if (report.hasPrevious) {
    text += line("Since the previous check", duration(report.sincePrevious));
  }
  if (report.beganSeries) {
    text += line("Series", "this check begins a new series of checks" +
                               (report.restartedBecause.empty()
                                    ? std::string()
                                    : ": " + report.restartedBecause));
  } else {
    text += line("Checks in the series", format("%zu, and the series start", report.checksCounted));
  }
  // This flag is separate from report.reading, so the line can stand beside one of the verdicts
  // below. "500 ppm" is plain text here and in the capped line while the s/day figure comes from
  // kFastestDrift; a change to one needs a change to the other (500 x 0.0864 = 43.2 s/day).
  if (report.implausible) {
    text += line("Implausible reading",
                 format("offset %+.3Lf s, which would mean a drift of %.1Lf s/day since the "
                        "series began: more than a clock drifts (%.1Lf s/day, 500 ppm), or far "
                        "from what the checks predict",
                        report.offset, report.impliedRate, kFastestDrift));
  }
  // The distance is counted from the prediction, not from zero: an offset of +5.200 s where +0.200
  // s was predicted is 5.000 s away. A band of 0 means there was none, so the bracket is dropped
  // instead of showing ± 0.000 s.
  if (report.reading == Reading::kUnconfirmed) {
    text += line("Reading", format("unconfirmed: %.3Lf s from the %+.3Lf s the checks predicted",
                                   std::fabs(report.offset - report.predicted), report.predicted) +
                                (report.band > 0 ? format(" (beyond ± %.3Lf s)", report.band)
                                                 : std::string()) +
                                "; the clock was moved by it, and the next check decides whether "
                                "the clock had been moved by other means or this was a slip");
  }
  // Both verdicts hold that the clock was moved by other means, and they share the size and the
  // start of the shift. They differ in what follows: kShift keeps the series and its rate,
  // kRestart gives up the checks before the shift.
  if (report.reading == Reading::kShift || report.reading == Reading::kRestart) {
    text += line("Level shift",
                 format("the clock was moved by about %+.0Lf s by other means", report.clockMovedBy) +
                     ", before " + report.shiftSince +
                     (report.reading == Reading::kRestart
                          ? ", as the checks since agree; the checks before it are outvoted"
                          : ", as this check confirms; the series goes on at the new level with "
                            "the same rate"));
  }
  // shiftSince serves here too, though no shift is reported: it names the earlier unconfirmed
  // reading and must be filled for this verdict as for the two above.
  if (report.reading == Reading::kConfirms) {
    text += line("Reading", "agrees with the unconfirmed reading of " + report.shiftSince +
                                ": both count, and the line before was off, not the clock moved");
  }
  // Tested by its text and not by report.reading, because it is about the reading before this one,
  // whatever the verdict on this one is.
  if (!report.slipSetAside.empty()) {
    text += line("Set aside", "the unconfirmed reading of " + report.slipSetAside +
                                  ": this check agrees with the checks before it, so it was a slip");
  }
  for (const std::string& aside : report.setAside) {
    text += line("Set aside", aside + ": too far from the others to trust");
  }
  text += line("Rate before", rateText(report.rateBefore) + ", " + rateMeaning(report.rateBefore));
  if (report.rateChanged) {
    text += line("Rate after", rateWithMargin(report.rateAfter, report.rateMargin));
  } else {
    text += line("Rate after", rateText(report.rateAfter) + ", kept: " + report.keptBecause);
  }
  // rateFitted is what the checks gave, while the "Rate after" line above shows rateAfter, the
  // rate that was stored.
  if (report.rateCapped) {
    text += line("Rate capped", format("the checks gave %.6Lf s/day, more than a clock drifts; "
                                       "stored as the most, %.1Lf s/day (500 ppm)",
                                       report.rateFitted, kFastestDrift));
  }
  // The smallest rate is printed from rateAfter, not from a constant, so rateAfter must already
  // hold the clamped value.
  if (report.rateClamped) {
    text += line("Rate clamped", format("the checks gave %.6Lf s/day, too small for time.dat; "
                                        "stored as the smallest it holds, %.6Lf s/day",
                                        report.rateFitted, report.rateAfter));
  }
  // A step taken from the fit differs from the reading: a fit of +1.200 s against a reading of
  // +1.500 s shows a distance of 0.300 s. stepMargin belongs to the fitted offset, so the other
  // branch prints no margin.
  if (report.steppedByFit) {
    text += line("Clock moved by",
                 format("%+.3Lf ± %.3Lf s (95 %%), the offset the series' fit gives now, "
                        "%.3Lf s from this reading%s",
                        report.step, report.stepMargin, std::fabs(report.step - report.offset),
                        report.readingSetAside ? ", which was set aside" : ""));
  } else {
    text += line("Clock moved by", format("%+.3Lf s, the offset found%s", report.step,
                                          report.reading == Reading::kUnconfirmed
                                              ? ", unconfirmed"
                                              : ""));
  }

  return text;
}

namespace {

// Whether something else keeps the clock, and what that means for a run.
std::string networkTimeLine(bool networkTime) {
  return line("Network time", networkTime ? "keeps the clock (the kernel reports it synchronised): "
                                            "runs step nothing"
                                          : "none (the kernel reports the clock unsynchronised)");
}

// The RTC's trim: the one skewfix set, the one it found, and whether it trims.
std::string trimText(const StatusFacts::TwoClocks& clocks) {
  // trimSetAt tells whether a trim was ever set, not trimPpb: a trim of 0 ppb with a time is still
  // shown as set. Each clause added below brings its own "; ", so any of them can be missing.
  std::string text = clocks.trimSetAt == 0
                         ? std::string("none set by skewfix")
                         : format("%+ld ppb, set ", clocks.trimPpb) +
                               localAndUtc(static_cast<long double>(clocks.trimSetAt));
  if (clocks.trimChecking) text += "; what it does to the rate is being checked";
  if (clocks.hasTrimFound) {
    text += format("; %+ld ppb before skewfix's first, which a purge or no-trim puts back",
                   clocks.trimFound);
  }
  // With both true only the switch is told, for it holds whatever the chip.
  if (clocks.trimOff) {
    text += "; trimming turned off (no-trim in clocks.dat)";
  } else if (!clocks.trimStoppedDriver.empty()) {
    text += "; no more trims on this " + clocks.trimStoppedDriver +
            " chip: one moved its rate the wrong way";
  }
  return text;
}

// The sensor the samples record and the RTC's rate against its temperature:
// the curve as datasheets give a crystal's, its frequency's parabola (a
// negative coefficient: slower away from the turnover).
std::string temperatureLines(const StatusFacts::TwoClocks& clocks) {
  // A sensor that is named but does not read now still gets its lines, since the curve comes from
  // the stored samples and not from the present reading.
  if (clocks.sensorName.empty()) return "";
  std::string text;
  std::string now = clocks.temperatureRead
                        ? format("%.1Lf °C (%s, %s)", clocks.temperature, clocks.sensorChip.c_str(),
                                 clocks.sensorWhere.c_str())
                        : clocks.sensorName + " does not read now";
  if (clocks.hasBootTemperature) {
    now += format("; %.1Lf °C at this boot's first run, the room it cooled to", clocks.bootTemperature);
  }
  text += line("Temperature", now);
  // Has to return before the curve's turnover, range and boot rate are printed, for without a
  // curve they hold no result.
  if (!clocks.curveKnown) {
    return text + line("RTC rate vs temperature",
                       format("not known yet (samples with a temperature: %zu): runs ten "
                              "minutes apart or more in one boot measure it",
                              clocks.temperatureSamples));
  }
  // The curvature is in s/day lost per °C², while datasheets give a change of frequency, so the
  // sign turns as well as the unit: 0.003024 s/day per °C² prints as -0.035 ppm/°C².
  std::string curve = format("%+.3Lf ppm/°C² about %.1Lf °C, from %zu samples at %.1Lf to %.1Lf °C",
                             -clocks.curvature / kSecondsPerDayPerPpm, clocks.turnover,
                             clocks.curveSamples, clocks.coldest, clocks.warmest);
  if (clocks.hasBootTemperature) {
    curve += format("; at %.1Lf °C the RTC %s %.6Lf ± %.6Lf s/day against the system clock (95 %%)",
                    clocks.bootTemperature, clocks.bootRate >= 0 ? "loses" : "gains",
                    std::fabs(clocks.bootRate), clocks.bootRateMargin);
  }
  return text + line("RTC rate vs temperature", curve);
}

// What bridges the time off: the RTC's rate at the room's temperature where
// the curve tells it, at the latest cold start where no sensor tells the room,
// or its rate over the day; and what the checks added.
std::string offRateText(const StatusFacts::TwoClocks& clocks) {
  // All four conditions are needed. When the boot's prediction is wider than
  // kWidestRoomPrediction, a machine with a room sensor falls to the day's rate and not to the
  // cold start, because coldStart asks that there be no room sensor.
  const bool atRoom = clocks.roomSensor && clocks.curveKnown && clocks.hasBootTemperature &&
                      clocks.bootRateMargin <= kWidestRoomPrediction;
  const bool coldStart = !clocks.roomSensor && clocks.coldStartBridges;
  std::string text =
      atRoom      ? "bridged at the RTC's rate at this boot's first temperature"
      : coldStart ? format("bridged at the RTC's rate at its latest cold start (%s), which the "
                           "warm-up after it gives: %+.6Lf ± %.6Lf s/day against the system "
                           "clock (95 %%)",
                           localAndUtc(clocks.coldStartAt).c_str(), clocks.coldStartRate,
                           clocks.coldStartMargin)
                  : "bridged at the RTC's rate over the day before the shutdown";
  const std::string counted = duration(clocks.offTime) + " off counted so far";
  // The delta comes on top of the bridging rate named in the text before it, hence "more"; a
  // negative one means the RTC loses less than that rate while off.
  if (clocks.hasOffRate) {
    return text + format(", %+.6Lf ± %.6Lf s/day (95 %%) more, which the checks measured; ",
                         clocks.offRateDelta, clocks.offRateMargin) +
           counted;
  }
  return text + "; the checks cannot tell the time off from the time up yet, " + counted;
}

// The system clock's rate, the RTC's against it, the kernel's frequency and
// the RTC's predicted error and trim.
std::string twoClockLines(const StatusFacts::TwoClocks& clocks, long double now,
                          bool rtcAbsent) {
  // The order of these returns matters: a problem with clocks.dat is told even on a machine
  // without an RTC, and only after that may a missing RTC silence the "not measured yet" line.
  if (!clocks.problem.empty()) return line("Two clocks", clocks.problem);
  // Without an RTC there is no second clock to wait for.
  if (!clocks.known && rtcAbsent) return "";
  if (!clocks.known) {
    return line("Two clocks", "not measured yet: the next run times the hardware clock");
  }
  std::string text;
  // A margin of 0 stands for none given, not for an exact rate, so the rate is then shown without
  // one.
  text += line("System clock rate",
               (clocks.systemRateMargin > 0
                    ? rateWithMargin(clocks.systemRate, clocks.systemRateMargin)
                    : rateText(clocks.systemRate)) +
                   " while it runs");
  // The kernel keeps this frequency in ppm with 16 fraction bits, so 65536 is one ppm: -1310720 /
  // 65536 = -20 ppm. The cast comes first because a division of integers would drop the fraction.
  const long double ppm = static_cast<long double>(clocks.kernelFrequency) / 65536;
  // Ownership is tested before zero, so a frequency of 0 that skewfix itself set in this boot is
  // shown as its own and not as "none set".
  const std::string frequency =
      clocks.frequencyOurs
          ? format("%+.3Lf ppm, set by skewfix to cancel the system clock's rate", ppm)
      : clocks.kernelFrequency == 0
          ? std::string("none set in this boot yet")
          : format("%+.3Lf ppm, set by another program: skewfix leaves the running clock to it",
                   ppm);
  // The system clock has a rate and a kernel frequency without an RTC too. The other lines below
  // compare, predict or trim the RTC, so a machine without one stops here.
  if (rtcAbsent) return text + line("Kernel frequency", frequency);
  // The rate is the RTC's minus the system clock's: +0.5 s/day means the RTC falls half a second
  // further behind it each day. The age of the oldest sample is held at 0 or more, since a clock
  // set back after that sample would give a negative age.
  text += line("RTC against it",
               clocks.relativeKnown
                   ? format("%+.6Lf ± %.6Lf s/day (%+.3Lf ppm, 95 %%): the hardware clock %s "
                            "the system clock, from %zu samples over %s, the oldest %s ago",
                            clocks.relativeRate, clocks.relativeMargin,
                            clocks.relativeRate / kSecondsPerDayPerPpm,
                            clocks.relativeRate >= 0 ? "loses that much a day against"
                                                     : "gains that much a day on",
                            clocks.samples, duration(clocks.span).c_str(),
                            duration(std::fmax(0.0L, now - clocks.oldestSample)).c_str())
                   : format("not known yet (samples so far: %zu): runs ten minutes apart "
                            "or more in one boot measure it",
                            clocks.samples));
  text += line("Kernel frequency", frequency);
  const long double error = clocks.rtcError;
  text += line("RTC error now",
               format("%.3Lf s %s the true time, predicted; set from the system clock when it "
                      "reaches 0.5 s",
                      std::fabs(error), error >= 0 ? "behind" : "ahead of"));
  text += line("RTC trim", trimText(clocks));
  text += temperatureLines(clocks);
  text += line("RTC while off", offRateText(clocks));
  // An older jump is still listed, only without the remark. One dated after now, as when the clock
  // was set back since, gives a negative age and so counts as recent.
  if (clocks.hasShift) {
    text += line("Last RTC jump", format("%+.3Lf s, found ", clocks.shiftSize) +
                                      localAndUtc(clocks.shiftAt) +
                                      (now - clocks.shiftAt < 30 * kSecondsPerDay
                                           ? std::string(", not counted as drift")
                                           : std::string()));
  }
  return text;
}

}  // namespace

// Goes from time.dat to the checks, the clock's error and the two clocks. The two early returns
// skip all of that, as it rests on a usable rate; network time and the hardware clock do not, so
// they are printed on every path.
std::string formatStatus(const StatusFacts& facts) {
  std::string text;
  if (!facts.stateProblem.empty()) {
    text += line("State", facts.stateProblem);
    text += networkTimeLine(facts.networkTime);
    text += line("Hardware clock", facts.hardwareClock);
    return text;
  }
  if (!facts.hasState) {
    text += line("State", facts.statePath + ": none with a usable rate; run skewfix adjust");
    text += networkTimeLine(facts.networkTime);
    text += line("Hardware clock", facts.hardwareClock);
    return text;
  }
  text += line("State", facts.statePath);
  // Line 1 of time.dat: after a whole-second step that made up more than the
  // drift due, it lies ahead of the clock, and the next step waits for it.
  const long double madeUpTo = static_cast<long double>(facts.lastAdjusted);
  text += line("Drift made up to",
               localAndUtc(madeUpTo) +
                   (madeUpTo > facts.now
                        ? ", " + duration(madeUpTo - facts.now) +
                              " from now: the last step, in whole seconds, made up the drift "
                              "until then"
                        : std::string()));
  // time.dat's rate is the RTC's once runs have measured it against the
  // system clock, whose rate (the one typed) the two clocks' lines show.
  const bool rtcRate = facts.clocks.known && !facts.hardwareClockAbsent;
  text += line("Rate", rateText(facts.rate) +
                           (rtcRate ? ", the hardware clock's, by which a boot corrects" : "") +
                           "; positive: the clock loses time and is moved forward, negative: it "
                           "gains and is moved back");
  // The first case that holds wins. A synchronised clock comes before everything else, and a
  // correction already made in this boot hides a refusal or a step that would no longer apply. The
  // refusal has to come before the step, because runStep can be non-zero when the run would refuse
  // it.
  text += line("A run now would",
               facts.networkTime ? std::string("step nothing, and count the drift from now")
               : facts.clocks.correctedThisBoot && facts.hardwareClockAbsent
                   ? std::string("keep the system clock: this boot's correction is made")
               : facts.clocks.correctedThisBoot
                   ? std::string("keep the clocks: this boot's correction is made, and the "
                                 "hardware clock is set when its predicted error reaches 0.5 s")
               : !facts.runRefusal.empty()
                   ? "refuse to correct: " + facts.runRefusal +
                         "; set the clock right, then run skewfix adjust"
               : facts.runStep == 0 ? std::string("not step the clock yet")
                                    : format("step the clock by %+lld s",
                                             static_cast<long long>(facts.runStep)));
  if (!facts.checksProblem.empty()) {
    text += line("Checks", "checks.dat " + facts.checksProblem);
  } else if (!facts.hasSeries) {
    text += line("Checks", "none yet; run skewfix --calibrate against a trusted clock");
  } else {
    text += line("Series since", localAndUtc(facts.seriesStart) +
                                     (facts.restartedBecause.empty()
                                          ? std::string()
                                          : "; begun afresh at a check: " + facts.restartedBecause));
    // A residual means something only with a usable fit. gatherStatus sets unconfirmed and
    // setAside independently, so a row may have both; unconfirmed is tested first and is then the
    // one shown.
    for (const StatusFacts::Row& row : facts.checks) {
      text += line("  check", localAndUtc(row.at) +
                                  format(": offset %+.3Lf s", row.offset) +
                                  (facts.fit.usable
                                       ? format(", residual %+.3Lf s", row.residual)
                                       : std::string()) +
                                  (row.unconfirmed ? ", unconfirmed: the next check decides"
                                   : row.setAside  ? ", set aside"
                                                   : "") +
                                  (row.beginsLevel
                                       ? format(", the clock moved by about %+.0Lf s by other "
                                                "means before it", row.clockMovedBy)
                                       : std::string()));
    }
    if (facts.fit.usable) {
      text += line("Rate estimate", rateWithMargin(facts.fit.rate, facts.fit.rateMargin));
      const std::string since = "the checks since " + localAndUtc(facts.seriesStart) + ", " +
                                duration(facts.now - facts.seriesStart) + " ago, ";
      // An infinite memory means that age does not count, and it has to be tested first, for it
      // gives no duration to print. Otherwise a weight falls by a factor of e over one memory and
      // so halves over memory x ln 2: 10 days give 6.93 days.
      text += line("Rate from",
                   std::isinf(facts.fit.memory)
                       ? since + "weighed alike"
                       : since + format("the latest weighing most: each %s older weighs half, "
                                        "for the rate has moved",
                                        duration(facts.fit.memory * std::log(2.0L)).c_str()));
    } else {
      text += line("Rate estimate", "none yet: " + facts.fit.why);
    }
  }
  // The words from side() take the sign, so the errors are printed as absolute values. With
  // errorFromReading set two of them appear: errorNow, reckoned from the unconfirmed reading, and
  // errorByLine, what the checks before it give.
  if (facts.errorKnown) {
    const auto side = [](long double error) { return error >= 0 ? "behind" : "ahead of"; };
    text += line("Clock error now",
                 format("%.3Lf ± %.3Lf s %s the true time (95 %%), estimated from the ",
                        std::fabs(facts.errorNow), facts.errorMargin, side(facts.errorNow)) +
                     (facts.errorFromReading
                          ? format("unconfirmed reading the clock was moved by; the checks "
                                   "before it put the clock %.3Lf s %s the true time",
                                   std::fabs(facts.errorByLine), side(facts.errorByLine))
                          : std::string("checks")));
  }
  text += networkTimeLine(facts.networkTime);
  text += line("Hardware clock", facts.hardwareClock);
  if (facts.timeUnknown) {
    text += line("Time", "unknown since this boot, for no hardware clock kept it while the "
                         "machine was off; a check ('skewfix --calibrate') sets it");
  }
  // This text is made of whole lines and can be empty, so it is added as it is and not through
  // line().
  text += twoClockLines(facts.clocks, facts.now, facts.hardwareClockAbsent);
  return text;
}

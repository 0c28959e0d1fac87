/*
 * Settles at each run what becomes of the RTC's trim, in a fixed order: put it back when trimming
 * is off, judge the last trim while its check is open, and only then plan a new one. ClocksState
 * carries the progress from run to run, so a refused write leaves the trim's own fields untouched
 * and records just the time of refusal. The rate returned is the one expected under the trim left
 * in force.
 */
#include "trim_keeping.h"

#include "correction.h"
#include "printf_text.h"
#include "two_clocks.h"

namespace {

// A day between attempts at a trim the RTC refused: a read-only /sys without
// the ioctl stays so, and one warning a day is enough.
constexpr Seconds kTrimRetryInterval = 86400;

// A name without white space is kept whole, since substr then takes everything up to npos.
std::string driverOf(const std::string& name) { return name.substr(0, name.find_first_of(" \t\n")); }

// Sets the trim to `ppb`; on failure records the refusal and says so.
bool writeTrim(RtcTrim& trim, ClocksState& clocks, Ppb ppb, Ppb current, Seconds now,
               TrimOutcome& outcome) {
  if (Status written = trim.writeTrim(ppb); !written.ok()) {
    clocks.trimRefusedAt = now;
    outcome.problem = written.message() + "; the RTC trim stays at " + std::to_string(current) +
                      " ppb and skewfix tries again in a day";
    return false;
  }
  clocks.trimRefusedAt = 0;
  return true;
}

// The trim the chip holds after a write of `asked` (it rounds to its step).
Ppb readBack(RtcTrim& trim, Ppb asked) {
  Ppb held = asked;
  bool supported = false;
  // A trim that cannot be read back is recorded as asked, as the write itself succeeded.
  if (!trim.readTrim(held, supported).ok() || !supported) return asked;
  return held;
}

}  // namespace

Ppb trimInForce(RtcTrim& trim) {
  std::string name;
  Ppb ppb = 0;
  bool supported = false;
  if (!trim.readTrim(ppb, supported).ok() || !supported) return 0;
  if (!trim.readName(name).ok()) return ppb;
  return trimEffect(name, ppb);
}

long double keepTrim(RtcTrim& trim, ClocksState& clocks, long double rtcRate, Seconds now,
                     const RelativeRate& relative, TrimOutcome& outcome) {
  std::string name;
  Ppb current = 0;
  if (!trim.readName(name).ok() || name.empty() ||
      !trim.readTrim(current, outcome.supported).ok() || !outcome.supported) {
    return rtcRate;
  }
  const std::string driver = driverOf(name);
  // The RTC's rate once `ppb` replaces the trim in force.
  const auto rateUnder = [&](Ppb ppb) {
    // Takes the current trim's share out of the rate and puts the new one's in, so
    // rateUnder(current) is rtcRate itself.
    return rtcRate + trimRate(trimEffect(name, ppb)) - trimRate(trimEffect(name, current));
  };
  // A refusal dated after `now` means the clock was set back since; without that case no attempt
  // would be made until the clock caught up. A refusal at 1000000 otherwise holds until 1086400.
  const bool retryDue = clocks.trimRefusedAt == 0 || clocks.trimRefusedAt > now ||
                        now - clocks.trimRefusedAt >= kTrimRetryInterval;

  if (clocks.trimOff) {
    const Ppb found = clocks.hasTrimFound ? clocks.trimFound : 0;
    if (clocks.trimSetAt == 0 || current == found || !retryDue ||
        !writeTrim(trim, clocks, found, current, now, outcome)) {
      return rtcRate;
    }
    clocks.trimPpb = 0;
    // Zero marks that there is nothing left to put back, so later runs with trimming off return
    // early.
    clocks.trimSetAt = 0;
    clocks.trimChecking = false;
    outcome.putBack = true;
    outcome.ppb = found;
    outcome.text = format("RTC trim put back from %ld ppb to %ld ppb, the trim it had before "
                          "skewfix's first: trimming is turned off (no-trim in clocks.dat)",
                          current, found);
    return rateUnder(found);
  }

  if (clocks.trimChecking) {
    outcome.check = checkTrim(clocks.samples, clocks.trimSetAt, trimEffect(name, current),
                              trimEffect(name, clocks.trimFrom), clocks.trimRateBefore);
    // Returning here keeps the trim unchanged while samples gather; a new one would start the
    // measurement over.
    if (outcome.check.outcome == TrimCheck::kWaiting) return rtcRate;
    if (outcome.check.outcome == TrimCheck::kWrongWay) {
      if (!writeTrim(trim, clocks, clocks.trimFrom, current, now, outcome)) return rtcRate;
      const Ppb back = readBack(trim, clocks.trimFrom);
      clocks.trimChecking = false;
      clocks.trimStoppedDriver = driver;
      clocks.trimPpb = back;
      clocks.trimSetAt = now;
      outcome.putBack = true;
      outcome.ppb = back;
      outcome.text = format(
          "RTC trim put back from %ld ppb to %ld ppb: it moved the hardware clock's rate by "
          "%+.3Lf s/day where %+.3Lf s/day was expected; skewfix sets no trim on this %s chip again",
          current, back, outcome.check.moved, outcome.check.expected, driver.c_str());
      // Back under the trim the rate was measured with before.
      return rtcRateOf(clocks.systemRate, clocks.trimRateBefore);
    }
    clocks.trimChecking = false;
    outcome.checked = true;
    outcome.text = format("RTC trim of %ld ppb checked: it moved the hardware clock's rate by "
                          "%+.3Lf s/day, %+.3Lf s/day expected",
                          current, outcome.check.moved, outcome.check.expected);
  }
  // Only this driver is barred: an RTC with another driver name is still trimmed.
  if (clocks.trimStoppedDriver == driver) return rtcRate;

  outcome.plan = planTrim(name, current, rtcRate, clocks.trimSetAt, now);
  if (outcome.plan.outcome != TrimPlan::kSet || !retryDue ||
      !writeTrim(trim, clocks, outcome.plan.ppb, current, now, outcome)) {
    return rtcRate;
  }
  const Ppb inForce = readBack(trim, outcome.plan.ppb);
  // Kept from the first trim alone: with 0 ppb found, then 500 and later 700 set, turning trimming
  // off still goes back to 0.
  if (!clocks.hasTrimFound) {
    clocks.hasTrimFound = true;
    clocks.trimFound = current;
  }
  clocks.trimChecking = true;
  // The next check compares against this trim and rate, and a wrong-way result restores both, so
  // they must describe the state before the write.
  clocks.trimFrom = current;
  clocks.trimRateBefore = relative.rate;
  clocks.trimPpb = inForce;
  clocks.trimSetAt = now;
  outcome.set = true;
  outcome.ppb = inForce;
  outcome.text = trimPlanText(outcome.plan, name);
  return rateUnder(inForce);
}

/*
 * Puts the system clock right after a sleep by measuring it against an edge of the hardware clock.
 * correctAfterResume checks that the recorded state is of this boot and that the kernel's total of
 * slept seconds has grown enough, times the edge, has resumeStep work out the step, makes it and
 * records the new total. That total keeps one sleep from being handled twice, so it is written
 * only once the step is made or refused as implausible; the other outcomes leave the sleep to a
 * later run.
 */
#include "resume_correction.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "clocks_file.h"
#include "correction.h"
#include "two_clocks.h"

namespace {

// What the kernel's resume can leave beyond the RTC's drift over the sleep:
// a second of truncation and the 2 s by which timekeeping_suspend lets the
// clocks' offset (old_delta) wander before it takes a new one.
constexpr long double kMostResumeSlip = 3;

std::string seconds(long double value, bool withSign) {
  char text[64];
  std::snprintf(text, sizeof text, withSign ? "%+.3Lf" : "%.3Lf", value);
  return text;
}

}  // namespace

bool resumeStep(const EdgeSample& sample, Micros pendingSlew, Seconds lineOne, long double rtcRate,
                long double rtcLag, long double slept, long double& step) {
  const long double error = systemClockError(sample, lineOne, rtcRate) - rtcLag;
  // The kernel still has the pending slew to apply, so the step leaves that part out: 0.8 s fast
  // with -300000 µs pending gives a step of -0.5 s.
  step = -error - static_cast<long double>(pendingSlew) / 1e6L;
  // The bound grows with the sleep: at 2 s/day either way, 12 hours allow 2 s of drift, so 5 s in
  // all.
  const long double mostDrift = 2 * std::fabs(rtcRate) * slept / kSecondsPerDay;
  return std::fabs(error) <= kMostResumeSlip + mostDrift;
}

ResumeCorrection correctAfterResume(SystemClockKernel& kernel, HardwareClock& hardwareClock,
                                    StateStore& state, StateStore& clocksStore) {
  ResumeCorrection result;
  std::optional<std::string> text;
  ClocksState clocks;
  if (!clocksStore.read(text).ok() || !text || !readClocks(*text, clocks).ok()) return result;
  const std::string bootId = kernel.readBootId();
  if (bootId.empty() || clocks.correctedBootId != bootId) return result;  // the boot's to correct
  const long double slept = kernel.readSleptSeconds();
  // Written as a negated >= so that a NaN also ends here.
  if (!(slept - clocks.correctedSlept >= kLeastSleep)) return result;
  Seconds lineOne = 0;
  long double rtcRate = 0;
  if (!state.read(text).ok() || !text) return result;
  loadState(*text, lineOne, rtcRate);
  if (lineOne == 0 || !isUsableRate(rtcRate) || kernel.readSynchronised()) return result;
  result.slept = true;
  result.sleptSeconds = slept - clocks.correctedSlept;

  EdgeSample sample;
  HardwareClockStep present = HardwareClockStep::kAbsent;
  if (Status timed = hardwareClock.timeEdge(sample, present); !timed.ok()) {
    result.owed = true;
    result.problem = timed.message() +
                     "; the system clock is not corrected for the sleep, nor the hardware clock "
                     "set from it, until a run can time it";
    return result;
  }
  if (present != HardwareClockStep::kStepped) return result;  // nothing measured the sleep
  const bool plausible = resumeStep(sample, kernel.readPendingSlew(), lineOne, rtcRate,
                                    clocks.rtcLag, result.sleptSeconds, result.step);
  if (!plausible) {
    result.problem = "after the sleep the system clock is " + seconds(-result.step, true) +
                     " s from the time the hardware clock gives, more than a sleep leaves "
                     "(another system or program set a clock): skewfix left it as it is";
    // No step was made, so none is reported; control still goes on to record the sleep, or each
    // later run would judge it again.
    result.step = 0;
  } else if (Status stepped = stepSystemClockAlone(kernel, result.step); !stepped.ok()) {
    result.owed = true;
    result.problem = stepped.message() +
                     "; the system clock is not corrected for the sleep, nor the hardware clock "
                     "set from it, until a run can";
    result.step = 0;
    return result;
  } else {
    result.corrected = true;
  }
  // Should this fail, the next run measures the clock again and finds it right.
  clocks.correctedSlept = slept;
  std::string recorded = formatClocks(clocks);
  if (clocksStore.stage(recorded).ok() && clocksStore.commit().ok()) return result;
  clocksStore.discard();
  return result;
}

// Without a correction this is the problem, empty when there is nothing to tell.
std::string resumeText(const ResumeCorrection& resume) {
  if (!resume.corrected) return resume.problem;
  return "corrected the system clock by " + seconds(resume.step, true) + " s after a sleep of " +
         seconds(resume.sleptSeconds / 3600, false) + " h, as the hardware clock measured it";
}

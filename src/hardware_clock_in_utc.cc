/*
 * Translates between the UTC that callers count in and the local time an RTC may show: readings
 * have shownOffset_, the offset last written, taken off, and a step replaces it with the one now
 * in force.
 */
#include "hardware_clock_in_utc.h"

#include <ctime>

long zoneOffsetAt(Seconds instant) {
  tzset();
  const std::time_t at = static_cast<std::time_t>(instant);
  std::tm fields{};
  if (localtime_r(&at, &fields) == nullptr) return 0;
  return fields.tm_gmtoff;
}

long HardwareClockInUtc::zoneOffsetNow() {
  if (!device_.showsLocalTime()) return 0;
  Seconds now = 0;
  long nanos = 0;
  kernel_.readTime(now, nanos);
  return zoneOffsetAt(now);
}

Status HardwareClockInUtc::stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) {
  const long zone = zoneOffsetNow();
  // With 3600 shown, 7200 now in force and a delta of 2, the device moves by 3602.
  Status stepped = device_.stepBy(delta + zone - shownOffset_, fraction, outcome);
  // An absent RTC also returns ok, so the outcome must confirm the write before the offset
  // follows.
  if (stepped.ok() && outcome == HardwareClockStep::kStepped) shownOffset_ = zone;
  return stepped;
}

Status HardwareClockInUtc::timeEdge(EdgeSample& sample, HardwareClockStep& outcome) {
  Status timed = device_.timeEdge(sample, outcome);
  if (timed.ok()) sample.rtc -= shownOffset_;
  return timed;
}

Status HardwareClockInUtc::followZone(long& moved) {
  moved = zoneOffsetNow() - shownOffset_;
  if (moved == 0) return Status::Ok();
  HardwareClockStep outcome = HardwareClockStep::kStepped;
  Status stepped = stepBy(0, 0, outcome);
  if (!stepped.ok() || outcome != HardwareClockStep::kStepped) moved = 0;
  return stepped;
}

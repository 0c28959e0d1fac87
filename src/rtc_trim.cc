#include "rtc_trim.h"

#include <cmath>
#include <cstdio>

#include "reading_decision.h"

namespace {

constexpr long double kSecondsPerDay = 86400;

// From each driver's read_offset and set_offset (Linux 6.x, drivers/rtc),
// limited to the values the chip takes exactly, so that the trim read back
// is the one planned.
const TrimChip kChips[] = {
    // Two modes, 4340 ppb every 2 hours and 4069 ppb every 4 minutes (pcf8523:
    // every minute); the driver picks the closer, so multiples of 4069 within
    // the register's -64..63 are exact.
    {"rtc-pcf85063", 4069, 4069, -64, 63, false},
    {"rtc-pcf8523", 4069, 4069, -64, 63, false},
    // 2170 ppb; odd steps only in -64..63, where every step is exact.
    {"rtc-pcf2123", 2170, 2170, -64, 63, false},
    // 953.674 ppb, a 9-bit register (the driver clamps to -244141..243187).
    {"rtc-rv3028", 953.674, 953.674, -256, 255, false},
    // 238.419 ppb, a 6-bit register (the driver clamps to -7629..7391).
    {"rtc-rv3032", 238.419, 238.419, -32, 31, false},
    // The M41T0, M41T00 and M41T11 behind rtc-ds1307, the only chips of that
    // driver with an offset: -2.034 ppm and +4.068 ppm steps, 31 either way.
    // m41txx_rtc_set_offset sets the calibration sign bit for a positive
    // offset, which ST's M41T00S datasheet calls a positive calibration, one
    // that speeds the clock up.
    {"rtc-ds1307", 2034, 4068, -31, 31, true},
    // Fine mode, 954 ppb, -128..127; the driver converts between the register's
    // ticks and ppb of the day, which moves a value by at most 15 ppb.
    {"armada38x-rtc", 954, 954, -128, 127, false},
};

double stepOf(const TrimChip& chip, long double ppb) {
  return ppb < 0 ? chip.stepBelowZero : chip.stepAboveZero;
}

}  // namespace

const TrimChip* trimChipOf(std::string_view name) {
  const std::string_view driver = name.substr(0, name.find_first_of(" \t\n"));
  for (const TrimChip& chip : kChips) {
    if (driver == chip.driver) return &chip;
  }
  return nullptr;
}

Ppb trimEffect(std::string_view name, Ppb ppb) {
  const TrimChip* chip = trimChipOf(name);
  return chip != nullptr && chip->speedsUpWhenPositive ? -ppb : ppb;
}

Ppb nearestTrim(const TrimChip& chip, long double ppb, bool& clamped) {
  long long steps = std::llround(ppb / stepOf(chip, ppb));
  clamped = steps < chip.fewestSteps || steps > chip.mostSteps;
  if (steps < chip.fewestSteps) steps = chip.fewestSteps;
  if (steps > chip.mostSteps) steps = chip.mostSteps;
  return std::lround(steps * stepOf(chip, steps));
}

TrimPlan planTrim(std::string_view driverName, Ppb currentPpb, long double rtcRate,
                  Seconds lastSetAt, Seconds now) {
  TrimPlan plan;
  plan.current = currentPpb;
  plan.ppb = currentPpb;
  const TrimChip* chip = trimChipOf(driverName);
  if (chip == nullptr) {
    plan.outcome = TrimPlan::kUnknownChip;
    return plan;
  }
  if (!std::isfinite(rtcRate) || std::fabs(rtcRate) > kFastestDrift) {
    plan.outcome = TrimPlan::kNoRate;
    return plan;
  }
  // A clock that loses runs slow: a trim of a lower effect speeds it up.
  const long double sign = chip->speedsUpWhenPositive ? -1 : 1;
  const long double wanted = sign * (sign * currentPpb - rtcRate / kSecondsPerDay * 1e9L);
  plan.ppb = nearestTrim(*chip, wanted, plan.clamped);
  bool currentClamped = false;
  if (plan.ppb == nearestTrim(*chip, currentPpb, currentClamped)) {
    plan.outcome = TrimPlan::kBelowOneStep;
    plan.ppb = currentPpb;
    return plan;
  }
  if (lastSetAt != 0 && lastSetAt <= now && now - lastSetAt < kTrimInterval) {
    plan.outcome = TrimPlan::kNotDue;
    plan.sinceSet = now - lastSetAt;
    plan.ppb = currentPpb;
    return plan;
  }
  plan.outcome = TrimPlan::kSet;
  return plan;
}

std::string trimPlanText(const TrimPlan& plan, std::string_view driverName) {
  const std::string driver(driverName.substr(0, driverName.find_first_of(" \t\n")));
  char text[200];
  switch (plan.outcome) {
    case TrimPlan::kSet:
      std::snprintf(text, sizeof text, "RTC trim set from %ld ppb to %ld ppb%s", plan.current,
                    plan.ppb, plan.clamped ? ", the end of the chip's range" : "");
      break;
    case TrimPlan::kBelowOneStep:
      std::snprintf(text, sizeof text, "RTC trim kept at %ld ppb: %s", plan.current,
                    plan.clamped ? "the end of the chip's range, which cannot cancel all of the rate"
                                 : "the rate is less than the chip's step");
      break;
    case TrimPlan::kNotDue:
      std::snprintf(text, sizeof text,
                    "RTC trim kept at %ld ppb: set %.1f days ago, and changed at most every %d days",
                    plan.current, plan.sinceSet / 86400.0, static_cast<int>(kTrimInterval / 86400));
      break;
    case TrimPlan::kUnknownChip:
      std::snprintf(text, sizeof text, "RTC trim not set: the steps of the %s driver's chip are not known",
                    driver.empty() ? "RTC's" : driver.c_str());
      break;
    case TrimPlan::kNoRate:
      std::snprintf(text, sizeof text, "RTC trim not set: the RTC's rate is not known");
      break;
  }
  return text;
}

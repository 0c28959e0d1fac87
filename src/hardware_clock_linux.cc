#include <fcntl.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "hardware_clock.h"

namespace {

const char* const kDevices[] = {"/dev/rtc0", "/dev/rtc"};

std::string readSmallFile(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

void sleepUntil(double monotonic) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(monotonic);
  until.tv_nsec = static_cast<long>((monotonic - static_cast<double>(until.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// Waits until the RTC starts a new second: by its update interrupt where it
// has one, else by reading it every millisecond. False if it never ticks.
bool waitForTick(int rtc) {
  if (ioctl(rtc, RTC_UIE_ON, 0) == 0) {
    pollfd ready{rtc, POLLIN, 0};
    unsigned long data = 0;
    const bool ticked = poll(&ready, 1, 1500) == 1 && read(rtc, &data, sizeof data) > 0;
    ioctl(rtc, RTC_UIE_OFF, 0);
    if (ticked) return true;
  }
  rtc_time start{};
  if (ioctl(rtc, RTC_RD_TIME, &start) != 0) return false;
  const double giveUp = monotonicSeconds() + 1.5;
  for (rtc_time now = start; monotonicSeconds() < giveUp;) {
    if (ioctl(rtc, RTC_RD_TIME, &now) != 0) return false;
    if (now.tm_sec != start.tm_sec) return true;
    sleepUntil(monotonicSeconds() + 0.001);
  }
  return false;
}

std::tm toTm(const rtc_time& time) {
  std::tm fields{};
  fields.tm_sec = time.tm_sec;
  fields.tm_min = time.tm_min;
  fields.tm_hour = time.tm_hour;
  fields.tm_mday = time.tm_mday;
  fields.tm_mon = time.tm_mon;
  fields.tm_year = time.tm_year;
  return fields;
}

rtc_time toRtcTime(const std::tm& fields) {
  rtc_time time{};
  time.tm_sec = fields.tm_sec;
  time.tm_min = fields.tm_min;
  time.tm_hour = fields.tm_hour;
  time.tm_mday = fields.tm_mday;
  time.tm_mon = fields.tm_mon;
  time.tm_year = fields.tm_year;
  time.tm_wday = fields.tm_wday;
  time.tm_yday = fields.tm_yday;
  return time;
}

bool isAbsent(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

// Opens the first RTC device there is, naming it in `device`; -1 with errno
// set when none can be opened (isAbsent(errno) when there is none at all).
int openHardwareClock(const char*& device) {
  int rtc = -1;
  for (const char* candidate : kDevices) {
    rtc = open(candidate, O_RDONLY | O_CLOEXEC);
    device = candidate;
    if (rtc >= 0 || !isAbsent(errno)) break;
  }
  return rtc;
}

Status failure(const std::string& what, const char* device) {
  return Status::Error("cannot " + what + " the hardware clock " + device + ": " +
                       std::strerror(errno));
}

}  // namespace

Status stepHardwareClock(Seconds delta, HardwareClockStep& outcome, double fraction) {
  outcome = HardwareClockStep::kAbsent;
  const char* device = nullptr;
  const int rtc = openHardwareClock(device);
  if (rtc < 0) return isAbsent(errno) ? Status::Ok() : failure("open", device);
  outcome = HardwareClockStep::kStepped;

  tzset();
  const bool localTime = keepsLocalTime(readSmallFile("/etc/adjtime"));
  char resolved[PATH_MAX];
  const std::string name = realpath(device, resolved) ? std::string(resolved).substr(5) : "rtc0";
  const double writeDelay = writeDelaySeconds(readSmallFile("/sys/class/rtc/" + name + "/name"));

  Status result = Status::Ok();
  rtc_time shown{};
  if (!waitForTick(rtc)) {
    result = Status::Error(std::string("the hardware clock ") + device +
                           " cannot be read or does not tick");
  } else {
    const double tick = monotonicSeconds();
    std::tm fields{};
    if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
      result = failure("read", device);
    } else if (fields = toTm(shown);
               !stepFields(fields, fraction > 0 ? delta + 1 : delta, localTime)) {
      errno = EOVERFLOW;
      result = failure("step", device);
    } else {
      // The stepped second then begins `fraction` before a tick of the old.
      sleepUntil(tick + writeDelay + (fraction > 0 ? 1 - fraction : 0));
      const rtc_time stepped = toRtcTime(fields);
      if (ioctl(rtc, RTC_SET_TIME, &stepped) != 0) result = failure("set", device);
    }
  }
  close(rtc);
  return result;
}

HardwareClockReading readHardwareClock() {
  HardwareClockReading reading;
  const char* device = nullptr;
  const int rtc = openHardwareClock(device);
  reading.device = device;
  if (rtc < 0) {
    if (isAbsent(errno)) return reading;
    reading.kind = HardwareClockReading::kUnreadable;
    reading.error = std::strerror(errno);
    return reading;
  }
  rtc_time shown{};
  if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
    reading.kind = HardwareClockReading::kUnreadable;
    reading.error = std::strerror(errno);
  } else {
    tzset();
    std::tm fields = toTm(shown);
    fields.tm_isdst = -1;
    const bool localTime = keepsLocalTime(readSmallFile("/etc/adjtime"));
    reading.kind = HardwareClockReading::kRead;
    reading.shown = localTime ? std::mktime(&fields) : timegm(&fields);
  }
  close(rtc);
  return reading;
}

Status timeHardwareClockEdge(EdgeSample& sample, HardwareClockStep& outcome) {
  outcome = HardwareClockStep::kAbsent;
  const char* device = nullptr;
  const int rtc = openHardwareClock(device);
  if (rtc < 0) return isAbsent(errno) ? Status::Ok() : failure("open", device);
  outcome = HardwareClockStep::kStepped;
  tzset();
  const bool localTime = keepsLocalTime(readSmallFile("/etc/adjtime"));
  Status result = Status::Ok();
  rtc_time shown{};
  if (!waitForTick(rtc)) {
    result = Status::Error(std::string("the hardware clock ") + device +
                           " cannot be read or does not tick");
  } else {
    timespec system{};
    timespec raw{};
    clock_gettime(CLOCK_REALTIME, &system);
    clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
    timex reading{};
    clock_adjtime(CLOCK_REALTIME, &reading);
    if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
      result = failure("read", device);
    } else {
      std::tm fields = toTm(shown);
      fields.tm_isdst = -1;
      sample.rtc = localTime ? std::mktime(&fields) : timegm(&fields);
      sample.system = static_cast<long double>(system.tv_sec) + system.tv_nsec / 1e9L;
      sample.raw = static_cast<long double>(raw.tv_sec) + raw.tv_nsec / 1e9L;
      sample.tick = reading.tick;
    }
  }
  close(rtc);
  return result;
}

HardwareClock& linuxHardwareClock() {
  // The RTC device, opened afresh for every step.
  class Device : public HardwareClock {
   public:
    Status stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) override {
      return stepHardwareClock(delta, outcome, fraction);
    }
    Status timeEdge(EdgeSample& sample, HardwareClockStep& outcome) override {
      return timeHardwareClockEdge(sample, outcome);
    }
  };
  static Device device;
  return device;
}

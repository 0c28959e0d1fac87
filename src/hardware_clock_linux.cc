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
#include "rtc_presence.h"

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

// Sleeps until `monotonic`, the last 2 ms by watching the clock: a sleep
// ends late by the timer's slack and the scheduler's delay (3 ms in a qemu
// guest), and an RTC written that late starts its seconds as late.
void waitUntil(double monotonic) {
  sleepUntil(monotonic - 0.002);
  while (monotonicSeconds() < monotonic) {
  }
}

// Waits until the RTC starts a new second, and sets `tick` to when it did:
// by its update interrupt where it has one, else by reading it every
// millisecond, the tick then halfway between the last read that showed the
// old second and the first that showed the new. False if it never ticks.
bool waitForTick(int rtc, double& tick) {
  if (ioctl(rtc, RTC_UIE_ON, 0) == 0) {
    pollfd ready{rtc, POLLIN, 0};
    unsigned long data = 0;
    const bool ticked = poll(&ready, 1, 1500) == 1 && read(rtc, &data, sizeof data) > 0;
    tick = monotonicSeconds();
    ioctl(rtc, RTC_UIE_OFF, 0);
    if (ticked) return true;
  }
  double before = monotonicSeconds();  // when the last read showing the old second began
  rtc_time start{};
  if (ioctl(rtc, RTC_RD_TIME, &start) != 0) return false;
  for (const double giveUp = before + 1.5; monotonicSeconds() < giveUp;) {
    const double reading = monotonicSeconds();
    rtc_time now{};
    if (ioctl(rtc, RTC_RD_TIME, &now) != 0) return false;
    if (now.tm_sec != start.tm_sec) {
      tick = (before + monotonicSeconds()) / 2;
      return true;
    }
    before = reading;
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
  double tick = 0;
  if (!waitForTick(rtc, tick)) {
    result = Status::Error(std::string("the hardware clock ") + device +
                           " cannot be read or does not tick");
  } else {
    std::tm fields{};
    if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
      result = failure("read", device);
    } else if (fields = toTm(shown);
               !stepFields(fields, fraction > 0 ? delta + 1 : delta, localTime)) {
      errno = EOVERFLOW;
      result = failure("step", device);
    } else {
      // The stepped second then begins `fraction` before a tick of the old.
      waitUntil(tick + writeDelay + (fraction > 0 ? 1 - fraction : 0));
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

namespace {

// The system clock and the raw oscillator at one moment, read back to back.
struct Moment {
  long double system = 0;
  long double raw = 0;
};

Moment now() {
  timespec system{};
  timespec raw{};
  clock_gettime(CLOCK_REALTIME, &system);
  clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
  return {static_cast<long double>(system.tv_sec) + system.tv_nsec / 1e9L,
          static_cast<long double>(raw.tv_sec) + raw.tv_nsec / 1e9L};
}

Moment midpoint(const Moment& a, const Moment& b) {
  return {(a.system + b.system) / 2, (a.raw + b.raw) / 2};
}

// By the update interrupt: the moment its read returns. An interrupt that
// comes at once may have been pending since before: the next one is waited
// for then. False when the RTC has none.
bool edgeByInterrupt(int rtc, Moment& edge) {
  if (ioctl(rtc, RTC_UIE_ON, 0) != 0) return false;
  const double enabled = monotonicSeconds();
  pollfd ready{rtc, POLLIN, 0};
  unsigned long data = 0;
  bool ticked = false;
  for (int tries = 0; tries < 2 && !ticked; ++tries) {
    if (poll(&ready, 1, 1500) != 1 || read(rtc, &data, sizeof data) <= 0) break;
    edge = now();
    ticked = monotonicSeconds() - enabled > 0.005;
  }
  ioctl(rtc, RTC_UIE_OFF, 0);
  return ticked;
}

// By reading it: every 20 ms until a second begins, which tells when the
// next one will, then from 5 ms before that as fast as it reads. The edge is
// the midpoint between the start of the last read that showed the old second
// and the end of the first that showed the new; where those are more than
// 2 ms apart (the reader was held up), the next edge is tried, three at
// most, and the narrowest kept. False if it never ticks.
bool edgeByReading(int rtc, Moment& edge) {
  rtc_time first{};
  if (ioctl(rtc, RTC_RD_TIME, &first) != 0) return false;
  double coarseEdge = 0;
  for (const double giveUp = monotonicSeconds() + 1.5; coarseEdge == 0;) {
    if (monotonicSeconds() > giveUp) return false;
    sleepUntil(monotonicSeconds() + 0.02);
    rtc_time shown{};
    if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) return false;
    if (shown.tm_sec != first.tm_sec) coarseEdge = monotonicSeconds();
  }
  long double narrowest = 0;
  for (int tries = 0; tries < 3; ++tries) {
    // The next second begins a second after the one found, 20 ms early at most.
    sleepUntil(coarseEdge + 1 - 0.025);
    Moment before = now();
    rtc_time old{};
    if (ioctl(rtc, RTC_RD_TIME, &old) != 0) return false;
    for (const double giveUp = monotonicSeconds() + 1.1;;) {
      if (monotonicSeconds() > giveUp) return false;
      const Moment start = now();
      rtc_time shown{};
      if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) return false;
      if (shown.tm_sec != old.tm_sec) {
        const Moment after = now();
        const long double width = after.raw - before.raw;
        if (narrowest == 0 || width < narrowest) {
          narrowest = width;
          edge = midpoint(before, after);
        }
        if (width <= 0.002L) return true;
        coarseEdge = monotonicSeconds();
        break;
      }
      before = start;
    }
  }
  return true;
}

}  // namespace

Status timeHardwareClockEdge(EdgeSample& sample, HardwareClockStep& outcome, EdgeTiming timing) {
  outcome = HardwareClockStep::kAbsent;
  const char* device = nullptr;
  const int rtc = openHardwareClock(device);
  if (rtc < 0) return isAbsent(errno) ? Status::Ok() : failure("open", device);
  outcome = HardwareClockStep::kStepped;
  tzset();
  const bool localTime = keepsLocalTime(readSmallFile("/etc/adjtime"));
  Status result = Status::Ok();
  Moment edge;
  const bool timed = (timing == EdgeTiming::kInterrupt && edgeByInterrupt(rtc, edge)) ||
                     edgeByReading(rtc, edge);
  rtc_time shown{};
  timex reading{};  // modes 0: reads, changes nothing
  if (!timed) {
    result = Status::Error(std::string("the hardware clock ") + device +
                           " cannot be read or does not tick");
  } else if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
    result = failure("read", device);
  } else if (clock_adjtime(CLOCK_REALTIME, &reading) == -1) {
    result = Status::Error(std::string("cannot read the kernel's tick: ") + std::strerror(errno));
  } else {
    std::tm fields = toTm(shown);
    fields.tm_isdst = -1;
    // The second shown is the one that began at the edge, unless the read
    // came so late that the next had begun too: then a second after.
    const Seconds began = localTime ? std::mktime(&fields) : timegm(&fields);
    const long double late = now().raw - edge.raw;
    sample.rtc = began - static_cast<Seconds>(late);
    sample.system = edge.system;
    sample.raw = edge.raw;
    sample.tick = reading.tick;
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
    // The device the runs open, there even when it fails; otherwise what
    // the kernel shows.
    RtcPresence presence() override {
      for (const char* device : kDevices) {
        const int rtc = open(device, O_RDONLY | O_CLOEXEC);
        if (rtc >= 0) close(rtc);
        if (rtc >= 0 || !isAbsent(errno)) return RtcPresence::kPresent;
      }
      return rtcPresenceUnder("/");
    }
  };
  static Device device;
  return device;
}

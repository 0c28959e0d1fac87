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
#include "rtc_edge.h"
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

// The kernel lets one process at a time open an RTC (drivers/rtc/dev.c,
// rtc_dev_open: EBUSY); hwclock or systemd-timedated may hold it for a
// second or two. Longer than this, and the run goes on without it.
constexpr double kBusyWaitSeconds = 5;

// Opens the first RTC device there is, naming it in `device`, waiting while
// another program holds it; -1 with errno set when none can be opened
// (isAbsent(errno) when there is none at all).
int openHardwareClock(const char*& device) {
  const double giveUp = monotonicSeconds() + kBusyWaitSeconds;
  for (;;) {
    int rtc = -1;
    for (const char* candidate : kDevices) {
      rtc = open(candidate, O_RDONLY | O_CLOEXEC);
      device = candidate;
      if (rtc >= 0 || !isAbsent(errno)) break;
    }
    if (rtc >= 0 || errno != EBUSY || monotonicSeconds() > giveUp) return rtc;
    sleepUntil(monotonicSeconds() + 0.05);
    errno = EBUSY;
  }
}

Status failure(const std::string& what, const char* device) {
  return Status::Error("cannot " + what + " the hardware clock " + device + ": " +
                       std::strerror(errno));
}

}  // namespace

Status stepHardwareClock(Seconds delta, HardwareClockStep& outcome, double fraction,
                         double writeDelay) {
  outcome = HardwareClockStep::kAbsent;
  const char* device = nullptr;
  const int rtc = openHardwareClock(device);
  if (rtc < 0) return isAbsent(errno) ? Status::Ok() : failure("open", device);
  outcome = HardwareClockStep::kStepped;

  char resolved[PATH_MAX];
  const std::string name = realpath(device, resolved) ? std::string(resolved).substr(5) : "rtc0";
  if (writeDelay < 0) writeDelay = writeDelaySeconds(readSmallFile("/sys/class/rtc/" + name + "/name"));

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
               !stepFields(fields, fraction > 0 ? delta + 1 : delta, false)) {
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

long double readClock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<long double>(now.tv_sec) + now.tv_nsec / 1e9L;
}

ClockMoment now() { return {readClock(CLOCK_REALTIME), readClock(CLOCK_MONOTONIC_RAW)}; }

// By the update interrupt: the moment its read returns. An interrupt that
// comes at once may have been pending since before: the next one is waited
// for then. False when the RTC has none.
bool edgeByInterrupt(int rtc, ClockMoment& edge) {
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

// The RTC device read for proveEdge.
class DeviceReader : public RtcSecondsReader {
 public:
  explicit DeviceReader(int rtc) : rtc_(rtc) {}
  long double system() override { return readClock(CLOCK_REALTIME); }
  long double raw() override { return readClock(CLOCK_MONOTONIC_RAW); }
  void sleepUntil(long double raw) override {
    // The oscillator and CLOCK_MONOTONIC part by 500 ppm at most: near
    // enough over the second slept.
    const long double left = raw - this->raw();
    if (left > 0) ::sleepUntil(monotonicSeconds() + static_cast<double>(left));
  }
  bool readSecond(Seconds& shown) override {
    rtc_time time{};
    if (ioctl(rtc_, RTC_RD_TIME, &time) != 0) return false;
    // What it shows, as if it were UTC (see hardware_clock_in_utc.h).
    std::tm fields = toTm(time);
    shown = timegm(&fields);
    return true;
  }

 private:
  int rtc_;
};

}  // namespace

Status timeHardwareClockEdge(EdgeSample& sample, HardwareClockStep& outcome, EdgeTiming timing) {
  outcome = HardwareClockStep::kAbsent;
  const char* device = nullptr;
  const int rtc = openHardwareClock(device);
  if (rtc < 0) return isAbsent(errno) ? Status::Ok() : failure("open", device);
  outcome = HardwareClockStep::kStepped;
  Status result = Status::Ok();
  timex reading{};  // modes 0: reads, changes nothing
  if (clock_adjtime(CLOCK_REALTIME, &reading) == -1) {
    close(rtc);
    return Status::Error(std::string("cannot read the kernel's tick: ") + std::strerror(errno));
  }
  sample.tick = reading.tick;
  ClockMoment interrupt;
  rtc_time shown{};
  DeviceReader reader(rtc);
  ProvenEdge edge;
  if (timing == EdgeTiming::kInterrupt && edgeByInterrupt(rtc, interrupt)) {
    if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
      result = failure("read", device);
    } else {
      // The second shown is the one that began at the interrupt, unless the
      // read came so late that the next had begun too.
      std::tm fields = toTm(shown);
      const Seconds began = timegm(&fields);
      sample.rtc = began - static_cast<Seconds>(now().raw - interrupt.raw);
      sample.system = interrupt.system;
      sample.raw = interrupt.raw;
    }
  } else {
    switch (proveEdge(reader, edge)) {
      case EdgeProof::kProven:
        sample.rtc = edge.second;
        sample.system = edge.at.system;
        sample.raw = edge.at.raw;
        break;
      case EdgeProof::kUnproven:
        outcome = HardwareClockStep::kUntimed;
        break;
      case EdgeProof::kUnreadable:
        result = failure("read", device);
        break;
      case EdgeProof::kNoTick:
        result = Status::Error(std::string("the hardware clock ") + device + " does not tick");
        break;
    }
  }
  close(rtc);
  return result;
}

HardwareClock& linuxHardwareClock() {
  // The RTC device, opened afresh for every step, written after the delay
  // the run learned for it.
  class Device : public HardwareClock {
   public:
    Status stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) override {
      return stepHardwareClock(delta, outcome, fraction, writeDelay_);
    }
    void useWriteDelay(double seconds) override { writeDelay_ = seconds; }
    Status timeEdge(EdgeSample& sample, HardwareClockStep& outcome) override {
      return timeHardwareClockEdge(sample, outcome);
    }
    bool showsLocalTime() override { return keepsLocalTime(readSmallFile("/etc/adjtime")); }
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

   private:
    double writeDelay_ = -1;  // the driver's first guess
  };
  static Device device;
  return device;
}

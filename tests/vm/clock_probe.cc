// Measures the clocks of the test VM, independently of the code under test.
//
//   clock_probe offsets          prints "<system offset> <rtc offset>": the
//                                system clock and the RTC, each less the
//                                monotonic clock, in seconds. The RTC is read
//                                at the edge of its second, by its update
//                                interrupt, so its offset is exact to the
//                                interrupt's latency.
//   clock_probe system           prints the system clock less the monotonic
//                                clock alone, without touching the RTC.
//   clock_probe slept            prints CLOCK_BOOTTIME less CLOCK_MONOTONIC, in
//                                seconds: the time the kernel has counted
//                                asleep since boot.
//   clock_probe raw              prints "<system offset> <pending slew>": the
//                                system clock less CLOCK_MONOTONIC_RAW (which
//                                no slew or step touches), in seconds, and the
//                                slew the kernel has still to apply, in
//                                microseconds.
//   clock_probe edge             times the beginning of one of the RTC's
//                                seconds and prints "<rtc> <system> <raw>
//                                <width>": that second (epoch seconds), and
//                                CLOCK_REALTIME and CLOCK_MONOTONIC_RAW then,
//                                to within half the width (seconds). qemu's
//                                update interrupt comes some milliseconds late
//                                by a varying amount, so it only finds the
//                                second; the edge after it is found by reading
//                                the RTC back to back.
//   clock_probe kernel [TICK]    sets the kernel's tick (timex.tick, in
//                                microseconds, 10000 by default: a rate error
//                                of the system clock as a "hardware" one
//                                would be) when TICK is given, and prints
//                                "tick=<us> freq=<timex.freq> unsync=<yes|no>".
//   clock_probe hctosys DELAY    does what the kernel does at boot, at a
//                                phase the test chooses: DELAY seconds after
//                                an RTC edge, sets the system clock to the
//                                RTC's second + 0.5 s.
//   clock_probe as-nobody PROGRAM ARGS...
//                                runs PROGRAM as user and group 65534.
//   clock_probe step SECONDS     steps the system clock by SECONDS, as another
//                                program might (ADJ_SETOFFSET: relative, so
//                                the probe's own start-up adds nothing).
//   clock_probe synchronise      tells the kernel what a network time daemon
//                                tells it once it keeps the clock: status
//                                without STA_UNSYNC, errors of zero.
//   clock_probe watch SECONDS TARGET
//                                watches the system clock for SECONDS of
//                                CLOCK_MONOTONIC_RAW (which no slew touches)
//                                and prints "moved=<s> reached=<s>
//                                fastest=<ppm> stepped=<yes|no>": how far the
//                                system clock moved against it, when it had
//                                first moved by TARGET (to 5 ms), its fastest rate
//                                against it over 10 s, and whether a timerfd
//                                with TFD_TIMER_CANCEL_ON_SET saw it stepped.
#include <fcntl.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timex.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long double secondsOf(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9L;
}

// Opens the RTC and waits for its next second to begin, by its update
// interrupt; `stamp` then reads the system's clocks at once. -1 on failure.
template <typename Stamp>
int waitForEdge(rtc_time& shown, Stamp stamp) {
  const int rtc = open("/dev/rtc0", O_RDONLY);
  if (rtc < 0 || ioctl(rtc, RTC_UIE_ON, 0) != 0) {
    std::perror("clock_probe: /dev/rtc0");
    return -1;
  }
  // The first interrupt may be one already pending: wait for a second one.
  unsigned long data = 0;
  pollfd ready{rtc, POLLIN, 0};
  for (int tick = 0; tick < 2; ++tick) {
    if (poll(&ready, 1, 3000) != 1 || read(rtc, &data, sizeof data) <= 0) {
      std::perror("clock_probe: waiting for the RTC");
      return -1;
    }
    stamp();
  }
  if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
    std::perror("clock_probe: reading the RTC");
    return -1;
  }
  ioctl(rtc, RTC_UIE_OFF, 0);
  close(rtc);
  return 0;
}

time_t secondsSince1970(const rtc_time& shown) {
  std::tm fields{};
  std::memcpy(&fields, &shown, sizeof shown);
  return timegm(&fields);
}

int offsets() {
  const long double system = secondsOf(CLOCK_REALTIME) - secondsOf(CLOCK_MONOTONIC);
  rtc_time shown{};
  long double edge = 0;
  if (waitForEdge(shown, [&] { edge = secondsOf(CLOCK_MONOTONIC); }) != 0) return 1;
  std::printf("%.6Lf %.6Lf\n", system, secondsSince1970(shown) - edge);
  return 0;
}

int edge() {
  rtc_time shown{};
  long double interrupt = 0;
  if (waitForEdge(shown, [&] { interrupt = secondsOf(CLOCK_MONOTONIC); }) != 0) return 1;
  const int rtc = open("/dev/rtc0", O_RDONLY);
  if (rtc < 0) {
    std::perror("clock_probe: /dev/rtc0");
    return 1;
  }
  // The edge lies between the start of the last read that showed the old
  // second and the end of the first that showed the new one. A read held up
  // (over 2 ms) is tried again at the next edge.
  for (int tries = 1;; ++tries) {
    const long double wake = interrupt + tries - 0.03L;
    const timespec until{static_cast<time_t>(wake),
                         static_cast<long>((wake - static_cast<time_t>(wake)) * 1e9L)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    rtc_time old{};
    long double lastOldSystem = secondsOf(CLOCK_REALTIME);
    long double lastOldRaw = secondsOf(CLOCK_MONOTONIC_RAW);
    if (ioctl(rtc, RTC_RD_TIME, &old) != 0) {
      std::perror("clock_probe: reading the RTC");
      return 1;
    }
    for (;;) {
      const long double system = secondsOf(CLOCK_REALTIME);
      const long double raw = secondsOf(CLOCK_MONOTONIC_RAW);
      if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
        std::perror("clock_probe: reading the RTC");
        return 1;
      }
      if (shown.tm_sec != old.tm_sec) break;
      lastOldSystem = system;
      lastOldRaw = raw;
    }
    const long double system = secondsOf(CLOCK_REALTIME);
    const long double raw = secondsOf(CLOCK_MONOTONIC_RAW);
    if (raw - lastOldRaw <= 0.002L || tries == 3) {
      std::printf("%lld %.6Lf %.6Lf %.6Lf\n", static_cast<long long>(secondsSince1970(shown)),
                  (lastOldSystem + system) / 2, (lastOldRaw + raw) / 2, raw - lastOldRaw);
      close(rtc);
      return 0;
    }
  }
}

int hctosys(long double delay) {
  rtc_time shown{};
  if (waitForEdge(shown, [] {}) != 0) return 1;
  const timespec pause{0, static_cast<long>(delay * 1e9L)};
  nanosleep(&pause, nullptr);
  const int rtc = open("/dev/rtc0", O_RDONLY);
  if (rtc < 0 || ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
    std::perror("clock_probe: reading the RTC");
    return 1;
  }
  const timespec set{secondsSince1970(shown), 500000000};
  if (clock_settime(CLOCK_REALTIME, &set) != 0) {
    std::perror("clock_probe: setting the system clock");
    return 1;
  }
  return 0;
}

int kernel(const char* tick) {
  timex query{};
  if (tick != nullptr) {
    query.modes = ADJ_TICK;
    query.tick = std::strtol(tick, nullptr, 10);
  }
  const int state = adjtimex(&query);
  if (state == -1) {
    std::perror("clock_probe: adjtimex");
    return 1;
  }
  std::printf("tick=%ld freq=%ld unsync=%s\n", static_cast<long>(query.tick),
              static_cast<long>(query.freq), (query.status & STA_UNSYNC) ? "yes" : "no");
  return 0;
}

int raw() {
  timex query{};
  query.modes = ADJ_OFFSET_SS_READ;
  if (adjtimex(&query) == -1) {
    std::perror("clock_probe: adjtimex");
    return 1;
  }
  std::printf("%.6Lf %ld\n", secondsOf(CLOCK_REALTIME) - secondsOf(CLOCK_MONOTONIC_RAW),
              static_cast<long>(query.offset));
  return 0;
}

int step(long double seconds) {
  timex change{};
  change.modes = ADJ_SETOFFSET | ADJ_NANO;
  const long double whole = std::floor(seconds);
  change.time.tv_sec = static_cast<time_t>(whole);
  change.time.tv_usec = static_cast<long>((seconds - whole) * 1e9L);
  if (clock_adjtime(CLOCK_REALTIME, &change) == -1) {
    std::perror("clock_probe: clock_adjtime");
    return 1;
  }
  return 0;
}

int synchronise() {
  timex change{};
  change.modes = ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR;
  if (adjtimex(&change) == -1) {
    std::perror("clock_probe: adjtimex");
    return 1;
  }
  return 0;
}

int watch(long double seconds, long double target) {
  // Armed far ahead on the system clock: a step cancels it, a slew does not.
  const int timer = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK);
  itimerspec far{};
  far.it_value.tv_sec = static_cast<time_t>(secondsOf(CLOCK_REALTIME)) + 10 * 365 * 86400;
  if (timer < 0 ||
      timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) != 0) {
    std::perror("clock_probe: timerfd");
    return 1;
  }
  auto offset = [] { return secondsOf(CLOCK_REALTIME) - secondsOf(CLOCK_MONOTONIC_RAW); };
  const long double start = secondsOf(CLOCK_MONOTONIC_RAW);
  const long double first = offset();
  long double moved = 0;
  long double reached = -1;
  long double fastest = 0;
  for (long double now = start; now - start < seconds;) {
    const long double before = offset();
    const timespec pause{10, 0};
    nanosleep(&pause, nullptr);
    const long double then = secondsOf(CLOCK_MONOTONIC_RAW);
    const long double after = offset();
    fastest = std::fmax(fastest, std::fabs(after - before) / (then - now) * 1e6L);
    now = then;
    moved = after - first;
    if (reached < 0 && std::fabs(moved) >= std::fabs(target) - 0.005L) reached = now - start;
  }
  std::uint64_t expirations = 0;
  const bool stepped = read(timer, &expirations, sizeof expirations) < 0 && errno == ECANCELED;
  std::printf("moved=%.6Lf reached=%.1Lf fastest=%.1Lf stepped=%s\n", moved, reached, fastest,
              stepped ? "yes" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "watch") == 0) {
    return watch(std::strtold(argv[2], nullptr), std::strtold(argv[3], nullptr));
  }
  if (argc == 2 && std::strcmp(argv[1], "offsets") == 0) return offsets();
  if (argc == 2 && std::strcmp(argv[1], "edge") == 0) return edge();
  if (argc == 3 && std::strcmp(argv[1], "hctosys") == 0) {
    return hctosys(std::strtold(argv[2], nullptr));
  }
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "kernel") == 0) {
    return kernel(argc == 3 ? argv[2] : nullptr);
  }
  if (argc == 2 && std::strcmp(argv[1], "synchronise") == 0) return synchronise();
  if (argc == 3 && std::strcmp(argv[1], "step") == 0) return step(std::strtold(argv[2], nullptr));
  if (argc == 2 && std::strcmp(argv[1], "raw") == 0) return raw();
  if (argc == 2 && std::strcmp(argv[1], "slept") == 0) {
    std::printf("%.6Lf\n", secondsOf(CLOCK_BOOTTIME) - secondsOf(CLOCK_MONOTONIC));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "system") == 0) {
    std::printf("%.6Lf\n", secondsOf(CLOCK_REALTIME) - secondsOf(CLOCK_MONOTONIC));
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "as-nobody") == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      std::perror("clock_probe: dropping to nobody");
      return 1;
    }
    execv(argv[2], argv + 2);
    std::perror("clock_probe: exec");
    return 1;
  }
  std::fprintf(stderr, "usage: clock_probe offsets | edge | hctosys DELAY | kernel [TICK] | system | raw | slept | "
                       "step SECONDS | synchronise | as-nobody PROGRAM ARGS... | watch SECONDS TARGET\n");
  return 2;
}

// Measures the clocks of the test VM, independently of the code under test.
//
//   clock_probe offsets          prints "<system offset> <rtc offset>": the
//                                system clock and the RTC, each less the
//                                monotonic clock, in seconds. The RTC is read
//                                at the edge of its second, by its update
//                                interrupt, so its offset is exact to the
//                                interrupt's latency.
//   clock_probe as-nobody PROGRAM ARGS...
//                                runs PROGRAM as user and group 65534.
//   clock_probe synchronise      tells the kernel what a network time daemon
//                                tells it once it keeps the clock: status
//                                without STA_UNSYNC, errors of zero.
#include <fcntl.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

long double secondsOf(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9L;
}

int offsets() {
  const long double system = secondsOf(CLOCK_REALTIME) - secondsOf(CLOCK_MONOTONIC);
  const int rtc = open("/dev/rtc0", O_RDONLY);
  if (rtc < 0 || ioctl(rtc, RTC_UIE_ON, 0) != 0) {
    std::perror("clock_probe: /dev/rtc0");
    return 1;
  }
  // The first interrupt may be one already pending: wait for a second one.
  unsigned long data = 0;
  pollfd ready{rtc, POLLIN, 0};
  long double edge = 0;
  for (int tick = 0; tick < 2; ++tick) {
    if (poll(&ready, 1, 3000) != 1 || read(rtc, &data, sizeof data) <= 0) {
      std::perror("clock_probe: waiting for the RTC");
      return 1;
    }
    edge = secondsOf(CLOCK_MONOTONIC);
  }
  rtc_time shown{};
  if (ioctl(rtc, RTC_RD_TIME, &shown) != 0) {
    std::perror("clock_probe: reading the RTC");
    return 1;
  }
  ioctl(rtc, RTC_UIE_OFF, 0);
  std::tm fields{};
  std::memcpy(&fields, &shown, sizeof shown);
  std::printf("%.6Lf %.6Lf\n", system, timegm(&fields) - edge);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "offsets") == 0) return offsets();
  if (argc == 2 && std::strcmp(argv[1], "synchronise") == 0) return synchronise();
  if (argc > 2 && std::strcmp(argv[1], "as-nobody") == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      std::perror("clock_probe: dropping to nobody");
      return 1;
    }
    execv(argv[2], argv + 2);
    std::perror("clock_probe: exec");
    return 1;
  }
  std::fprintf(stderr, "usage: clock_probe offsets | synchronise | as-nobody PROGRAM ARGS...\n");
  return 2;
}

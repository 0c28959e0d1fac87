// Runs the program's own LinuxKernel calls for kernel_test.sh, which runs it
// only inside a user namespace. Each argument is one call, made in order, and
// prints one line:
//   read        "frequency=<timex.freq> boot=<boot id>"
//   set=FREQ    sets the frequency: "set=<errno, 0 when it was taken>"
//   set-same    sets the frequency it reads, which changes nothing even
//               where the kernel allows it: "set=<errno>"
//   edge        times the RTC's next second edge as the program does:
//               "edge rtc=<s> system=<s> raw=<s> tick=<us>"
//   edge-uie    the same by the RTC's update interrupt
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "hardware_clock.h"

int main(int argc, char** argv) {
  SystemClockKernel& kernel = linuxSystemClock();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "read") == 0) {
      std::printf("frequency=%ld boot=%s\n", kernel.readFrequency(), kernel.readBootId().c_str());
    } else if (std::strncmp(argv[i], "set=", 4) == 0) {
      std::printf("set=%d\n", kernel.setFrequency(std::atol(argv[i] + 4)));
    } else if (std::strcmp(argv[i], "set-same") == 0) {
      std::printf("set=%d\n", kernel.setFrequency(kernel.readFrequency()));
    } else if (std::strcmp(argv[i], "edge") == 0 || std::strcmp(argv[i], "edge-uie") == 0) {
      EdgeSample sample;
      HardwareClockStep outcome = HardwareClockStep::kAbsent;
      const Status timed = timeHardwareClockEdge(
          sample, outcome,
          argv[i][4] == '\0' ? EdgeTiming::kReading : EdgeTiming::kInterrupt);
      if (!timed.ok() || outcome == HardwareClockStep::kAbsent) {
        std::printf("edge error=%s\n", timed.ok() ? "absent" : timed.message().c_str());
      } else {
        std::printf("edge rtc=%lld system=%.6Lf raw=%.6Lf tick=%ld\n",
                    static_cast<long long>(sample.rtc), sample.system, sample.raw, sample.tick);
      }
    } else {
      std::fprintf(stderr, "usage: kernel_probe [read | set=FREQ | set-same | edge | edge-uie]...\n");
      return 2;
    }
  }
  return 0;
}

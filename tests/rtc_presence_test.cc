/*
 * Checks how a machine whose clock driver has yet to load is told from one with no RTC, first on
 * small made-up sysfs trees, then over time on a simulated clock. The second test hands the wait
 * two callbacks, one that looks for the clock and one that passes simulated time, so a minute's
 * delay takes no real minute.
 */
#include "rtc_presence.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes.h"
#include "journal.h"
#include "test_support.h"

namespace {

TEST(RtcPresence, TellsAClockNotYetThereFromNone) {
  struct Case {
    const char* name;
    void (*build)(SysTree&);
    RtcPresence expected;
  } cases[] = {
      {"a PC with rtc_cmos bound",
       [](SysTree& t) {
         t.add("/sys/bus/pnp/devices/00:05/id", "PNP0b00\n");
         t.directory("/sys/class/rtc/rtc0");
       },
       RtcPresence::kPresent},
      {"a PC whose rtc_cmos is not bound (qemu's CMOS clock)",
       [](SysTree& t) {
         // Another device comes first, so a search that read one id alone would miss the clock.
         // The class directory made below stays empty, and must not count as a bound RTC.
         t.add("/sys/bus/pnp/devices/00:00/id", "PNP0501\n");
         t.add("/sys/bus/pnp/devices/00:05/id", "PNP0b00\n");
         t.directory("/sys/class/rtc");
       },
       RtcPresence::kNotYetThere},
      {"a board with a PCF8523 on I2C, its module not loaded",
       [](SysTree& t) {
         // Device tree strings keep their closing NUL in the file. The length is given so that it
         // is written too: 11 characters and the NUL make 12.
         t.add("/sys/firmware/devicetree/base/soc/i2c@7e804000/rtc@68/compatible",
               std::string("nxp,pcf8523\0", 12));
         t.add("/sys/firmware/devicetree/base/soc/i2c@7e804000/rtc@68/status",
               std::string("okay\0", 5));
       },
       RtcPresence::kNotYetThere},
      {"a board whose tree has the RTC disabled",
       [](SysTree& t) {
         t.add("/sys/firmware/devicetree/base/soc/rtc@1f00000/status",
               std::string("disabled\0", 9));
       },
       RtcPresence::kNone},
      {"a Raspberry Pi without one: a serial port and no RTC node",
       [](SysTree& t) {
         t.add("/sys/firmware/devicetree/base/soc/serial@7e201000/status",
               std::string("okay\0", 5));
       },
       RtcPresence::kNone},
      {"a machine without firmware tables: this build machine's",
       [](SysTree& t) { t.add("/sys/bus/pnp/devices/00:01/id", "PNP0303\n"); },
       RtcPresence::kNone},
  };
  for (const Case& c : cases) {
    SysTree tree;
    c.build(tree);
    EXPECT_EQ(rtcPresenceUnder(tree.root()), c.expected) << c.name;
  }
}

// The boot waits for a driver that comes within the bound, and no longer
// than the bound for one that does not; a machine without an RTC not at all.
TEST(RtcPresence, TheWaitEndsWhenTheDriverComesOrAtTheBound) {
  struct Case {
    const char* name;
    bool hasRtc;
    long double loadsAfter;
    RtcPresence expected;
    // Simulated seconds. The bound must lie between 5 and 60 for the first two rows to hold.
    double waited;
  } cases[] = {
      {"driver after 5 s", true, 5, RtcPresence::kPresent, 5},
      {"driver after a minute", true, 60, RtcPresence::kNotYetThere, kRtcWaitSeconds},
      {"no RTC", false, 0, RtcPresence::kNone, 0},
  };
  for (const Case& c : cases) {
    FakeClock clock(1765000000);
    if (c.hasRtc) clock.rtc.emplace();
    clock.rtcDriverLoadsAfter = c.loadsAfter;
    clock.powerOff();
    clock.boot();
    const RtcPresence found = waitForHardwareClock([&] { return clock.presence(); },
                                                   [&](double seconds) { clock.run(seconds); });
    EXPECT_EQ(found, c.expected) << c.name;
    // The raw clock is compared with the wait alone, so it must stand near zero when the wait
    // begins.
    EXPECT_NEAR(static_cast<double>(clock.raw), c.waited, 0.11) << c.name;
  }
}

}  // namespace

/*
 * Checks three decisions about the hardware clock: whether adjtime's text puts it on local time,
 * what it shows after a step of whole seconds, and what delay a write gets for a given driver.
 * Each test walks a table, and the texts are passed in as strings rather than read from the
 * machine.
 */
#include "hardware_clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "test_support.h"

namespace {

// LOCAL counts only as the whole third line and in capitals; CR LF endings or a missing last
// newline make no difference.
TEST(KeepsLocalTime, ReadsTheThirdLineOfAdjtime) {
  static const struct {
    const char* adjtime;
    bool local;
  } cases[] = {
      {"0.0 0 0.0\n0\nLOCAL\n", true},
      {"0.0 0 0.0\n0\nLOCAL", true},
      {"0.0 0 0.0\r\n0\r\nLOCAL\r\n", true},
      {"0.0 0 0.0\n0\nUTC\n", false},
      {"", false},  // no /etc/adjtime: UTC
      {"LOCAL\n", false},
      {"0.0 0 0.0\nLOCAL\n", false},
      {"0.0 0 0.0\n0\nlocal\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(keepsLocalTime(c.adjtime), c.local) << c.adjtime;
}

// tm_isdst stays 0 even for a summer date, so the June row on local time also checks that 12:00:00
// plus 10 s gives 12:00:10 and not a time an hour off.
std::tm fieldsOf(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return fields;
}

std::string shown(const std::tm& fields) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  return text;
}

class StepFieldsTest : public ::testing::Test {
 protected:
  CentralEuropeanTime zone_;
};

TEST_F(StepFieldsTest, MovesTheTimeAnRtcShows) {
  // On local time 01:59:50 plus 20 s gives 03:00:10, because the hour from 02:00 is skipped that
  // night.
  static const struct {
    std::tm before;
    Seconds delta;
    bool local;
    const char* after;
  } cases[] = {
      {fieldsOf(2026, 6, 1, 12, 0, 0), 10, false, "2026-06-01 12:00:10"},
      {fieldsOf(2026, 6, 1, 12, 0, 5), -10, false, "2026-06-01 11:59:55"},
      {fieldsOf(2026, 12, 31, 23, 59, 59), 1, false, "2027-01-01 00:00:00"},
      {fieldsOf(2028, 2, 28, 23, 59, 50), 86400, false, "2028-02-29 23:59:50"},
      {fieldsOf(2100, 1, 1, 0, 0, 0), -1, false, "2099-12-31 23:59:59"},
      // Across the start of summer time: the UTC clock does not jump, the local one does.
      {fieldsOf(2026, 3, 29, 1, 59, 50), 20, false, "2026-03-29 02:00:10"},
      {fieldsOf(2026, 3, 29, 1, 59, 50), 20, true, "2026-03-29 03:00:10"},
      {fieldsOf(2026, 10, 25, 3, 0, 5), -10, true, "2026-10-25 02:59:55"},
      {fieldsOf(2026, 6, 1, 12, 0, 0), 10, true, "2026-06-01 12:00:10"},
  };
  for (const auto& c : cases) {
    std::tm fields = c.before;
    // A failed step ends the test here, before its fields are compared.
    ASSERT_TRUE(stepFields(fields, c.delta, c.local)) << shown(c.before);
    EXPECT_EQ(shown(fields), c.after)
        << shown(c.before) << (c.delta < 0 ? " " : " +") << c.delta << (c.local ? " local" : " UTC");
  }
}

// The driver's whole first word decides: one more letter or a leading space gives 0.
TEST(WriteDelaySeconds, IsHalfASecondForAPcCmosClockOnly) {
  // /sys/class/rtc/rtc0/name as kernels write it: the driver, then the device.
  static const struct {
    const char* name;
    double delay;
  } cases[] = {
      {"rtc_cmos 00:05\n", 0.5},  // Debian's 6.1 kernel in QEMU
      {"rtc_cmos rtc_cmos\n", 0.5},
      {"rtc_cmos\n", 0.5},  // older kernels: the driver alone
      {"rtc_cmos", 0.5},
      {"rtc-ds1307 1-0068\n", 0.0},
      {"rtc-pcf8523 1-0068\n", 0.5},
      {"rtc-pcf85063 0-0051\n", 0.5},
      {"rtc-pcf2123 spi0.0\n", 0.5},
      {"rtc-pl031 9010000.pl031\n", 0.0},
      {"rtc_cmosx 00:05\n", 0.0},
      {" rtc_cmos\n", 0.0},
      {"", 0.0},  // no name file
  };
  for (const auto& c : cases) EXPECT_EQ(writeDelaySeconds(c.name), c.delay) << c.name;
}

}  // namespace

#include "time_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace {

// Sets TZ for one test and puts it back.
class Zone {
 public:
  explicit Zone(const char* zone) {
    const char* old = getenv("TZ");
    if (old) old_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~Zone() {
    if (hadOld_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

TEST(TimeEntry, ReadsWhatPeopleType) {
  const struct {
    const char* text;
    bool hasDate;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"12:34:56", false, 0, 0, 0, 12, 34, 56},
      {"12:34", false, 0, 0, 0, 12, 34, 0},
      {"  7:05:09 \r\n", false, 0, 0, 0, 7, 5, 9},
      {"00:00", false, 0, 0, 0, 0, 0, 0},
      {"2026-12-16 23:59:59", true, 2026, 12, 16, 23, 59, 59},
      {"2026-03-29T02:30", true, 2026, 3, 29, 2, 30, 0},
      {"2026-12-16   08:00", true, 2026, 12, 16, 8, 0, 0},
  };
  for (const auto& test : cases) {
    TimeEntry entry;
    std::string why;
    ASSERT_TRUE(parseTimeEntry(test.text, entry, why)) << test.text << ": " << why;
    EXPECT_EQ(entry.hasDate, test.hasDate) << test.text;
    EXPECT_EQ(entry.year, test.year) << test.text;
    EXPECT_EQ(entry.month, test.month) << test.text;
    EXPECT_EQ(entry.day, test.day) << test.text;
    EXPECT_EQ(entry.hour, test.hour) << test.text;
    EXPECT_EQ(entry.minute, test.minute) << test.text;
    EXPECT_EQ(entry.second, test.second) << test.text;
  }
}

TEST(TimeEntry, RefusesWhatIsNotATimeSayingWhy) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "HH:MM:SS"},          {"noon", "HH:MM:SS"},     {"12", "HH:MM:SS"},
      {"12:3", "HH:MM:SS"},      {"12:34:5", "HH:MM:SS"},  {"12:34:56.5", "HH:MM:SS"},
      {"12:34 pm", "HH:MM:SS"},  {"-1:00", "HH:MM:SS"},    {"123:00", "HH:MM:SS"},
      {"24:00", "hours go to 23"}, {"12:60", "hours go to 23"}, {"12:00:60", "hours go to 23"},
      {"2026-13-01 12:00", "no such date"}, {"2026-00-10 12:00", "no such date"},
      {"2026-12-16", "HH:MM:SS"}, {"16.12.2026 12:00", "HH:MM:SS"}, {"2026-1-16 12:00", "HH:MM:SS"},
  };
  for (const auto& test : cases) {
    TimeEntry entry;
    std::string why;
    EXPECT_FALSE(parseTimeEntry(test.text, entry, why)) << test.text;
    EXPECT_NE(why.find(test.why), std::string::npos) << test.text << ": " << why;
  }
}

long double momentOf(const char* text, long double clock, bool& found, std::string& why) {
  TimeEntry entry;
  long double moment = 0;
  found = parseTimeEntry(text, entry, why) && entryMoment(entry, clock, moment, why);
  return moment;
}

TEST(TimeEntry, WithoutADateTheNearestMomentCounts) {
  Zone zone("UTC");
  const long double clock = 1765065598.5L;  // 2025-12-06 23:59:58.5
  const struct {
    const char* text;
    long double moment;
  } cases[] = {
      {"00:00:01", 1765065601},   // the next day
      {"23:59:50", 1765065590},   // the same day
      {"13:00", 1765026000},      // that afternoon, nearer than the next one
      {"11:00", 1765105200},      // the next morning, nearer than this one
      {"2025-12-07 00:00:01", 1765065601},
      {"2025-12-05 23:59:58", 1764979198},  // a date says which day
  };
  for (const auto& test : cases) {
    bool found = false;
    std::string why;
    EXPECT_EQ(momentOf(test.text, clock, found, why), test.moment) << test.text;
    EXPECT_TRUE(found) << test.text << ": " << why;
  }
  bool found = true;
  std::string why;
  momentOf("2025-02-30 12:00", clock, found, why);
  EXPECT_FALSE(found);
  EXPECT_NE(why.find("does not exist"), std::string::npos) << why;
}

TEST(TimeEntry, SummerTimeInTheZoneOfTZ) {
  Zone zone("Europe/Berlin");
  // 2026-03-29: 02:00 CET becomes 03:00 CEST; 02:30 does not exist.
  bool found = true;
  std::string why;
  momentOf("2026-03-29 02:30", 1774747800, found, why);
  EXPECT_FALSE(found);
  // 2026-10-25: 02:30 happens twice, at 00:30 and 01:30 UTC: the nearer wins.
  EXPECT_EQ(momentOf("02:30", 1792888200 + 60, found, why), 1792888200) << why;
  EXPECT_EQ(momentOf("02:30", 1792891800 + 60, found, why), 1792891800) << why;
  // An ordinary winter day is UTC+1.
  EXPECT_EQ(momentOf("2025-12-06 06:46:40", 1765000000, found, why), 1765000000);
}

}  // namespace

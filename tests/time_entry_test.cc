/*
 * Checks the two steps that turn typed text into a moment: parseTimeEntry splits the text into
 * fields, then entryMoment places those fields in the local zone, using the clock's reading to
 * choose between candidates. The first two tests exercise parsing alone, the later ones the whole
 * path, at fixed clock readings so that results don't depend on when they run. The local zone is
 * process-wide state, so the tests that need one hold a Zone object while they convert. Refusals
 * are judged by a fragment of the reason given, not just by the false result.
 */
#include "time_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

namespace {

// Sets TZ for one test and puts it back.
class Zone {
 public:
  explicit Zone(const char* zone) {
    // getenv returns a pointer into the environment, which the setenv below may invalidate, so the
    // value is copied into old_ first.
    const char* old = getenv("TZ");
    if (old) old_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Runs on every way out of the scope, including the early return of a failed ASSERT, so a
  // failing case can't leave its zone to later tests.
  ~Zone() {
    if (hadOld_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    // The C library keeps the zone it last read from TZ; without this call some conversions could
    // go on using the test's zone.
    tzset();
  }

 private:
  std::string old_;
  // Tells an unset TZ from an empty one, which old_ alone cannot: unset means the system's default
  // zone, empty means UTC.
  bool hadOld_ = false;
};

// Seconds left out count as 0, blanks and line ends around the text are ignored, and date and time
// may be parted by a T or several spaces. Without a date the date fields are expected to be 0.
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

// Each case expects one of three reasons: the wrong shape, a time of day out of range, or an
// impossible month. A bare date is refused as well, since the time is required.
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

// Chains both steps; entryMoment runs only if parsing succeeded, so `why` comes from whichever
// step refused. The result means something only when `found` is true, and the note is dropped.
long double momentOf(const char* text, long double clock, bool& found, std::string& why) {
  TimeEntry entry;
  long double moment = 0;
  std::string note;
  found = parseTimeEntry(text, entry, why) && entryMoment(entry, clock, moment, why, note);
  return moment;
}

TEST(TimeEntry, WithoutADateTheNearestMomentCounts) {
  Zone zone("UTC");
  // So close to midnight the nearest day varies: 00:00:01 is 2.5 s ahead on the next day, but
  // 86397.5 s back on the same one. 13:00 is 39598.5 s back against 46801.5 s ahead, while 11:00
  // is 46798.5 s back against 39601.5 s ahead, so the choice flips between them.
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
  // Starts as true so that the check below shows the call cleared it.
  bool found = true;
  std::string why;
  momentOf("2025-02-30 12:00", clock, found, why);
  EXPECT_FALSE(found);
  EXPECT_NE(why.find("does not exist"), std::string::npos) << why;
}

// Real zones from tzdata around their changes of summer time, at fixed clock
// moments: a local time the clocks skip does not exist, not even as the day
// before's or after's (a reference still on winter time would otherwise move
// the clock by 23 h); one they repeat is the occurrence nearer the clock,
// and the note says which was taken.
TEST(TimeEntry, LocalTimesTheClocksSkipOrRepeat) {
  const struct {
    const char* zone;
    // Decides between repeated times: 60 s after the first 02:30 in Berlin, the second is still
    // 3540 s ahead, so the first is expected.
    long double clock;
    const char* text;
    long double moment;   // 0: refused
    const char* message;  // in `why` when refused, else in the note ("" for none)
  } cases[] = {
      // 2026-03-29: 02:00 CET becomes 03:00 CEST.
      {"Europe/Berlin", 1774745990, "02:30", 0,  // the clock at 01:59:50 CET
       "that local time does not exist: on 2026-03-29 the clocks go forward an hour (CET to "
       "CEST) and skip it"},
      {"Europe/Berlin", 1774746300, "02:05", 0, "does not exist"},  // 03:05 CEST
      {"Europe/Berlin", 1774746300, "2026-03-29 02:30", 0, "does not exist"},
      {"Europe/Berlin", 1774746300, "03:04:30", 1774746270, ""},
      {"Europe/Berlin", 1774745990, "01:59:55", 1774745995, ""},
      {"Europe/Berlin", 1774745990, "2026-03-30 02:30", 1774830600, ""},
      // 2026-10-25: 03:00 CEST becomes 02:00 CET; 02:30 happens twice.
      {"Europe/Berlin", 1792888200 + 60, "02:30", 1792888200,
       "02:30:00 happens twice on 2026-10-25, as the clocks go back an hour: taken as 02:30:00 "
       "CEST (00:30:00 UTC), the one nearer the clock's time, not 02:30:00 CET (01:30:00 UTC)"},
      {"Europe/Berlin", 1792891800 + 60, "02:30", 1792891800,
       "taken as 02:30:00 CET (01:30:00 UTC), the one nearer the clock's time, not 02:30:00 "
       "CEST (00:30:00 UTC)"},
      {"Europe/Berlin", 1792891800 + 80000, "2026-10-25 02:30", 1792891800, "taken as 02:30:00 CET"},
      {"Europe/Berlin", 1765000000, "2025-12-06 06:46:40", 1765000000, ""},
      // 2026-03-08: 02:00 EST becomes 03:00 EDT; 2026-11-01: 02:00 EDT becomes 01:00 EST.
      {"America/New_York", 1772953190, "02:30", 0,
       "on 2026-03-08 the clocks go forward an hour (EST to EDT)"},
      {"America/New_York", 1793511060, "01:30", 1793511000, "taken as 01:30:00 EDT (05:30:00 UTC)"},
      {"America/New_York", 1793514660, "01:30", 1793514600, "taken as 01:30:00 EST (06:30:00 UTC)"},
      // Lord Howe Island shifts by 30 minutes: 2026-10-04 02:00 becomes 02:30,
      // 2026-04-05 02:00 becomes 01:30.
      {"Australia/Lord_Howe", 1791041340, "02:15", 0, "the clocks go forward 30 minutes"},
      {"Australia/Lord_Howe", 1791041340, "02:30", 1791041400, ""},
      {"Australia/Lord_Howe", 1775313600, "01:45", 1775313900,
       "01:45:00 happens twice on 2026-04-05, as the clocks go back 30 minutes: taken as 01:45:00 "
       "+11 (14:45:00 UTC)"},
      {"Australia/Lord_Howe", 1775315700 + 10, "01:45", 1775315700, "taken as 01:45:00 +1030"},
  };
  for (const auto& test : cases) {
    // Checked before the zone is set, because the C library quietly falls back to UTC for a zone
    // it can't find, and the cases would then fail for a misleading reason.
    ASSERT_TRUE(std::filesystem::exists(std::string("/usr/share/zoneinfo/") + test.zone))
        << "tzdata is needed for " << test.zone;
    Zone zone(test.zone);
    TimeEntry entry;
    std::string why;
    // Filled beforehand so that a case expecting no note also proves that entryMoment clears the
    // old text.
    std::string note = "left over";
    long double moment = 0;
    // Must succeed even for times the clocks skip: parsing doesn't judge the zone, so the refusal
    // has to come from entryMoment.
    ASSERT_TRUE(parseTimeEntry(test.text, entry, why)) << test.text;
    const bool found = entryMoment(entry, test.clock, moment, why, note);
    const std::string where = std::string(test.zone) + " " + test.text;
    EXPECT_EQ(found, test.moment != 0) << where << ": " << why;
    if (!found) {
      EXPECT_NE(why.find(test.message), std::string::npos) << where << ": " << why;
      continue;
    }
    EXPECT_EQ(moment, test.moment) << where;
    // Needs its own branch, since searching for an empty string succeeds in any note and would let
    // an unwanted one pass.
    if (*test.message == '\0') {
      EXPECT_EQ(note, "") << where;
    } else {
      EXPECT_NE(note.find(test.message), std::string::npos) << where << ": " << note;
    }
  }
}

}  // namespace

/*
 * Checks the text form of ClocksState, clocks.dat, by writing a state with formatClocks, reading
 * it with readClocks and formatting the result again, where equal text means no written field was
 * lost or altered. Damage comes in two grades: a text without a usable version line, or one too
 * large, fails as a whole and leaves an empty state, while a bad line after the version is
 * skipped, the read still succeeds, and ClocksDamage::skipped names the line. The tests also pin
 * the limits on stored samples and shifts that addSample, addShifts and readClocks keep by
 * dropping the oldest. Expected texts are spelled out byte for byte, so a change in line order,
 * field order or number of decimals shows up here.
 */
#include "clocks_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "real_number.h"

namespace {

const char kBoot[] = "3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10";
// A second boot, so that a state can hold samples whose raw readings belong to different boots.
const char kOtherBoot[] = "8a41c2f0-77d3-4c55-a0e9-12b7f3d6e801";

// Several fractions here end in a nonzero ninth decimal, so that rounding or a detour through
// double would change the text. Two other tests start from this state as leftover content that
// readClocks has to clear. The off-time, sensor, slept and trim-found lines are left out and have
// tests of their own.
ClocksState fullState() {
  ClocksState state;
  state.hasSystemRate = true;
  state.systemRate = -1.25L;
  state.systemRateMargin = 0.1L;
  state.frequencyBootId = kBoot;
  state.frequency = -948148;
  state.systemMadeUpTo = 1765432100;
  state.trimPpb = -1200;
  state.trimSetAt = 1765000000;
  state.rtcLag = -0.378000001L;
  state.writeDelayDriver = "rtc-pcf8523";
  state.writeDelay = 0.499878L;
  // The values stand in the order boot, raw, tick, rtc, system, trim, afterOwnWrite. This sample
  // has the flag off, so its line ends at the trim; the next has it on and its line ends in
  // "written".
  state.samples.push_back(
      ClockSample{kOtherBoot, 3.000000001L, 10000, 1765400000, 1765400000.499999999L, 0, false});
  state.samples.push_back(
      ClockSample{kBoot, 812.25L, 10001, 1765432101, 1765432101.003000001L, -1200, true});
  state.shifts.push_back(LevelShift{1765440000.003L, 8700.25L, -2.000000001L});
  state.rtcZoneOffset = 7200;
  state.rtcZoneBootId = kBoot;
  return state;
}

TEST(ClocksFile, FormatsEveryFieldAndReadsItBack) {
  const ClocksState state = fullState();
  const std::string text = formatClocks(state);
  // Rates come out with six decimals, times and lags with nine, and whole numbers with none. The
  // lines follow a fixed order that the exact comparison holds in place.
  EXPECT_EQ(text,
            "# skewfix: the system clock and the hardware clock (RTC); see skewfix(8)\n"
            "version 1\n"
            "system-rate rate=-1.250000 margin=0.100000\n"
            "frequency boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10 freq=-948148 made-up-to=1765432100\n"
            "trim ppb=-1200 at=1765000000\n"
            "rtc-written lag=-0.378000001 driver=rtc-pcf8523 delay=0.499878000\n"
            "rtc-zone offset=7200 boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10\n"
            "sample boot=8a41c2f0-77d3-4c55-a0e9-12b7f3d6e801 raw=3.000000001 tick=10000 "
            "rtc=1765400000 system=1765400000.499999999 trim=0\n"
            "sample boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10 raw=812.250000000 tick=10001 "
            "rtc=1765432101 system=1765432101.003000001 trim=-1200 written\n"
            "shift at=1765440000.003000000 natural=8700.250000000 size=-2.000000001\n");
  ClocksState read;
  ASSERT_TRUE(readClocks(text, read).ok()) << readClocks(text, read).message();
  // Comparing the texts also covers fields that get no check of their own below, such as the
  // shift's moment and size and the zone offset.
  EXPECT_EQ(formatClocks(read), text);
  EXPECT_TRUE(read.hasSystemRate);
  // -1.25 has an exact binary form, so plain equality holds; -0.378000001 has none and needs a
  // tolerance.
  EXPECT_EQ(read.systemRate, -1.25L);
  EXPECT_EQ(read.frequencyBootId, kBoot);
  EXPECT_EQ(read.frequency, -948148);
  EXPECT_EQ(read.systemMadeUpTo, 1765432100);
  EXPECT_EQ(read.trimPpb, -1200);
  EXPECT_NEAR(static_cast<double>(read.rtcLag), -0.378000001, 1e-12);
  EXPECT_EQ(read.writeDelayDriver, "rtc-pcf8523");
  EXPECT_NEAR(static_cast<double>(read.writeDelay), 0.499878, 1e-12);
  // The fractions below are subtracted as long double and cast to double afterwards. Near
  // 1765400000 neighbouring doubles lie about 2.4e-7 apart, so casting first would hide an error
  // of many nanoseconds.
  ASSERT_EQ(read.samples.size(), 2u);
  // To the nanosecond, where a double would have lost it.
  EXPECT_NEAR(static_cast<double>(read.samples[0].system - state.samples[0].system), 0, 1e-10);
  EXPECT_NEAR(static_cast<double>(read.samples[0].raw - state.samples[0].raw), 0, 1e-12);
  EXPECT_EQ(read.samples[1].tick, 10001);
  EXPECT_FALSE(read.samples[0].afterOwnWrite);
  EXPECT_TRUE(read.samples[1].afterOwnWrite);
  ASSERT_EQ(read.shifts.size(), 1u);
}

// The account of the time off and what the checks learned of it read back;
// a second off-time line is damage, which costs that line alone.
TEST(ClocksFile, TheTimeOffReadsBack) {
  ClocksState state;
  // 2592000.5 is 30 days and half a second. The half, like the .25 in the extra, is exact in
  // binary.
  state.offTimeSeconds = 2592000.5L;
  state.offTimeExtra = -12.25L;
  state.hasOffRate = true;
  state.offRateDelta = 0.31L;
  state.offRateMargin = 0.08L;
  state.hasOffModel = true;
  state.offModelRate = 2.35L;
  const std::string text = formatClocks(state);
  EXPECT_NE(text.find("off-time seconds=2592000.500000000 extra=-12.250000000\n"
                      "off-rate delta=0.310000 margin=0.080000\n"
                      "off-model rate=2.350000\n"),
            std::string::npos)
      << text;
  ClocksState read;
  ASSERT_TRUE(readClocks(text, read).ok());
  EXPECT_EQ(formatClocks(read), text);
  EXPECT_DOUBLE_EQ(static_cast<double>(read.offTimeExtra), -12.25);

  ClocksDamage damage;
  // Two bad lines are appended: a repeated off-time with valid numbers, and an off-rate that is
  // both repeated and unreadable. The first values must survive both, which the checks on
  // offTimeSeconds and offRateDelta show.
  ASSERT_TRUE(readClocks(text + "off-time seconds=1.0 extra=0.0\noff-rate delta=x margin=0\n",
                         read, damage)
                  .ok());
  EXPECT_NE(damage.skipped.find("damaged"), std::string::npos);
  EXPECT_DOUBLE_EQ(static_cast<double>(read.offTimeSeconds), 2592000.5);
  EXPECT_DOUBLE_EQ(static_cast<double>(read.offRateDelta), 0.31);
}

// The temperatures read back to the millidegree, with the sensor they are
// from; a file without them reads as before, and a second sensor line is
// damage.
TEST(ClocksFile, TheTemperaturesReadBack) {
  ClocksState state;
  state.sensorName = "hwmon:ds3231:temp1@2";
  addSample(state, ClockSample{kBoot, 30, 10000, 1765432101, 1765432101.003L, 0, false});
  // The last two values are hasTemperature and temperature. The sample is below zero, so the sign
  // is tested along with the three decimals.
  ClockSample warm{kBoot, 930, 10000, 1765433001, 1765433001.003L, 0, true, 0, true, -1.25L};
  addSample(state, warm);
  warm.temperature = 41.2L;
  warm.afterOwnWrite = false;
  addSample(state, warm);
  const std::string text = formatClocks(state);
  // The sensor line has to come directly before the first sample.
  EXPECT_NE(text.find("\nsensor name=hwmon:ds3231:temp1@2\nsample "), std::string::npos) << text;
  EXPECT_NE(text.find("trim=0\n"), std::string::npos) << text;
  // The temperature goes between the trim and the closing "written", so a sample with both keeps
  // the flag as its last word.
  EXPECT_NE(text.find("trim=0 temp=-1.250 written\n"), std::string::npos) << text;
  EXPECT_NE(text.find("trim=0 temp=41.200\n"), std::string::npos) << text;
  ClocksState read;
  ClocksDamage damage;
  ASSERT_TRUE(readClocks(text + "sensor name=thermal:acpitz\n", read, damage).ok());
  EXPECT_EQ(formatClocks(read), text);
  EXPECT_EQ(read.sensorName, "hwmon:ds3231:temp1@2");
  // The count includes the leading comment: comment, version, sensor and three samples make six
  // lines, so the appended sensor line is the seventh.
  EXPECT_EQ(damage.skipped, "line 7 is damaged: 'sensor name=thermal:acpitz'");
  ASSERT_EQ(read.samples.size(), 3u);
  EXPECT_FALSE(read.samples[0].hasTemperature);
  EXPECT_EQ(read.samples[1].temperature, -1.25L);
  EXPECT_TRUE(read.samples[1].afterOwnWrite);
  // 41.2 has no exact binary form, so it is compared as rounded text rather than with ==.
  EXPECT_EQ(formatFixed6(read.samples[2].temperature), "41.200000");
}

// The seconds slept, on the boot's correction and on each sample, read back;
// left out while 0, as files without them are read.
TEST(ClocksFile, TheSecondsSleptReadBack) {
  ClocksState state;
  state.correctedBootId = kBoot;
  // 57586.25 seconds is 15 h 59 min 46.25 s, again exact in binary, which permits the plain
  // comparisons further down.
  state.correctedSlept = 57586.25L;
  addSample(state, ClockSample{kBoot, 812.25L, 10000, 1765432101, 1765432101.003L, 0, true});
  // Set on the stored sample, which addSample has just put at the back; the next sample keeps
  // slept at 0 and must therefore be written without the field.
  state.samples.back().slept = 57586.25L;
  addSample(state, ClockSample{kBoot, 900, 10000, 1765432190, 1765432190.003L, 0, false});
  const std::string text = formatClocks(state);
  EXPECT_NE(text.find("corrected boot=" + std::string(kBoot) + " slept=57586.250000000\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("trim=0 slept=57586.250000000 written\n"), std::string::npos) << text;
  EXPECT_NE(text.find("system=1765432190.003000000 trim=0\n"), std::string::npos) << text;
  ClocksState read;
  ASSERT_TRUE(readClocks(text, read).ok()) << readClocks(text, read).message();
  EXPECT_EQ(read.correctedSlept, 57586.25L);
  ASSERT_EQ(read.samples.size(), 2u);
  EXPECT_EQ(read.samples[0].slept, 57586.25L);
  EXPECT_TRUE(read.samples[0].afterOwnWrite);
  EXPECT_EQ(read.samples[1].slept, 0);
  ClocksDamage damage;
  ASSERT_TRUE(readClocks("version 1\ncorrected boot=ab slept=-1\n", read, damage).ok());
  EXPECT_EQ(damage.skipped, "line 2 is damaged: 'corrected boot=ab slept=-1'");
}

TEST(ClocksFile, AnEmptyStateIsTheVersionAlone) {
  const std::string text = formatClocks(ClocksState());
  // Skips the first line, which is the comment, and leaves what follows it.
  EXPECT_EQ(text.substr(text.find('\n') + 1), "version 1\n");
  // Starts from a filled state to show that readClocks replaces the content instead of merging
  // into it: a field absent from the text must end up unset.
  ClocksState read = fullState();
  ASSERT_TRUE(readClocks(text, read).ok());
  EXPECT_FALSE(read.hasSystemRate);
  EXPECT_TRUE(read.frequencyBootId.empty());
  EXPECT_TRUE(read.samples.empty());
  // Written by hand or by an editor: CR LF, comments, blank lines.
  ASSERT_TRUE(readClocks("# mine\r\n\r\nversion 1  # one\r\ntrim ppb=5 at=1765000000\r\n", read).ok());
  EXPECT_EQ(read.trimPpb, 5);
}

// A file that is not one skewfix wrote, or one a later skewfix wrote, is
// refused whole; the later one says so, for it must not be overwritten.
TEST(ClocksFile, AFileSkewfixDidNotWriteIsRefusedAndLeavesNoState) {
  static const struct {
    std::string text;
    std::string message;
    bool later;
  } cases[] = {
      {"", "clocks.dat has no version line", false},
      {"# nothing\n", "clocks.dat has no version line", false},
      {"sample\n", "clocks.dat line 1 is damaged: 'sample'", false},
      {"version 2\nsystem-rate rate=1 margin=0\n", "clocks.dat was written by a later skewfix (version 2)", true},
      {"version 0\n", "clocks.dat line 1 is damaged: 'version 0'", false},
      {"version one\n", "clocks.dat line 1 is damaged: 'version one'", false},
  };
  for (const auto& c : cases) {
    // The state is filled beforehand, so a refused read that merely returned early would leave old
    // values behind and fail the last check in the loop.
    ClocksState state = fullState();
    ClocksDamage damage;
    const Status read = readClocks(c.text, state, damage);
    EXPECT_EQ(read.message(), c.message) << c.text;
    EXPECT_EQ(damage.later, c.later) << c.text;
    EXPECT_EQ(formatClocks(state), formatClocks(ClocksState())) << c.text;
  }
  ClocksState state;
  // A text of exactly kMostClocksBytes is already refused. It is one long comment, so without the
  // size check the message would be about the missing version line instead.
  const Status large = readClocks(std::string(kMostClocksBytes, '#'), state);
  EXPECT_EQ(large.message(), "clocks.dat is larger than 512 KiB");
}

// A damaged line is passed over and named; the lines around it are read, so
// that one bad line costs neither the samples nor the system clock's rate.
TEST(ClocksFile, ADamagedLineIsNamedAndTheRestKept) {
  const std::string head = "version 1\nsystem-rate rate=2.499426 margin=0.000000\n";
  const std::string sample = "sample boot=ab raw=1.0 tick=10000 rtc=1765000000 system=1765000000.5 trim=0";
  const std::string tail = sample + "\n";
  // Each as line 3, named whole.
  static const std::string damagedLines[] = {
      "system-rate rate=1.000000 margin=0.000000",  // a second one
      "system-rate rate=86401 margin=0",
      "frequency boot=a b freq=1 made-up-to=0",
      "frequency boot=a freq=32768001 made-up-to=0",
      "frequency boot=a;b freq=1 made-up-to=0",
      "trim ppb=1000001 at=0",
      "rtc-written lag=1.5",
      "rtc-written lag=0 driver=rtc;x delay=0.5",
      "rtc-written lag=0 driver=rtc-pcf8523 delay=1",
      "sample boot=ab raw=x tick=10000 rtc=0 system=0 trim=0",  // what the issue saw
      "sample boot=ab raw=1 tick=0 rtc=0 system=0 trim=0",
      "sample boot=ab raw=1 tick=10000 rtc=0 system=nan trim=0",
      "shift at=1e30 natural=0 size=1",
      "sample boot=ab raw=1 tick=9999 rtc=0 system=0 trim=0 temp=a",
      "sample boot=a raw=1 tick=9999 rtc=0 system=0 trim=0 temp=999",
      "sensor name=thermal:acpi;tz",
      "sensor",
  };
  // A named line is cut after 60 characters and given "...". When several lines are bad, the first
  // is named and the rest counted: levels 3, 4 and 5 give "(and 2 more)", as the blank line
  // between them does not count. The last case ends mid-number without a newline, like a file cut
  // short.
  std::vector<std::pair<std::string, std::string>> cases = {
      {head + sample + " writ\n" + tail, "line 3 is damaged: '" + sample.substr(0, 60) + "...'"},
      {head + "sample boot=ab raw=1 tick=10000 rtc=9223372036854775807 system=0 trim=0\n" + tail,
       "line 3 is damaged: 'sample boot=ab raw=1 tick=10000 rtc=9223372036854775807 syst...'"},
      {head + "level 3\nlevel 4\n\nlevel 5\n" + tail, "line 3 is damaged: 'level 3' (and 2 more)"},
      {head + tail + "sample boot=ab raw=1.0 tick=10000 rtc=1765000000 system=17650",
       "line 4 is damaged: 'sample boot=ab raw=1.0 tick=10000 rtc=1765000000 system=1765...'"},
  };
  // These are short enough to be named whole; the longest, the one with temp=999, has exactly 60
  // characters. Several hold well-formed numbers that are out of range, such as tick=0 or
  // ppb=1000001, and are refused just as unreadable ones are.
  for (const std::string& line : damagedLines) {
    cases.emplace_back(head + line + "\n" + tail, "line 3 is damaged: '" + line + "'");
  }
  for (const auto& [text, skipped] : cases) {
    ClocksState state;
    ClocksDamage damage;
    ASSERT_TRUE(readClocks(text, state, damage).ok()) << text;
    EXPECT_EQ(damage.skipped, skipped) << text;
    EXPECT_FALSE(damage.later);
    EXPECT_TRUE(state.hasSystemRate) << text;
    EXPECT_EQ(formatFixed6(state.systemRate), "2.499426") << text;
    // A bad line must leave nothing of itself behind. In "frequency boot=a freq=32768001" the boot
    // is readable, yet it may not be stored when the number next to it is refused.
    EXPECT_EQ(state.frequencyBootId, "") << text;
    EXPECT_EQ(state.trimPpb, 0) << text;
    EXPECT_EQ(state.samples.size(), 1u) << text;
  }
  // A line of a kind that comes once, after a good one, is the damaged one.
  ClocksState state;
  ClocksDamage damage;
  ASSERT_TRUE(readClocks("version 1\ntrim ppb=1 at=0\ntrim ppb=2 at=0\n", state, damage).ok());
  EXPECT_EQ(state.trimPpb, 1);
  EXPECT_EQ(damage.skipped, "line 3 is damaged: 'trim ppb=2 at=0'");
}

TEST(ClocksFile, KeepsTheMostRecentSamplesAndShifts) {
  ClocksState state;
  // 1005 samples go in and the oldest five drop out, so the front is the one with i = 5 and the
  // limit is 1000.
  for (Seconds i = 0; i < 1005; ++i) {
    addSample(state, ClockSample{kBoot, 900.0L * i, 10000, 1765000000 + 900 * i, 0, 0, false});
  }
  ASSERT_EQ(state.samples.size(), kMostClockSamples);
  EXPECT_EQ(state.samples.front().rtc, 1765000000 + 900 * 5);
  EXPECT_EQ(state.samples.back().rtc, 1765000000 + 900 * 1004);
  const std::string full = formatClocks(state);
  // A state at the sample limit must stay well under the size that readClocks refuses, or the
  // program could write a file it cannot read.
  EXPECT_LT(full.size(), kMostClocksBytes / 2);

  // A file with more (written by hand) reads as its most recent.
  const std::string extra = "sample boot=ab raw=1 tick=10000 rtc=1 system=1 trim=0\n";
  ClocksState read;
  // One more sample pushes out i = 5, so the front becomes i = 6. The added sample has rtc=1 and
  // still ends up at the back: recent means later in the file, not a later time.
  ASSERT_TRUE(readClocks(full + extra, read).ok());
  ASSERT_EQ(read.samples.size(), kMostClockSamples);
  EXPECT_EQ(read.samples.front().rtc, 1765000000 + 900 * 6);
  EXPECT_EQ(read.samples.back().rtc, 1);

  // Shifts: those already there are not added again; the oldest go.
  for (int i = 0; i < 30; ++i) {
    // Each call repeats the later shift of the call before it. The 30 calls name 31 distinct
    // moments, 0 to 30, of which 11 to 30 remain, so the limit is 20.
    addShifts(state, {LevelShift{1765000000.0L + i, 0, 2}, LevelShift{1765000000.0L + i + 1, 0, 2}});
  }
  ASSERT_EQ(state.shifts.size(), kMostLevelShifts);
  EXPECT_EQ(state.shifts.front().at, 1765000011.0L);
  EXPECT_EQ(state.shifts.back().at, 1765000030.0L);

  // Moments apart by less than the nanosecond clocks.dat writes are one
  // shift, so that the file reads back as it was written (found by fuzzing).
  ClocksState shifts;
  // The first and third moments would both be written as 8820000.072000003. Kept apart, they would
  // give two equal lines, one of which the next read would drop, and the texts would differ. The
  // unrelated shift between them shows that the comparison reaches past the latest entry.
  ASSERT_TRUE(readClocks("version 1\nshift at=8820000.0720000030 natural=1 size=2\n"
                         "shift at=1 natural=1 size=2\n"
                         "shift at=8820000.07200000301 natural=1 size=2\n",
                         shifts)
                  .ok());
  EXPECT_EQ(shifts.shifts.size(), 2u);
  const std::string written = formatClocks(shifts);
  ClocksState again;
  ASSERT_TRUE(readClocks(written, again).ok());
  EXPECT_EQ(formatClocks(again), written);
}

TEST(ClocksFile, ASampleOfAnEdge) {
  EdgeSample edge;
  edge.rtc = 1765000000;
  edge.system = 1765000000.25L;
  edge.raw = 12.5L;
  edge.tick = 9999;
  // The edge supplies the two clocks, the raw reading and the tick; the boot, the trim of 300 and
  // the written flag come from the caller.
  const ClockSample sample = clockSampleOf(edge, kBoot, 300, true);
  ClocksState state;
  addSample(state, sample);
  const std::string text = formatClocks(state);
  EXPECT_EQ(text.substr(text.find("sample")),
            "sample boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10 raw=12.500000000 "
            "tick=9999 rtc=1765000000 system=1765000000.250000000 trim=300 written\n");
}

}  // namespace

namespace {

// What skewfix keeps of the RTC's trim reads back as written; each line comes
// once, and 'no-trim' is a line a person adds.
TEST(ClocksFile, TheTrimsRecordReadsBack) {
  const std::string head = "version 1\ntrim ppb=24408 at=1765000000\n";
  const std::string lines =
      "trim-found ppb=-2034\n"
      "trim-check from=-2034 rate=2.000000\n"
      "trim-stopped driver=rtc-ds1307\n"
      "trim-refused at=1765100000\n"
      "no-trim\n";
  ClocksState read;
  ASSERT_TRUE(readClocks(head + lines, read).ok()) << readClocks(head + lines, read).message();
  EXPECT_TRUE(read.hasTrimFound);
  EXPECT_EQ(read.trimFound, -2034);
  EXPECT_TRUE(read.trimChecking);
  EXPECT_EQ(read.trimFrom, -2034);
  EXPECT_EQ(read.trimRateBefore, 2.0L);
  EXPECT_EQ(read.trimStoppedDriver, "rtc-ds1307");
  EXPECT_EQ(read.trimRefusedAt, 1765100000);
  EXPECT_TRUE(read.trimOff);
  const std::string text = formatClocks(read);
  // "version 1" and its newline are 10 characters, so substr(10) leaves the trim line. The
  // record's lines must follow it without a gap and in this order.
  EXPECT_NE(text.find(head.substr(10) + lines), std::string::npos) << text;
  // Each of these lines is valid by itself, so what makes it damage is that its kind has already
  // been read.
  for (const std::string twice : {"trim-found ppb=1\n", "trim-check from=1 rate=0.1\n",
                            "trim-stopped driver=rtc-x\n", "trim-refused at=1765100001\n", "no-trim\n"}) {
    ClocksDamage damage;
    ASSERT_TRUE(readClocks(head + lines + twice, read, damage).ok()) << twice;
    // The message quotes a line without its newline, so the newline is taken off before searching.
    EXPECT_NE(damage.skipped.find(twice.substr(0, twice.size() - 1)), std::string::npos)
        << twice << damage.skipped;
  }
  ClocksDamage damage;
  // no-trim takes no words after it; with any added, the line is skipped as damage instead of
  // being read as the bare switch.
  ASSERT_TRUE(readClocks(head + "no-trim please\n", read, damage).ok());
  EXPECT_NE(damage.skipped.find("'no-trim please'"), std::string::npos) << damage.skipped;
}

}  // namespace

#include "clocks_file.h"

#include <gtest/gtest.h>

namespace {

const char kBoot[] = "3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10";
const char kOtherBoot[] = "8a41c2f0-77d3-4c55-a0e9-12b7f3d6e801";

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
  state.samples.push_back(
      ClockSample{kOtherBoot, 3.000000001L, 10000, 1765400000, 1765400000.499999999L, 0, false});
  state.samples.push_back(
      ClockSample{kBoot, 812.25L, 10001, 1765432101, 1765432101.003000001L, -1200, true});
  state.shifts.push_back(LevelShift{1765440000.003L, 8700.25L, -2.000000001L});
  return state;
}

TEST(ClocksFile, FormatsEveryFieldAndReadsItBack) {
  const ClocksState state = fullState();
  const std::string text = formatClocks(state);
  EXPECT_EQ(text,
            "# skewfix: the system clock and the hardware clock (RTC); see skewfix(8)\n"
            "version 1\n"
            "system-rate rate=-1.250000 margin=0.100000\n"
            "frequency boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10 freq=-948148 made-up-to=1765432100\n"
            "trim ppb=-1200 at=1765000000\n"
            "rtc-written lag=-0.378000001 driver=rtc-pcf8523 delay=0.499878000\n"
            "sample boot=8a41c2f0-77d3-4c55-a0e9-12b7f3d6e801 raw=3.000000001 tick=10000 "
            "rtc=1765400000 system=1765400000.499999999 trim=0\n"
            "sample boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10 raw=812.250000000 tick=10001 "
            "rtc=1765432101 system=1765432101.003000001 trim=-1200 written\n"
            "shift at=1765440000.003000000 natural=8700.250000000 size=-2.000000001\n");
  ClocksState read;
  ASSERT_TRUE(readClocks(text, read).ok()) << readClocks(text, read).message();
  EXPECT_EQ(formatClocks(read), text);
  EXPECT_TRUE(read.hasSystemRate);
  EXPECT_EQ(read.systemRate, -1.25L);
  EXPECT_EQ(read.frequencyBootId, kBoot);
  EXPECT_EQ(read.frequency, -948148);
  EXPECT_EQ(read.systemMadeUpTo, 1765432100);
  EXPECT_EQ(read.trimPpb, -1200);
  EXPECT_NEAR(static_cast<double>(read.rtcLag), -0.378000001, 1e-12);
  EXPECT_EQ(read.writeDelayDriver, "rtc-pcf8523");
  EXPECT_NEAR(static_cast<double>(read.writeDelay), 0.499878, 1e-12);
  ASSERT_EQ(read.samples.size(), 2u);
  // To the nanosecond, where a double would have lost it.
  EXPECT_NEAR(static_cast<double>(read.samples[0].system - state.samples[0].system), 0, 1e-10);
  EXPECT_NEAR(static_cast<double>(read.samples[0].raw - state.samples[0].raw), 0, 1e-12);
  EXPECT_EQ(read.samples[1].tick, 10001);
  EXPECT_FALSE(read.samples[0].afterOwnWrite);
  EXPECT_TRUE(read.samples[1].afterOwnWrite);
  ASSERT_EQ(read.shifts.size(), 1u);
}

TEST(ClocksFile, AnEmptyStateIsTheVersionAlone) {
  const std::string text = formatClocks(ClocksState());
  EXPECT_EQ(text.substr(text.find('\n') + 1), "version 1\n");
  ClocksState read = fullState();
  ASSERT_TRUE(readClocks(text, read).ok());
  EXPECT_FALSE(read.hasSystemRate);
  EXPECT_TRUE(read.frequencyBootId.empty());
  EXPECT_TRUE(read.samples.empty());
  // Written by hand or by an editor: CR LF, comments, blank lines.
  ASSERT_TRUE(readClocks("# mine\r\n\r\nversion 1  # one\r\ntrim ppb=5 at=1765000000\r\n", read).ok());
  EXPECT_EQ(read.trimPpb, 5);
}

TEST(ClocksFile, DamageIsNamedByLineAndLeavesNoState) {
  const std::string head = "version 1\nsystem-rate rate=1.000000 margin=0.000000\n";
  const std::string sample = "sample boot=ab raw=1.0 tick=10000 rtc=1765000000 system=1765000000.5 trim=0";
  static const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "clocks.dat has no version line"},
      {"# nothing\n", "clocks.dat has no version line"},
      {"sample\n", "clocks.dat line 1 is damaged: 'sample'"},
      {"version 2\n", "clocks.dat was written by a later skewfix (version 2)"},
      {"version 0\n", "clocks.dat line 1 is damaged: 'version 0'"},
      {"version one\n", "clocks.dat line 1 is damaged: 'version one'"},
      {head + "system-rate rate=1.000000 margin=0.000000\n",
       "clocks.dat line 3 is damaged: 'system-rate rate=1.000000 margin=0.000000'"},
      {head + "system-rate rate=86401 margin=0\n", "clocks.dat line 3 is damaged: 'system-rate rate=86401 margin=0'"},
      {head + "system-rate rate=1 margin=-1\n", "clocks.dat line 3 is damaged: 'system-rate rate=1 margin=-1'"},
      {head + "frequency boot=a b freq=1 made-up-to=0\n",
       "clocks.dat line 3 is damaged: 'frequency boot=a b freq=1 made-up-to=0'"},
      {head + "frequency boot=a freq=32768001 made-up-to=0\n",
       "clocks.dat line 3 is damaged: 'frequency boot=a freq=32768001 made-up-to=0'"},
      {head + "frequency boot=a;b freq=1 made-up-to=0\n",
       "clocks.dat line 3 is damaged: 'frequency boot=a;b freq=1 made-up-to=0'"},
      {head + "trim ppb=1000001 at=0\n", "clocks.dat line 3 is damaged: 'trim ppb=1000001 at=0'"},
      {head + "trim ppb=1 at=0\ntrim ppb=1 at=0\n", "clocks.dat line 4 is damaged: 'trim ppb=1 at=0'"},
      {head + "rtc-written lag=1.5\n", "clocks.dat line 3 is damaged: 'rtc-written lag=1.5'"},
      {head + "rtc-written lag=0 driver=rtc;x delay=0.5\n",
       "clocks.dat line 3 is damaged: 'rtc-written lag=0 driver=rtc;x delay=0.5'"},
      {head + "rtc-written lag=0 driver=rtc-pcf8523 delay=1\n",
       "clocks.dat line 3 is damaged: 'rtc-written lag=0 driver=rtc-pcf8523 delay=1'"},
      {head + "rtc-written lag=0.1\nrtc-written lag=0.1\n",
       "clocks.dat line 4 is damaged: 'rtc-written lag=0.1'"},
      {head + sample + " writ\n", "clocks.dat line 3 is damaged: '" + sample.substr(0, 60) + "...'"},
      {head + "sample boot=ab raw=-1 tick=10000 rtc=0 system=0 trim=0\n",
       "clocks.dat line 3 is damaged: 'sample boot=ab raw=-1 tick=10000 rtc=0 system=0 trim=0'"},
      {head + "sample boot=ab raw=1 tick=0 rtc=0 system=0 trim=0\n",
       "clocks.dat line 3 is damaged: 'sample boot=ab raw=1 tick=0 rtc=0 system=0 trim=0'"},
      {head + "sample boot=ab raw=1 tick=10000 rtc=0 system=nan trim=0\n",
       "clocks.dat line 3 is damaged: 'sample boot=ab raw=1 tick=10000 rtc=0 system=nan trim=0'"},
      {head + "sample boot=ab raw=1 tick=10000 rtc=9223372036854775807 system=0 trim=0\n",
       "clocks.dat line 3 is damaged: 'sample boot=ab raw=1 tick=10000 rtc=9223372036854775807 syst...'"},
      {head + "shift at=1e30 natural=0 size=1\n", "clocks.dat line 3 is damaged: 'shift at=1e30 natural=0 size=1'"},
      {head + "sample boot=ab raw=1.0 tick=10000 rtc=1765000000 system=17650", 
       "clocks.dat line 3 is damaged: 'sample boot=ab raw=1.0 tick=10000 rtc=1765000000 system=1765...'"},
      {head + "level 3\n", "clocks.dat line 3 is damaged: 'level 3'"},
  };
  for (const auto& c : cases) {
    ClocksState state = fullState();
    const Status read = readClocks(c.text, state);
    EXPECT_EQ(read.message(), c.message) << c.text;
    EXPECT_EQ(formatClocks(state), formatClocks(ClocksState())) << c.text;
  }
  ClocksState state;
  const Status large = readClocks(std::string(kMostClocksBytes, '#'), state);
  EXPECT_EQ(large.message(), "clocks.dat is larger than 512 KiB");
}

TEST(ClocksFile, KeepsTheMostRecentSamplesAndShifts) {
  ClocksState state;
  for (Seconds i = 0; i < 1005; ++i) {
    addSample(state, ClockSample{kBoot, 900.0L * i, 10000, 1765000000 + 900 * i, 0, 0, false});
  }
  ASSERT_EQ(state.samples.size(), kMostClockSamples);
  EXPECT_EQ(state.samples.front().rtc, 1765000000 + 900 * 5);
  EXPECT_EQ(state.samples.back().rtc, 1765000000 + 900 * 1004);
  const std::string full = formatClocks(state);
  EXPECT_LT(full.size(), kMostClocksBytes / 2);

  // A file with more (written by hand) reads as its most recent.
  const std::string extra = "sample boot=ab raw=1 tick=10000 rtc=1 system=1 trim=0\n";
  ClocksState read;
  ASSERT_TRUE(readClocks(full + extra, read).ok());
  ASSERT_EQ(read.samples.size(), kMostClockSamples);
  EXPECT_EQ(read.samples.front().rtc, 1765000000 + 900 * 6);
  EXPECT_EQ(read.samples.back().rtc, 1);

  // Shifts: those already there are not added again; the oldest go.
  for (int i = 0; i < 30; ++i) {
    addShifts(state, {LevelShift{1765000000.0L + i, 0, 2}, LevelShift{1765000000.0L + i + 1, 0, 2}});
  }
  ASSERT_EQ(state.shifts.size(), kMostLevelShifts);
  EXPECT_EQ(state.shifts.front().at, 1765000011.0L);
  EXPECT_EQ(state.shifts.back().at, 1765000030.0L);

  // Moments apart by less than the nanosecond clocks.dat writes are one
  // shift, so that the file reads back as it was written (found by fuzzing).
  ClocksState shifts;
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
  const ClockSample sample = clockSampleOf(edge, kBoot, 300, true);
  ClocksState state;
  addSample(state, sample);
  const std::string text = formatClocks(state);
  EXPECT_EQ(text.substr(text.find("sample")),
            "sample boot=3f0c9d6e-0d2b-4b7e-9f44-6a1c5e2d7b10 raw=12.500000000 "
            "tick=9999 rtc=1765000000 system=1765000000.250000000 trim=300 written\n");
}

}  // namespace

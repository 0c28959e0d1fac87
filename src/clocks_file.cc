#include "clocks_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include "correction.h"
#include "real_number.h"
#include "record_fields.h"
#include "two_clocks.h"

namespace {

constexpr char kHeader[] = "# skewfix: the system clock and the hardware clock (RTC); see skewfix(8)\n";

// Bounds of what skewfix can have written: beyond them a value is damage.
constexpr long double kFarthestTime = std::numeric_limits<Seconds>::max() / 2;
constexpr long double kLongestUptime = 1e11L;  // seconds, thousands of years
constexpr Seconds kLeastTick = 9000;           // µs; the kernel allows 90 % to 110 % of 10000
constexpr Seconds kMostTick = 11000;
constexpr Seconds kMostTrimPpb = 1000000;      // 1000 ppm, far beyond any RTC's range
constexpr std::size_t kLongestBootId = 64;

bool isPlausibleRate(long double rate) { return std::fabs(rate) <= kSecondsPerDay; }
bool isPlausibleTime(long double time) { return std::fabs(time) <= kFarthestTime; }

bool isPlausibleBootId(std::string_view id) {
  return id.size() <= kLongestBootId && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-';
         });
}

// A kernel driver's name, as /sys/class/rtc/rtcN/name begins.
bool isPlausibleDriver(std::string_view name) {
  return !name.empty() && name.size() <= kLongestBootId &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
         });
}

bool readBootId(FieldReader& fields, std::string& id) {
  std::string_view text;
  if (!fields.text("boot", text) || !isPlausibleBootId(text)) return false;
  id = std::string(text);
  return true;
}

// An integer within ±`most` as a long.
bool readBounded(FieldReader& fields, std::string_view key, Seconds least, Seconds most,
                 long& value) {
  Seconds read = 0;
  if (!fields.integer(key, read) || read < least || read > most) return false;
  value = static_cast<long>(read);
  return true;
}

bool readSystemRate(FieldReader& fields, ClocksState& state) {
  state.hasSystemRate = true;
  return fields.real("rate", state.systemRate) && isPlausibleRate(state.systemRate) &&
         fields.real("margin", state.systemRateMargin) && state.systemRateMargin >= 0 &&
         isPlausibleRate(state.systemRateMargin) && fields.atEnd();
}

bool readFrequency(FieldReader& fields, ClocksState& state) {
  return readBootId(fields, state.frequencyBootId) &&
         readBounded(fields, "freq", -kMostKernelFrequency, kMostKernelFrequency,
                     state.frequency) &&
         fields.integer("made-up-to", state.systemMadeUpTo) &&
         isPlausibleSecond(state.systemMadeUpTo) && fields.atEnd();
}

bool readTrim(FieldReader& fields, ClocksState& state) {
  return readBounded(fields, "ppb", -kMostTrimPpb, kMostTrimPpb, state.trimPpb) &&
         fields.integer("at", state.trimSetAt) && isPlausibleSecond(state.trimSetAt) &&
         fields.atEnd();
}

bool readRtcLag(FieldReader& fields, ClocksState& state) {
  if (!fields.real("lag", state.rtcLag) || std::fabs(state.rtcLag) > kMostRtcLag) return false;
  if (fields.atEnd()) return true;
  std::string_view driver;
  if (!fields.text("driver", driver) || !isPlausibleDriver(driver)) return false;
  state.writeDelayDriver = std::string(driver);
  return fields.real("delay", state.writeDelay) && state.writeDelay >= 0 && state.writeDelay < 1 &&
         fields.atEnd();
}

bool readSample(FieldReader& fields, ClockSample& sample) {
  if (!readBootId(fields, sample.bootId) || !fields.real("raw", sample.raw) || sample.raw < 0 ||
      sample.raw > kLongestUptime || !readBounded(fields, "tick", kLeastTick, kMostTick, sample.tick) ||
      !fields.integer("rtc", sample.rtc) || !isPlausibleSecond(sample.rtc) ||
      !fields.real("system", sample.system) || !isPlausibleTime(sample.system) ||
      !readBounded(fields, "trim", -kMostTrimPpb, kMostTrimPpb, sample.trimPpb)) {
    return false;
  }
  if (fields.atEnd()) return true;
  sample.afterOwnWrite = fields.word("written");
  return sample.afterOwnWrite && fields.atEnd();
}

bool readShift(FieldReader& fields, LevelShift& shift) {
  return fields.real("at", shift.at) && isPlausibleTime(shift.at) &&
         fields.real("natural", shift.natural) && shift.natural >= 0 &&
         shift.natural <= 2 * kLongestUptime &&
         fields.real("size", shift.size) && isPlausibleTime(shift.size) && fields.atEnd();
}

std::string_view firstWord(std::string_view line) {
  const std::size_t start = std::min(line.find_first_not_of(" \t"), line.size());
  line.remove_prefix(start);
  return line.substr(0, line.find_first_of(" \t"));
}

// "version N": N.
bool readVersion(std::string_view line, Seconds& version) {
  if (firstWord(line) != "version") return false;
  line = line.substr(0, line.find('#'));
  line.remove_prefix(line.find("version") + std::string_view("version").size());
  line = line.substr(0, line.find_last_not_of(" \t") + 1);
  return !line.empty() && scanInteger(line, version) == line.size();
}

// Reads one line after the version into `state`; false when it is damaged.
// Each of system-rate, frequency, trim and rtc-written comes at most once.
bool readRecord(std::string_view line, ClocksState& state, bool& hadFrequency, bool& hadTrim,
                bool& hadLag) {
  const std::string_view kind = firstWord(line);
  FieldReader fields(line);
  fields.word(kind);
  if (kind == "system-rate") return !state.hasSystemRate && readSystemRate(fields, state);
  if (kind == "frequency") return !std::exchange(hadFrequency, true) && readFrequency(fields, state);
  if (kind == "corrected") {
    return state.correctedBootId.empty() && readBootId(fields, state.correctedBootId) &&
           fields.atEnd();
  }
  if (kind == "trim") return !std::exchange(hadTrim, true) && readTrim(fields, state);
  if (kind == "rtc-written") return !std::exchange(hadLag, true) && readRtcLag(fields, state);
  if (kind == "sample") {
    ClockSample sample;
    if (!readSample(fields, sample)) return false;
    addSample(state, std::move(sample));
    return true;
  }
  if (kind == "shift") {
    LevelShift shift;
    if (!readShift(fields, shift)) return false;
    addShifts(state, {shift});
    return true;
  }
  return false;
}

bool isBlank(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

}  // namespace

std::string formatClocks(const ClocksState& state) {
  std::string text = kHeader;
  text += "version " + std::to_string(kClocksVersion) + "\n";
  if (state.hasSystemRate) {
    text += "system-rate rate=" + formatFixed6(state.systemRate) +
            " margin=" + formatFixed6(state.systemRateMargin) + "\n";
  }
  if (!state.correctedBootId.empty()) text += "corrected boot=" + state.correctedBootId + "\n";
  if (!state.frequencyBootId.empty()) {
    text += "frequency boot=" + state.frequencyBootId + " freq=" + std::to_string(state.frequency) +
            " made-up-to=" + std::to_string(state.systemMadeUpTo) + "\n";
  }
  if (state.trimSetAt != 0 || state.trimPpb != 0) {
    text += "trim ppb=" + std::to_string(state.trimPpb) +
            " at=" + std::to_string(state.trimSetAt) + "\n";
  }
  // No line for a lag that writes as none, so that the file reads back the same.
  if (const std::string lag = formatNanos(state.rtcLag);
      lag != formatNanos(0) || !state.writeDelayDriver.empty()) {
    text += "rtc-written lag=" + lag;
    if (!state.writeDelayDriver.empty()) {
      text += " driver=" + state.writeDelayDriver + " delay=" + formatNanos(state.writeDelay);
    }
    text += "\n";
  }
  for (const ClockSample& sample : state.samples) {
    text += "sample boot=" + sample.bootId + " raw=" + formatNanos(sample.raw) +
            " tick=" + std::to_string(sample.tick) + " rtc=" + std::to_string(sample.rtc) +
            " system=" + formatNanos(sample.system) + " trim=" + std::to_string(sample.trimPpb) +
            (sample.afterOwnWrite ? " written\n" : "\n");
  }
  for (const LevelShift& shift : state.shifts) {
    text += "shift at=" + formatNanos(shift.at) + " natural=" + formatNanos(shift.natural) +
            " size=" + formatNanos(shift.size) + "\n";
  }
  return text;
}

Status readClocks(std::string_view text, ClocksState& state) {
  state = ClocksState();
  const auto refuse = [&state](std::string why) {
    state = ClocksState();
    return Status::Error(std::string(kClocksFileName) + " " + why);
  };
  if (text.size() >= kMostClocksBytes) {
    return refuse("is larger than " + std::to_string(kMostClocksBytes / 1024) + " KiB");
  }
  const std::vector<std::string_view> lines = recordFileLines(text);
  bool hadVersion = false;
  bool hadFrequency = false;
  bool hadTrim = false;
  bool hadLag = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (isBlank(line)) continue;
    bool read = false;
    if (!hadVersion) {
      Seconds version = 0;
      hadVersion = read = readVersion(line, version) && version >= 1;
      if (read && version > kClocksVersion) {
        return refuse("was written by a later skewfix (version " + std::to_string(version) + ")");
      }
    } else {
      read = readRecord(line, state, hadFrequency, hadTrim, hadLag);
    }
    if (!read) {
      return refuse("line " + std::to_string(i + 1) + " is damaged: '" +
                    std::string(line.substr(0, 60)) + (line.size() > 60 ? "...'" : "'"));
    }
  }
  if (!hadVersion) return refuse("has no version line");
  return Status::Ok();
}

ClockSample clockSampleOf(const EdgeSample& edge, const std::string& bootId, long trimPpb,
                          bool afterOwnWrite) {
  return ClockSample{bootId, edge.raw, edge.tick, edge.rtc, edge.system, trimPpb, afterOwnWrite};
}

void addSample(ClocksState& state, ClockSample sample) {
  state.samples.push_back(std::move(sample));
  if (state.samples.size() > kMostClockSamples) {
    state.samples.erase(state.samples.begin(),
                        state.samples.end() - static_cast<std::ptrdiff_t>(kMostClockSamples));
  }
}

void addShifts(ClocksState& state, const std::vector<LevelShift>& found) {
  // One shift a moment, as clocks.dat writes the moment: to the nanosecond.
  for (const LevelShift& shift : found) {
    const std::string at = formatNanos(shift.at);
    const bool known = std::any_of(state.shifts.begin(), state.shifts.end(),
                                   [&at](const LevelShift& s) { return formatNanos(s.at) == at; });
    if (!known) state.shifts.push_back(shift);
  }
  if (state.shifts.size() > kMostLevelShifts) {
    state.shifts.erase(state.shifts.begin(),
                       state.shifts.end() - static_cast<std::ptrdiff_t>(kMostLevelShifts));
  }
}

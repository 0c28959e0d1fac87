/*
 * Turns the text of clocks.dat into a ClocksState and back; it works on strings alone and opens no
 * file. readClocks splits the text into lines, wants a version line first and hands what follows
 * to readRecord, which changes the state only when a whole line reads well. So one damaged line
 * costs that line, while a bad size or version costs the whole file. formatClocks writes the same
 * keys in the order in which the field readers expect them, so a change to a line's format has to
 * be made on both sides. addSample and addShifts keep the two lists bounded, during reading as
 * well.
 */
#include "clocks_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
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
// Also the limit for a driver's name below. A Linux boot id has 36 characters.
constexpr std::size_t kLongestBootId = 64;

// Rates are in seconds per day, so the bound is a clock that gains or loses a full second every
// second. A NaN fails the comparison and is refused as well.
bool isPlausibleRate(long double rate) { return std::fabs(rate) <= kSecondsPerDay; }
bool isPlausibleTime(long double time) { return std::fabs(time) <= kFarthestTime; }

// Letters, digits and hyphens alone, so that an id written bare after boot= cannot break its line
// into other fields. all_of holds for an empty id, which therefore passes here.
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
           // The cast is needed because isalnum is undefined for a negative char, which a byte
           // above 127 is where char is signed.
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
  // Read at full width and compared before the cast, so a number too large for the range is
  // refused rather than cut down to a long that happens to fit. Both bounds are themselves
  // allowed, and `value` is untouched on failure.
  Seconds read = 0;
  if (!fields.integer(key, read) || read < least || read > most) return false;
  value = static_cast<long>(read);
  return true;
}

// The has flag is set before the fields are known to be good. That works because readRecord passes
// in a copy and drops it when this returns false; the readers for trim-found, trim-check and
// off-rate count on the same.
bool readSystemRate(FieldReader& fields, ClocksState& state) {
  state.hasSystemRate = true;
  return fields.real("rate", state.systemRate) && isPlausibleRate(state.systemRate) &&
         fields.real("margin", state.systemRateMargin) && state.systemRateMargin >= 0 &&
         isPlausibleRate(state.systemRateMargin) && fields.atEnd();
}

// The frequency comes with the id of the boot it belongs to, and all three fields must be there: a
// line cut short after freq= is refused as a whole, not half used.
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

bool readTrimFound(FieldReader& fields, ClocksState& state) {
  state.hasTrimFound = true;
  return readBounded(fields, "ppb", -kMostTrimPpb, kMostTrimPpb, state.trimFound) && fields.atEnd();
}

bool readTrimCheck(FieldReader& fields, ClocksState& state) {
  state.trimChecking = true;
  return readBounded(fields, "from", -kMostTrimPpb, kMostTrimPpb, state.trimFrom) &&
         fields.real("rate", state.trimRateBefore) && isPlausibleRate(state.trimRateBefore) &&
         fields.atEnd();
}

bool readTrimStopped(FieldReader& fields, ClocksState& state) {
  std::string_view driver;
  if (!fields.text("driver", driver) || !fields.atEnd()) return false;
  state.trimStoppedDriver = std::string(driver);
  return true;
}

// Two forms are good: the lag alone, or the lag followed by both driver and delay. "lag=0.25" ends
// at the first atEnd and leaves the driver empty; "lag=0.25 driver=rtc_cmos" without a delay is
// damaged. The delay is a part of a second, from 0 up to but not including 1.
bool readRtcLag(FieldReader& fields, ClocksState& state) {
  if (!fields.real("lag", state.rtcLag) || std::fabs(state.rtcLag) > kMostRtcLag) return false;
  if (fields.atEnd()) return true;
  std::string_view driver;
  if (!fields.text("driver", driver) || !isPlausibleDriver(driver)) return false;
  state.writeDelayDriver = std::string(driver);
  return fields.real("delay", state.writeDelay) && state.writeDelay >= 0 && state.writeDelay < 1 &&
         fields.atEnd();
}

// The offset is in seconds, so two hours is 7200. It holds for one boot: hardwareClockInUtc uses
// it while the recorded boot id is the running one's, and asks the zone otherwise.
bool readRtcZone(FieldReader& fields, ClocksState& state) {
  constexpr Seconds kMostZoneOffset = 26 * 3600;  // beyond any zone's
  return readBounded(fields, "offset", -kMostZoneOffset, kMostZoneOffset, state.rtcZoneOffset) &&
         readBootId(fields, state.rtcZoneBootId) && fields.atEnd();
}

// The seconds are a total and cannot be negative; the extra can have either sign.
bool readOffTime(FieldReader& fields, ClocksState& state) {
  return fields.real("seconds", state.offTimeSeconds) && state.offTimeSeconds >= 0 &&
         state.offTimeSeconds <= 2 * kFarthestTime && fields.real("extra", state.offTimeExtra) &&
         isPlausibleTime(state.offTimeExtra) && fields.atEnd();
}

bool readOffRate(FieldReader& fields, ClocksState& state) {
  state.hasOffRate = true;
  return fields.real("delta", state.offRateDelta) && isPlausibleRate(state.offRateDelta) &&
         fields.real("margin", state.offRateMargin) && state.offRateMargin >= 0 &&
         isPlausibleRate(state.offRateMargin) && fields.atEnd();
}

// An optional `name=` real: 0 where it is left out.
bool readOptionalReal(FieldReader& fields, const char* name, long double& value) {
  // Tried on a copy of the reader, which takes the original's place only on success. When the
  // field is not there the original has not moved, so the next reader, or atEnd, sees the same
  // text.
  FieldReader ahead = fields;
  if (!ahead.real(name, value)) {
    value = 0;
    return true;
  }
  fields = ahead;
  return true;
}

// An optional `slept=`: 0 where it is left out.
bool readSlept(FieldReader& fields, long double& slept) {
  return readOptionalReal(fields, "slept", slept) && slept >= 0 && slept <= kLongestUptime;
}

// An optional `settings-at=`: 0 where it is left out.
bool readSettingsAt(FieldReader& fields, long double& at) {
  // The upper bound is tested before the cast on purpose: converting a real too large for the
  // integer type is undefined, and && stops before it gets that far.
  return readOptionalReal(fields, "settings-at", at) &&
         (at == 0 || (at > 0 && at < 1e11L && isPlausibleSecond(static_cast<Seconds>(at))));
}

// Leaves the field out at zero, which readSlept gives back as 0, so a line without it means the
// same.
std::string sleptField(long double slept) {
  return slept != 0 ? " slept=" + formatNanos(slept) : "";
}

// The most a sensor's name holds, and the temperatures a sample can have.
constexpr std::size_t kLongestSensorName = 96;
constexpr long double kColdest = -100;
constexpr long double kHottest = 200;

// Wider than a driver's name by ':' and '@'. Blanks stay out because they separate the fields of a
// line.
bool isPlausibleSensorName(std::string_view name) {
  return !name.empty() && name.size() <= kLongestSensorName &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                  c == '.' || c == ':' || c == '@';
         });
}

// An optional `temp=`: none where it is left out.
bool readTemperature(FieldReader& fields, ClockSample& sample) {
  // hasTemperature, not the number, says whether there was a reading: 0 is a temperature a sensor
  // can give. The flag is set only when the field was read.
  FieldReader ahead = fields;
  if (!ahead.real("temp", sample.temperature)) {
    sample.temperature = 0;
    return true;
  }
  fields = ahead;
  sample.hasTemperature = true;
  return sample.temperature >= kColdest && sample.temperature <= kHottest;
}

// Three decimals: 41.5 is written as " temp=41.500". The buffer has ample room for the range
// readTemperature accepts.
std::string temperatureField(const ClockSample& sample) {
  if (!sample.hasTemperature) return "";
  char text[32];
  std::snprintf(text, sizeof text, " temp=%.3Lf", sample.temperature);
  return text;
}

// The fields come in one fixed order, with slept, temp and the closing word optional. Each check
// runs only if those before it passed, and the caller throws the sample away on false.
bool readSample(FieldReader& fields, ClockSample& sample) {
  if (!readBootId(fields, sample.bootId) || !fields.real("raw", sample.raw) || sample.raw < 0 ||
      sample.raw > kLongestUptime || !readBounded(fields, "tick", kLeastTick, kMostTick, sample.tick) ||
      !fields.integer("rtc", sample.rtc) || !isPlausibleSecond(sample.rtc) ||
      !fields.real("system", sample.system) || !isPlausibleTime(sample.system) ||
      !readBounded(fields, "trim", -kMostTrimPpb, kMostTrimPpb, sample.trimPpb) ||
      !readSlept(fields, sample.slept) || !readTemperature(fields, sample)) {
    return false;
  }
  if (fields.atEnd()) return true;
  // Whatever is left after the optional fields must be exactly this word; other text makes the
  // whole sample damaged.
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
  // find_first_not_of gives npos for a line of blanks, and removing that many characters would be
  // undefined. Held to the line's length it leaves an empty word instead.
  const std::size_t start = std::min(line.find_first_not_of(" \t"), line.size());
  line.remove_prefix(start);
  return line.substr(0, line.find_first_of(" \t"));
}

// "version N": N.
bool readVersion(std::string_view line, Seconds& version) {
  // Since the first word is known to be "version", the find below meets that word and nothing
  // earlier. "version 2 # note" is cut to "version 2 ", then to " 2", and the number has to fill
  // all that is left.
  if (firstWord(line) != "version") return false;
  line = line.substr(0, line.find('#'));
  line.remove_prefix(line.find("version") + std::string_view("version").size());
  // With nothing but blanks left, npos + 1 wraps to 0 and the line becomes empty, which the next
  // line refuses.
  line = line.substr(0, line.find_last_not_of(" \t") + 1);
  return !line.empty() && scanInteger(line, version) == line.size();
}

// The lines of clocks.dat as they stand in `state`, while it is read: a
// damaged line leaves it as it was, and each of system-rate, frequency, trim
// and rtc-written comes at most once.
struct RecordsRead {
  ClocksState state;
  // These flags are for lines whose values may all be zero, so that the state itself cannot tell
  // whether the line has come. The other kinds are recognised by a has flag or by a field that is
  // no longer empty or zero.
  bool hadFrequency = false;
  bool hadTrim = false;
  bool hadLag = false;
  bool hadOffTime = false;
};

// Reads the fields of a line of `kind` into `read`; false when they are damaged.
bool readFields(std::string_view kind, FieldReader& fields, RecordsRead& read) {
  ClocksState& state = read.state;
  if (kind == "system-rate") return !state.hasSystemRate && readSystemRate(fields, state);
  // exchange marks the line as seen and refuses a second one in the same step. The mark is made on
  // readRecord's copy, so a damaged frequency line does not keep a good one further down from
  // being read.
  if (kind == "frequency") return !std::exchange(read.hadFrequency, true) && readFrequency(fields, state);
  if (kind == "corrected") {
    return state.correctedBootId.empty() && readBootId(fields, state.correctedBootId) &&
           readSlept(fields, state.correctedSlept) && readSettingsAt(fields, state.settingsAt) &&
           fields.atEnd();
  }
  if (kind == "trim") return !std::exchange(read.hadTrim, true) && readTrim(fields, state);
  if (kind == "trim-found") return !state.hasTrimFound && readTrimFound(fields, state);
  if (kind == "trim-check") return !state.trimChecking && readTrimCheck(fields, state);
  if (kind == "trim-stopped") {
    return state.trimStoppedDriver.empty() && readTrimStopped(fields, state);
  }
  if (kind == "trim-refused") {
    // Zero stands for no refusal, both here and in formatClocks, so a line that gives 0 is
    // damaged.
    return state.trimRefusedAt == 0 && fields.integer("at", state.trimRefusedAt) &&
           isPlausibleSecond(state.trimRefusedAt) && state.trimRefusedAt != 0 && fields.atEnd();
  }
  if (kind == "no-trim") return !std::exchange(state.trimOff, true) && fields.atEnd();
  if (kind == "rtc-written") return !std::exchange(read.hadLag, true) && readRtcLag(fields, state);
  if (kind == "rtc-zone") return state.rtcZoneBootId.empty() && readRtcZone(fields, state);
  if (kind == "off-time") return !std::exchange(read.hadOffTime, true) && readOffTime(fields, state);
  if (kind == "off-rate") return !state.hasOffRate && readOffRate(fields, state);
  if (kind == "off-model") {
    state.hasOffModel = true;
    return fields.real("rate", state.offModelRate) && isPlausibleRate(state.offModelRate) &&
           fields.atEnd();
  }
  if (kind == "sensor") {
    std::string_view name;
    if (!state.sensorName.empty() || !fields.text("name", name) || !isPlausibleSensorName(name) ||
        !fields.atEnd()) {
      return false;
    }
    state.sensorName = std::string(name);
    return true;
  }
  // A kind not known here counts as damaged, and so does a second version line.
  return false;
}

// Reads one line after the version into `read`; false, leaving it as it
// was, when the line is damaged.
bool readRecord(std::string_view line, RecordsRead& read) {
  const std::string_view kind = firstWord(line);
  FieldReader fields(line);
  // Steps over the kind, so that the field readers start at the first key.
  fields.word(kind);
  if (kind == "sample") {
    ClockSample sample;
    if (!readSample(fields, sample)) return false;
    addSample(read.state, std::move(sample));
    return true;
  }
  if (kind == "shift") {
    LevelShift shift;
    if (!readShift(fields, shift)) return false;
    addShifts(read.state, {shift});
    return true;
  }
  // The other lines are read into a copy without the lists, which is cheap.
  RecordsRead next;
  next.state = read.state;
  next.state.samples.clear();
  next.state.shifts.clear();
  // A new flag in RecordsRead has to be copied here too. Otherwise it would be false again after
  // the next good line, and a repeated line would be accepted.
  next.hadFrequency = read.hadFrequency;
  next.hadTrim = read.hadTrim;
  next.hadLag = read.hadLag;
  next.hadOffTime = read.hadOffTime;
  if (!readFields(kind, fields, next)) return false;
  // The lists are moved over only after the fields have proved good, so a failed line finds `read`
  // whole. They must also leave `read` before the assignment below replaces it.
  next.state.samples = std::move(read.state.samples);
  next.state.shifts = std::move(read.state.shifts);
  read = std::move(next);
  return true;
}

// `index` counts from 0 and the message from 1, with blank lines and comments counted, so the
// number is the one an editor shows. A line of 75 characters is quoted by its first 60 and "...".
std::string damagedLine(std::size_t index, std::string_view line) {
  return "line " + std::to_string(index + 1) + " is damaged: '" +
         std::string(line.substr(0, 60)) + (line.size() > 60 ? "...'" : "'");
}

bool isBlank(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

}  // namespace

// A line whose values are all at their defaults is left out, and reading gives the defaults back.
// The header starts with '#', so readClocks passes over it before it looks for the version.
std::string formatClocks(const ClocksState& state) {
  std::string text = kHeader;
  text += "version " + std::to_string(kClocksVersion) + "\n";
  if (state.hasSystemRate) {
    text += "system-rate rate=" + formatFixed6(state.systemRate) +
            " margin=" + formatFixed6(state.systemRateMargin) + "\n";
  }
  if (!state.correctedBootId.empty()) {
    text += "corrected boot=" + state.correctedBootId + sleptField(state.correctedSlept) +
            (state.settingsAt != 0 ? " settings-at=" + formatNanos(state.settingsAt) : "") + "\n";
  }
  if (!state.frequencyBootId.empty()) {
    text += "frequency boot=" + state.frequencyBootId + " freq=" + std::to_string(state.frequency) +
            " made-up-to=" + std::to_string(state.systemMadeUpTo) + "\n";
  }
  // Either value is enough: a trim of 0 ppb that was set at some moment still has to be remembered
  // with that moment.
  if (state.trimSetAt != 0 || state.trimPpb != 0) {
    text += "trim ppb=" + std::to_string(state.trimPpb) +
            " at=" + std::to_string(state.trimSetAt) + "\n";
  }
  if (state.hasTrimFound) text += "trim-found ppb=" + std::to_string(state.trimFound) + "\n";
  if (state.trimChecking) {
    text += "trim-check from=" + std::to_string(state.trimFrom) +
            " rate=" + formatFixed6(state.trimRateBefore) + "\n";
  }
  if (!state.trimStoppedDriver.empty()) {
    text += "trim-stopped driver=" + state.trimStoppedDriver + "\n";
  }
  if (state.trimRefusedAt != 0) text += "trim-refused at=" + std::to_string(state.trimRefusedAt) + "\n";
  if (state.trimOff) text += "no-trim\n";
  // No line for a lag that writes as none, so that the file reads back the same.
  if (const std::string lag = formatNanos(state.rtcLag);
      lag != formatNanos(0) || !state.writeDelayDriver.empty()) {
    // The lag is written even at zero when there is a driver, because readRtcLag expects it first.
    text += "rtc-written lag=" + lag;
    if (!state.writeDelayDriver.empty()) {
      text += " driver=" + state.writeDelayDriver + " delay=" + formatNanos(state.writeDelay);
    }
    text += "\n";
  }
  if (!state.rtcZoneBootId.empty()) {
    text += "rtc-zone offset=" + std::to_string(state.rtcZoneOffset) +
            " boot=" + state.rtcZoneBootId + "\n";
  }
  if (state.offTimeSeconds != 0 || state.offTimeExtra != 0) {
    text += "off-time seconds=" + formatNanos(state.offTimeSeconds) +
            " extra=" + formatNanos(state.offTimeExtra) + "\n";
  }
  if (state.hasOffRate) {
    text += "off-rate delta=" + formatFixed6(state.offRateDelta) +
            " margin=" + formatFixed6(state.offRateMargin) + "\n";
  }
  if (state.hasOffModel) text += "off-model rate=" + formatFixed6(state.offModelRate) + "\n";
  if (!state.sensorName.empty()) text += "sensor name=" + state.sensorName + "\n";
  for (const ClockSample& sample : state.samples) {
    // Same order as readSample, down to "written", which has to be the last word on the line.
    text += "sample boot=" + sample.bootId + " raw=" + formatNanos(sample.raw) +
            " tick=" + std::to_string(sample.tick) + " rtc=" + std::to_string(sample.rtc) +
            " system=" + formatNanos(sample.system) + " trim=" + std::to_string(sample.trimPpb) + sleptField(sample.slept) +
            temperatureField(sample) + (sample.afterOwnWrite ? " written\n" : "\n");
  }
  for (const LevelShift& shift : state.shifts) {
    text += "shift at=" + formatNanos(shift.at) + " natural=" + formatNanos(shift.natural) +
            " size=" + formatNanos(shift.size) + "\n";
  }
  return text;
}

// Ok does not mean that every line was good: damage.skipped then quotes the first bad one. After
// an error `state` is empty, so a caller that goes on has no half-read values.
Status readClocks(std::string_view text, ClocksState& state, ClocksDamage& damage) {
  state = ClocksState();
  damage = ClocksDamage();
  const auto refuse = [&state](std::string why) {
    state = ClocksState();
    return Status::Error(std::string(kClocksFileName) + " " + why);
  };
  // A text of exactly the limit is refused too.
  if (text.size() >= kMostClocksBytes) {
    return refuse("is larger than " + std::to_string(kMostClocksBytes / 1024) + " KiB");
  }
  const std::vector<std::string_view> lines = recordFileLines(text);
  bool hadVersion = false;
  RecordsRead read;
  std::size_t damaged = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (isBlank(line)) continue;
    if (hadVersion) {
      // Counts the damaged lines but quotes the first alone. With three of them the message ends
      // in "(and 2 more)".
      if (!readRecord(line, read) && damaged++ == 0) damage.skipped = damagedLine(i, line);
      continue;
    }
    Seconds version = 0;
    // The first line that is neither blank nor a comment must be the version, at least 1; the
    // lines after it are not looked at otherwise.
    hadVersion = readVersion(line, version) && version >= 1;
    if (!hadVersion) return refuse(damagedLine(i, line));
    if (version > kClocksVersion) {
      // Set before refusing, so that the caller can tell a file from a later version, which is
      // intact, from a damaged one. Both come back as an error with an empty state.
      damage.later = true;
      return refuse("was written by a later skewfix (version " + std::to_string(version) + ")");
    }
  }
  if (!hadVersion) return refuse("has no version line");
  if (damaged > 1) damage.skipped += " (and " + std::to_string(damaged - 1) + " more)";
  state = std::move(read.state);
  return Status::Ok();
}

// For callers that have no use for the damage. Skipped lines still give Ok, and what they were is
// not reported.
Status readClocks(std::string_view text, ClocksState& state) {
  ClocksDamage damage;
  return readClocks(text, state, damage);
}

ClockSample clockSampleOf(const EdgeSample& edge, const std::string& bootId, long trimPpb,
                          bool afterOwnWrite) {
  // Filled by position, so the order of ClockSample's members matters: raw and system are both
  // reals, and swapping them would still compile. The time slept and the temperature keep their
  // defaults.
  return ClockSample{bootId, edge.raw, edge.tick, edge.rtc, edge.system, trimPpb, afterOwnWrite};
}

// Takes samples in the order they were made, the newest last, as the ones dropped beyond the limit
// are those at the front.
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
    // Compared as text because a moment read back from the file has lost what lies below a
    // nanosecond; compared as reals, the same shift found again could be listed twice. The one
    // already listed stays, with its own size. Shifts repeated within `found` are caught too,
    // since the list grows as the loop runs.
    const std::string at = formatNanos(shift.at);
    const bool known = std::any_of(state.shifts.begin(), state.shifts.end(),
                                   [&at](const LevelShift& s) { return formatNanos(s.at) == at; });
    if (!known) state.shifts.push_back(shift);
  }
  // Drops those added first, which need not be the earliest moments: the list is not sorted by
  // time.
  if (state.shifts.size() > kMostLevelShifts) {
    state.shifts.erase(state.shifts.begin(),
                       state.shifts.end() - static_cast<std::ptrdiff_t>(kMostLevelShifts));
  }
}

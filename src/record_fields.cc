/*
 * Splits record text into lines and fields, and writes times for it. The reader cuts a line into
 * fields once, then each typed read consumes one through valueOf(), even when it fails, so reads
 * must follow the order of the line. Lines, fields and text values are views into the caller's
 * text, which must outlive them.
 */
#include "record_fields.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "real_number.h"

FieldReader::FieldReader(std::string_view line) {
  line = line.substr(0, line.find('#'));
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(" \t");
    fields_.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
}

bool FieldReader::real(std::string_view key, long double& value) {
  const std::string_view found = valueOf(key);
  // The scan must take the whole field, so "12x" fails; `value` may already have been overwritten
  // when this returns false.
  return !found.empty() && scanReal(found, value) == found.size() && std::isfinite(value);
}

bool FieldReader::integer(std::string_view key, Seconds& value) {
  const std::string_view found = valueOf(key);
  return !found.empty() && scanInteger(found, value) == found.size();
}

bool FieldReader::text(std::string_view key, std::string_view& value) {
  value = valueOf(key);
  return !value.empty();
}

int FieldReader::choice(std::string_view key, const std::vector<std::string_view>& words) {
  const std::string_view found = valueOf(key);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A missing field or empty value matches nothing, not even an empty word.
    if (!found.empty() && found == words[i]) return static_cast<int>(i);
  }
  return -1;
}

std::string_view FieldReader::valueOf(std::string_view key) {
  const std::string_view field = next();
  // The size test comes first because it makes field[key.size()] readable. It lets "at=" through
  // for key "at", but the empty result then reads as a failure.
  if (field.size() <= key.size() || field.substr(0, key.size()) != key ||
      field[key.size()] != '=') {
    return {};
  }
  return field.substr(key.size() + 1);
}

std::vector<std::string_view> recordFileLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Only a last line without a line end stops here; "a\n" gives one line, and blank lines in
    // between are kept.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string formatNanos(long double value) {
  char text[64];
  // Whole seconds and nanoseconds as integers: a run writes a thousand of
  // these, and printf's long double conversion is slow.
  if (std::isfinite(value) && std::fabs(value) < 9e15L) {
    const long double size = std::fabs(value);
    long long whole = static_cast<long long>(size);
    long long nanos = std::llround((size - static_cast<long double>(whole)) * 1e9L);
    // Rounding can fill the second: 1.9999999996 gives 1 and 1000000000, carried to "2.000000000".
    if (nanos >= 1000000000LL) ++whole, nanos -= 1000000000LL;
    // The sign is written apart because a whole part of 0 cannot carry it: -0.25 becomes
    // "-0.250000000". What rounds to zero gets none.
    std::snprintf(text, sizeof text, "%s%lld.%09lld", value < 0 && (whole || nanos) ? "-" : "",
                  whole, nanos);
    return text;
  }
  std::snprintf(text, sizeof text, "%.9Lf", value);
  return text;
}

bool isPlausibleSecond(Seconds second) {
  // Half the range each way keeps a difference within twice this, at most the maximum.
  constexpr Seconds kFarthest = std::numeric_limits<Seconds>::max() / 2;
  return second >= -kFarthest && second <= kFarthest;
}

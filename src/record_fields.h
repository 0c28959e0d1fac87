#ifndef SKEWFIX_RECORD_FIELDS_H_
#define SKEWFIX_RECORD_FIELDS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"

// The line format of skewfix's record files (checks.dat, clocks.dat): a word,
// then "key=value" fields separated by blanks; text after '#' is for people.

// Reads a line's fields in the order given, up to a '#'. Each call takes the
// next field and says whether it is what was asked for.
class FieldReader {
 public:
  explicit FieldReader(std::string_view line);

  bool word(std::string_view expected) { return next() == expected; }

  // A finite real number as the value of `key`.
  bool real(std::string_view key, long double& value);

  bool integer(std::string_view key, Seconds& value);

  // The value of `key` as it stands, not empty.
  bool text(std::string_view key, std::string_view& value);

  // One of `words` as the value of `key`; its index, or -1.
  int choice(std::string_view key, const std::vector<std::string_view>& words);

  bool atEnd() const { return next_ == fields_.size(); }

 private:
  std::string_view next() { return next_ < fields_.size() ? fields_[next_++] : std::string_view(); }
  std::string_view valueOf(std::string_view key);

  std::vector<std::string_view> fields_;
  std::size_t next_ = 0;
};

// The lines of a record file's text, each without its line end (LF or CR LF).
std::vector<std::string_view> recordFileLines(std::string_view text);

// Nine decimals, which read back to the nanosecond: "1765432100.250000000".
std::string formatNanos(long double value);

// Seconds since 1970 a record file may hold: within this, the difference of
// any two is a Seconds too.
bool isPlausibleSecond(Seconds second);

#endif  // SKEWFIX_RECORD_FIELDS_H_

#ifndef SKEWFIX_TIME_FLOOR_H_
#define SKEWFIX_TIME_FLOOR_H_

#include <optional>
#include <string>

#include "clock.h"
#include "status.h"

// A time the clock has certainly passed: saved as the system goes down and
// now and then while it is up, so that a machine without an RTC, whose clock
// starts at boot from the kernel's or systemd's idea of the earliest possible
// time, never runs earlier than it already has. As systemd-timesyncd's clock
// file, it is the modification time of a file (`clock` in the state
// directory): saving it writes no data.
class TimeFloor {
 public:
  virtual ~TimeFloor() = default;
  // The saved time, seconds since 1970 with their fraction, or none when
  // none was saved.
  virtual std::optional<long double> read() = 0;
  virtual Status save(long double time) = 0;
};

inline constexpr char kTimeFloorFileName[] = "clock";

// How often a running system saves it: a clock set forward to it at boot
// is no more behind than the time off and this.
inline constexpr Seconds kTimeFloorInterval = 3600;

// The file's modification time, in `directory`.
class TimeFloorFile : public TimeFloor {
 public:
  explicit TimeFloorFile(std::string directory)
      : path_(std::move(directory) + "/" + kTimeFloorFileName) {}
  std::optional<long double> read() override;
  Status save(long double time) override;

 private:
  std::string path_;
};

#endif  // SKEWFIX_TIME_FLOOR_H_

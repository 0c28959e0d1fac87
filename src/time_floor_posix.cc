/*
 * Keeps a single time as a file's modification time: save() creates the file if it is absent and
 * stamps it, and read() joins the stamp's seconds and nanoseconds.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "time_floor.h"

std::optional<long double> TimeFloorFile::read() {
  struct stat status {};
  if (stat(path_.c_str(), &status) != 0) return std::nullopt;
  return static_cast<long double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9L;
}

Status TimeFloorFile::save(long double time) {
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  const time_t seconds = static_cast<time_t>(std::floor(time));
  // Rounding can reach a full second, which futimens refuses with EINVAL: a fraction of
  // 0.9999999999 rounds to 1000000000 and is held at 999999999.
  const long nanos = std::min(999999999L, std::lround((time - seconds) * 1e9L));
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  const int error = fd < 0 ? errno : futimens(fd, times) == 0 ? 0 : errno;
  if (fd >= 0) close(fd);
  if (error != 0) {
    return Status::Error("cannot save the time in " + path_ + ": " + std::strerror(error));
  }
  return Status::Ok();
}

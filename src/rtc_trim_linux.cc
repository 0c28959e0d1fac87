#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtc_trim_device.h"

namespace {

bool isAbsent(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

// A sysfs file that cannot be written here: the shipped units' /sys is
// read-only (ProtectKernelTunables=yes), and the device's ioctl, which needs
// only CAP_SYS_TIME (drivers/rtc/dev.c, RTC_PARAM_SET), does the same.
bool isReadOnly(int error) { return error == EROFS || error == EACCES || error == EPERM; }

// The whole of a small file (sysfs gives one page at most); -1 with errno.
int readText(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  const int error = errno;
  close(fd);
  if (got < 0) {
    errno = error;
    return -1;
  }
  text.assign(buffer, static_cast<std::size_t>(got));
  return 0;
}

// "-2170\n" as the kernel's offset_show writes it ("%ld\n").
bool parsePpb(const std::string& text, Ppb& ppb) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start || errno != 0 || (*end != '\0' && std::strcmp(end, "\n") != 0)) return false;
  ppb = value;
  return true;
}

Status trimError(const std::string& what, const std::string& path, int error) {
  return Status::Error("cannot " + what + " the RTC trim " + path + ": " + std::strerror(error));
}

}  // namespace

Status LinuxRtcTrim::readName(std::string& name) {
  name.clear();
  if (readText(sysfs_ + "/name", name) != 0 && !isAbsent(errno)) {
    return Status::Error("cannot read " + sysfs_ + "/name: " + std::strerror(errno));
  }
  return Status::Ok();
}

Status LinuxRtcTrim::readTrim(Ppb& ppb, bool& supported) {
  supported = false;
  const std::string path = sysfs_ + "/offset";
  std::string text;
  if (readText(path, text) == 0) {
    if (!parsePpb(text, ppb)) {
      return Status::Error("cannot read the RTC trim " + path + ": not a number of ppb");
    }
    supported = true;
    return Status::Ok();
  }
  if (!isAbsent(errno)) return trimError("read", path, errno);
  // No sysfs file: the ioctl, where the driver has the feature.
  const int rtc = open(node_.c_str(), O_RDONLY | O_CLOEXEC);
  if (rtc < 0) return isAbsent(errno) ? Status::Ok() : trimError("read", node_, errno);
  rtc_param features{};
  features.param = RTC_PARAM_FEATURES;
  rtc_param correction{};
  correction.param = RTC_PARAM_CORRECTION;
  Status result = Status::Ok();
  if (ioctl(rtc, RTC_PARAM_GET, &features) == 0 &&
      (features.uvalue & (1ULL << RTC_FEATURE_CORRECTION)) != 0) {
    if (ioctl(rtc, RTC_PARAM_GET, &correction) == 0) {
      ppb = static_cast<Ppb>(correction.svalue);
      supported = true;
    } else {
      result = trimError("read", node_, errno);
    }
  }
  close(rtc);
  return result;
}

// Through the sysfs file where it can be written, else through the device's
// RTC_PARAM_SET (drivers/rtc/dev.c hands RTC_PARAM_CORRECTION to the same
// rtc_set_offset, include/uapi/linux/rtc.h).
Status LinuxRtcTrim::writeTrim(Ppb ppb) {
  const std::string path = sysfs_ + "/offset";
  const std::string text = std::to_string(ppb) + "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t written = write(fd, text.data(), text.size());
    const int error = errno;
    const bool closed = close(fd) == 0;
    if (written != static_cast<ssize_t>(text.size()) || !closed) {
      return trimError("set", path, written < 0 ? error : closed ? EIO : errno);
    }
    return Status::Ok();
  }
  if (!isAbsent(errno) && !isReadOnly(errno)) return trimError("set", path, errno);
  const int rtc = open(node_.c_str(), O_RDONLY | O_CLOEXEC);
  if (rtc < 0) return trimError("set", node_, errno);
  rtc_param correction{};
  correction.param = RTC_PARAM_CORRECTION;
  correction.svalue = ppb;
  const Status result =
      ioctl(rtc, RTC_PARAM_SET, &correction) == 0 ? Status::Ok() : trimError("set", node_, errno);
  close(rtc);
  return result;
}

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "real_number.h"
#include "temperature_sensor.h"

namespace {

// The entries of `directory` that begin with `prefix` and go on with the
// number that follows, in the order of that number (hwmon10 after hwmon9).
std::vector<std::pair<long, std::string>> numbered(const std::string& directory,
                                                    const std::string& prefix,
                                                    const std::string& suffix = "") {
  std::vector<std::pair<long, std::string>> found;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) {
          return std::isdigit(c);
        })) {
      continue;
    }
    found.emplace_back(std::stol(digits), name);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// A sysfs attribute's text, or nothing where it cannot be read: a sensor's
// show() returns its error to read(2) (-ENODATA while a sensor has no
// reading, -EIO on a bus error, -EAGAIN), and an attribute is a page at most.
bool attribute(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buffer[128];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return false;
  text.assign(buffer, static_cast<std::size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return !text.empty();
}

// Millidegrees Celsius, as hwmon's temp*_input and a zone's temp give them
// (Documentation/hwmon/sysfs-interface.rst, Documentation/ABI/testing/
// sysfs-class-thermal: an integer and a line end). THERMAL_TEMP_INVALID,
// -274000, and anything outside what a machine can be at are no reading.
bool celsiusAt(const std::string& path, long double& celsius) {
  std::string text;
  Seconds milli = 0;
  if (!attribute(path, text) || scanInteger(text, milli) != text.size()) return false;
  if (milli < -60000 || milli > 150000) return false;
  celsius = static_cast<long double>(milli) / 1000;
  return true;
}

// A name clocks.dat can hold: what the kernel gives, with anything but
// letters, digits, '-', '_' and '.' as '_'.
std::string cleaned(std::string name) {
  if (name.size() > 40) name.resize(40);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
  }
  return name.empty() ? "unnamed" : name;
}

// Names that stay the same from boot to boot, where the numbers of hwmonN
// and thermal_zoneN may not: a repeated one gets "@2", "@3", in order.
void addReading(std::vector<TemperatureReading>& readings, std::map<std::string, int>& seen,
                TemperatureReading reading) {
  const int count = ++seen[reading.name];
  if (count > 1) reading.name += "@" + std::to_string(count);
  readings.push_back(std::move(reading));
}

}  // namespace

std::vector<TemperatureReading> readTemperaturesUnder(const std::string& root) {
  std::vector<TemperatureReading> readings;
  std::map<std::string, int> seen;
  // drivers/hwmon/hwmon.c registers each chip as hwmonN with its `name`;
  // drivers that predate it keep their attributes, name included, on the
  // parent device, which hwmonN/device is.
  const std::string hwmon = root + "/sys/class/hwmon";
  for (const auto& [number, entry] : numbered(hwmon, "hwmon")) {
    for (const std::string& sub : {std::string(), std::string("/device")}) {
      const std::string directory = hwmon + "/" + entry + sub;
      std::string chip;
      if (!attribute(directory + "/name", chip)) continue;
      const auto inputs = numbered(directory, "temp", "_input");
      if (inputs.empty()) continue;
      for (const auto& [channel, file] : inputs) {
        TemperatureReading reading;
        if (!celsiusAt(directory + "/" + file, reading.celsius)) continue;
        reading.chip = chip;
        reading.kind = sensorKindOf(chip, false);
        reading.name = "hwmon:" + cleaned(chip) + ":temp" + std::to_string(channel);
        reading.where = entry + sub + "/" + file;
        addReading(readings, seen, std::move(reading));
      }
      break;
    }
  }
  // drivers/thermal/thermal_sysfs.c: each zone's `type` and `temp`.
  const std::string thermal = root + "/sys/class/thermal";
  for (const auto& [number, entry] : numbered(thermal, "thermal_zone")) {
    TemperatureReading reading;
    std::string type;
    if (!attribute(thermal + "/" + entry + "/type", type) ||
        !celsiusAt(thermal + "/" + entry + "/temp", reading.celsius)) {
      continue;
    }
    reading.chip = type;
    reading.kind = sensorKindOf(type, true);
    reading.name = "thermal:" + cleaned(type);
    reading.where = entry;
    addReading(readings, seen, std::move(reading));
  }
  return readings;
}

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rtc_presence.h"

namespace {

std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// drivers/rtc/rtc-cmos.c takes the PNP devices PNP0b00, PNP0b01 and PNP0b02;
// drivers/pnp/interface.c shows a device's ids in its `id` file, one a line.
bool declaresCmosClock(const std::string& root) {
  const std::string devices = root + "/sys/bus/pnp/devices";
  for (const std::string& device : entries(devices)) {
    std::string ids = contents(devices + "/" + device + "/id");
    std::transform(ids.begin(), ids.end(), ids.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* id : {"pnp0b00", "pnp0b01", "pnp0b02"}) {
      if (ids.find(id) != std::string::npos) return true;
    }
  }
  return false;
}

// A device-tree node named "rtc" (the generic name device trees give a
// real-time clock), enabled as of_device_is_available
// reads its `status` (drivers/of/base.c: none, "okay" or "ok"), as
// drivers/of/kobj.c shows the tree under /sys/firmware/devicetree/base.
bool declaresTreeClock(const std::string& node, int depth) {
  for (const std::string& name : entries(node)) {
    const std::string path = node + "/" + name;
    if (!isDirectory(path)) continue;
    if (name == "rtc" || name.rfind("rtc@", 0) == 0) {
      const std::string status = contents(path + "/status");
      const std::string value = status.substr(0, status.find('\0'));
      if (status.empty() || value == "okay" || value == "ok") return true;
    }
    if (depth > 0 && declaresTreeClock(path, depth - 1)) return true;
  }
  return false;
}

}  // namespace

RtcPresence rtcPresenceUnder(const std::string& root) {
  // drivers/rtc/class.c registers every RTC there, rtc0 first.
  if (!entries(root + "/sys/class/rtc").empty()) return RtcPresence::kPresent;
  if (declaresCmosClock(root) || declaresTreeClock(root + "/sys/firmware/devicetree/base", 6)) {
    return RtcPresence::kNotYetThere;
  }
  return RtcPresence::kNone;
}

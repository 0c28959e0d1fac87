#include "temperature_sensor.h"

#include <algorithm>
#include <iterator>

namespace {

bool isOneOf(const std::string& chip, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&chip](const char* name) { return chip == name; });
}

int rank(SensorKind kind) { return static_cast<int>(kind); }

}  // namespace

SensorKind sensorKindOf(const std::string& chip, bool fromZone) {
  // The RTCs whose drivers register their chip's sensor with hwmon under the
  // chip's name: drivers/rtc/rtc-ds1307.c (the DS3231's, ds1307_hwmon_register),
  // rtc-ds3232.c (DS3232, DS3234), rtc-rv3032.c, rtc-isl12022.c.
  if (isOneOf(chip, {"ds3231", "ds3232", "ds3234", "rv3032", "isl12022"})) return SensorKind::kRtc;
  // ACPI's thermal zone (drivers/acpi/thermal.c names its zones "acpitz",
  // and drivers/thermal/thermal_hwmon.c shows each zone under hwmon by its
  // type too), and the I2C sensors boards carry for the air in the case.
  if (isOneOf(chip, {"acpitz", "lm75", "lm73", "lm92", "tmp75", "tmp102", "tmp103", "tmp108",
                     "tmp112", "tmp1075", "sht3x", "sht4x"})) {
    return SensorKind::kBoard;
  }
  // Processors' own: Intel's and AMD's package sensors, and SoCs' zones
  // ("cpu_thermal" on a Raspberry Pi, "cpu-thermal" in many device trees).
  if (isOneOf(chip, {"coretemp", "k10temp", "k8temp", "zenpower", "via_cputemp", "x86_pkg_temp"}) ||
      chip.find("cpu") != std::string::npos || chip.find("CPU") != std::string::npos) {
    return SensorKind::kCpu;
  }
  return fromZone ? SensorKind::kZone : SensorKind::kDevice;
}

SensorKind sensorKindOfName(const std::string& name) {
  const std::size_t first = name.find(':');
  if (first == std::string::npos) return SensorKind::kDevice;
  const std::string source = name.substr(0, first);
  std::string chip = name.substr(first + 1);
  chip = chip.substr(0, chip.find_first_of(":@"));
  return sensorKindOf(chip, source == "thermal");
}

bool tellsTheRoom(SensorKind kind) {
  return kind == SensorKind::kRtc || kind == SensorKind::kBoard || kind == SensorKind::kZone;
}

const TemperatureReading* chooseSensor(const std::vector<TemperatureReading>& readings,
                                       const std::string& recorded, bool recordedHasReadings) {
  if (!recorded.empty()) {
    for (const TemperatureReading& reading : readings) {
      if (reading.name == recorded) return &reading;
    }
    if (recordedHasReadings) return nullptr;
  }
  const TemperatureReading* best = nullptr;
  for (const TemperatureReading& reading : readings) {
    if (best == nullptr || rank(reading.kind) < rank(best->kind)) best = &reading;
  }
  return best;
}

void recordTemperature(ClocksState& clocks, ClockSample& sample,
                       const std::vector<TemperatureReading>& readings) {
  const bool recordedHasReadings =
      std::any_of(clocks.samples.begin(), clocks.samples.end(),
                  [](const ClockSample& s) { return s.hasTemperature; });
  const TemperatureReading* chosen =
      chooseSensor(readings, clocks.sensorName, recordedHasReadings);
  if (chosen == nullptr) return;
  if (chosen->name != clocks.sensorName) {
    for (ClockSample& earlier : clocks.samples) earlier.hasTemperature = false;
    clocks.sensorName = chosen->name;
  }
  // To the millidegree, as the kernel gives it and clocks.dat keeps it.
  sample.hasTemperature = true;
  sample.temperature = chosen->celsius;
}

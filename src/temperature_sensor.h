#ifndef SKEWFIX_TEMPERATURE_SENSOR_H_
#define SKEWFIX_TEMPERATURE_SENSOR_H_

#include <string>
#include <vector>

#include "clocks_file.h"

// The machine's temperature sensors, as the kernel shows them in sysfs, and
// the one whose readings go with the RTC's samples. A crystal's rate follows
// its temperature; the nearer the sensor is to the crystal, and the less it
// heats by itself, the better it stands for it.

// What a sensor measures, best first.
enum class SensorKind {
  kRtc,     // the RTC chip's own (a DS3231's): the crystal's temperature itself
  kBoard,   // the board or the air in the case (ACPI's zone, an LM75 on the board)
  kZone,    // another thermal zone
  kDevice,  // another device's (a disk, a wireless card, a graphics card)
  kCpu,     // a processor's, which its load heats far beyond the board
};

struct TemperatureReading {
  // Stable from boot to boot, for clocks.dat: "hwmon:ds3231:temp1",
  // "thermal:acpitz"; a second sensor of the same name gets "@2", and so on,
  // in the kernel's order.
  std::string name;
  std::string where;  // where this boot shows it: "hwmon2/temp1_input", "thermal_zone0"
  std::string chip;   // the hwmon chip's name or the zone's type, as the kernel gives it
  SensorKind kind = SensorKind::kDevice;
  long double celsius = 0;
};

// What a hwmon chip or thermal zone of that name measures (`fromZone`: a
// thermal zone's type).
SensorKind sensorKindOf(const std::string& chip, bool fromZone);

// The kind of the sensor clocks.dat names ("hwmon:ds3231:temp1",
// "thermal:acpitz@2").
SensorKind sensorKindOfName(const std::string& name);

// Whether a sensor of `kind` read at a boot, before the machine warms,
// stands for the room the machine cooled to: the RTC's own, the board's and
// the thermal zones'; not a processor's or another device's, which their own
// load heats.
bool tellsTheRoom(SensorKind kind);

// The readings of the machine's sensors, in the kernel's order: the effect.
class Thermometer {
 public:
  virtual ~Thermometer() = default;
  virtual std::vector<TemperatureReading> read() = 0;
};

// The sensors under `root` ("/" on the machine itself): each temp*_input of
// /sys/class/hwmon/hwmon*, then each thermal zone's temp, passing over any
// that cannot be read or gives no temperature.
std::vector<TemperatureReading> readTemperaturesUnder(const std::string& root);

class SysThermometer : public Thermometer {
 public:
  explicit SysThermometer(std::string root = "/") : root_(std::move(root)) {}
  std::vector<TemperatureReading> read() override { return readTemperaturesUnder(root_); }

 private:
  std::string root_;
};

// The sensor to use: the best kind, the first of it; none when there is
// none. The one `recorded` is kept as long as it reads; one that does not is
// replaced only once `recordedHasReadings` is false (no sample kept has a
// reading of it), so that a driver that loads late in one boot does not
// cost what its readings have taught.
const TemperatureReading* chooseSensor(const std::vector<TemperatureReading>& readings,
                                       const std::string& recorded, bool recordedHasReadings);

// Gives `sample` the temperature of the sensor chosen from `readings` for
// `clocks`, and names it there. A new sensor's readings are not comparable
// with the last one's: the samples lose those.
void recordTemperature(ClocksState& clocks, ClockSample& sample,
                       const std::vector<TemperatureReading>& readings);

#endif  // SKEWFIX_TEMPERATURE_SENSOR_H_

#include "temperature_sensor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

// A desktop with a DS3231 on I2C: its sensor, ACPI's zone (twice: as a zone
// and through thermal_hwmon), the CPU's package, an NVMe disk whose sensor
// has no reading, and a zone that reports THERMAL_TEMP_INVALID.
void desktop(SysTree& t) {
  t.add("/sys/class/hwmon/hwmon0/name", "acpitz\n");
  t.add("/sys/class/hwmon/hwmon0/temp1_input", "27800\n");
  t.add("/sys/class/hwmon/hwmon1/name", "coretemp\n");
  t.add("/sys/class/hwmon/hwmon1/temp1_label", "Package id 0\n");
  t.add("/sys/class/hwmon/hwmon1/temp1_input", "45000\n");
  t.add("/sys/class/hwmon/hwmon1/temp2_input", "43000\n");
  t.add("/sys/class/hwmon/hwmon1/temp10_input", "44000\n");
  t.add("/sys/class/hwmon/hwmon2/name", "nvme\n");
  // A directory in an attribute's place: its read fails, as one does with
  // -ENODATA or -EIO.
  t.directory("/sys/class/hwmon/hwmon2/temp1_input");
  t.add("/sys/class/hwmon/hwmon10/name", "ds3231\n");
  t.add("/sys/class/hwmon/hwmon10/temp1_input", "-1250\n");
  t.add("/sys/class/thermal/thermal_zone0/type", "acpitz\n");
  t.add("/sys/class/thermal/thermal_zone0/temp", "27800\n");
  t.add("/sys/class/thermal/thermal_zone1/type", "x86_pkg_temp\n");
  t.add("/sys/class/thermal/thermal_zone1/temp", "45000\n");
  t.add("/sys/class/thermal/thermal_zone2/type", "iwlwifi_1\n");
  t.add("/sys/class/thermal/thermal_zone2/temp", "-274000\n");
  t.add("/sys/class/thermal/cooling_device0/type", "Processor\n");
}

TEST(TemperatureSensors, ReadsHwmonAndThermalZones) {
  SysTree tree;
  desktop(tree);
  // An old driver's attributes on the parent device, and a chip without name.
  tree.add("/sys/class/hwmon/hwmon3/device/name", "lm75\n");
  tree.add("/sys/class/hwmon/hwmon3/device/temp1_input", "31500\n");
  tree.add("/sys/class/hwmon/hwmon4/temp1_input", "30000\n");
  const std::vector<TemperatureReading> readings = readTemperaturesUnder(tree.root());
  struct Expected {
    const char* name;
    const char* where;
    SensorKind kind;
    long double celsius;
  } expected[] = {
      {"hwmon:acpitz:temp1", "hwmon0/temp1_input", SensorKind::kBoard, 27.8L},
      {"hwmon:coretemp:temp1", "hwmon1/temp1_input", SensorKind::kCpu, 45},
      {"hwmon:coretemp:temp2", "hwmon1/temp2_input", SensorKind::kCpu, 43},
      {"hwmon:coretemp:temp10", "hwmon1/temp10_input", SensorKind::kCpu, 44},
      {"hwmon:lm75:temp1", "hwmon3/device/temp1_input", SensorKind::kBoard, 31.5L},
      {"hwmon:ds3231:temp1", "hwmon10/temp1_input", SensorKind::kRtc, -1.25L},
      {"thermal:acpitz", "thermal_zone0", SensorKind::kBoard, 27.8L},
      {"thermal:x86_pkg_temp", "thermal_zone1", SensorKind::kCpu, 45},
  };
  ASSERT_EQ(readings.size(), std::size(expected));
  for (std::size_t i = 0; i < readings.size(); ++i) {
    EXPECT_EQ(readings[i].name, expected[i].name);
    EXPECT_EQ(readings[i].where, expected[i].where) << expected[i].name;
    EXPECT_EQ(readings[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_DOUBLE_EQ(static_cast<double>(readings[i].celsius),
                     static_cast<double>(expected[i].celsius))
        << expected[i].name;
  }
  // Nothing there: a container's /sys, or a machine without sensors.
  SysTree empty;
  EXPECT_TRUE(readTemperaturesUnder(empty.root()).empty());
}

// Two sensors of one name keep names of their own, in the kernel's order.
TEST(TemperatureSensors, SameNamesStayApart) {
  SysTree tree;
  tree.add("/sys/class/thermal/thermal_zone0/type", "INT3400 Thermal\n");
  tree.add("/sys/class/thermal/thermal_zone0/temp", "20000\n");
  tree.add("/sys/class/thermal/thermal_zone1/type", "INT3400 Thermal\n");
  tree.add("/sys/class/thermal/thermal_zone1/temp", "21000\n");
  const std::vector<TemperatureReading> readings = readTemperaturesUnder(tree.root());
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].name, "thermal:INT3400_Thermal");
  EXPECT_EQ(readings[1].name, "thermal:INT3400_Thermal@2");
  EXPECT_EQ(readings[1].kind, SensorKind::kZone);
}

TemperatureReading reading(const char* name, SensorKind kind, long double celsius) {
  return TemperatureReading{name, "", "", kind, celsius};
}

// The RTC's own first, then the board's, a zone, a device, the CPU last; the
// one recorded is kept while its readings are, and a new one costs the old
// readings, which are not on its scale.
TEST(TemperatureSensors, ChoosesAndKeepsOneSensor) {
  const std::vector<TemperatureReading> all = {
      reading("hwmon:coretemp:temp1", SensorKind::kCpu, 45),
      reading("hwmon:nvme:temp1", SensorKind::kDevice, 35),
      reading("thermal:pch", SensorKind::kZone, 40),
      reading("thermal:acpitz", SensorKind::kBoard, 28),
      reading("hwmon:ds3231:temp1", SensorKind::kRtc, 24)};
  struct Case {
    std::size_t from;  // readings from all[from] on are missing
    const char* recorded;
    bool recordedHasReadings;
    const char* chosen;  // nullptr: none
  } cases[] = {
      {5, "", false, "hwmon:ds3231:temp1"},
      {4, "", false, "thermal:acpitz"},
      {3, "", false, "thermal:pch"},
      {2, "", false, "hwmon:nvme:temp1"},
      {1, "", false, "hwmon:coretemp:temp1"},
      {0, "", false, nullptr},
      {5, "thermal:acpitz", true, "thermal:acpitz"},
      {3, "thermal:acpitz", true, nullptr},
      {3, "thermal:acpitz", false, "thermal:pch"},
  };
  for (const Case& c : cases) {
    const std::vector<TemperatureReading> readings(all.begin(), all.begin() + c.from);
    const TemperatureReading* chosen = chooseSensor(readings, c.recorded, c.recordedHasReadings);
    EXPECT_EQ(chosen ? chosen->name : std::string("none"), c.chosen ? c.chosen : "none")
        << c.from << " " << c.recorded;
  }

  ClocksState clocks;
  ClockSample first;
  recordTemperature(clocks, first, {all[3]});
  addSample(clocks, first);
  EXPECT_EQ(clocks.sensorName, "thermal:acpitz");
  EXPECT_TRUE(clocks.samples[0].hasTemperature);
  ClockSample without;
  recordTemperature(clocks, without, {all[0]});
  EXPECT_FALSE(without.hasTemperature);
  EXPECT_EQ(clocks.sensorName, "thermal:acpitz");
  ClockSample rtc;
  recordTemperature(clocks, rtc, all);
  EXPECT_EQ(rtc.temperature, 28);
  clocks.samples[0].hasTemperature = false;  // aged out: the sensor is replaced
  recordTemperature(clocks, rtc, {all[0], all[4]});
  EXPECT_EQ(clocks.sensorName, "hwmon:ds3231:temp1");
  EXPECT_EQ(rtc.temperature, 24);
}

}  // namespace

// The kind of the sensor clocks.dat names, and which stand for the room at
// a boot: not a processor's, which the boot's own load heats.
TEST(TemperatureSensors, TheRoomIsToldByTheRtcTheBoardAndTheZones) {
  const struct {
    const char* name;
    SensorKind kind;
    bool room;
  } cases[] = {
      {"hwmon:ds3231:temp1", SensorKind::kRtc, true},
      {"thermal:acpitz", SensorKind::kBoard, true},
      {"hwmon:lm75:temp1@2", SensorKind::kBoard, true},
      {"thermal:soc-thermal", SensorKind::kZone, true},
      {"hwmon:coretemp:temp2", SensorKind::kCpu, false},
      {"thermal:cpu_thermal", SensorKind::kCpu, false},
      {"hwmon:nvme:temp1", SensorKind::kDevice, false},
      {"", SensorKind::kDevice, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sensorKindOfName(c.name), c.kind) << c.name;
    EXPECT_EQ(tellsTheRoom(sensorKindOfName(c.name)), c.room) << c.name;
  }
}

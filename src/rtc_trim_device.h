#ifndef SKEWFIX_RTC_TRIM_DEVICE_H_
#define SKEWFIX_RTC_TRIM_DEVICE_H_

#include <string>
#include <utility>

#include "rtc_trim.h"
#include "status.h"

// The RTC's trim as the run reads and sets it (see rtc_trim.h for its unit
// and sign). Abstract so that the run can be tested with a fake;
// LinuxRtcTrim is the real one.
class RtcTrim {
 public:
  virtual ~RtcTrim() = default;
  // The RTC's name (/sys/class/rtc/rtcN/name, such as "rtc-pcf85063 1-0051"),
  // which trimChipOf reads; empty when there is no RTC.
  virtual Status readName(std::string& name) = 0;
  // The trim in force. `supported` is false, and the result Ok, when the RTC
  // has none (or there is no RTC).
  virtual Status readTrim(Ppb& ppb, bool& supported) = 0;
  // Sets it; the chip rounds it to its step, so read it back to know it.
  virtual Status writeTrim(Ppb ppb) = 0;
};

// Through /sys/class/rtc/<device>/offset, or, where the driver has no such
// file, the RTC_PARAM_CORRECTION parameter of /dev/<device>. The roots are
// parameters so that a test can point them at a directory of its own.
class LinuxRtcTrim : public RtcTrim {
 public:
  explicit LinuxRtcTrim(std::string device = "rtc0", std::string sysfsRoot = "/sys/class/rtc",
                        std::string devRoot = "/dev")
      : device_(std::move(device)), sysfs_(std::move(sysfsRoot) + "/" + device_),
        node_(std::move(devRoot) + "/" + device_) {}

  Status readName(std::string& name) override;
  Status readTrim(Ppb& ppb, bool& supported) override;
  Status writeTrim(Ppb ppb) override;

 private:
  std::string device_;
  std::string sysfs_;  // the device's sysfs directory
  std::string node_;   // its /dev node
};

#endif  // SKEWFIX_RTC_TRIM_DEVICE_H_

#ifndef SKEWFIX_HARDWARE_CLOCK_IN_UTC_H_
#define SKEWFIX_HARDWARE_CLOCK_IN_UTC_H_

#include "clock.h"
#include "status.h"

// An RTC on local time (LOCAL in /etc/adjtime), as on a machine shared with
// Windows. The chip knows nothing of zones: it shows the local time of the
// offset it was last written with and keeps that through a change of summer
// time until someone writes it again. At boot the kernel and systemd take it
// to show the offset then in force (systemd's clock_set_timezone warps the
// system clock by it), which is how the other system leaves it when it runs
// after a change. While up, skewfix keeps it so: the first run after a change
// rewrites it by the change, as hwclock --systohc would, and until then it is
// read with the offset it still shows. So a change of summer time, made by
// skewfix or by the other system while this one was off, is never taken for
// a jump of the RTC, drift or a check.

// Seconds east of UTC in the local zone (TZ, else /etc/localtime) at `instant`.
long zoneOffsetAt(Seconds instant);

// The RTC as the runs see it, in UTC, over a device that reads and writes the
// time the RTC shows as if it were UTC. For an RTC on UTC it passes through.
class HardwareClockInUtc : public HardwareClock {
 public:
  // `shownOffset`: the offset of the local time the RTC shows now; it is
  // followed as the runs write the RTC.
  HardwareClockInUtc(HardwareClock& device, SystemClockKernel& kernel, long shownOffset)
      : device_(device), kernel_(kernel), shownOffset_(shownOffset) {}

  // Steps it by `delta` (+ fraction) and writes it with the zone's offset now.
  Status stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) override;
  Status timeEdge(EdgeSample& sample, HardwareClockStep& outcome) override;
  bool showsLocalTime() override { return device_.showsLocalTime(); }
  void useWriteDelay(double seconds) override { device_.useWriteDelay(seconds); }
  RtcPresence presence() override { return device_.presence(); }

  // Moves it to the zone's offset now where it shows another (summer time
  // began or ended since it was written), by the difference alone: its
  // drift and the phase of its seconds stay. `moved` says by how much.
  Status followZone(long& moved);

  long shownOffset() const { return shownOffset_; }

 private:
  long zoneOffsetNow();

  HardwareClock& device_;
  SystemClockKernel& kernel_;
  long shownOffset_;
};

#endif  // SKEWFIX_HARDWARE_CLOCK_IN_UTC_H_

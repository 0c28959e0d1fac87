#!/bin/sh
# Runs inside the systemd test VM at a boot with skewfix_test.late_rtc=SECONDS
# on the kernel's command line: makes its RTC one whose driver loads late, and
# reports what skewfix did with it in lines starting with "RESULT" on the
# serial console for the host.
#
#   late_rtc unbind   before skewfix.service: writes a state with a day's
#                     correction due, then unbinds the RTC's driver, so that
#                     /dev/rtc0 is gone while the firmware still declares the
#                     clock (its PNP0B00 device stays)
#   late_rtc bind     started with it: SECONDS later binds the driver again,
#                     which sets the system clock from the RTC as a module's
#                     would (drivers/rtc/class.c, __devm_rtc_register_device,
#                     runs rtc_hctosys for rtc0 whenever it registers)
#   late_rtc check    once both are done and the boot is up: the clocks and
#                     the journal, then the timer's run, then powers off
say() { echo "RESULT $*" >/dev/ttyS0; }
probe=/usr/local/bin/clock_probe
state=/var/lib/skewfix/time.dat
saved=/run/late_rtc

case "$1" in
unbind)
  # A day old at 10 s a day; this boot's first run is the boot's correction.
  mkdir -p /var/lib/skewfix
  rm -f /var/lib/skewfix/clocks.dat
  old=$(($(date +%s) - 86400))
  printf '%s\r\n10.000000\r\nThe above two numbers represent time at last adjustment and\r\nthe rate used for adjustment.\r\nDays since last adjustment: 1.000000\r\nThe adjustment made was: 0' \
    "$old" >"$state"
  before=$($probe offsets)
  device=$(readlink -f /sys/class/rtc/rtc0/device)
  driver=$(readlink -f "$device/driver")
  echo "${device##*/}" >"$driver/unbind"
  echo "$driver ${device##*/} $old $before" >"$saved"
  say late_unbound driver=${driver##*/} device=${device##*/} bus=$(basename "$(dirname "$(dirname "$driver")")") \
    rtcs=$(ls /sys/class/rtc | wc -l) dev=$([ -e /dev/rtc0 ] && echo yes || echo no) \
    declared=$(cat "$device/id" | tr '\n' ,)
  ;;
bind)
  delay=$(sed -n 's/.*skewfix_test\.late_rtc=\([0-9]*\).*/\1/p' /proc/cmdline)
  read -r driver device _ <"$saved"
  sleep "$delay"
  before=$($probe system)
  at=$(cut -d' ' -f1 /proc/uptime)
  echo "$device" >"$driver/bind"
  say late_bound at=$at before=$before after=$($probe system) dev=$([ -e /dev/rtc0 ] && echo yes || echo no)
  ;;
check)
  read -r _ _ old before <"$saved"
  # The boot is on once the system clock is corrected; the RTC and time.dat
  # follow.
  for _ in $(seq 100); do
    [ "$(systemctl show -p ActiveState --value skewfix.service)" = active ] || break
    sleep 0.1
  done
  unit() { systemctl show -p "$1" --value skewfix.service; }
  say late_boot before=$before after=$($probe offsets) pending=$($probe raw | cut -d' ' -f2) \
    old=$old result=$(unit Result) started=$(unit InactiveExitTimestampMonotonic) \
    main=$(unit ExecMainStartTimestampMonotonic) \
    hctosys=$(dmesg | grep -c 'rtc_cmos.*setting system clock to')
  say late_boot state=$(tr '\r\n' '|#' <"$state")
  journalctl --sync
  journalctl -b -u skewfix.service -o cat --no-pager | sed 's/^/RESULT late_boot logged /' >/dev/ttyS0
  journalctl -b _SYSTEMD_UNIT=skewfix.service SYSLOG_IDENTIFIER=skewfix -o verbose --no-pager |
    sed -n 's/^ *\(SKEWFIX_[A-Z_]*=.*\)$/RESULT late_boot field \1/p' >/dev/ttyS0
  # The timer's next run: it makes the correction a boot left to it, and
  # none that the boot made.
  pending=$($probe raw | cut -d' ' -f2)
  before=$($probe offsets)
  systemctl start skewfix-slew.service
  status=$?
  say late_slew status=$status before=$before after=$($probe offsets) \
    pending_before=$pending pending=$($probe raw | cut -d' ' -f2)
  say late_slew state=$(tr '\r\n' '|#' <"$state")
  journalctl --sync
  journalctl -b _SYSTEMD_UNIT=skewfix-slew.service SYSLOG_IDENTIFIER=skewfix -o cat --no-pager |
    sed 's/^/RESULT late_slew logged /' >/dev/ttyS0
  say done
  systemctl poweroff
  ;;
esac

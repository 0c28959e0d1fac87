#!/bin/busybox sh
# The test VM's init: runs skewfix against the VM's own clocks and prints
# lines starting with "RESULT" for the host to check, then powers off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
grep -q skewfix_two_clocks /proc/cmdline && exec /bin/busybox sh /two_clocks.sh
grep -q skewfix_sleep /proc/cmdline && exec /bin/busybox sh /sleep.sh

state() {  # a state one day old at 10 s a day
  printf '%s\r\n10.000000\r\nThe above two numbers represent time at last adjustment and\r\nthe rate used for adjustment.\r\nDays since last adjustment: 1.000000\r\nThe adjustment made was: 0' \
    "$(($(date +%s) - 86400))"
}

mkdir -p /var/lib/skewfix
cd /var/lib/skewfix

# A running system (booted with skewfix_slew, under qemu's -icount, so that the
# guest's idle time passes quickly): the boot's first run, a timer's with +2 s
# to correct, slews the system clock, which takes 4000 s at 500 ppm, and steps
# the RTC at once; the frequency it sets for 2 s/day adds its 23.1 ppm. Being
# the boot's correction, it slews out too the fraction of a second the system
# clock started behind the RTC.
if grep -q skewfix_slew /proc/cmdline; then
  printf '%s\r\n2.000000\r\nThe above two numbers represent time at last adjustment and\r\nthe rate used for adjustment.\r\nDays since last adjustment: 1.000000\r\nThe adjustment made was: 0' \
    "$(($(date +%s) - 86400))" >time.dat
  old=$(head -n 1 time.dat | tr -d '\r')
  /clock_probe watch 6100 2 >/watch &
  sleep 1
  before=$(/clock_probe offsets)
  /skewfix --slew </dev/null >/dev/null 2>/err
  status=$?
  after=$(/clock_probe offsets)
  wait
  echo "RESULT slew status=$status before=$before after=$after old=$old $(cat /watch)"
  echo "RESULT slew stderr=$(cat /err)"
  echo "RESULT slew state=$(tr '\r\n' '|#' <time.dat)"
  echo "RESULT done"
  poweroff -f
fi

# The same, booted with skewfix_pending, with +1 s to slew (2000 s): a check
# steps -2.3 s while the slew is under way. The check's reading saw the clock
# before the slew, so the check cancels what is left of it: once all has
# settled, the system clock has moved against the raw clock by what was
# slewed before the check, the -2.3 s, and the frequency's 11.6 ppm for
# 1 s/day.
if grep -q skewfix_pending /proc/cmdline; then
  printf '%s\r\n1.000000\r\n' "$(($(date +%s) - 86400))" >time.dat
  before=$(/clock_probe raw)
  /skewfix --slew </dev/null >/dev/null 2>/err
  slewed=$?
  pending=$(/clock_probe raw)
  /skewfix --calibrate=-2.3 </dev/null >/dev/null 2>>/err
  checked=$?
  sleep 2100
  after=$(/clock_probe raw)
  echo "RESULT pending status=$slewed,$checked before=$before during=$pending after=$after $(/clock_probe kernel)"
  echo "RESULT pending stderr=$(tr '\n' '|' </err)"
  echo "RESULT done"
  poweroff -f
fi

state >time.dat
old=$(head -n 1 time.dat | tr -d '\r')
before=$(/clock_probe offsets)
LD_PRELOAD=/rtc_timing.so RTC_TIMING_LOG=/timing /skewfix </dev/null >/dev/null 2>/err
status=$?
after=$(/clock_probe offsets)
echo "RESULT root status=$status before=$before after=$after old=$old"
echo "RESULT rtc0 name=$(cat /sys/class/rtc/rtc0/name)"
# From the last tick the program saw to its write of the RTC.
echo "RESULT timing delay=$(awk '$1 == "tick" { tick = $2 } $1 == "set" { printf "%.6f", $2 - tick; exit }' /timing) log=$(tr '\n' ',' </timing)"
echo "RESULT root stderr=$(cat /err)"
echo "RESULT root state=$(tr '\r\n' '|#' <time.dat)"

# A check by a fraction of a second, on the state just corrected: the system
# clock moves by it, and the RTC follows it in the same run.
before=$(/clock_probe offsets)
/skewfix --calibrate=-2.3 </dev/null >/out 2>/err
status=$?
after=$(/clock_probe offsets)
echo "RESULT check status=$status before=$before after=$after"
echo "RESULT check stderr=$(cat /err)"
/skewfix --status </dev/null >/out 2>&1
echo "RESULT status hardware=$(grep '^Hardware clock' /out | tr ' ' '_')"

# As nobody, a boot's correction (no clocks.dat: no boot corrected yet).
state >time.dat
rm -f clocks.dat
cp time.dat /expected
chown -R 65534:65534 /var/lib/skewfix
before=$(/clock_probe offsets)
/clock_probe as-nobody /skewfix </dev/null >/dev/null 2>/err
status=$?
after=$(/clock_probe offsets)
if cmp -s time.dat /expected; then same=yes; else same=no; fi
echo "RESULT nobody status=$status before=$before after=$after same=$same"
echo "RESULT nobody stderr=$(cat /err)"
echo "RESULT done"
poweroff -f

#!/bin/busybox sh
# The test VM's sleeps (run by init.sh; plain software emulation, no -icount:
# a guest in S3 runs no instructions, so under -icount its virtual time, and
# an RTC on it, would stand still and the alarm never come; the RTC keeps the
# host's time, clock=host, and the sleep passes in real time). After a boot's
# correction, a suspend to idle, woken by the host's power button, and a
# suspend to RAM of three minutes, woken by the RTC's alarm; skewfix --slew
# after each, as skewfix-resume.service runs it. Prints lines starting with
# "RESULT".
rate=40.000000  # the RTC's: it loses 40 s a day (463 ppm) against the true time
sleep=180

# The power button: the one wake-up this guest's suspend to idle answers.
insmod /modules/button.ko
mkdir -p /var/lib/skewfix
cd /var/lib/skewfix

# The clocks' readings at an RTC edge, the time the kernel counted asleep, and
# the slew the kernel has pending (µs), on one RESULT line named $1.
report() {
  echo "RESULT $1 edge=$(/clock_probe edge | tr ' ' ,) slept=$(/clock_probe slept)" \
    "pending=$(/clock_probe raw | cut -d' ' -f2)"
}

# The drift is counted from now, and the system clock set to the RTC's time
# here, to the update interrupt's few milliseconds, which the boot's run
# slews out: it leaves the RTC as it is, the host's clock throughout.
line=$(date +%s)
printf '%s\r\n%s\r\n' "$line" "$rate" >time.dat
/clock_probe hctosys 0.5
before=$(/clock_probe offsets)
/skewfix </dev/null >/dev/null 2>/err
booted=$?
after=$(/clock_probe offsets)
echo "RESULT sleep-boot status=$booted before=$before after=$after line=$line rate=$rate" \
  "cpuidle=$(cat /sys/devices/system/cpu/cpuidle/current_driver)" \
  "mem_sleep=$(tr ' ' , </sys/power/mem_sleep)"

# Suspend to idle: the alarm at 20 s does not wake it (see vm_test.sh); the
# host presses the power button once it has seen this line, 30 s later.
report before-freeze
echo "RESULT freezing"
/rtcwake -m freeze -s 20 >>/rtcwake.log 2>&1
frozen=$?
report frozen
/skewfix --slew </dev/null >/dev/null 2>>/err
kept=$?
report after-freeze

# Suspend to RAM (S3), woken by the RTC's alarm.
report before-sleep
/rtcwake -m mem -s "$sleep" >>/rtcwake.log 2>&1
slept=$?
report resumed
/skewfix --slew </dev/null >/dev/null 2>>/err
corrected=$?
report corrected
echo "RESULT sleeps status=$frozen,$kept,$slept,$corrected sleep=$sleep"
echo "RESULT sleeps stderr=$(tr '\n' '|' </err)"
echo "RESULT sleeps rtcwake=$(tr ' \n' '_|' </rtcwake.log)"
echo "RESULT done"
poweroff -f

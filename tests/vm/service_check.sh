#!/bin/sh
# Runs inside the systemd test VM once the boot is done: checks what
# skewfix.service did at boot, then starts it with a state to correct, runs
# the timer's service and the shutdown unit, and prints lines starting with
# "RESULT" on the serial console for the host; then powers the VM off, as a
# system goes down. With "after-poweroff", reports the shutdown unit's run.
say() { echo "RESULT $*" >/dev/ttyS0; }

# The RTC less the system clock, at the start of one of the RTC's seconds.
rtc_minus_system() { /usr/local/bin/clock_probe edge | awk '{ printf "%.6f", $1 - $2 }'; }

# The fields of UNIT's last keeping entry that say what it did with the RTC,
# and the capabilities the run had.
keeping_fields() {
  journalctl --sync
  journalctl "_SYSTEMD_UNIT=$1" MESSAGE_ID=f2d709b5164d465781c12ef5c2f01121 -n 1 -o verbose \
    --no-pager | sed -n 's/^ *\(SKEWFIX_RTC_[A-Z_]*=.*\|_CAP_EFFECTIVE=.*\)$/\1/p' | tr '\n' ' '
}

# As the system goes down, shutdown-report.service, stopped after
# skewfix-shutdown.service, reports what that unit's run did.
if [ "${1:-}" = after-poweroff ]; then
  say poweroff result=$(systemctl show -p Result --value skewfix-shutdown.service) \
    rtc_minus_system=$(rtc_minus_system) runs=$(journalctl _SYSTEMD_UNIT=skewfix-shutdown.service \
    MESSAGE_ID=f2d709b5164d465781c12ef5c2f01121 -o cat --no-pager | wc -l) \
    $(keeping_fields skewfix-shutdown.service)
  exit 0
fi

say enabled=$(systemctl is-enabled skewfix.service)
say boot condition=$(systemctl show -p ConditionResult --value skewfix.service) \
  failed=$(systemctl is-failed skewfix.service)

write_state() {  # LINE_ONE RATE: time.dat as a run writes it
  printf '%s\r\n%s\r\nThe above two numbers represent time at last adjustment and\r\nthe rate used for adjustment.\r\nDays since last adjustment: 1.000000\r\nThe adjustment made was: 0' \
    "$1" "$2" >/var/lib/skewfix/time.dat
}
due_state() {  # one day old at 10 s a day, and no run yet in this boot
  rm -f /var/lib/skewfix/clocks.dat
  write_state "$(($(date +%s) - 86400))" 10.000000
}

mkdir -p /var/lib/skewfix
# How long a start of UNIT held up what waits for it, in ms: from the start of
# its program to the unit's start job finishing, which for a notify service is
# its READY=1 and for a oneshot its exit.
held_up() {
  local start end
  start=$(systemctl show -p ExecMainStartTimestampMonotonic --value "$1")
  end=$(systemctl show -p "$2" --value "$1")
  echo $(((end - start) / 1000))
}
due_state
old=$(head -n 1 /var/lib/skewfix/time.dat | tr -d '\r')
before=$(/usr/local/bin/clock_probe offsets)
systemctl start skewfix.service
status=$?
# systemctl returns at READY=1, when the system clock is already corrected;
# the RTC and time.dat follow.
ready=$(/usr/local/bin/clock_probe system)
for _ in $(seq 100); do
  [ "$(systemctl show -p ActiveState --value skewfix.service)" = active ] || break
  sleep 0.1
done
after=$(/usr/local/bin/clock_probe offsets)
say service status=$status result=$(systemctl show -p Result --value skewfix.service) \
  before=$before after=$after old=$old
say service state=$(tr '\r\n' '|#' </var/lib/skewfix/time.dat)
# The state as the service left it, read by a plain user: --status needs no root.
(cd /var/lib/skewfix &&
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/sbin/skewfix --status) >/tmp/plain 2>&1
say plain modes=$(stat -c %a /var/lib/skewfix /var/lib/skewfix/time.dat | tr '\n' /) \
  status=$(grep -c '^Drift made up to' /tmp/plain)
sed 's/^/RESULT plain report /' /tmp/plain >/dev/ttyS0
say service held_up_ms=$(held_up skewfix.service ActiveEnterTimestampMonotonic) \
  ready_moved=$(awk -v b="${before% *}" -v r="$ready" 'BEGIN { printf "%.6f", r - b }') \
  ran_on_ms=$(($(systemctl show -p ExecMainExitTimestampMonotonic --value skewfix.service) / 1000 - $(systemctl show -p ActiveEnterTimestampMonotonic --value skewfix.service) / 1000))

# Everything the program put in the journal, its own entries and any line on
# standard output or error; then the unit's journal as people look at it.
journalctl --sync
journalctl SYSLOG_IDENTIFIER=skewfix -o cat --no-pager | sed 's/^/RESULT logged /' >/dev/ttyS0
journalctl -u skewfix.service -o verbose --no-pager | sed 's/^/RESULT journal /' >/dev/ttyS0

# The timer and the service it starts: a run slews the system clock (no jump
# against the monotonic clock) and steps the RTC.
say timer enabled=$(systemctl is-enabled skewfix.timer) active=$(systemctl is-active skewfix.timer) \
  next=$(systemctl show -p NextElapseUSecRealtime --value skewfix.timer | tr ' ' _)
due_state
old=$(head -n 1 /var/lib/skewfix/time.dat | tr -d '\r')
before=$(/usr/local/bin/clock_probe offsets)
systemctl start skewfix-slew.service
status=$?
after=$(/usr/local/bin/clock_probe offsets)
say slew status=$status result=$(systemctl show -p Result --value skewfix-slew.service) \
  before=$before after=$after old=$old
say slew state=$(tr '\r\n' '|#' </var/lib/skewfix/time.dat)

# The boot's wait as it was: the same unit as a oneshot, which holds the boot
# until the RTC is stepped too.
due_state
systemctl start skewfix-oneshot.service
say oneshot result=$(systemctl show -p Result --value skewfix-oneshot.service) \
  held_up_ms=$(held_up skewfix-oneshot.service ExecMainExitTimestampMonotonic)
# The floor under that: the same sandbox starting /bin/true.
systemctl start skewfix-true.service
say floor held_up_ms=$(held_up skewfix-true.service ExecMainExitTimestampMonotonic)
# clocks.dat as this boot's correction left it, for the shutdown unit below.
cp /var/lib/skewfix/clocks.dat /tmp/clocks.corrected
journalctl -u skewfix.service -u skewfix-slew.service -u skewfix-oneshot.service -o cat --no-pager | sed 's/^/RESULT units journal /' >/dev/ttyS0

# A boot run that fails (a rate too small to use, nobody to ask): its line is
# in the journal once, at err, though standard error goes there too.
journalctl --sync
logged_before=$(journalctl SYSLOG_IDENTIFIER=skewfix -o cat --no-pager | wc -l)
printf '%s\r\n0.000000\r\n' "$(date +%s)" >/var/lib/skewfix/time.dat
systemctl start skewfix.service
say failure status=$? result=$(systemctl show -p Result --value skewfix.service)
journalctl --sync
say failure added=$(($(journalctl SYSLOG_IDENTIFIER=skewfix -o cat --no-pager | wc -l) - logged_before))
journalctl SYSLOG_IDENTIFIER=skewfix -p err -o cat --no-pager | sed 's/^/RESULT failure logged /' >/dev/ttyS0

# Network time keeps the clock, as the kernel says once a daemon told it so:
# a due correction is not made, and the drift is counted from now.
# Only the system clock is compared: once the kernel counts itself
# synchronised it writes the RTC by itself, which may cost the probe the RTC's
# update interrupts.
/usr/local/bin/clock_probe synchronise
due_state
before="$(/usr/local/bin/clock_probe system) 0"
systemctl start skewfix.service
status=$?
after="$(/usr/local/bin/clock_probe system) 0"
say synced status=$status before=$before after=$after now=$(date +%s)
say synced state=$(tr '\r\n' '|#' </var/lib/skewfix/time.dat)
journalctl --sync
journalctl SYSLOG_IDENTIFIER=skewfix -n 1 -o cat --no-pager | sed 's/^/RESULT synced logged /' >/dev/ttyS0

# The shutdown unit: skipped at a boot without time.dat, like the others; with
# it, active and running nothing until it is stopped.
say resume enabled=$(systemctl is-enabled skewfix-resume.service)
say shutdown_boot enabled=$(systemctl is-enabled skewfix-shutdown.service) \
  boot_condition=$(systemctl show -p ConditionResult --value skewfix-shutdown.service) \
  boot_active=$(systemctl is-active skewfix-shutdown.service)
# A state in which a run only keeps the clocks (this boot was corrected) and
# the RTC's predicted error is 60 ms, between what a shutdown writes (10 ms)
# and what a running system does (0.5 s): 518 s at 10 s a day. Until its
# samples tell the clocks apart, the RTC is taken to run at the system
# clock's rate, the 10 s a day clocks.dat holds from the correction, whatever
# time.dat's line 2 says. The system
# clock is stepped first, as another program might step it, so that the RTC
# reads 0.3 s behind it; like any step, that also clears the pending slew and
# ends network time's synchronised status, so skewfix keeps the clocks again.
keeping_state() {
  cp /tmp/clocks.corrected /var/lib/skewfix/clocks.dat
  /usr/local/bin/clock_probe step "$(rtc_minus_system | awk '{ printf "%.6f", $1 + 0.3 }')"
  write_state "$(($(date +%s) - 518))" 10.000000
}
keeping_state
journalctl --sync
logged_before=$(journalctl SYSLOG_IDENTIFIER=skewfix -o cat --no-pager | wc -l)
systemctl start skewfix-shutdown.service
journalctl --sync
say shutdown_start active=$(systemctl is-active skewfix-shutdown.service) \
  sub=$(systemctl show -p SubState --value skewfix-shutdown.service) \
  condition=$(systemctl show -p ConditionResult --value skewfix-shutdown.service) \
  added=$(($(journalctl SYSLOG_IDENTIFIER=skewfix -o cat --no-pager | wc -l) - logged_before))
# The timer's run leaves an RTC 60 ms off; stopping the unit, as the system
# going down does, sets it from the system clock.
systemctl start skewfix-slew.service
status=$?
say timer_keeping status=$status $(keeping_fields skewfix-slew.service)
before=$(rtc_minus_system)
systemctl stop skewfix-shutdown.service
status=$?
say shutdown_stop status=$status result=$(systemctl show -p Result --value skewfix-shutdown.service) \
  active=$(systemctl is-active skewfix-shutdown.service) \
  stop_ms=$((($(systemctl show -p InactiveEnterTimestampMonotonic --value skewfix-shutdown.service) - \
    $(systemctl show -p ActiveExitTimestampMonotonic --value skewfix-shutdown.service)) / 1000)) \
  before=$before after=$(rtc_minus_system) $(keeping_fields skewfix-shutdown.service)
journalctl -u skewfix-shutdown.service -u skewfix-slew.service -o cat --no-pager -n 20 |
  sed 's/^/RESULT shutdown_journal /' >/dev/ttyS0

# And as the system really goes down: shutdown-report.service says what the
# unit's run did.
keeping_state
systemctl start skewfix-shutdown.service shutdown-report.service
say poweroff_before rtc_minus_system=$(rtc_minus_system)
say done
systemctl poweroff

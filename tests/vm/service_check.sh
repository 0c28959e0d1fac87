#!/bin/sh
# Runs inside the systemd test VM once the boot is done: checks what
# skewfix.service did at boot, then starts it with a state to correct, and
# prints lines starting with "RESULT" on the serial console for the host.
say() { echo "RESULT $*" >/dev/ttyS0; }

say enabled=$(systemctl is-enabled skewfix.service)
say boot condition=$(systemctl show -p ConditionResult --value skewfix.service) \
  failed=$(systemctl is-failed skewfix.service)

due_state() {  # one day old at 10 s a day
  printf '%s\r\n10.000000\r\nThe above two numbers represent time at last adjustment and\r\nthe rate used for adjustment.\r\nDays since last adjustment: 1.000000\r\nThe adjustment made was: 0' \
    "$(($(date +%s) - 86400))" >/var/lib/skewfix/time.dat
}

mkdir -p /var/lib/skewfix
due_state
old=$(head -n 1 /var/lib/skewfix/time.dat | tr -d '\r')
before=$(/usr/local/bin/clock_probe offsets)
systemctl start skewfix.service
status=$?
after=$(/usr/local/bin/clock_probe offsets)
say service status=$status result=$(systemctl show -p Result --value skewfix.service) \
  before=$before after=$after old=$old
say service state=$(tr '\r\n' '|#' </var/lib/skewfix/time.dat)
# Everything the program put in the journal, its own entries and any line on
# standard output or error; then the unit's journal as people look at it.
journalctl --sync
journalctl SYSLOG_IDENTIFIER=skewfix -o cat --no-pager | sed 's/^/RESULT logged /' >/dev/ttyS0
journalctl -u skewfix.service -o verbose --no-pager | sed 's/^/RESULT journal /' >/dev/ttyS0

# A boot run that fails (a rate too small to use, nobody to ask): its line is
# in the journal once, at err, though standard error goes there too.
printf '%s\r\n0.000000\r\n' "$(date +%s)" >/var/lib/skewfix/time.dat
systemctl start skewfix.service
say failure status=$? result=$(systemctl show -p Result --value skewfix.service)
journalctl --sync
journalctl SYSLOG_IDENTIFIER=skewfix -p err -o cat --no-pager | sed 's/^/RESULT failure logged /' >/dev/ttyS0
journalctl SYSLOG_IDENTIFIER=skewfix -o cat --no-pager | sed 's/^/RESULT all logged /' >/dev/ttyS0

# Network time keeps the clock, as the kernel says once a daemon told it so:
# a due correction is not made, and the drift is counted from now.
/usr/local/bin/clock_probe synchronise
due_state
before=$(/usr/local/bin/clock_probe offsets)
systemctl start skewfix.service
status=$?
after=$(/usr/local/bin/clock_probe offsets)
say synced status=$status before=$before after=$after now=$(date +%s)
say synced state=$(tr '\r\n' '|#' </var/lib/skewfix/time.dat)
journalctl --sync
journalctl SYSLOG_IDENTIFIER=skewfix -n 1 -o cat --no-pager | sed 's/^/RESULT synced logged /' >/dev/ttyS0
say done
systemctl poweroff --force

#!/bin/busybox sh
# The test VM's two boots of a machine with two clocks (run by init.sh, under
# qemu's -icount, so that a day of the guest's idle time passes quickly): the
# RTC keeps the VM's time, and the system clock gains 200 ppm (17.28 s a day)
# on it, a "hardware" error the test gives the kernel's tick at every boot
# before skewfix runs, as a machine's oscillator would have it. The state and
# a count of the boots are kept on the VM's disk across a reboot; the host
# reads them there too. Prints lines starting with "RESULT".
tick=10002
rate=-17.280000  # the system clock's rate, typed as a person who measured it would

for module in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk; do
  insmod "/modules/$module.ko"
done
for wait in 1 2 3 4 5 6 7 8 9 10; do [ -b /dev/vda ] && break; sleep 1; done
mkdir -p /var/lib/skewfix
tar -xf /dev/vda -C / 2>/dev/null
boots=$(($(cat /var/lib/boots 2>/dev/null || echo 0) + 1))
echo "$boots" >/var/lib/boots
/clock_probe kernel "$tick" >/dev/null
cd /var/lib/skewfix

# The clocks' readings at an RTC edge, then the tick, the kernel's frequency,
# its STA_UNSYNC and the slew it has pending (µs), and the state, on one
# RESULT line named $1.
report() {
  echo "RESULT $1 edge=$(/clock_probe edge | tr ' ' ,) $(/clock_probe kernel)" \
    "pending=$(/clock_probe raw | cut -d' ' -f2)" \
    "state=$(head -n 2 time.dat 2>/dev/null | tr -d '\r' | tr '\n' ,)"
}

# The runs' exit statuses and what they said on standard error, one by one.
statuses=
run() {  # ARGUMENTS...: runs skewfix, recording its status
  /skewfix "$@" </dev/null >/dev/null 2>>/err
  statuses="$statuses$?,"
}

if [ "$boots" = 1 ]; then
  # The two clocks apart, before skewfix has run: an hour of the VM's time.
  report apart-from
  sleep 3600
  report apart-to

  # As a settings run leaves it, the system clock's rate typed by hand; the
  # boot run; then a day of the timer's runs, every quarter of an hour.
  printf '%s\r\n%s\r\n' "$(date +%s)" "$rate" >time.dat
  run
  for quarter in $(seq 96); do
    sleep 900
    run --slew
  done
  report day
  echo "RESULT day statuses=$statuses stderr=$(tr '\n' '|' </err)"
  /skewfix --status </dev/null 2>&1 | sed 's/^/RESULT status /'

  # An hour with skewfix's frequency in force and no run.
  report cancelled-from
  sleep 3600
  report cancelled-to

  tar -cf /dev/vda /var/lib/boots /var/lib/skewfix
  sync
  reboot -f
fi

if [ "$boots" = 2 ]; then
  # The kernel's hctosys has set the system clock to the RTC's second + 0.5 s,
  # at whatever phase of the RTC's second it came. Again, at a phase that
  # leaves the system clock a quarter of a second ahead of the RTC.
  report kernel-hctosys
  /clock_probe hctosys 0.25
  report hctosys
  : >/err
  run
  report booted
  # The slew runs at 500 ppm (0.5 s in 1000 s): until it has run out, and
  # 20 s more. No longer, as the raw clock's rate differs from the first
  # boot's by the kernel's calibration of it (see vm_test.sh).
  pending=$(/clock_probe raw | cut -d' ' -f2)
  sleep $((${pending#-} / 500 + 20))
  report slewed
  echo "RESULT boot2 statuses=$statuses stderr=$(tr '\n' '|' </err)"
  tar -cf /dev/vda /var/lib/boots /var/lib/skewfix
  sync
fi
echo "RESULT done boots=$boots"
poweroff -f

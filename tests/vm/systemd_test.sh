#!/bin/bash
# Installs the Debian package with apt into a minimal Debian system
# (debootstrap) that has systemd-timesyncd, which the package replaces, and
# boots it under qemu with systemd: the service is enabled by the package,
# skipped cleanly at a boot without time.dat, and, started with a state to
# correct, steps the VM's system clock and RTC by +10 s inside its sandbox and
# says so in one journal entry, with no banner in the journal; a failure is
# logged once, and while the kernel says network time keeps the clock, the
# service steps nothing. The shutdown unit is enabled too and, stopped by
# hand and as the system goes down, sets the RTC from the system clock where
# the timer's run would leave it.
#
# Usage: systemd_test.sh PACKAGE.deb CLOCK_PROBE
# Exits 77 (skipped) without the tools, unless SKEWFIX_REQUIRE_VM=1.
set -u
deb=$(realpath "$1")
probe=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source "$here/vm_support.sh"

initrd=${kernel/vmlinuz/initrd.img}
need "qemu-system-x86_64 (apt-get install qemu-system-x86)" command -v qemu-system-x86_64
need "debootstrap (apt-get install debootstrap)" command -v debootstrap
need "mkfs.ext4 (apt-get install e2fsprogs)" command -v mkfs.ext4
need "a kernel /boot/vmlinuz-*-amd64 and its initrd (apt-get install linux-image-amd64)" \
  [ -n "$kernel" -a -f "$initrd" ]
skip_if_missing "systemd test"

root="$work/root"
debootstrap --variant=minbase --include=systemd-sysv,init-system-helpers,systemd-timesyncd \
  bookworm "$root" \
  http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; echo "FAILED: debootstrap"; exit 1; }

installed() { [ "$(chroot "$root" dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
expect "debootstrap installed systemd-timesyncd" installed systemd-timesyncd
cp "$deb" "$root/tmp/skewfix.deb"
# State as 1.1.0 left it, private; the package makes it readable by all.
state="$root/var/lib/skewfix"
install -d -m 700 "$state"
printf '1765000000\r\n2.000000\r\n' >"$state/time.dat"
printf '# checks\n' >"$state/checks.dat"
chmod 600 "$state/time.dat" "$state/checks.dat"
DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q /tmp/skewfix.deb \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; echo "FAILED: installing the package"; exit 1; }
expect "installing over private state makes it readable by all" \
  [ "$(stat -c %a "$state" "$state/time.dat" "$state/checks.dat" | tr '\n' /)" = 755/644/644/ ]
rm -f "$state/time.dat" "$state/checks.dat"
expect "installing the package with apt removed systemd-timesyncd" eval '! installed systemd-timesyncd'
cp "$probe" "$root/usr/local/bin/clock_probe"
install -m 755 "$here/service_check.sh" "$root/usr/local/bin/service_check"
cat >"$root/etc/systemd/system/service-check.service" <<'UNIT'
[Unit]
Description=Check what skewfix.service did
After=multi-user.target skewfix.service
ConditionKernelCommandLine=!skewfix_test.late_rtc

[Service]
Type=oneshot
ExecStart=/usr/local/bin/service_check

[Install]
WantedBy=multi-user.target
UNIT
ln -s /etc/systemd/system/service-check.service \
  "$root/etc/systemd/system/multi-user.target.wants/service-check.service"
# Stopped after skewfix-shutdown.service as the system goes down, to say what
# that unit's run did.
cat >"$root/etc/systemd/system/shutdown-report.service" <<'UNIT'
[Unit]
Description=Report what skewfix-shutdown.service did as the system went down
Before=skewfix-shutdown.service

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/bin/true
ExecStop=/usr/local/bin/service_check after-poweroff
UNIT
# At a boot with skewfix_test.late_rtc=SECONDS, an RTC whose driver loads late:
# unbound before skewfix.service, bound again SECONDS later, in parallel; what
# came of it is checked once both are done.
install -m 755 "$here/late_rtc.sh" "$root/usr/local/bin/late_rtc"
cat >"$root/etc/systemd/system/late-rtc-unbind.service" <<'UNIT'
[Unit]
Description=Unbind the RTC's driver before skewfix.service, with a correction due
DefaultDependencies=no
ConditionKernelCommandLine=skewfix_test.late_rtc
After=local-fs.target
Before=skewfix.service
Wants=late-rtc-bind.service

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/usr/local/bin/late_rtc unbind
UNIT
cat >"$root/etc/systemd/system/late-rtc-bind.service" <<'UNIT'
[Unit]
Description=Bind the RTC's driver again, late
DefaultDependencies=no
After=late-rtc-unbind.service
Requisite=late-rtc-unbind.service

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/usr/local/bin/late_rtc bind
UNIT
cat >"$root/etc/systemd/system/late-rtc-check.service" <<'UNIT'
[Unit]
Description=Check what skewfix did with an RTC whose driver came late
ConditionKernelCommandLine=skewfix_test.late_rtc
After=skewfix.service late-rtc-bind.service

[Service]
Type=oneshot
ExecStart=/usr/local/bin/late_rtc check
UNIT
mkdir -p "$root/etc/systemd/system/sysinit.target.wants"
ln -s /etc/systemd/system/late-rtc-unbind.service \
  "$root/etc/systemd/system/sysinit.target.wants/late-rtc-unbind.service"
ln -s /etc/systemd/system/late-rtc-check.service \
  "$root/etc/systemd/system/multi-user.target.wants/late-rtc-check.service"
echo skewfix-test >"$root/etc/hostname"
# The boot unit as it was before it told systemd when it is ready, to measure
# the boot's wait against in the same VM.
# RemainAfterExit keeps it loaded, with its times, once it has ended.
unit="$root/lib/systemd/system/skewfix.service"
as_oneshot='s/^Type=notify$/Type=oneshot\nRemainAfterExit=yes/'
sed "$as_oneshot" "$unit" >"$root/etc/systemd/system/skewfix-oneshot.service"
# And the same sandbox starting /bin/true: the floor of any such unit.
sed "$as_oneshot; s|^ExecStart=.*|ExecStart=/bin/true|" "$unit" \
  >"$root/etc/systemd/system/skewfix-true.service"

mkfs.ext4 -q -d "$root" -L root "$work/disk" 2G
# A CPU that says it is Intel's: Linux writes a CMOS RTC with its divider held
# in reset, so that its next second begins half a second after the write,
# except on AMD and Hygon CPUs (qemu64's vendor), where the RTC keeps the
# phase of its seconds and no write can move it by a fraction of a second.
boot_disk() {  # KERNEL_ARGUMENTS...
  boot -m 512 -cpu qemu64,vendor=GenuineIntel -initrd "$initrd" \
    -drive "file=$work/disk,format=raw,if=virtio" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 systemd.show_status=0 $*"
}
boot_disk

expect "the VM ran to the end" grep -q "RESULT done" "$results"
expect "the package enabled the service" grep -qx "RESULT enabled=enabled" "$results"
expect "at a boot without time.dat the service is skipped, not failed" \
  grep -qx "RESULT boot condition=no failed=inactive" "$results"
expect "started with a state, the service succeeds" [ "$(field service status)" = 0 ]
expect "  and its result is success" [ "$(field service result)" = success ]
expect_corrected service
# The kernel set the system clock at boot from the RTC's second plus half a
# second: the run slews out what is left of that, the RTC less the system
# clock before it (as the probe times them; the run times the RTC's edge on
# its own, within a few ms).
logged=$(grep '^RESULT logged ' "$results")
fraction=$(sed -n "s/^RESULT logged stepped the system clock and the RTC by +10 s: 1.000 days at 10.000000 s\/day; slewing the boot's \([+-][0-9]\.[0-9]\{3\}\) s out$/\1/p" <<<"$logged")
boot_fraction=$(grep "^RESULT service " "$results" |
  sed -n 's/.*before=\([^ ]*\) \([^ ]*\) after.*/\1 \2/p' | awk '{ printf "%+.3f", $2 - $1 }')
expect "the program logged one line, that it stepped both clocks by +10 s and slews out the boot's $boot_fraction s ($fraction s) (no banner)" \
  eval '[ "$(wc -l <<<"$logged")" = 1 ] && [ -n "$fraction" ] && within "$fraction" "$boot_fraction" 0.03'
for field in "MESSAGE=stepped the system clock" PRIORITY=6 MESSAGE_ID=090cb718d48a4303aafa2e086db10819 \
  SKEWFIX_ADJUSTMENT=10 SKEWFIX_RATE=10.000000 SKEWFIX_RTC=stepped; do
  expect "journalctl -u skewfix shows $field" grep -q "^RESULT journal  *$field" "$results"
done
expect "the service leaves the state readable by all ($(field plain modes))" \
  [ "$(field plain modes)" = 755/644/ ]
expect "  and --status reads it as a plain user" [ "$(field plain status)" = 1 ]
expect "a failing run fails the unit" [ "$(field failure result)" = exit-code ]
expect "  and logs one line, not standard error as well" [ "$(field failure added)" = 1 ]
expect "  and its line is in the journal at err" [ "$(grep '^RESULT failure logged ' "$results")" = \
  "RESULT failure logged no drift rate was given before the input ended; nothing was changed. Run 'skewfix adjust' at a console and type the clock's drift in seconds per day" ]
recorded=$(field synced state | cut -d'|' -f1)
expect "under network time the service succeeds" [ "$(field synced status)" = 0 ]
expect "  without moving the system clock (moved $(moved synced 1))" within "$(moved synced 1)" 0 0.1
expect "  records now ($recorded), with the rate kept" eval 'within "$recorded" "$(field synced now)" 5 &&
  grep -q "^RESULT synced state=$recorded|#10.000000|#.*The adjustment made was: 0$" "$results"'
expect "  and logs that network time keeps the clock" \
  grep -q "^RESULT synced logged network time keeps the clock: nothing stepped" "$results"

# The boot's wait: from the start of the unit's program (its sandbox set up
# included) to READY=1, against the same unit as a oneshot and the same
# sandbox starting /bin/true.
held_up=$(field service held_up_ms)
oneshot=$(field oneshot held_up_ms)
echo "the boot waits ${held_up} ms for skewfix.service; as a oneshot ${oneshot} ms;" \
  "the sandbox starting /bin/true $(field floor held_up_ms) ms"
expect "when the boot goes on, the system clock is corrected (moved $(field service ready_moved))" \
  within "$(field service ready_moved)" 10 0.1
expect "the boot goes on before the RTC is stepped (the run went on $(field service ran_on_ms) ms)" \
  [ "$(field service ran_on_ms)" -ge 300 ]
expect "  and sooner than it did as a oneshot" [ "$held_up" -lt "$oneshot" ]
expect "  and the oneshot succeeded" [ "$(field oneshot result)" = success ]

expect "the package enabled the timer, which is waiting" \
  eval '[ "$(field timer enabled)" = enabled ] && [ "$(field timer active)" = active ]'
expect "the timer's service succeeds" \
  eval '[ "$(field slew status)" = 0 ] && [ "$(field slew result)" = success ]'
expect "  it slews: no jump of the system clock (moved $(moved slew 1))" within "$(moved slew 1)" 0 0.01
expect "  and steps the RTC by +10 s (moved $(moved slew 2))" within "$(moved slew 2)" 10 0.05
old=$(field slew old)
expect "  and records the correction" grep -q \
  "RESULT slew state=$((old + 10 + 86400))|#10.000000|#.*The adjustment made was: 10$" "$results"

expect "the package enabled the resume unit" [ "$(field resume enabled)" = enabled ]
expect "the package enabled the shutdown unit" [ "$(field shutdown_boot enabled)" = enabled ]
expect "  at a boot without time.dat it is skipped, not failed" \
  eval '[ "$(field shutdown_boot boot_condition)" = no ] && [ "$(field shutdown_boot boot_active)" = inactive ]'
expect "  started with time.dat, it is active and ran nothing" \
  grep -qx "RESULT shutdown_start active=active sub=exited condition=yes added=0" "$results"
rtc_error=$(field timer_keeping SKEWFIX_RTC_ERROR)
expect "the timer's run leaves the RTC at its predicted error of $rtc_error s" eval \
  '[ "$(field timer_keeping status)" = 0 ] && [ "$(field timer_keeping SKEWFIX_RTC_WRITTEN)" = no ] &&
  within "$rtc_error" 0.07 0.05'
echo "stopping skewfix-shutdown.service took $(field shutdown_stop stop_ms) ms"
expect "stopping the shutdown unit runs skewfix --shutdown, which succeeds" eval \
  '[ "$(field shutdown_stop status)" = 0 ] && [ "$(field shutdown_stop result)" = success ] &&
  [ "$(field shutdown_stop active)" = inactive ]'
expect "  in the sandbox: its only capability is CAP_SYS_TIME" \
  [ "$(field shutdown_stop _CAP_EFFECTIVE)" = 2000000 ]
expect "  and sets the RTC from the system clock" \
  [ "$(field shutdown_stop SKEWFIX_RTC_WRITTEN)" = yes ]
# The write is timed by the RTC's update interrupt, which qemu delivers 10 to
# 20 ms late: the RTC then starts its seconds that much late.
expect "  which read $(field shutdown_stop before) s from it before" \
  within "$(field shutdown_stop before)" -0.3 0.1
expect "  and reads its time after, within 30 ms ($(field shutdown_stop after) s)" \
  within "$(field shutdown_stop after)" 0 0.03
expect "going down, the system runs skewfix --shutdown, which succeeds" eval \
  '[ "$(field poweroff result)" = success ] && [ "$(field poweroff runs)" = 2 ]'
expect "  and sets the RTC, $(field poweroff_before rtc_minus_system) s from the system clock before," \
  eval '[ "$(field poweroff SKEWFIX_RTC_WRITTEN)" = yes ] &&
  within "$(field poweroff_before rtc_minus_system)" -0.3 0.1'
expect "  to the system clock's time within 30 ms ($(field poweroff rtc_minus_system) s)" \
  within "$(field poweroff rtc_minus_system)" 0 0.03

# An RTC whose driver loads late, at two more boots of the same disk: bound
# again within the boot's wait, and after it. Without the alarm timers, which
# hold on to the first RTC for good (kernel/time/alarmtimer.c,
# alarmtimer_rtc_add_device), so that the RTC bound again is rtc0 once more
# and the kernel sets the system clock from it as it registers.
# late_seconds WHO NAME: a monotonic timestamp of systemd's (us), in seconds.
late_seconds() { awk -v t="$(field "$1" "$2")" 'BEGIN { printf "%.2f", t / 1e6 }'; }
# late_agree WHO: the system clock, with its pending slew, less the RTC.
late_agree() {
  local after pending
  after=$(grep "^RESULT $1 " "$results" | sed -n 's/.*after=\([^ ]*\) \([^ ]*\).*/\1 \2/p')
  pending=$(field "$1" pending)
  awk -v a="$after" -v p="$pending" 'BEGIN { split(a, x, " "); printf "%.6f", x[1] + p / 1e6 - x[2] }'
}
# minus A B: A - B
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
# late_system WHO NAME: the system clock's offset in NAME=<system> <rtc>.
late_system() { grep "^RESULT $1 " "$results" | sed -n "s/.* $2=\([^ ]*\) .*/\1/p"; }
for delay in 5 28; do
  start=$SECONDS
  boot_disk "skewfix_test.late_rtc=$delay initcall_blacklist=alarmtimer_init"
  echo "the boot with the RTC's driver bound $delay s late took $((SECONDS - start)) s"
  late="RTC bound $delay s late:"
  bound=$(field late_bound at)
  old=$(field late_boot old)
  expect "$late the VM ran to the end" grep -q "RESULT done" "$results"
  expect "$late rtc_cmos, unbound from its PNP device, left no RTC but the one the firmware declares" \
    grep -q "^RESULT late_unbound driver=rtc_cmos device=.* bus=pnp rtcs=0 dev=no declared=PNP0b0[0-2]," "$results"
  expect "$late bound again, it is /dev/rtc0" [ "$(field late_bound dev)" = yes ]
  expect "$late and the kernel set the system clock from it, as at boot" [ "$(field late_boot hctosys)" = 2 ]
  expect "$late the boot's unit succeeded" [ "$(field late_boot result)" = success ]
  # Once, on both clocks: the RTC by +10 s in all, and the system clock, its
  # slew done, where the RTC is.
  moved_in_all=$(awk -v a="$(moved late_boot 2)" -v b="$(moved late_slew 2)" 'BEGIN { printf "%.6f", a + b }')
  expect "$late in all, the RTC moved by +10 s ($(moved late_boot 2) s by the boot, $(moved late_slew 2) s after it)" \
    within "$moved_in_all" 10 0.05
  expect "$late and the system clock with its slew is the RTC's time ($(late_agree late_slew) s from it)" \
    within "$(late_agree late_slew)" 0 0.05
  expect "$late time.dat records one correction of 10 s" \
    grep -q "^RESULT late_slew state=$((old + 86400 + 10))|#10.000000|#.*The adjustment made was: 10$" "$results"
  if [ "$delay" -lt 20 ]; then
    expect "$late the boot waited for it: its run began after the bind ($(late_seconds late_boot main) s, bound at $bound s)" \
      eval 'within "$(late_seconds late_boot main)" "$bound" 0.5 && [ "$(field late_boot started)" -lt "${bound/./}0000" ]'
    stepped=$(minus "$(late_system late_boot after)" "$(field late_bound after)")
    expect "$late the boot's run stepped the system clock by +10 s after the kernel set it (moved $stepped)" \
      within "$stepped" 10 0.1
    expect "$late  and the RTC by +10 s (moved $(moved late_boot 2))" within "$(moved late_boot 2)" 10 0.05
    expect "$late  and logged that, and nothing of a wait in vain or a failure" eval \
      '[ "$(grep -c "^RESULT late_boot logged stepped the system clock and the RTC by +10 s: 1.000 days at 10.000000 s/day" "$results")" = 1 ] &&
      ! grep -q "^RESULT late_boot logged \\(skewfix: the firmware\\|the hardware clock.s driver\\|cannot\\)" "$results"'
    expect "$late the timer's run then corrected nothing (moved the RTC $(moved late_slew 2) s)" \
      eval 'within "$(moved late_slew 2)" 0 0.05 && within "$(moved late_slew 1)" 0 0.01 &&
      within "$(field late_slew pending)" "$(field late_slew pending_before)" 20000'
  else
    expect "$late the boot waited 20 s for it, not more ($(late_seconds late_boot main) s less $(late_seconds late_boot started) s), and went on before it came" \
      eval 'within "$(minus "$(late_seconds late_boot main)" "$(late_seconds late_boot started)")" 21 1 &&
      [ "$(field late_boot main)" -lt "${bound/./}0000" ]'
    stepped=$(minus "$(field late_bound before)" "$(late_system late_boot before)")
    expect "$late the boot moved neither clock (the system clock by $stepped s before the bind, the RTC by $(moved late_boot 2) s)" \
      eval 'within "$stepped" 0 0.01 && within "$(moved late_boot 2)" 0 0.05'
    expect "$late  and left time.dat as it was" \
      grep -q "^RESULT late_boot state=$old|#10.000000|#.*The adjustment made was: 0$" "$results"
    expect "$late  and logged that it waited in vain, and that it corrected nothing" eval \
      'grep -q "^RESULT late_boot logged skewfix: the firmware declares a hardware clock, but no driver has taken it after 20 s" "$results" &&
      grep -q "^RESULT late_boot logged the hardware clock.s driver has not loaded yet, so nothing was corrected" "$results" &&
      grep -q "^RESULT late_boot field SKEWFIX_RTC=awaited$" "$results"'
    expect "$late the timer's run then stepped the RTC by +10 s (moved $(moved late_slew 2))" \
      within "$(moved late_slew 2)" 10 0.05
    # The kernel set the system clock from the RTC as it came, to its second
    # + 0.5 s: the run slews that fraction out as well, the RTC less the
    # system clock before it.
    fraction=$(grep "^RESULT late_slew " "$results" |
      sed -n 's/.*before=\([^ ]*\) \([^ ]*\) after.*/\1 \2/p' | awk '{ printf "%+.3f", $2 - $1 }')
    expect "$late  and slewed the system clock by +10 s and the kernel's $fraction s (moved $(moved late_slew 1), slew $(field late_slew pending) us)" \
      eval 'within "$(moved late_slew 1)" 0 0.01 &&
      within "$(field late_slew pending)" "$(awk -v f="$fraction" "BEGIN { printf \"%.0f\", 1e7 + f * 1e6 }")" 30000'
    logged=$(sed -n "s/^RESULT late_slew logged slewing the system clock by +10 s and stepped the RTC: 1.001 days at 10.000000 s\/day; slewing the boot's \([+-][0-9]\.[0-9]\{3\}\) s out$/\1/p" "$results")
    expect "$late  and logged both ($logged s)" eval '[ -n "$logged" ] && within "$logged" "$fraction" 0.03'
  fi
done
summary systemd

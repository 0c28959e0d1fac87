#!/bin/bash
# Boots Debian's kernel under qemu (software emulation) with an initramfs of
# busybox, skewfix and a probe, and checks on the VM's own clocks that a
# correction steps the system clock and the RTC by +10 s, that a check steps
# the system clock alone by a fraction of a second, that without root nothing
# changes, that --slew slews, and that a check's step keeps a slew under way. A test-only preload times the RTC write. Then two clocks: a system clock
# given a rate error by the kernel's tick runs apart from the RTC, and skewfix
# leaves the tick alone through a day of runs and a reboot. Beside them, in
# the background, the sleeps: after a suspend to idle and a suspend to RAM of
# three minutes, skewfix-resume.service's run leaves the system clock on the
# true time to 5 ms. The only test that steps a real clock: the VM's.
#
# Exits 77 (skipped) without qemu or a kernel, unless SKEWFIX_REQUIRE_VM=1.
set -u
binary=$(realpath "$1")
probe=$(realpath "$2")
rtc_timing=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
source "$here/vm_support.sh"

modules=/lib/modules/${kernel#*/vmlinuz-}/kernel/drivers
disk_modules=(virtio/virtio_ring virtio/virtio virtio/virtio_pci_legacy_dev
  virtio/virtio_pci_modern_dev virtio/virtio_pci block/virtio_blk)
need "qemu-system-x86_64 (apt-get install qemu-system-x86)" command -v qemu-system-x86_64
need "cpio (apt-get install cpio)" command -v cpio
need "a kernel /boot/vmlinuz-*-amd64 with its virtio_blk module (apt-get install linux-image-amd64)" \
  [ -n "$kernel" -a -f "$modules/block/virtio_blk.ko" ]
need "a static /bin/busybox (apt-get install busybox-static)" \
  bash -c '[ -x /bin/busybox ] && ! ldd /bin/busybox'
need "rtcwake (apt-get install util-linux)" command -v rtcwake
need "the kernel's ACPI power button module (apt-get install linux-image-amd64)" \
  [ -n "$kernel" -a -f "$modules/acpi/button.ko" ]
skip_if_missing "vm test"

root="$work/root"
mkdir -p "$root"/{bin,proc,sys,dev,tmp}
cp /bin/busybox "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
chmod +x "$root/init"
cp "$binary" "$root/skewfix"
cp "$probe" "$root/clock_probe"
cp "$rtc_timing" "$root/rtc_timing.so"
cp "$here/two_clocks.sh" "$root/two_clocks.sh"
cp "$here/sleep.sh" "$root/sleep.sh"
cp "$(command -v rtcwake)" "$root/rtcwake"
# The virtio disk's drivers, which keep the state of the two clocks' test
# across its reboot.
mkdir -p "$root/modules"
for module in "${disk_modules[@]}"; do cp "$modules/$module.ko" "$root/modules/"; done
cp "$modules/acpi/button.ko" "$root/modules/"
# The shared libraries skewfix and rtcwake link, at the paths they look for
# them.
for library in $({ ldd "$binary"; ldd "$root/rtcwake"; } | grep -o '/[^ ]*' | sort -u); do
  cp -L --parents "$library" "$root"
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd"

boot -m 256 -initrd "$work/initrd" -append "console=ttyS0 quiet panic=-1 rdinit=/init"

expect "the VM ran to the end" grep -q "RESULT done" "$results"
expect "as root: exit 0" [ "$(field root status)" = 0 ]
expect_corrected root
# The PC's CMOS clock starts its next second half a second after a write, so
# the program must write it half a second after the tick it waited for, to the
# millisecond: the RTC's seconds start as late as the write comes, and the
# boot's step adds that at every boot (a plain sleep came 1.8 ms late here).
expect "the VM's RTC is rtc_cmos" grep -q "^RESULT rtc0 name=rtc_cmos" "$results"
delay=$(field timing delay)
expect "as root: the RTC was written 0.5 s after its tick (after ${delay:-nothing} s)" \
  within "${delay:-99}" 0.5 0.001
expect "as root: nothing on stderr" grep -qx "RESULT root stderr=" "$results"
expect "check: exit 0" [ "$(field check status)" = 0 ]
expect "check: nothing on stderr" grep -qx "RESULT check stderr=" "$results"
expect "check: the system clock moved by -2.3 s (moved $(moved check 1))" within "$(moved check 1)" -2.3 0.1
# The check's move reaches the RTC in the same run: a power cut before the
# next write would otherwise boot the clock as far off as before the check.
rtc_after_check=$(grep "^RESULT check " "$results" |
  sed -n 's/.*after=\([^ ]*\) \([^ ]*\).*/\1 \2/p' | awk '{ printf "%.6f", $2 - $1 }')
expect "check: the RTC was set from the moved system clock, to within 50 ms (${rtc_after_check:-nothing} s from it)" \
  within "${rtc_after_check:-99}" 0 0.05
expect "status: reads the RTC, with the system clock to within a second" \
  grep -Eq "^RESULT status hardware=Hardware_clock_+:_/dev/rtc0,_[+]0_s_from_the_system_clock" "$results"
expect "as nobody: exit 1" [ "$(field nobody status)" = 1 ]
expect "as nobody: the clear error" grep -q "RESULT nobody stderr=skewfix: cannot step the system clock by 10 s: Operation not permitted; stepping the clock needs root" "$results"
expect "as nobody: the system clock did not move (moved $(moved nobody 1))" within "$(moved nobody 1)" 0 0.1
expect "as nobody: the RTC did not move (moved $(moved nobody 2))" within "$(moved nobody 2)" 0 0.05
expect "as nobody: time.dat unchanged" [ "$(field nobody same)" = yes ]

# The sleeps (see sleep.sh) pass in real time, their VM idle or suspended, so
# they run in the background beside the boots under -icount, whose clocks
# host load does not touch (after the first boot, which times the RTC's write
# to the millisecond in real time). The guest's suspend to idle answers no
# alarm of the RTC: the host presses the power button (an ACPI event, which
# wakes it) 30 s after the guest enters it, 10 s after the alarm it set.
sleeps="$work/console.sleeps"
press_power_button() {
  local second
  for ((second = 0; second < 300; ++second)); do
    grep -q '^RESULT freezing' "$sleeps" 2>/dev/null && break
    sleep 1
  done
  sleep 30
  grep -q '^RESULT frozen' "$sleeps" || echo system_powerdown
  # The monitor's input stays open until the VM is done.
  for ((second = 0; second < 600; ++second)); do
    grep -q '^RESULT done' "$sleeps" 2>/dev/null && break
    sleep 1
  done
}
press_power_button | run_vm "$sleeps" -m 256 -initrd "$work/initrd" -rtc clock=host -monitor stdio \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init skewfix_sleep" >/dev/null &
sleeper=$!

# A running system: the slew. Under -icount with sleep=off the guest's idle
# time is skipped, so its 4000 s of slewing take about half a minute; the RTC
# follows the guest's time (clock=vm).
boot -m 256 -initrd "$work/initrd" -rtc clock=vm -icount shift=auto,sleep=off \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init skewfix_slew"
expect "slew: the VM ran to the end" grep -q "RESULT done" "$results"
expect "slew: exit 0, nothing on stderr" \
  eval '[ "$(field slew status)" = 0 ] && grep -qx "RESULT slew stderr=" "$results"'
expect "slew: the RTC moved by +2 s at once (moved $(moved slew 2))" within "$(moved slew 2)" 2 0.05
expect "slew: the system clock did not jump (moved $(moved slew 1) against the monotonic clock)" \
  within "$(moved slew 1)" 0 0.01
# With the frequency for 2 s/day, 23.148 ppm: +0.1412 s over the watch's
# 6100 s, and 2 s reached in 3813 s at 523 ppm, plus the watch's 10 s steps;
# and the fraction the system clock started behind the RTC, which the probe
# finds at the RTC's update interrupt, some milliseconds late under qemu.
fraction=$(grep "^RESULT slew " "$results" | sed -n 's/.*before=\([^ ]*\) \([^ ]*\) after.*/\1 \2/p' |
  awk '{ printf "%.6f", $2 - $1 }')
expected=$(awk -v f="${fraction:-99}" 'BEGIN { printf "%.6f", 2 + 0.1412 + f }')
expect "slew: the system clock moved by +2 s, the frequency's 0.1412 s and the boot's fraction of ${fraction:-nothing} s against the raw clock ($(field slew moved))" \
  within "$(field slew moved)" "$expected" 0.01
expect "slew: in the 3823 s a slew at 500 ppm and the frequency take (reached after $(field slew reached) s)" \
  within "$(field slew reached)" 3823 25
expect "slew: never faster than 500 ppm and the frequency's 23 ppm ($(field slew fastest) ppm)" \
  within "$(field slew fastest)" 264 264
expect "slew: a timerfd cancelled on a step of the clock saw none" [ "$(field slew stepped)" = no ]
old=$(field slew old)
expect "slew: time.dat records the correction" grep -q \
  "RESULT slew state=$((old + 2 + 86400))|#2.000000|#.*The adjustment made was: 2$" "$results"

# A check while the timer's slew is under way cancels it: its reading saw the
# clock before the slew, and its step sets the clock right (see init.sh).
boot -m 256 -initrd "$work/initrd" -rtc clock=vm -icount shift=auto,sleep=off \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init skewfix_pending"
pending_field() {  # NAME COLUMN: the probe's reading NAME (before, during, after)
  grep "^RESULT pending " "$results" | sed -n "s/.* $1=\([^ ]*\) \([^ ]*\).*/\1 \2/p" |
    cut -d' ' -f"$2"
}
expect "pending: the VM ran to the end" grep -q "RESULT done" "$results"
expect "pending: --slew and the check exit 0" [ "$(field pending status)" = 0,0 ]
expect "pending: nothing on stderr" grep -qx "RESULT pending stderr=" "$results"
expect "pending: --slew left a slew under way ($(pending_field during 2) us)" \
  [ "$(pending_field during 2)" -gt 900000 ]
expect "pending: the slew has run out ($(pending_field after 2) us left)" \
  [ "$(pending_field after 2)" = 0 ]
expect "pending: the frequency is 1 s/day's, 11.574 ppm ($(field pending freq))" \
  [ "$(field pending freq)" = 758519 ]
moved=$(awk -v a="$(pending_field after 1)" -v b="$(pending_field before 1)" 'BEGIN { printf "%.6f", a - b }')
# What was slewed before the check, as the system clock moved against the
# raw clock from before the run to before the check (the run's slew holds the
# boot's fraction too).
slewed=$(awk -v d="$(pending_field during 1)" -v b="$(pending_field before 1)" 'BEGIN { printf "%.6f", d - b }')
expected=$(awk -v s="$slewed" 'BEGIN { printf "%.6f", s - 2.3 + 0.0244 }')
expect "pending: the system clock moved by the $slewed s slewed before the check, -2.3 s and the frequency's 0.0244 s over 2105 s against the raw clock (moved $moved)" \
  within "$moved" "$expected" 0.005

# Two clocks (see two_clocks.sh): the system clock gains 200 ppm on the RTC,
# by the tick the test gives the kernel; a day of the timer's runs and a
# reboot, the state kept on a disk. Under -icount with sleep=off the 27 hours
# of mostly idle guest time take about 2 min of CPU, most of it the kernel's
# wake-ups while idle; its watchdogs, off here, would add a third.
truncate -s 1M "$work/disk"
boot -m 256 -initrd "$work/initrd" -rtc clock=vm -icount shift=auto,sleep=off \
  -drive file="$work/disk",format=raw,if=virtio -action reboot=reset \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init nowatchdog tsc=reliable skewfix_two_clocks"
mkdir "$work/state"
tar -xf "$work/disk" -C "$work/state" 2>/dev/null
clocks="$work/state/var/lib/skewfix/clocks.dat"
expect "two clocks: the VM ran to the end of its second boot" grep -q "RESULT done boots=2" "$results"
expect "two clocks: the test set the tick ($(field apart-from tick))" [ "$(field apart-from tick)" = 10002 ]

# rate FROM TO A B: the rate of clock A against clock B, in ppm, between the
# edges of RESULT lines FROM and TO (clocks 1: RTC, 2: system, 3: raw).
rate() {
  awk -v f="$(field "$1" edge)" -v t="$(field "$2" edge)" -v a="$3" -v b="$4" 'BEGIN {
    split(f, x, ","); split(t, y, ",")
    printf "%.3f", ((y[a] - x[a]) - (y[b] - x[b])) / (y[b] - x[b]) * 1e6 }'
}
apart_raw=$(rate apart-from apart-to 2 3)
apart_rtc=$(rate apart-from apart-to 2 1)
rtc_raw=$(rate apart-from apart-to 1 3)
echo "two clocks apart: system against raw $apart_raw ppm, against the RTC $apart_rtc ppm; RTC against raw $rtc_raw ppm"
# The tick adds exactly 200 ppm to the system clock's second. The raw clock
# is the guest's TSC as its kernel calibrated it at boot, which under qemu
# runs within a few ppm of the VM's time, which the RTC keeps (-1.0, 0 and
# +1.0 ppm in our runs, differing from boot to boot: a rate measured against
# it in one boot is off by as much in the next).
expect "two clocks: the tick makes the system clock gain 200 ppm on the raw clock ($apart_raw ppm)" \
  within "$apart_raw" 200 0.05
expect "two clocks: the RTC runs at the raw clock's rate within a few ppm ($rtc_raw ppm)" \
  within "$rtc_raw" 0 5
expect "two clocks: so the system clock and the RTC run 200 ppm apart ($apart_rtc ppm)" \
  within "$apart_rtc" 200 5
all_zero() { [ -n "$1" ] && [ -z "$(echo "$1" | tr -d '0,')" ]; }
expect "two clocks: a day of runs: exit 0 each ($(field day statuses | tr , '\n' | grep -c .) runs)" \
  all_zero "$(field day statuses)"
expect "two clocks: a day of runs: nothing on stderr" grep -qx "RESULT day statuses=[0,]* stderr=" "$results"
expect "two clocks: skewfix left the tick as the test set it, after a day of runs ($(field day tick))" \
  [ "$(field day tick)" = 10002 ]
expect "two clocks: and after the second boot's run ($(field slewed tick))" [ "$(field slewed tick)" = 10002 ]

# (a) The samples measure the RTC against the natural system clock (the raw
# clock times the tick): +17.28 s/day plus the raw clock's own error, as the
# probe measured it apart. The probe times an edge to 0.15 ms, 0.04 ppm
# over its hour; skewfix's samples spread by 0.001 ppm over the day. The
# test allows 0.02 s/day (0.23 ppm) for the samples, and 0.05 s/day for the
# rate --status gives (its filter lets the rate wander, and it counts per
# natural second: 0.0035 s/day less here).
relative=$(awk -v p="$apart_rtc" 'BEGIN { printf "%.4f", p * 0.0864 }')
# Summed over the first boot's levels (a level ends at a write of the RTC).
sampled=$(awk -v boot="$(grep -m1 '^sample ' "$clocks" | grep -o 'boot=[^ ]*')" '
  $1 != "sample" || $2 != boot { next }
  { for (i = 3; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
    natural = f["raw"] * f["tick"] / 10000
    if (n++ && !/ written/) { gained += (natural - last_natural) - (f["rtc"] - last_rtc); span += f["rtc"] - last_rtc }
    last_natural = natural; last_rtc = f["rtc"] }
  END { if (span > 0) printf "%.4f %d %d", gained / span * 86400, n, span }' "$clocks")
echo "two clocks: samples in the first boot, their rate, count and span: ${sampled:-none}"
expect "two clocks: (a) a sample for each run of the day (${sampled#* })" \
  [ "$(echo "$sampled" | cut -d' ' -f2)" -ge 97 ]
expect "two clocks: (a) the samples measure the RTC against the system clock: ${sampled%% *} s/day, the probe $relative" \
  within "${sampled%% *}" "$relative" 0.02
status_rate=$(grep '^RESULT status RTC against it' "$results" | grep -Eo '[-+]?[0-9]+\.[0-9]+' | head -n 1)
expect "two clocks: (a) --status shows that rate, ${status_rate:-none} s/day (the probe $relative)" \
  within "${status_rate:-99}" "$relative" 0.05

# (b) skewfix's frequency cancels the tick, as the typed rate says: the
# system clock runs at the raw clock's rate, against the RTC too.
expect "two clocks: (b) the kernel's frequency is -200 ppm ($(field day freq)), the clock still unsynchronised" \
  eval '[ "$(field day freq)" = -13107200 ] && [ "$(field day unsync)" = yes ]'
cancelled_raw=$(rate cancelled-from cancelled-to 2 3)
cancelled_rtc=$(rate cancelled-from cancelled-to 2 1)
expect "two clocks: (b) the system clock runs at the raw clock's rate ($cancelled_raw ppm)" \
  within "$cancelled_raw" 0 0.05
expect "two clocks: (b) and at its rate against the RTC ($cancelled_rtc ppm, the raw clock $(awk -v r="$rtc_raw" 'BEGIN { print -r }'))" \
  within "$cancelled_rtc" "$(awk -v r="$rtc_raw" 'BEGIN { print -r }')" 0.05

# (c) After the second boot's hctosys (RTC second + 0.5 s, here at a phase
# that leaves the system clock 0.25 s ahead of the RTC), the boot run steps
# the system clock by the RTC's own predicted error (time.dat's rate since
# its line 1, and the lag its last write left) and slews out what hctosys
# left against the RTC's seconds.
error_of() {  # WHO: the system clock less the RTC's time, less its predicted error
  awk -v e="$(field "$1" edge)" -v s="$(field "$1" state)" 'BEGIN {
    split(e, x, ","); split(s, t, ",")
    printf "%.6f", x[2] - (x[1] + t[2] * (x[1] - t[1]) / 86400) }'
}
ahead_of_rtc() {  # WHO: the system clock less the RTC's time
  awk -v e="$(field "$1" edge)" 'BEGIN { split(e, x, ","); printf "%.6f", x[2] - x[1] }'
}
echo "two clocks: after the kernel's hctosys the system clock was $(error_of kernel-hctosys) s off"
slew_left=$(awk -v e="$(ahead_of_rtc hctosys)" -v p="$(field booted pending)" 'BEGIN { printf "%.6f", e + p / 1e6 }')
expect "two clocks: (c) the boot run slews out the $(ahead_of_rtc hctosys) s hctosys left against the RTC ($(field booted pending) us pending after it)" \
  within "$slew_left" 0 0.005
expect "two clocks: (c) second boot: exit 0, nothing on stderr" \
  grep -qx "RESULT boot2 statuses=0, stderr=" "$results"
echo "two clocks: in the second boot the RTC ran $(rate kernel-hctosys slewed 1 3) ppm against the raw clock"
expect "two clocks: (c) the slew has run out ($(field slewed pending) us left)" [ "$(field slewed pending)" = 0 ]
expect "two clocks: (c) the system clock is right to 5 ms ($(error_of slewed) s off)" \
  within "$(error_of slewed)" 0 0.005

# The sleeps, which ran beside the boots above (see sleep.sh). The true time:
# the RTC is qemu's on the host's clock (clock=host), whose time is the one
# true here, but then it does not drift, and qemu cannot run it at a rate of
# its own. So the test takes as the true time a clock that gains 40 s a day on
# the host's from the moment of time.dat's line 1 as the test wrote it: the
# RTC loses 40 s a day against it, as time.dat says, and the system clock,
# run at the host's rate by qemu, needs the 40 s a day the run's frequency
# gives it. That reference follows from the host's clock and the test's own
# figures alone, not from anything skewfix wrote.
wait "$sleeper"
results "$sleeps"
line=$(field sleep-boot line)
rtc_rate=$(field sleep-boot rate)
error_at() {  # WHO [PENDING]: the system clock less the true time at WHO's RTC edge (PENDING: once
              # the slew pending then has run out)
  awk -v e="$(field "$1" edge)" -v p="${2:+$(field "$1" pending)}" -v l="${line:-0}" -v r="${rtc_rate:-0}" 'BEGIN {
    split(e, x, ","); printf "%.6f", x[2] + p / 1e6 - (x[1] + r * (x[1] - l) / 86400) }'
}
between() {  # FROM TO COLUMN: how far the edge's clock COLUMN (1 RTC, 2 system, 3 raw) ran
  awk -v f="$(field "$1" edge)" -v t="$(field "$2" edge)" -v c="$3" 'BEGIN {
    split(f, x, ","); split(t, y, ","); printf "%.6f", y[c] - x[c] }'
}
counted() {  # FROM TO: the sleep the kernel counted (CLOCK_BOOTTIME less CLOCK_MONOTONIC) between
  awk -v f="$(field "$1" slept)" -v t="$(field "$2" slept)" 'BEGIN { printf "%.6f", t - f }'
}
expect "sleeps: the VM ran to the end" grep -q "RESULT done" "$results"
expect "sleeps: the boot's run, rtcwake twice and skewfix --slew after each exit 0 ($(field sleeps status))" \
  [ "$(field sleeps status)" = 0,0,0,0 ]
expect "sleeps: nothing on skewfix's stderr" grep -qx "RESULT sleeps stderr=" "$results"
expect "sleeps: the boot's run left the RTC as it was (moved $(moved sleep-boot 2))" \
  within "$(moved sleep-boot 2)" 0 0.05
expect "sleeps: before the sleeps the system clock keeps the true time to 5 ms, with the slew the boot's run left ($(error_at before-freeze pending) s off)" \
  within "$(error_at before-freeze pending)" 0 0.005

# Suspend to idle (rtcwake -m freeze). In this guest it measures nothing: the
# kernel suspends timekeeping in suspend to idle only from a cpuidle driver's
# s2idle state, when the last CPU enters it (tick_freeze() in
# kernel/time/tick-common.c, from cpuidle_enter_s2idle()); suspend_enter() in
# kernel/power/suspend.c goes from s2idle_loop() around syscore_suspend(),
# timekeeping_suspend()'s other caller. The guest has no cpuidle driver
# (qemu's ACPI tables offer no C-state but C1), so its CPU halts in the
# default idle loop, and CLOCK_MONOTONIC and the system clock run on through
# the sleep. Nor does the RTC's alarm wake it: qemu raises the RTC's ACPI
# wake event only for a guest in S3; the host's power button does. So the
# test shows that the run after it finds nothing to correct and leaves the
# clock right, and a sleep that the kernel counts is the suspend to RAM below.
echo "sleeps: suspend to idle lasted $(between before-freeze frozen 3) s; cpuidle driver: $(field sleep-boot cpuidle)"
expect "sleeps: suspend to idle was woken by the power button at 30 s, not by the alarm at 20 s ($(between before-freeze frozen 3) s)" \
  awk -v d="$(between before-freeze frozen 3)" 'BEGIN { exit !(d >= 27) }'
# The count is CLOCK_BOOTTIME less CLOCK_MONOTONIC, two reads apart, which a
# loaded TCG guest holds up by a millisecond and more (1.1 ms seen); a sleep
# counted would be the 30 s.
expect "sleeps: in suspend to idle the kernel counted no sleep ($(counted before-freeze frozen) s)" \
  within "$(counted before-freeze frozen)" 0 0.005
expect "sleeps: the system clock ran through suspend to idle on the true time ($(error_at frozen) s off)" \
  within "$(error_at frozen)" 0 0.005
expect "sleeps: and skewfix --slew after it left it there ($(error_at after-freeze) s off)" \
  within "$(error_at after-freeze)" 0 0.005

# Suspend to RAM (rtcwake -m mem, ACPI S3), of $sleep s by the RTC's alarm.
# timekeeping_resume() (kernel/time/timekeeping.c) adds the sleep from the
# persistent clock, the CMOS RTC read in whole seconds, to CLOCK_BOOTTIME and
# the system clock; CLOCK_MONOTONIC stops. Since timekeeping_suspend() keeps
# the system clock's offset from the RTC's whole seconds as it was (old_delta,
# 0 after a boot whose hctosys set the clock within 2 s of them), the clock
# comes back at the RTC's whole second: behind the true time by the RTC's
# drift since line 1, and the part of a second the RTC had counted when the
# kernel read it (a few ms here: the alarm woke it at the start of a second).
away=$(between before-sleep resumed 1)
drift=$(awk -v a="$away" -v r="${rtc_rate:-0}" 'BEGIN { printf "%.6f", r * a / 86400 }')
echo "sleeps: suspend to RAM: the RTC ran $away s, the raw clock $(between before-sleep resumed 3) s, the kernel counted $(counted before-sleep resumed) s; the RTC drifted $drift s"
expect "sleeps: suspend to RAM lasted the $(field sleeps sleep) s of the alarm, by the RTC ($away s)" \
  within "$away" "$(field sleeps sleep)" 5
expect "sleeps: the raw clock stopped in it ($(between before-sleep resumed 3) s)" \
  within "$(between before-sleep resumed 3)" 0 5
expect "sleeps: the kernel counted the sleep in the RTC's whole seconds ($(counted before-sleep resumed) s against $away s less the raw clock's)" \
  within "$(counted before-sleep resumed)" "$(awk -v a="$away" -v r="$(between before-sleep resumed 3)" 'BEGIN { print a - r }')" 1
resumed_rtc=$(awk -v e="$(field resumed edge)" 'BEGIN { split(e, x, ","); printf "%.6f", x[2] - x[1] }')
expect "sleeps: the kernel brought the system clock back at the RTC's whole seconds ($resumed_rtc s from the RTC)" \
  awk -v d="$resumed_rtc" 'BEGIN { exit !(d > -1.01 && d <= 0.01) }'
expect "sleeps: so behind the true time by at least the RTC's drift over the sleep ($(error_at resumed) s, the drift $drift s)" \
  awk -v e="$(error_at resumed)" -v d="$drift" 'BEGIN { exit !(e <= -d + 0.005) }'
# The run steps the clock: right as soon as it has run, no slew left.
expect "sleeps: skewfix --slew after it set the system clock to the true time to 5 ms ($(error_at corrected) s off)" \
  within "$(error_at corrected)" 0 0.005
expect "sleeps: and left no slew of it ($(field corrected pending) us)" \
  within "$(field corrected pending)" 0 1000

summary vm

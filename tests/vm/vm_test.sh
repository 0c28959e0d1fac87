#!/bin/bash
# Boots Debian's kernel under qemu (software emulation) with an initramfs of
# busybox, skewfix and a probe, and checks on the VM's own clocks that a
# correction steps the system clock and the RTC by +10 s, that a check steps
# both by a fraction of a second, that without root nothing changes, that
# --slew slews, and that a hand run's and a check's steps keep a slew under
# way. A test-only preload times the RTC write. The only test that steps a real
# clock: the VM's.
#
# Exits 77 (skipped) without qemu or a kernel, unless SKEWFIX_REQUIRE_VM=1.
set -u
binary=$(realpath "$1")
probe=$(realpath "$2")
rtc_timing=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
source "$here/vm_support.sh"

skip_unless "vm test: needs qemu-system-x86, linux-image-amd64, busybox-static and cpio" \
  bash -c 'command -v qemu-system-x86_64 && command -v cpio && [ -n "$1" ] &&
    [ -x /bin/busybox ] && ! ldd /bin/busybox' - "$kernel" >/dev/null 2>&1

root="$work/root"
mkdir -p "$root"/{bin,proc,sys,dev,tmp}
cp /bin/busybox "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
chmod +x "$root/init"
cp "$binary" "$root/skewfix"
cp "$probe" "$root/clock_probe"
cp "$rtc_timing" "$root/rtc_timing.so"
# The shared libraries skewfix links, at the paths it looks for them.
for library in $(ldd "$binary" | grep -o '/[^ ]*'); do
  cp -L --parents "$library" "$root"
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd"

boot -m 256 -initrd "$work/initrd" -append "console=ttyS0 quiet panic=-1 rdinit=/init"

expect "the VM ran to the end" grep -q "RESULT done" "$results"
expect "as root: exit 0" [ "$(field root status)" = 0 ]
expect_corrected root
# The PC's CMOS clock starts its next second half a second after a write, so
# the program must write it half a second after the tick it waited for.
expect "the VM's RTC is rtc_cmos" grep -q "^RESULT rtc0 name=rtc_cmos" "$results"
delay=$(field timing delay)
expect "as root: the RTC was written 0.5 s after its tick (after ${delay:-nothing} s)" \
  within "${delay:-99}" 0.5 0.02
expect "as root: nothing on stderr" grep -qx "RESULT root stderr=" "$results"
expect "check: exit 0" [ "$(field check status)" = 0 ]
expect "check: nothing on stderr" grep -qx "RESULT check stderr=" "$results"
expect "check: the system clock moved by -2.3 s (moved $(moved check 1))" within "$(moved check 1)" -2.3 0.1
# qemu's emulated CMOS clock keeps the phase of its second across a write
# (it ignores the divider reset the kernel's driver makes), so only the
# whole seconds written land there: -2 s for -2.3 s (written as -3 + 1, a
# second minus 0.3 s later). A real CMOS clock restarts its divider at the
# write and shifts its phase too, -2.3 s in all.
rtc_moved=$(moved check 2)
expect "check: the RTC moved by -2.3 s, or -2 s keeping its phase (moved $rtc_moved)" \
  eval 'within "$rtc_moved" -2.3 0.05 || within "$rtc_moved" -2 0.05'
expect "status: reads the RTC, within a second of the system clock" \
  grep -Eq "^RESULT status hardware=Hardware_clock_+:_/dev/rtc0,_[-+][01]_s_from_the_system_clock" "$results"
expect "as nobody: exit 1" [ "$(field nobody status)" = 1 ]
expect "as nobody: the clear error" grep -q "RESULT nobody stderr=skewfix: cannot step the system clock by 10 s: Operation not permitted; stepping the clock needs root" "$results"
expect "as nobody: the system clock did not move (moved $(moved nobody 1))" within "$(moved nobody 1)" 0 0.1
expect "as nobody: the RTC did not move (moved $(moved nobody 2))" within "$(moved nobody 2)" 0 0.05
expect "as nobody: time.dat unchanged" [ "$(field nobody same)" = yes ]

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
# The raw clock and the system clock differ by about 0.25 ppm in the VM even
# without a slew: 1 ms over the watch.
expect "slew: the system clock moved by +2 s against the raw clock ($(field slew moved))" \
  within "$(field slew moved)" 2 0.005
expect "slew: in the 4000 s a slew at 500 ppm takes (reached after $(field slew reached) s)" \
  within "$(field slew reached)" 4010 25
expect "slew: never faster than 500 ppm ($(field slew fastest) ppm)" \
  within "$(field slew fastest)" 250 255
expect "slew: a timerfd cancelled on a step of the clock saw none" [ "$(field slew stepped)" = no ]
old=$(field slew old)
expect "slew: time.dat records the correction" grep -q \
  "RESULT slew state=$((old + 2 + 86400))|#2.000000|#.*The adjustment made was: 2$" "$results"

# A step while the timer's slew is under way keeps it (see init.sh).
pending_field() {  # NAME COLUMN: the probe's reading NAME (before, during, after)
  grep "^RESULT pending " "$results" | sed -n "s/.* $1=\([^ ]*\) \([^ ]*\).*/\1 \2/p" |
    cut -d' ' -f"$2"
}
expect "pending: --slew, the hand run and the check exit 0" [ "$(field pending status)" = 0,0,0 ]
expect "pending: nothing on stderr" grep -qx "RESULT pending stderr=" "$results"
expect "pending: --slew left a slew under way ($(pending_field during 2) us)" \
  [ "$(pending_field during 2)" -gt 900000 ]
expect "pending: the slew has run out ($(pending_field after 2) us left)" \
  [ "$(pending_field after 2)" = 0 ]
moved=$(awk -v a="$(pending_field after 1)" -v b="$(pending_field before 1)" 'BEGIN { printf "%.6f", a - b }')
expect "pending: the system clock moved by +1 + 10 - 2.3 s against the raw clock (moved $moved)" \
  within "$moved" 8.7 0.005

summary vm

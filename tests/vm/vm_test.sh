#!/bin/bash
# Boots Debian's kernel under qemu (software emulation) with an initramfs of
# busybox, skewfix and a probe, and checks on the VM's own clocks that a
# correction steps the system clock and the RTC by +10 s, and that without
# root it changes nothing. A test-only preload times the RTC write. The only test that steps a real clock: the VM's.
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
expect "as nobody: exit 1" [ "$(field nobody status)" = 1 ]
expect "as nobody: the clear error" grep -q "RESULT nobody stderr=skewfix: cannot step the system clock by 10 s: Operation not permitted; stepping the clock needs root" "$results"
expect "as nobody: the system clock did not move (moved $(moved nobody 1))" within "$(moved nobody 1)" 0 0.1
expect "as nobody: the RTC did not move (moved $(moved nobody 2))" within "$(moved nobody 2)" 0 0.05
expect "as nobody: time.dat unchanged" [ "$(field nobody same)" = yes ]

summary vm

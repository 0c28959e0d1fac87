#!/bin/bash
# Boots Debian's kernel under qemu (software emulation) with an initramfs of
# busybox, skewfix and a probe, and checks on the VM's own clocks that a
# correction steps the system clock and the RTC by +10 s, and that without
# root it changes nothing. The only test that steps a real clock: the VM's.
#
# Exits 77 (skipped) without qemu or a kernel, unless SKEWFIX_REQUIRE_VM=1.
set -u
binary=$(realpath "$1")
probe=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source "$here/vm_support.sh"

kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
if ! command -v qemu-system-x86_64 >/dev/null || [ -z "$kernel" ] || ! command -v cpio >/dev/null ||
  [ ! -x /bin/busybox ] || ldd /bin/busybox >/dev/null 2>&1; then
  echo "vm test: needs qemu-system-x86, linux-image-amd64, busybox-static and cpio"
  [ "${SKEWFIX_REQUIRE_VM:-0}" = 1 ] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root"/{bin,proc,sys,dev,tmp}
cp /bin/busybox "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
chmod +x "$root/init"
cp "$binary" "$root/skewfix"
cp "$probe" "$root/clock_probe"
# The shared libraries skewfix links, at the paths it looks for them.
for library in $(ldd "$binary" | grep -o '/[^ ]*'); do
  cp -L --parents "$library" "$root"
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd"

timeout 600 qemu-system-x86_64 -m 256 -display none -monitor none -no-reboot \
  -serial "file:$work/console" -kernel "$kernel" -initrd "$work/initrd" \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init" \
  -rtc base=2026-06-01T12:00:00 </dev/null
results "$work/console"

expect "the VM ran to the end" grep -q "RESULT done" "$results"
expect "as root: exit 0" [ "$(field root status)" = 0 ]
expect "as root: the system clock moved by +10 s (moved $(moved root 1))" within "$(moved root 1)" 10 0.1
expect "as root: the RTC moved by +10 s (moved $(moved root 2))" within "$(moved root 2)" 10 0.05
old=$(field root old)
expect "as root: time.dat records the correction" \
  grep -q "RESULT root state=$((old + 10 + 86400))|#10.000000|#.*The adjustment made was: 10$" "$results"
expect "as root: nothing on stderr" grep -qx "RESULT root stderr=" "$results"
expect "as nobody: exit 1" [ "$(field nobody status)" = 1 ]
expect "as nobody: the clear error" grep -q "RESULT nobody stderr=skewfix: cannot step the system clock by 10 s: Operation not permitted; stepping the clock needs root" "$results"
expect "as nobody: the system clock did not move (moved $(moved nobody 1))" within "$(moved nobody 1)" 0 0.1
expect "as nobody: the RTC did not move (moved $(moved nobody 2))" within "$(moved nobody 2)" 0 0.05
expect "as nobody: time.dat unchanged" [ "$(field nobody same)" = yes ]

summary vm

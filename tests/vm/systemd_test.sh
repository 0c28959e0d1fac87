#!/bin/bash
# Installs the Debian package into a minimal Debian system (debootstrap) and
# boots it under qemu with systemd: the service is enabled by the package,
# skipped cleanly at a boot without time.dat, and, started with a state to
# correct, steps the VM's system clock and RTC by +10 s inside its sandbox.
#
# Usage: systemd_test.sh PACKAGE.deb CLOCK_PROBE
# Exits 77 (skipped) without the tools, unless SKEWFIX_REQUIRE_VM=1.
set -u
deb=$(realpath "$1")
probe=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source "$here/vm_support.sh"

kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
initrd=${kernel/vmlinuz/initrd.img}
if ! command -v qemu-system-x86_64 >/dev/null || ! command -v debootstrap >/dev/null ||
  ! command -v mkfs.ext4 >/dev/null || [ -z "$kernel" ] || [ ! -f "$initrd" ]; then
  echo "systemd test: needs qemu-system-x86, linux-image-amd64, debootstrap and e2fsprogs"
  [ "${SKEWFIX_REQUIRE_VM:-0}" = 1 ] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
debootstrap --variant=minbase --include=systemd-sysv,init-system-helpers bookworm "$root" \
  http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; echo "FAILED: debootstrap"; exit 1; }

cp "$deb" "$root/tmp/skewfix.deb"
chroot "$root" dpkg -i /tmp/skewfix.deb || { echo "FAILED: installing the package"; exit 1; }
cp "$probe" "$root/usr/local/bin/clock_probe"
install -m 755 "$here/service_check.sh" "$root/usr/local/bin/service_check"
cat >"$root/etc/systemd/system/service-check.service" <<'UNIT'
[Unit]
Description=Check what skewfix.service did
After=multi-user.target skewfix.service

[Service]
Type=oneshot
ExecStart=/usr/local/bin/service_check

[Install]
WantedBy=multi-user.target
UNIT
ln -s /etc/systemd/system/service-check.service \
  "$root/etc/systemd/system/multi-user.target.wants/service-check.service"
echo skewfix-test >"$root/etc/hostname"

mkfs.ext4 -q -d "$root" -L root "$work/disk" 2G
timeout 900 qemu-system-x86_64 -m 512 -display none -monitor none -no-reboot \
  -serial "file:$work/console" -kernel "$kernel" -initrd "$initrd" \
  -drive "file=$work/disk,format=raw,if=virtio" \
  -append "root=/dev/vda rw console=ttyS0 panic=-1 systemd.show_status=0" \
  -rtc base=2026-06-01T12:00:00 </dev/null
results "$work/console"

expect "the VM ran to the end" grep -q "RESULT done" "$results"
expect "the package enabled the service" grep -qx "RESULT enabled=enabled" "$results"
expect "at a boot without time.dat the service is skipped, not failed" \
  grep -qx "RESULT boot condition=no failed=inactive" "$results"
expect "started with a state, the service succeeds" [ "$(field service status)" = 0 ]
expect "  and its result is success" [ "$(field service result)" = success ]
expect "  the system clock moved by +10 s (moved $(moved service 1))" within "$(moved service 1)" 10 0.1
expect "  the RTC moved by +10 s (moved $(moved service 2))" within "$(moved service 2)" 10 0.05
old=$(field service old)
expect "  time.dat records the correction" \
  grep -q "RESULT state=$((old + 10 + 86400))|#10.000000|#.*The adjustment made was: 10$" "$results"
summary systemd

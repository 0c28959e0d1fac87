#!/bin/bash
# Builds the Debian package and checks it: its files, lintian, the unit's
# syntax and security exposure, what the maintainer scripts do, and the
# service at work in a VM. Installs nothing on this machine.
set -u
source_dir=$(realpath "$(dirname "$0")/..")
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
passed=0
failed=0
expect() {
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}

cmake -S "$source_dir" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
  cmake --build "$build" -j"$(nproc)" >/dev/null &&
  (cd "$build" && cpack -G DEB >/dev/null) || { echo "FAILED: building the package"; exit 1; }
deb=$(ls "$build"/skewfix_*_amd64.deb)

dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | grep -v '^d' | sort >"$build/files"
cat "$build/files"
expect "the package holds the program, units, manual page and documents" diff -u - "$build/files" <<'FILES'
-rw-r--r-- ./lib/systemd/system/skewfix-resume.service
-rw-r--r-- ./lib/systemd/system/skewfix-shutdown.service
-rw-r--r-- ./lib/systemd/system/skewfix-slew.service
-rw-r--r-- ./lib/systemd/system/skewfix.service
-rw-r--r-- ./lib/systemd/system/skewfix.timer
-rw-r--r-- ./usr/share/doc/skewfix/changelog.gz
-rw-r--r-- ./usr/share/doc/skewfix/copyright
-rw-r--r-- ./usr/share/lintian/overrides/skewfix
-rw-r--r-- ./usr/share/man/man8/skewfix.8.gz
-rwxr-xr-x ./usr/sbin/skewfix
FILES

# In a network time daemon's place, as Debian's time keepers declare it.
for relation in Provides Conflicts Replaces; do
  expect "$relation: time-daemon" [ "$(dpkg-deb -f "$deb" "$relation")" = time-daemon ]
done
expect "it depends on libsystemd0, for the journal" \
  eval 'dpkg-deb -f "$deb" Depends | grep -qE "(^|, )libsystemd0( |,|$)"'

lintian --fail-on error,warning "$deb" 2>&1 | grep -v "running with root privileges"
expect "lintian finds no errors or warnings" test "${PIPESTATUS[0]}" -eq 0

stage="$build/stage"
dpkg-deb -x "$deb" "$stage"
expect "the unit starts the installed program" \
  grep -qx "ExecStart=/usr/sbin/skewfix" "$stage/lib/systemd/system/skewfix.service"
expect "the timer's service slews" \
  grep -qx "ExecStart=/usr/sbin/skewfix --slew" "$stage/lib/systemd/system/skewfix-slew.service"
expect "the shutdown unit runs the program when it is stopped, and nothing at start" eval \
  'grep -qx "ExecStop=/usr/sbin/skewfix --shutdown" "$stage/lib/systemd/system/skewfix-shutdown.service" &&
  ! grep -q "^ExecStart" "$stage/lib/systemd/system/skewfix-shutdown.service"'
expect "the resume unit runs the timer's run after each sleep" eval \
  'grep -qx "ExecStart=/usr/sbin/skewfix --slew" "$stage/lib/systemd/system/skewfix-resume.service" &&
  grep -qx "After=suspend.target hibernate.target hybrid-sleep.target suspend-then-hibernate.target" "$stage/lib/systemd/system/skewfix-resume.service" &&
  grep -qx "WantedBy=suspend.target hibernate.target hybrid-sleep.target suspend-then-hibernate.target" "$stage/lib/systemd/system/skewfix-resume.service"'
# --status needs no root: the state is readable by all, written by root alone.
for unit in skewfix.service skewfix-slew.service skewfix-shutdown.service skewfix-resume.service; do
  expect "$unit: the state directory is readable by all" \
    grep -qx "StateDirectoryMode=0755" "$stage/lib/systemd/system/$unit"
done
# The timer and its service depend on systemd's own targets: the stage gets
# this machine's.
mkdir -p "$stage/usr/lib/systemd/system"
cp -a /lib/systemd/system/*.target /lib/systemd/system/*.slice "$stage/usr/lib/systemd/system/"
verify=$(MANPATH="$stage/usr/share/man" systemd-analyze verify --root="$stage" \
  /lib/systemd/system/skewfix.service /lib/systemd/system/skewfix-slew.service \
  /lib/systemd/system/skewfix.timer /lib/systemd/system/skewfix-shutdown.service \
  /lib/systemd/system/skewfix-resume.service 2>&1)
verified=$?
echo "$verify"
expect "systemd-analyze verify passes without a word" [ "$verified" -eq 0 -a -z "$verify" ]
man --warnings -l "$stage/usr/share/man/man8/skewfix.8.gz" >/dev/null 2>"$build/man"
expect "the manual page formats without warnings" [ ! -s "$build/man" ]
zcat "$stage/usr/share/man/man8/skewfix.8.gz" | sed -n 's/^\.SH "*\([^"]*\)"*$/\1/p' >"$build/sections"
expect "the manual page has the sections readers of hwclock(8) expect, in order" \
  diff -u - "$build/sections" <<'SECTIONS'
NAME
SYNOPSIS
DESCRIPTION
OPTIONS
FILES
EXIT STATUS
ENVIRONMENT
EXAMPLES
NOTES
SEE ALSO
SECTIONS

# The exposure is reported as 0.0 to 10.0; the threshold is in tenths.
for unit in skewfix.service skewfix-slew.service skewfix-shutdown.service skewfix-resume.service; do
  systemd-analyze security --offline=true --threshold=15 \
    "$stage/lib/systemd/system/$unit" | tail -n 1
  expect "$unit: security exposure 1.5 or lower" test "${PIPESTATUS[0]}" -eq 0
done

# The maintainer scripts, against a deb-systemd-helper, deb-systemd-invoke
# and systemctl that only log what they are asked: enabled on installation;
# of the units, only the shutdown unit is started, and only where systemd
# runs (faked with a /run of the scripts' own, in a namespace).
# (Purge only in a namespace, below, as it would remove this machine's
# /var/lib/skewfix.)
fake="$build/fakebin"
mkdir -p "$fake" "$build/control"
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$build/calls" >"$fake/$tool"
  chmod +x "$fake/$tool"
done
dpkg-deb -e "$deb" "$build/control"
# maintainer_script SCRIPT ARGUMENT [under-systemd]: runs it with the fakes.
maintainer_script() {
  : >"$build/calls"
  if [ "${3:-}" = under-systemd ]; then
    unshare --user --map-root-user --mount sh -ec \
      'mount -t tmpfs none /run && mkdir -p /run/systemd/system && PATH="$1:$PATH" sh -e "$2" "$3"' \
      - "$fake" "$build/control/$1" "$2"
  else
    PATH="$fake:$PATH" sh -e "$build/control/$1" "$2"
  fi
  cat "$build/calls"
}
maintainer_script postinst configure
for unit in skewfix.service skewfix.timer skewfix-shutdown.service skewfix-resume.service; do
  expect "installing enables $unit" grep -qx "deb-systemd-helper enable $unit" "$build/calls"
done
expect "installing where systemd does not run starts nothing" bash -c "! grep -E 'start|restart' '$build/calls'"
maintainer_script postinst configure under-systemd
expect "installing under systemd starts the shutdown unit, after reloading the units" \
  diff -u - <(grep -E 'start|restart|reload' "$build/calls") <<'CALLS'
systemctl --system daemon-reload
deb-systemd-invoke start skewfix-shutdown.service
CALLS
maintainer_script prerm remove under-systemd
expect "removing stops the shutdown unit while the program is there, which is its last run" \
  diff -u - "$build/calls" <<<"deb-systemd-invoke stop skewfix-shutdown.service"
maintainer_script prerm upgrade under-systemd
expect "upgrading does not stop it" [ ! -s "$build/calls" ]
maintainer_script postrm remove
for unit in skewfix.service skewfix.timer skewfix-shutdown.service skewfix-resume.service; do
  expect "removing masks $unit" grep -qx "deb-systemd-helper mask $unit" "$build/calls"
done

# Purging puts the RTC's trim back to the one skewfix found before its first,
# and removes the state: in a namespace, over a /sys/class and a /var/lib of
# the test's own.
purged=$(unshare --user --map-root-user --mount sh -ec '
  mount -t tmpfs none /sys/class && mkdir -p /sys/class/rtc/rtc0
  echo 24408 >/sys/class/rtc/rtc0/offset
  mount -t tmpfs none /var/lib && mkdir -p /var/lib/skewfix
  printf "version 1\ntrim ppb=24408 at=1765000000\ntrim-found ppb=-2034\n" >/var/lib/skewfix/clocks.dat
  PATH="$1:$PATH" sh -e "$2" purge >/dev/null
  echo "$(cat /sys/class/rtc/rtc0/offset) $(ls -A /var/lib)"' - "$fake" "$build/control/postrm")
expect "purging puts back the trim found before skewfix's first and removes the state" \
  [ "$purged" = "-2034 " ]

# The package installed in a real Debian system, booted with systemd.
g++ -static -O2 -o "$build/clock_probe" "$source_dir/tests/vm/clock_probe.cc"
bash "$source_dir/tests/vm/systemd_test.sh" "$deb" "$build/clock_probe"
systemd_status=$?
# Skipped (77) only where a VM is not required: in CI it must have run.
if [ "${SKEWFIX_REQUIRE_VM:-0}" = 1 ]; then
  expect "the service works as installed, under systemd in a VM" [ "$systemd_status" -eq 0 ]
else
  expect "the service works as installed, under systemd in a VM, or was skipped" \
    [ "$systemd_status" -eq 0 -o "$systemd_status" -eq 77 ]
fi

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

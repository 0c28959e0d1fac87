#!/bin/bash
# The kernel's frequency and boot id through the program's own calls
# (kernel_probe), inside user namespaces: on this machine's kernel, where
# setting the frequency is refused, and on the test-only fake.
set -u
binary=$1
preload=$2
source "$(dirname "$0")/script_support.sh"
# An instrumented probe runs with the fake preloaded before its sanitizer.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"
log="$work/steps"

# probe CALLS...: kernel_probe in a user namespace with ${env[@]}; sets
# status, out (its lines joined by spaces) and err.
probe() {
  out=$(timeout 20 unshare --user --map-root-user env "${env[@]}" "$binary" "$@" 2>"$work/err" |
    tr '\n' ' ')
  status=$?
  out=${out% }
  err=$(cat "$work/err")
}

env=()
probe set-same
expect "this machine's kernel refuses the frequency inside the namespace (EPERM)" [ "$out" = set=1 ]
probe read
expect "reading the frequency and the boot id needs no privilege" \
  eval '[[ $out =~ ^frequency=-?[0-9]+\ boot=[0-9a-f-]{36}$ ]]'
expect "the boot id is the kernel's, without its line end" \
  [ "${out#* boot=}" = "$(cat /proc/sys/kernel/random/boot_id)" ]

boot=0f3c1a9e-8d4b-4c2f-9e61-2b7d5a0c4e18
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$log" SKEWFIX_FREQUENCY_LOG="$log" SKEWFIX_FREQUENCY=-65536
  SKEWFIX_BOOT_ID=$boot)
: >"$log"
probe read set=1310720 read set=40000000 read
expect "the fake keeps what is set, within the kernel's 500 ppm" [ "$out" = \
  "frequency=-65536 boot=$boot set=0 frequency=1310720 boot=$boot set=0 frequency=32768000 boot=$boot" ]
expect "and logs each setting" [ "$(tr '\n' ' ' <"$log")" = "frequency 1310720 frequency 40000000 " ]

env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$log" SKEWFIX_FAULT=freq=EPERM)
probe set=1310720 read
expect "an injected fault refuses the setting, which leaves the frequency" [ "$out" = \
  "set=1 frequency=0 boot=$(cat /proc/sys/kernel/random/boot_id)" ]

summary kernel

#!/bin/bash
# The cost of a normal correction run against a floor: a minimal C program
# making the same job's system calls (bench/floor.c). Both run inside a user
# namespace with the tests' fake clock step, so nothing moves this machine's
# clock. Needs valgrind and GNU time (Debian packages valgrind, time).
# Usage: bench/cost.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
cmake --build "$build" --target skewfix fault_injection >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" bench/floor.c

fake=$(ls "$build"/tests/libfault_injection.so)
runs=300
printf '%s\r\n10.000000\r\nThe above two numbers represent time at last adjustment and\r\nthe rate used for adjustment.\r\nDays since last adjustment: 1.000000\r\nThe adjustment made was: 0' \
  "$(($(date +%s) - 86400))" >"$work/fresh"

# in_namespace COMMAND...: in a fresh state directory, with the fake clock.
in_namespace() {
  (cd "$work" && cp fresh time.dat &&
    LD_PRELOAD="$fake" SKEWFIX_STEP_LOG="$work/steps" unshare --user --map-root-user "$@")
}

instructions() {
  in_namespace valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$1" \
    </dev/null >/dev/null 2>&1
  awk '/^summary:/ { print $2 }' "$work/callgrind.out"
}

# Mean wall time of one run in microseconds, over $runs runs in one namespace.
wall_time() {
  in_namespace bash -c '
    start=$(date +%s%N)
    for ((i = 0; i < $2; i++)); do cp fresh time.dat; "$1" </dev/null >/dev/null 2>&1 || exit 1; done
    echo $(( ($(date +%s%N) - start) / $2 / 1000 ))' - "$1" "$runs"
}

peak_kib() {
  in_namespace /usr/bin/time -f %M -o "$work/rss" "$1" </dev/null >/dev/null 2>&1
  cat "$work/rss"
}

floor_instructions=$(instructions "$work/floor")
floor_time=$(wall_time "$work/floor")
floor_rss=$(peak_kib "$work/floor")
skewfix_instructions=$(instructions "$build/skewfix")
skewfix_time=$(wall_time "$build/skewfix")
skewfix_rss=$(peak_kib "$build/skewfix")
rm -f "$work/steps"
in_namespace "$build/skewfix" </dev/null >/dev/null 2>&1
[ "$(cat "$work/steps")" = 10 ] || { echo "cost: the measured run did not correct +10 s" >&2; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk "BEGIN { exit !($1) }" && echo met || echo missed; }
instruction_ratio=$(ratio "$skewfix_instructions" "$floor_instructions")
echo "| | floor (C) | skewfix | ratio | target |"
echo "|---|---:|---:|---:|---|"
echo "| instructions (callgrind) | $floor_instructions | $skewfix_instructions | $instruction_ratio |" \
  "1.5 or less: $(verdict "$instruction_ratio <= 1.5") |"
echo "| wall time, mean of $runs runs (µs, each with its fork and file copy) | $floor_time |" \
  "$skewfix_time | $(ratio "$skewfix_time" "$floor_time") | |"
echo "| peak resident memory (KiB) | $floor_rss | $skewfix_rss | $(ratio "$skewfix_rss" "$floor_rss") |" \
  "under 4096: $(verdict "$skewfix_rss < 4096") |"

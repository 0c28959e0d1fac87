#!/bin/bash
# The calibration benchmark against two versions of the program: the same
# benchmark and simulation sources (bench/calibration.cc,
# tests/check_simulation.*, which drive only runCheck's interface, the same in
# both), built once against BASE's src/ (a git worktree) and once against this
# tree's. Prints the table with each figure as "BASE → this tree" where they
# differ; the target column is this tree's.
# Usage: bench/compare.sh BASE [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
base=$1
runs=${2:-200}
work=$(mktemp -d)
trap 'git worktree remove --force "$work/base" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
git worktree add -q --detach "$work/base" "$base"

build() {  # tree, program
  local sources
  sources=$(ls "$1"/src/*.cc | grep -v '/skewfix_main\.cc$')
  # This tree's simulation over that tree's fake clock, which stands in for
  # that tree's own clock code.
  mkdir -p "$2.tests"
  cp tests/check_simulation.h tests/check_simulation.cc "$2.tests"
  cp "$1"/tests/fakes.h "$2.tests"
  # shellcheck disable=SC2086
  g++ -std=c++17 -O2 -I"$1/src" -I"$2.tests" -o "$2" bench/calibration.cc \
    "$2.tests/check_simulation.cc" $sources $(pkg-config --cflags --libs libsystemd)
}
build "$work/base" "$work/before" &
build . "$work/after"
wait
"$work/before" --runs "$runs" >"$work/before.md" || true
"$work/after" --runs "$runs" >"$work/after.md" || true

# Row by row, cell by cell: the rows and the first four cells are the same.
paste -d '\n' "$work/before.md" "$work/after.md" | awk -F' \\| ' '
  NR % 2 == 1 { split($0, before, / \| /); next }
  FNR <= 4 || $0 ~ /^\|---/ { print; next }
  {
    n = split($0, after, / \| /)
    line = after[1]
    for (i = 2; i <= n; i++) {
      cell = after[i]
      if (i > 4 && i < n && before[i] != after[i]) cell = before[i] " → " after[i]
      line = line " | " cell
    }
    print line
  }'

# Shared by the VM tests: reading the "RESULT" lines a VM printed on its
# serial console and checking them.
passed=0
failed=0

# results CONSOLE_FILE: keeps and shows the VM's RESULT lines.
results() {
  results="$work/results"
  grep '^RESULT' "$1" | tr -d '\r' >"$results"
  cat "$results"
}

expect() {  # DESCRIPTION COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}

# field WHO NAME: the value of NAME=... on the RESULT line of WHO.
field() { grep "^RESULT $1 " "$results" | grep -o "$2=[^ ]*" | head -n 1 | cut -d= -f2; }

# within A B TOLERANCE: |A - B| <= TOLERANCE
within() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d <= t && -d <= t) }'; }

# moved WHO COLUMN: how far a clock moved during WHO's run, from the probe's
# offsets before and after (column 1: system clock, 2: RTC).
moved() {
  local before after
  before=$(grep "^RESULT $1 " "$results" | sed -n 's/.*before=\([^ ]*\) \([^ ]*\) after.*/\1 \2/p')
  after=$(grep "^RESULT $1 " "$results" | sed -n 's/.*after=\([^ ]*\) \([^ ]*\).*/\1 \2/p')
  awk -v b="$before" -v a="$after" -v c="$2" \
    'BEGIN { split(b, x, " "); split(a, y, " "); printf "%.6f", y[c] - x[c] }'
}

summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

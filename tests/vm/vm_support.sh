# Shared by the VM tests: finding the kernel, booting it under qemu, and
# checking the "RESULT" lines the VM printed on its serial console.
passed=0
failed=0
kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)

# need WHAT CONDITION...: notes WHAT (what is missing, and the package that
# brings it) unless CONDITION holds.
missing=()
need() {
  "${@:2}" >/dev/null 2>&1 || missing+=("$1")
}

# skip_if_missing TEST: when need found something missing, says which and
# exits 77 (skipped), or 1 where SKEWFIX_REQUIRE_VM=1.
skip_if_missing() {
  [ ${#missing[@]} -eq 0 ] && return
  local item
  echo "$1 skipped: it boots a Linux kernel under qemu, and this machine lacks:"
  for item in "${missing[@]}"; do echo "  $item"; done
  [ "${SKEWFIX_REQUIRE_VM:-0}" = 1 ] && exit 1
  exit 77
}

# A scratch directory for the test, in $work.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_vm CONSOLE QEMU_ARGUMENTS...: boots $kernel with a clock starting on a
# fixed day, its serial console into the file CONSOLE, until the VM powers off.
# An Intel CPU, as most PCs have: Linux resets the CMOS clock's divider when it
# writes it, so that its seconds start afresh, except under an AMD or Hygon
# CPU (mc146818_set_time, drivers/rtc/rtc-mc146818-lib.c), and qemu64 says
# AuthenticAMD.
run_vm() {
  timeout 900 qemu-system-x86_64 -display none -no-reboot -cpu qemu64,vendor=GenuineIntel \
    -serial "file:$1" -kernel "$kernel" -rtc base=2026-06-01T12:00:00 "${@:2}"
}

# boot QEMU_ARGUMENTS...: runs a VM without a monitor and keeps its RESULT
# lines.
boot() {
  run_vm "$work/console" -monitor none "$@" </dev/null
  results "$work/console"
}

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

# expect_corrected WHO: WHO's run moved both clocks by +10 s and recorded a
# state one day on, at 10 s a day.
expect_corrected() {
  expect "$1: the system clock moved by +10 s (moved $(moved "$1" 1))" within "$(moved "$1" 1)" 10 0.1
  expect "$1: the RTC moved by +10 s (moved $(moved "$1" 2))" within "$(moved "$1" 2)" 10 0.05
  local old
  old=$(field "$1" old)
  expect "$1: time.dat records the correction" grep -q \
    "RESULT $1 state=$((old + 10 + 86400))|#10.000000|#.*The adjustment made was: 10$" "$results"
}

summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

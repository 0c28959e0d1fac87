#!/bin/bash
# A check against a reference (--calibrate) and the status report (--status)
# on the real binary: what they print, their exit status, time.dat and
# checks.dat, and the step they make, logged by the test-only fake clock.
# Always inside user namespaces.
set -u

binary=$(realpath "$1")
preload=$(realpath "$2")
source "$(dirname "$0")/script_support.sh"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"
export TZ=UTC
steps="$work/steps"
fake=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps")

# A state begun `days` ago by a settings run at 2 s/day, clock right then.
series_state() {
  fresh_dir
  rm -f "$steps"
  local start=$(($(date +%s) - $1 * 86400))
  state_file "$start" 2.000000 >"$dir/time.dat"
  printf '# skewfix: checks of the clock against a reference; see skewfix(8)\nseries start=%s rate=2.000000\n' \
    "$start" >"$dir/checks.dat"
}
unchanged() {
  cmp -s "$dir/time.dat" "$work/time.before" && cmp -s "$dir/checks.dat" "$work/checks.before" &&
    [ ! -s "$steps" ] && [ ! -e "$dir/time.dat.new" ] && [ ! -e "$dir/checks.dat.new" ]
}
keep() { cp "$dir/time.dat" "$work/time.before"; cp "$dir/checks.dat" "$work/checks.before"; }

# A settings run begins a series in checks.dat.
fresh_dir
env=()
skewfix adjust <<<"2"
expect "adjust exits 0" [ "$status" -eq 0 ]
line1=$(head -n 1 "$dir/time.dat" | tr -d '\r')
expect "adjust begins a series at time.dat's line 1" \
  grep -q "^series start=$line1 rate=2.000000 off=0.000000000 off-extra=0.000000000  # " "$dir/checks.dat"

# A check right after: the clock is set right to the nanosecond, the rate kept.
env=("${fake[@]}")
rm -f "$steps"
skewfix --calibrate=0.25 </dev/null
expect "a check exits 0" [ "$status" -eq 0 ]
expect "the system clock is stepped by exactly 0.25 s" [ "$(cat "$steps")" = 0.250000000 ]
expect "the report gives the offset" grep -q "^Offset found *: +0.250 s: the clock was 0.250 s behind" "$work/out"
expect "a check minutes after the start keeps the rate, saying why" \
  grep -q "^Rate after *: 2.000000 s/day (23.148 ppm), kept: the checks span only 0.0 h" "$work/out"
expect "time.dat keeps the rate and records the rounded offset" eval \
  '[[ "$(cat "$dir/time.dat")" =~ ^[0-9]+$'"'"'\r\n2.000000\r\n'"'"'.*'"'"'The adjustment made was: 0'"'"'$ ]]'
expect "checks.dat gains the check" \
  grep -Eq "^check at=[0-9]+\.[0-9]{9} offset=0\.250000000 step=0\.250000000 before=$line1 after=[0-9]+ rate=2\.000000 new-rate=2\.000000 off=0\.000000000 off-extra=0\.000000000 level=0 reading=agreed  # " \
  "$dir/checks.dat"
expect "no staged file is left" [ ! -e "$dir/time.dat.new" -a ! -e "$dir/checks.dat.new" ]

# Three days on with no correction since the start, the clock found 1.5 s
# ahead although 6 s of drift at 2 s/day were due: it gains half a second a day.
series_state 3
skewfix --calibrate=-1.5 </dev/null
expect "a check of a clock ahead steps it back by 1.5 s" [ "$(cat "$steps")" = -1.500000000 ]
expect "the report splits the offset into due drift and what the rate missed" \
  eval 'grep -q "drift due since last run  : +6.000 s" "$work/out" && grep -q "not explained by the rate : -7.500 s" "$work/out"'
expect "the rate is fitted from the series start and the check" \
  grep -Eq "^Rate after *: -0\.(49999[0-9]|500000) ± [0-9.]+ s/day \(-5\.787 ± [0-9.]+ ppm, 95 %\), the clock gains time" "$work/out"
expect "time.dat holds the new rate and the rounded offset" eval \
  '[[ "$(cat "$dir/time.dat")" =~ $'"'"'\r\n-0.'"'"'(49999[0-9]|500000)$'"'"'\r\n'"'"'.*'"'"'Days since last adjustment: 2.99'"'"'[0-9]+$'"'"'\r\nThe adjustment made was: -2'"'"'$ ]]'
skewfix --status </dev/null
expect "--status lists the check with its residual" \
  grep -Eq "^  check *: .* UTC \(.*\): offset -1\.500 s, residual [-+]0\.000 s$" "$work/out"
expect "--status gives the estimate" grep -Eq "^Rate estimate *: -0.(49999[0-9]|500000) ± " "$work/out"

# Typed at the console: the Enter key is the moment observed.
series_state 1
typed=$(date -u -d "@$(($(date +%s) + 3))" +%H:%M:%S)
skewfix --calibrate < <(printf 'in a moment\n%s\n' "$typed")
expect "an interactive check exits 0" [ "$status" -eq 0 ]
expect "it shows the clock's time and asks again after a line that is not a time" \
  eval 'grep -q "^The clock shows .* UTC" "$work/out" && grep -q "^Type the time as HH:MM:SS" "$work/out"'
expect "it steps by the typed time's distance, with a fraction" \
  awk '{ exit !($1 > 1.9 && $1 < 3.1 && $1 != int($1)) }' "$steps"

# Twelve hours off, typed: shown with the drift it would mean and asked
# about; end of input at the question changes nothing.
series_state 2
keep
typed=$(date -u -d "@$(($(date +%s) + 12 * 3600 + 3))" +%H:%M:%S)
skewfix --calibrate < <(printf '%s\n' "$typed")
expect "an implausible typed time is asked about, with the drift it would mean" \
  grep -q "which would mean a drift of -[0-9.]* s/day since the series began. Is that reading right? \[y/N\]" "$work/out"
expect "end of input at the question: exit 1 in one line, nothing changed" \
  eval '[ "$status" -eq 1 ] && one_line "$err" && unchanged'

# A clock that reads before the series began is refused as a correction would be.
series_state -1
keep
skewfix --calibrate=1 </dev/null
expect "a check before the series start: exit 1, saying the clock was set back" \
  eval '[ "$status" -eq 1 ] && grep -q "so it has been set back or the hardware clock lost its time" "$work/err"'
expect "a check before the series start changes nothing" unchanged

# The clock placed by the fake (SKEWFIX_FAKE_TIME). A 12-hour slip taken as
# an instrument's an hour after the settings run moves the clock back before
# the series began; the next check, two hours on, is not refused for that and
# sets the slip aside.
start=$(date -u -d '2026-03-20 12:00:00' +%s)
fresh_dir
rm -f "$steps"
state_file "$start" 2.000000 >"$dir/time.dat"
printf 'series start=%s rate=2.000000\n' "$start" >"$dir/checks.dat"
env=("${fake[@]}" SKEWFIX_FAKE_TIME=$((start + 3600)))
skewfix --calibrate=-43200 </dev/null
expect "a 12-hour slip given as an instrument's is taken, unconfirmed" \
  eval '[ "$status" -eq 0 ] && grep -q " reading=unconfirmed " "$dir/checks.dat"'
env=("${fake[@]}" SKEWFIX_FAKE_TIME=$((start + 3600 - 43200 + 7200)))
skewfix --calibrate=43200 </dev/null
expect "the next check is not refused as a clock set back, and sets the slip aside" \
  eval '[ "$status" -eq 0 ] && grep -q "so it was a slip" "$work/out"'

# In Berlin, a minute before summer time begins: a time in the hour the
# clocks skip is refused and asked again; the one after it is taken.
fresh_dir
rm -f "$steps"
state_file "$start" 2.000000 >"$dir/time.dat"
printf 'series start=%s rate=2.000000\n' "$start" >"$dir/checks.dat"
env=("${fake[@]}" TZ=Europe/Berlin SKEWFIX_FAKE_TIME="$(date -u -d '2026-03-29 00:59:50' +%s)")
skewfix --calibrate < <(printf '02:30\n03:00:10\n')
expect "the clock is shown in Berlin's winter time" \
  grep -q "^The clock shows 2026-03-29 01:59:50 CET (2026-03-29 00:59:50 UTC)" "$work/out"
expect "a time in the skipped hour is refused, saying why" \
  grep -q "^That local time does not exist: on 2026-03-29 the clocks go forward an hour" "$work/out"
expect "the time after it is taken: 20 s on" \
  eval '[ "$status" -eq 0 ] && awk '"'"'{ exit !($1 > 19.9 && $1 < 20.1) }'"'"' "$steps"'
env=("${fake[@]}")

# Refusals change nothing.
series_state 2
keep
skewfix --calibrate </dev/null
expect "end of input exits 1" [ "$status" -eq 1 ]
expect "end of input says no time was typed" one_line "$err"
expect "end of input changes nothing" unchanged
printf 'check at=oops\n' >>"$dir/checks.dat"
keep
skewfix --calibrate=1 </dev/null
expect "damaged checks.dat: exit 1 naming the line" \
  eval '[ "$status" -eq 1 ] && grep -q "^skewfix: checks.dat line 3 is damaged" "$work/err"'
expect "damaged checks.dat: nothing changes" unchanged
series_state 2
keep
env=()
skewfix --calibrate=1 </dev/null
expect "a refused step: exit 1 in one line" eval '[ "$status" -eq 1 ] && one_line "$err"'
expect "a refused step names the cause" grep -q "cannot step the system clock by 1 s: Operation not permitted" "$work/err"
expect "a refused step changes nothing" unchanged
fresh_dir
skewfix --calibrate=1 </dev/null
expect "without time.dat a check says to run skewfix adjust first" \
  eval '[ "$status" -eq 1 ] && [ "$err" = "skewfix: time.dat here holds no usable rate: run skewfix adjust first" ]'
expect "and creates nothing" [ -z "$(ls -A "$dir")" ]

# --status never waits for the lock and changes nothing; a check gives way.
series_state 2
keep
(exec 9<"$dir" && flock 9 && exec sleep 30) &
holder=$!
sleep 0.3
started=$(date +%s%N)
env=(LD_PRELOAD="$preload" SKEWFIX_FAKE_SYNC=0)  # whatever this machine's own state
skewfix --status </dev/null
elapsed=$((($(date +%s%N) - started) / 1000000))
expect "--status exits 0 while another run holds the lock" [ "$status" -eq 0 ]
expect "--status does not wait for the lock" [ "$elapsed" -lt 2000 ]
expect "--status reports the state and the rate" \
  eval 'grep -q "^State *: $dir/time.dat$" "$work/out" && grep -q "^Rate *: 2.000000 s/day (23.148 ppm); positive: the clock loses time" "$work/out"'
expect "--status says a run now would step the clock by +4 s" grep -q "^A run now would *: step the clock by +4 s" "$work/out"
env=(LD_PRELOAD="$preload" SKEWFIX_FAKE_SYNC=1)
skewfix --status </dev/null
expect "--status says when network time keeps the clock" \
  eval 'grep -q "^Network time *: keeps the clock" "$work/out" && grep -q "^A run now would *: step nothing" "$work/out"'
env=("${fake[@]}")
skewfix --calibrate=1 </dev/null
expect "a check gives way to a run holding the lock" \
  eval '[ "$status" -eq 1 ] && grep -q "another skewfix run is working" "$work/err"'
expect "--status and the refused check change nothing" unchanged
kill "$holder"
wait "$holder" 2>/dev/null

# Endless input without line ends at the question: the check stays small,
# ends, and changes nothing.
series_state 5
keep
(cd "$dir" && env "${fake[@]}" /usr/bin/time -f %M -o "$work/rss" timeout 10 \
  unshare --user --map-root-user "$binary" --calibrate </dev/zero >/dev/null 2>"$work/err")
status=$?
rss=$(tail -n 1 "$work/rss")
expect "--calibrate </dev/zero ends, with no time typed" \
  eval '[ "$status" -eq 1 ] && grep -q "^skewfix: no time was typed" "$work/err"'
expect "--calibrate </dev/zero stays small (peak ${rss} KiB)" [ "$rss" -lt 65536 ]
expect "--calibrate </dev/zero changes nothing" unchanged

# A full checks.dat: hourly checks of eleven months in one series, just under
# its size limit. A check and --status fit them all within 300 MB of address
# space (all the pairs' slopes listed at once took 969 MB), and the check
# summarises the older ones so that the series goes on. AddressSanitizer
# reserves more than that for itself, so its builds skip this.
if ldd "$binary" | grep -q libasan; then
  echo "skipped: a full checks.dat under a memory limit (AddressSanitizer build)"
else
  fresh_dir
  rm -f "$steps"
  awk -v start=$(($(date +%s) - 8000 * 3600)) -v most=$((1024 * 1024 - 100)) 'BEGIN {
    srand(7)
    text = "# skewfix: checks of the clock against a reference; see skewfix(8)\n"
    text = text sprintf("series start=%d rate=2.000000\n", start)
    printf "%s", text
    size = length(text)
    at = start
    after = start
    # Each reading is off by up to 0.25 s, and the clock set by it keeps
    # that error until the next.
    error = 0
    while (1) {
      at += 3600
      last = error
      error = (rand() - 0.5) / 2
      offset = 2 * 3600 / 86400 - last + error
      line = sprintf("check at=%.9f offset=%.9f step=%.9f before=%d after=%d rate=2.000000 new-rate=2.000000\n",
                     at, offset, offset, after, int(at + offset))
      if (size + length(line) > most) break
      printf "%s", line
      size += length(line)
      after = int(at + offset)
      at += offset
    }
  }' >"$dir/checks.dat"
  last_after=$(tail -n 1 "$dir/checks.dat" | sed 's/.* after=\([0-9]*\).*/\1/')
  state_file "$last_after" 2.000000 >"$dir/time.dat"
  limited() {
    (cd "$dir" && ulimit -v 300000 && env "${fake[@]}" timeout 20 \
      unshare --user --map-root-user "$binary" "$@" >"$work/out" 2>"$work/err")
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
  }
  lines=$(grep -c '^check' "$dir/checks.dat")
  limited --status </dev/null
  expect "--status on $lines checks within 300 MB exits 0 with a rate" \
    eval '[ "$status" -eq 0 ] && grep -Eq "^Rate estimate *: (1\.99|2\.00)[0-9]* ± " "$work/out"'
  # The drift due since the last check, at the 2 s/day the checks show.
  due=$(tail -n 1 "$dir/checks.dat" | sed 's/^check at=\([0-9.]*\) .*/\1/' |
    awk -v now="$(date +%s)" '{ printf "%.3f", (now - $1) * 2 / 86400 }')
  limited --calibrate="$due" </dev/null
  expect "a check on $lines checks within 300 MB exits 0 with a fitted rate" \
    eval '[ "$status" -eq 0 ] && grep -Eq "^Rate after *: (1\.99|2\.00)[0-9]* ± " "$work/out"'
  expect "and summarises the older checks, keeping the latest 1000 and the series" \
    eval '[ "$(grep -c "^check" "$dir/checks.dat")" -eq 1001 ] && [ "$(grep -c "^series" "$dir/checks.dat")" -eq 1 ] &&
      [ "$(grep -c "^resume" "$dir/checks.dat")" -eq 1 ] && [ "$(grep -c "^point" "$dir/checks.dat")" -le 1000 ] &&
      [ "$(wc -c <"$dir/checks.dat")" -lt 300000 ]'
  expect "without beginning a new series" eval '! grep -q "new series" "$work/out"'
  limited --status </dev/null
  expect "--status after the summary still gives the rate" \
    eval '[ "$status" -eq 0 ] && grep -Eq "^Rate estimate *: (1\.99|2\.00)[0-9]* ± " "$work/out"'
fi

summary "checks and status"

#!/bin/bash
# The promise under faults: the clock is corrected once for every interval,
# and time.dat holds either the old state or the new one. Runs the real binary
# with a test-only LD_PRELOAD library that fakes the clock step (logging it
# instead) and injects failures, always inside user namespaces.
set -u

binary=$(realpath "$1")
preload=$(realpath "$2")
source "$(dirname "$0")/script_support.sh"
# Sanitizer builds want their runtime first; the fake is loaded after it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"

steps="$work/steps"
# The fake hides the hardware clock, which the program then says in one line.
no_rtc="skewfix: no hardware clock (/dev/rtc0): the system clock was stepped, but the step will not outlast a reboot"
quiet() { [ -z "$err" ] || [ "$err" = "$no_rtc" ]; }
net_step() { awk '{ s += $1 } END { print s + 0 }' "$steps" 2>/dev/null || echo 0; }
# The state's files but clocks.dat, which every run that keeps the clocks writes.
state_files() { ls "$dir" | grep -vx 'clocks.dat\|clock'; }

# A state one day old at 10 s a day: a correction of +10 s is due.
due_state() {
  fresh_dir
  rm -f "$steps"
  state_file "$(($(date +%s) - 86400))" 10.000000 >"$dir/time.dat"
  cp "$dir/time.dat" "$work/before"
}

is_new_state() {  # time.dat is a complete state recording a +10 s correction
  local text
  text=$(cat "$dir/time.dat")
  [[ "$text" =~ ^[0-9]+$'\r\n10.000000'"$explanation"'Days since last adjustment: 1.000'[0-9]+$'\r\nThe adjustment made was: 10'$ ]]
}

is_complete_state() {
  [[ "$(cat "$dir/time.dat")" =~ $'\r\nThe adjustment made was: '-?[0-9]+$ ]]
}

unchanged() {
  cmp -s "$dir/time.dat" "$work/before" && [ "$(net_step)" -eq 0 ] && [ ! -e "$dir/time.dat.new" ]
}

# The fake itself: a due correction is made once and recorded.
due_state
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps")
skewfix </dev/null
expect "with the fake clock a due correction succeeds" [ "$status" -eq 0 ]
expect "and says only that there is no hardware clock" [ "$err" = "$no_rtc" ]
expect "the clock is stepped once by +10 s" [ "$(cat "$steps")" = 10 ]
expect "time.dat records the correction" is_new_state

# Every failure: one line, non-zero exit, no net step, time.dat as it was.
for fault in read=EIO write=ENOSPC write=EIO fsync=EIO rename=EIO rename=EXDEV step=EINVAL step=EPERM; do
  due_state
  env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_FAULT="$fault")
  skewfix </dev/null
  expect "$fault: exits non-zero" [ "$status" -eq 1 ]
  expect "$fault: says so in one line" one_line "$err"
  expect "$fault: changes neither the clock nor time.dat" unchanged
  if [[ $fault == write=* || $fault == fsync=* ]]; then
    expect "$fault: names the new state and the error" grep -q "^skewfix: cannot write .*/time.dat.new: " "$work/err"
  fi
  if [[ $fault == read=* ]]; then
    expect "$fault: names time.dat and the error" grep -q "cannot read .*/time.dat: Input/output error" "$work/err"
  fi
  if [[ $fault == rename=* ]]; then
    expect "$fault: says the clock's move was taken back" grep -q "clock's move was taken back" "$work/err"
  fi
done

# A hardware clock that cannot be set: the system clock keeps its correction
# (the boot may already run on it), and time.dat goes on counting the RTC's
# drift, for the next run to set it.
for fault in rtc=EIO rtc=EACCES rtc=EBUSY; do
  due_state
  env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_FAULT="$fault")
  skewfix </dev/null
  expect "$fault: exits non-zero" [ "$status" -eq 1 ]
  expect "$fault: says so in one line" one_line "$err"
  expect "$fault: the system clock keeps its step of +10 s" [ "$(net_step)" -eq 10 ]
  expect "$fault: time.dat as it was" cmp -s "$dir/time.dat" "$work/before"
  expect "$fault: says the system clock keeps it and the RTC is owed" \
    grep -q "the system clock keeps its move of 10 s; time.dat still counts the hardware clock's drift" "$work/err"
done

# A hardware clock another program holds for a moment (hwclock, timedated):
# the run waits for it rather than failing at once.
due_state
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_FAULT=rtc-busy=5)
skewfix </dev/null
expect "an RTC busy for a moment: the correction succeeds" [ "$status" -eq 0 ]
expect "an RTC busy for a moment: says only that there is no hardware clock" [ "$err" = "$no_rtc" ]
expect "an RTC busy for a moment: time.dat records the correction" is_new_state

# A read-only and a full file system, mounted in a namespace of the test's own.
for medium in read-only full; do
  due_state
  unshare --user --map-root-user --mount bash -c '
    set -e
    cd "$1"; mkdir mnt; mount -t tmpfs -o size=64k tmpfs mnt; cp time.dat mnt/
    if [ "$2" = read-only ]; then mount -o remount,ro mnt
    else dd if=/dev/zero of=mnt/filler bs=4k 2>/dev/null || true; fi
    cd mnt
    set +e
    LD_PRELOAD="$3" SKEWFIX_STEP_LOG="$4" "$5" </dev/null >/dev/null 2>../err
    echo $? >../status
    cp time.dat ../time.dat.after' \
    - "$dir" "$medium" "$preload" "$steps" "$binary"
  status=$(cat "$dir/status")
  err=$(cat "$dir/err")
  expect "$medium medium: exits non-zero" [ "$status" -eq 1 ]
  expect "$medium medium: says so in one line" one_line "$err"
  expect "$medium medium: no step" [ "$(net_step)" -eq 0 ]
  expect "$medium medium: time.dat as it was" cmp -s "$dir/time.dat.after" "$work/before"
  expect "$medium medium: names the new state, and no stale file where there is none" \
    eval 'grep -q "^skewfix: cannot write .*/time.dat.new: " <<<"$err" && ! grep -q stale <<<"$err"'
done

# Killed anywhere: time.dat is the old state or the complete new one, and the
# next run works as if nothing had happened.
for point in kill-after-write kill-at-step kill-before-rename kill-after-rename; do
  due_state
  env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_FAULT="$point")
  skewfix </dev/null
  expect "$point: the run was killed" [ "$status" -eq 137 ]
  expect "$point: time.dat is old or complete" eval 'cmp -s "$dir/time.dat" "$work/before" || is_new_state'
  env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps")
  skewfix </dev/null
  expect "$point: the next run succeeds" [ "$status" -eq 0 ]
  expect "$point: quietly" quiet
  expect "$point: and leaves a complete state and nothing else" \
    eval 'is_complete_state && [ "$(state_files)" = time.dat ]'
done

# Runs at once: exactly one correction in all.
due_state
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_FAULT=slow-step)
for run in 1 2 3 4 5 6; do
  (cd "$dir" && env "${env[@]}" unshare --user --map-root-user "$binary" </dev/null \
    >/dev/null 2>"$work/err.$run"; echo $? >"$work/status.$run") &
done
wait
expect "six runs at once: one step of +10 s in all" [ "$(cat "$steps")" = 10 ]
expect "six runs at once: time.dat records it" is_new_state
refused=$(cat "$work"/err.* | grep -c "another skewfix run is working in")
failures=$(cat "$work"/status.* | grep -vc '^0$')
expect "six runs at once: every run that gave way said why" [ "$refused" -eq "$failures" ]

# SIGTERM while the clock is being stepped (a shutdown or 'systemctl stop'
# during the wait for the RTC): the correction is completed and recorded, and
# the run reports it done rather than dying with it made.
# A run with the step slowed (and FAULTS besides), sent SIGTERM while it steps.
term_during_step() {
  (cd "$dir" && exec env LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_FAULT="$1" \
    unshare --user --map-root-user "$binary" </dev/null >"$work/out" 2>"$work/err") &
  local run=$!
  for _ in $(seq 500); do [ -s "$steps" ] && break; sleep 0.01; done
  kill -TERM "$run"
  wait "$run"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
due_state
term_during_step slow-step
expect "SIGTERM during the step: exit 0" [ "$status" -eq 0 ]
expect "SIGTERM during the step: Finished" [ "${out: -9}" = $'\nFinished' ]
expect "SIGTERM during the step: one step of +10 s" [ "$(cat "$steps")" = 10 ]
expect "SIGTERM during the step: time.dat is the complete new state" is_new_state
expect "SIGTERM during the step: nothing left beside it" [ "$(state_files)" = time.dat ]

# SIGTERM while the clock is being stepped in a run whose RTC then fails: the
# run says what it left before the signal ends it.
due_state
term_during_step slow-step,rtc=EIO
expect "SIGTERM during a step the RTC cannot follow: the run finishes, recording what it left" \
  [ "$status" -eq 1 ]
expect "SIGTERM during a step the RTC cannot follow: says so first" \
  [ "$err" = "skewfix: cannot open the hardware clock /dev/rtc0: Input/output error; the system clock keeps its move of 10 s; time.dat still counts the hardware clock's drift, and the next run sets it from the system clock" ]
expect "SIGTERM during a step the RTC cannot follow: time.dat as it was" \
  cmp -s "$dir/time.dat" "$work/before"

# A boot run does not wait behind 'skewfix adjust' sitting at its question.
due_state
mkfifo "$work/answer"
(cd "$dir" && exec unshare --user --map-root-user "$binary" adjust <"$work/answer" \
  >"$work/adjust.out" 2>&1) &
adjust=$!
exec 3>"$work/answer"
for _ in $(seq 100); do grep -q "adjustment do you need" "$work/adjust.out" && break; sleep 0.05; done
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps")
SECONDS=0
skewfix </dev/null
expect "a boot run beside a waiting settings run stops at once" [ "$status" -eq 1 -a "$SECONDS" -lt 3 ]
expect "and says that another run is working, naming the directory in full" \
  grep -q "another skewfix run is working in $(realpath "$dir") (" "$work/err"
expect "and changes nothing" unchanged
echo 4 >&3
exec 3>&-
wait "$adjust"
expect "the settings run then finishes with its new rate" grep -q $'^4.000000\r$' "$dir/time.dat"
rm "$work/answer"

# Interrupted at a prompt, or hung up on: nothing changes, nothing is left.
for signal in INT HUP TERM; do
  fresh_dir
  mkfifo "$work/answer"
  (cd "$dir" && exec unshare --user --map-root-user "$binary" <"$work/answer" \
    >"$work/prompt.out" 2>&1) &
  run=$!
  exec 3>"$work/answer"
  for _ in $(seq 100); do grep -q "adjustment do you need" "$work/prompt.out" && break; sleep 0.05; done
  kill -"$signal" "$run"
  wait "$run"
  status=$?
  exec 3>&-
  rm "$work/answer"
  expect "SIG$signal at the first question ends the run" [ "$status" -gt 128 ]
  expect "SIG$signal at the first question leaves nothing behind" [ -z "$(ls "$dir")" ]
done

# Output to a closed pipe: killed by SIGPIPE or not, the state is whole.
for mode in normal settings; do
  due_state
  args=()
  [ "$mode" = settings ] && args=(adjust)
  (cd "$dir" && LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" \
    unshare --user --map-root-user "$binary" "${args[@]}" <<<"3" 2>/dev/null | exec 0<&-)
  expect "$mode run into a closed pipe: time.dat old or complete" \
    eval 'cmp -s "$dir/time.dat" "$work/before" || grep -q "The adjustment made was" "$dir/time.dat"'
  # A settings run that got as far as writing begins a series in checks.dat.
  expect "$mode run into a closed pipe: nothing left beside it" \
    eval '[ "$(ls "$dir" | grep -vx checks.dat)" = time.dat ]'
done

# Damaged and hostile state files: the usable prefix is loaded or nothing
# is; no crash, no hang, and what is written afterwards is a whole state.
hostile_cases=(forty-digits negative-rate huge-rate overflowing-rate nul-bytes megabytes
  symbolic-link fifo cr-only-line-ends)
for case in "${hostile_cases[@]}"; do
  fresh_dir
  rm -f "$steps"
  day_ago=$(($(date +%s) - 86400))
  case $case in
    forty-digits) printf '1234567890123456789012345678901234567890
2.000000' >"$dir/time.dat" ;;
    negative-rate) state_file "$day_ago" -5.000000 >"$dir/time.dat" ;;
    huge-rate) state_file "$day_ago" 1e300 >"$dir/time.dat" ;;
    overflowing-rate) state_file "$day_ago" 1e5000 >"$dir/time.dat" ;;
    nul-bytes) printf '\0\0\0%s\r\n\0002.0' "$day_ago" >"$dir/time.dat" ;;
    megabytes) { state_file "$day_ago" 2.000000; head -c 8M /dev/zero; } >"$dir/time.dat" ;;
    symbolic-link) state_file "$day_ago" 2.000000 >"$work/elsewhere"
      ln -s "$work/elsewhere" "$dir/time.dat" ;;
    fifo) mkfifo "$dir/time.dat" ;;
    cr-only-line-ends) printf '%s\r-5.000000\rText\r' "$day_ago" >"$dir/time.dat" ;;
  esac
  env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps")
  skewfix <<<"2"
  expect "$case: neither crashes nor hangs" [ "$status" -eq 0 ]
  expect "$case: writes a whole state in a regular file" \
    eval '[ -f "$dir/time.dat" ] && [ ! -L "$dir/time.dat" ] && is_complete_state'
done
rm -f "$steps"
fresh_dir
state_file "$(($(date +%s) - 86400))" -5.000000 >"$dir/time.dat"
skewfix </dev/null
expect "a stored rate of -5 s a day steps the clock by -5 s" [ "$(cat "$steps")" = -5 ]
fresh_dir
state_file "$(($(date +%s) - 86400))" -5.000000 | tr -d '\n' >"$dir/time.dat"
rm -f "$steps"
skewfix </dev/null
expect "CR-only line ends read the same" [ "$(cat "$steps")" = -5 ]
expect "the symbolic link's target is not written through" \
  grep -q $'^2.000000\r$' "$work/elsewhere"

# A clock 3.8 years behind time.dat (a flat CMOS battery, the RTC there but
# not for a plain user): left for the user.
due_state
state_file "$(($(date +%s) + 1388 * 86400))" 10.000000 >"$dir/time.dat"
cp "$dir/time.dat" "$work/before"
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_FAULT=rtc=EACCES)
skewfix </dev/null
expect "a clock set back exits 1" [ "$status" -eq 1 ]
expect "a clock set back is named in one line" \
  eval 'one_line "$err" && grep -q "^skewfix: the clock reads 1388 days before the last correction" "$work/err"'
expect "a clock set back is neither stepped nor recorded" unchanged

# On a running system (--slew, the timer's runs): the correction is slewed
# together with what is left of an earlier slew, and only a drift beyond what
# the kernel can slew (43.2 s a day) is stepped.
slew_case() {  # RATE PENDING_MICROSECONDS [FAULT]
  due_state
  state_file "$(($(date +%s) - 86400))" "$1" >"$dir/time.dat"
  cp "$dir/time.dat" "$work/before"
  env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_PENDING_SLEW="$2"
    ${3:+SKEWFIX_FAULT=$3})
  skewfix --slew </dev/null
}
slew_case 10.000000 250000
expect "--slew: a due +10 s is slewed with the pending 0.25 s, nothing stepped" \
  [ "$status" -eq 0 -a "$(cat "$steps")" = "slew 10250000" ]
expect "--slew: time.dat records the correction as made" is_new_state
expect "--slew: says only that the slew will not outlast a reboot" \
  [ "$err" = "skewfix: no hardware clock (/dev/rtc0): the system clock is being slewed, but the slew will not outlast a reboot" ]
slew_case -10.000000 -100000
expect "--slew: a gaining clock is slewed back, not stepped" \
  [ "$status" -eq 0 -a "$(cat "$steps")" = "slew -10100000" ]
slew_case 120.000000 0
expect "--slew: beyond 43.2 s a day, what 15 minutes cannot slew is stepped" \
  [ "$status" -eq 0 -a "$(tr '\n' ' ' <"$steps")" = "119.550000000 slew 450000 " ]
slew_case 10.000000 250000 rtc=EIO
expect "--slew: a hardware clock that fails leaves the system clock's slew" \
  [ "$status" -eq 1 -a "$(tr '\n' ' ' <"$steps")" = "slew 10250000 " ]
expect "--slew: and says so in one line" \
  [ "$err" = "skewfix: cannot open the hardware clock /dev/rtc0: Input/output error; the system clock keeps its move of 10 s; time.dat still counts the hardware clock's drift, and the next run sets it from the system clock" ]
expect "--slew: time.dat as it was" cmp -s "$dir/time.dat" "$work/before"
slew_case 10.000000 250000 rename=EIO
expect "--slew: time.dat not replaced: the slew is withdrawn, the earlier one pending again" \
  [ "$status" -eq 1 -a "$(tr '\n' ' ' <"$steps")" = "slew 10250000 slew 250000 " ]
expect "--slew: and the line says so, not that the clock was stepped" \
  grep -qx "skewfix: cannot replace .*/time.dat: Input/output error with .*/time.dat.new; the clock's move was taken back and time.dat left as it was" "$work/err"
slew_case 120.000000 250000 rtc=EIO
expect "--slew: beyond 43.2 s a day, a failing hardware clock leaves the step and the slew" \
  [ "$status" -eq 1 -a "$(tr '\n' ' ' <"$steps")" = "119.800000000 slew 250000 slew 450000 " ]

# A step drops the kernel's pending slew (the preload does as Linux does): a
# hand run while the timer's slew is under way sets it again after its step.
due_state
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_PENDING_SLEW=300000)
skewfix </dev/null
expect "a hand run keeps the pending slew: step, then the slew again" \
  [ "$status" -eq 0 -a "$(tr '\n' ' ' <"$steps")" = "10 slew 300000 " ]

# The timer's run with nothing to correct writes nothing (flash wears); the
# boot's run still replaces time.dat, whose lines 5 and 6 say what it found.
# A second name for the file tells whether it was replaced.
due_state
state_file "$(($(date +%s) - 86400))" 0.300000 >"$dir/time.dat"
cp "$dir/time.dat" "$work/before"
ln -f "$dir/time.dat" "$work/same"
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps")
skewfix --slew </dev/null
expect "--slew with nothing to correct: exit 0, nothing slewed" [ "$status" -eq 0 -a ! -s "$steps" ]
expect "--slew with nothing to correct: time.dat not replaced" \
  eval '[ "$dir/time.dat" -ef "$work/same" ] && cmp -s "$dir/time.dat" "$work/before" &&
    [ "$(state_files)" = time.dat ]'
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_BOOT_ID=next-boot)
skewfix </dev/null
expect "the boot's run with nothing to correct replaces time.dat" \
  eval '[ "$status" -eq 0 ] && [ ! "$dir/time.dat" -ef "$work/same" ]'
due_state
env=(LD_PRELOAD="$preload" SKEWFIX_FAKE_SYNC=0)  # the real clock, whatever this machine's own state
skewfix --slew </dev/null
expect "--slew without the right to set the clock: one line naming the cure" \
  [ "$status" -eq 1 -a "${err%%; slewing the clock needs root*}" = "skewfix: cannot slew the system clock by 10 s: Operation not permitted" ]
expect "--slew without the right: time.dat as it was" cmp -s "$dir/time.dat" "$work/before"

# Under systemd (Type=notify) the run says READY=1 once the system clock is
# set, so that the boot goes on without waiting for the hardware clock.
due_state
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(20)
print(s.recv(4096).decode(), flush=True)' "$work/notify" >"$work/notified" &
listener=$!
for _ in $(seq 100); do [ -S "$work/notify" ] && break; sleep 0.05; done
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" NOTIFY_SOCKET="$work/notify")
skewfix </dev/null
wait "$listener"
expect "a boot run tells systemd READY=1" [ "$status" -eq 0 -a "$(cat "$work/notified")" = READY=1 ]
expect "  and makes its correction" [ "$(cat "$steps")" = 10 ]

# An absurd reference time with the largest rate: refused, nothing changed.
due_state
state_file -9223372036854775000 86400 >"$dir/time.dat"
cp "$dir/time.dat" "$work/before"
skewfix </dev/null
expect "an out-of-range correction exits non-zero" [ "$status" -eq 1 ]
expect "an out-of-range correction says so in one line" grep -q "is out of range" "$work/err"
expect "an out-of-range correction changes nothing" unchanged

summary "faults"

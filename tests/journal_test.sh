#!/bin/bash
# What the real binary leaves in the journal: each run sends one entry over
# the journal's native protocol, to a stand-in for journald listening on the
# journal's socket in a mount namespace of the test's own. Network time is the
# fault library's fake status; the clock steps are faked by it too.
set -u

binary=$(realpath "$1")
preload=$(realpath "$2")
capture=$(realpath "$(dirname "$0")/journal_capture.py")
source "$(dirname "$0")/script_support.sh"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"

steps="$work/steps"
entries="$work/entries"

# logged ARGS... < input: like skewfix, with a journal to send to (none when
# $journal is "absent"); the entries it got are in $entries.
journal=present
logged() {
  rm -f "$entries" "$steps"
  (cd "$dir" && env "${env[@]}" timeout 20 unshare --user --map-root-user --mount bash -c '
    mount -t tmpfs tmpfs /run || exit 99
    if [ "$1" = absent ]; then shift 3; exec "$@"; fi
    exec python3 "${@:2}"' - "$journal" "$capture" "$entries" "$binary" "$@" \
    >"$work/out" 2>"$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

starts_with() { [ "${1#"$2"}" != "$1" ]; }  # TEXT PREFIX

# field NAME: NAME's value in the one entry sent, if exactly one was.
field() {
  [ "$(grep -cx -- -- "$entries" 2>/dev/null)" = 1 ] && sed -n "s/^$1=//p" "$entries"
}

due_state() {
  fresh_dir
  state_file "$(($(date +%s) - 86400))" 10.000000 >"$dir/time.dat"
}

# A correction: one entry with the sentence and the fields; the fake clock has
# no RTC, so it is a warning and standard error says so too.
due_state
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps")
logged </dev/null
expect "a correction exits 0" [ "$status" -eq 0 ]
expect "a correction sends one entry saying what it did" [ "$(field MESSAGE)" = \
  "stepped the system clock by +10 s: 1.000 days at 10.000000 s/day; there is no RTC, so the step will not outlast a reboot" ]
expect "  at warning, without an RTC" [ "$(field PRIORITY)" = 4 ]
expect "  with the correction's MESSAGE_ID" [ "$(field MESSAGE_ID)" = 090cb718d48a4303aafa2e086db10819 ]
expect "  and the fields" [ "$(field SKEWFIX_ADJUSTMENT) $(field SKEWFIX_RATE) $(field SKEWFIX_RTC)" = \
  "10 10.000000 absent" ]
expect "  under the program's name" [ "$(field SYSLOG_IDENTIFIER)" = skewfix ]
expect "  and tells the console about the RTC" starts_with "$err" "skewfix: no hardware clock"
expect "  and the banner is on standard output only" grep -q "SKEWFIX" "$work/out"

# Under a service, standard error goes to the journal already (JOURNAL_STREAM
# names it): the entry says it once.
due_state
stderr_id() { stat -c '%d:%i' "$work/err"; }
: >"$work/err"
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" JOURNAL_STREAM="$(stderr_id)")
logged </dev/null
expect "with standard error in the journal, the correction is logged" [ "$(field SKEWFIX_ADJUSTMENT)" = 10 ]
expect "  and standard error stays empty" [ -z "$err" ]

# Network time keeps the clock: nothing stepped, counted from now, rate kept.
due_state
env=(LD_PRELOAD="$preload" SKEWFIX_STEP_LOG="$steps" SKEWFIX_FAKE_SYNC=1)
before=$(date +%s)
logged </dev/null
after=$(date +%s)
first=$(head -n 1 "$dir/time.dat" | tr -d '\r')
expect "under network time a run exits 0" [ "$status" -eq 0 ]
expect "  steps nothing" [ ! -s "$steps" ]
expect "  records now with the rate kept" eval '[ "$first" -ge "$before" -a "$first" -le "$after" ] &&
  grep -q $'"'"'^10.000000\r$'"'"' "$dir/time.dat"'
expect "  logs that network time keeps the clock" [ "$(field MESSAGE_ID)" = c3eab6f92a924cbfb6b7877626a3d3aa ]
expect "  at notice" [ "$(field PRIORITY)" = 5 ]
expect "  and says so on the console in one line" eval 'one_line "$err" && starts_with "$err" "skewfix: network time keeps the clock"'

# A settings run.
fresh_dir
env=()
logged adjust <<<"1.5"
expect "a settings run logs its rate" [ "$(field MESSAGE)" = "settings: rate 1.500000 s/day, counting from now" ]

# A failure (the kernel refuses the step): at err, the same line as on the console.
due_state
env=(LD_PRELOAD="$preload" SKEWFIX_FAKE_SYNC=0)
logged </dev/null
expect "a failure exits 1" [ "$status" -eq 1 ]
expect "a failure is logged at err" [ "$(field PRIORITY)" = 3 ]
expect "  with the line standard error has" [ "skewfix: $(field MESSAGE)" = "$err" ]
expect "  which names the refused step" starts_with "$err" "skewfix: cannot step the system clock by 10 s"

# Without a journal, nothing is lost: the line is on standard error, even
# when JOURNAL_STREAM claims it goes to the journal.
due_state
journal=absent
: >"$work/err"
env=(LD_PRELOAD="$preload" SKEWFIX_FAKE_SYNC=0 JOURNAL_STREAM="$(stderr_id)")
logged </dev/null
expect "without a journal a failure is still on standard error" \
  starts_with "$err" "skewfix: cannot step the system clock by 10 s"

summary "journal"

#!/bin/bash
# Runs the real skewfix binary and checks what it prints, its exit status and
# the bytes of time.dat, without the right to step the clock.
set -u

binary=$(realpath "$1")
preload=$(realpath "$2")  # only to say that network time does not keep the clock
source "$(dirname "$0")/script_support.sh"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"

# A first run asks for the rate, writes time.dat and leaves the clock alone,
# so it succeeds even without the right to step the clock.
fresh_dir
before=$(date +%s)
skewfix <<<"2"
after=$(date +%s)
expect "first run exits 0 quietly" [ "$status" -eq 0 -a -z "$err" ]
expect "first run ends with Finished" [ "${out: -9}" = $'\nFinished' ]
expect "first run asks for the rate" grep -q "How many seconds per day adjustment do you need?" "$work/out"
written=$(cat "$dir/time.dat")
first=${written%%$'\r'*}
expect "first run records the clock reading" [ "$first" -ge "$before" -a "$first" -le "$after" ]
expect "first run writes the state file byte for byte" [ "$written" = \
  "$first"$'\r\n2.000000'"$explanation"$'Days since last adjustment: 0.000000\r\nThe adjustment made was: 0' ]
expect "no staged file is left behind" [ ! -e "$dir/time.dat.new" ]

# Any argument, even an empty one, asks for a new rate. The state is readable
# by all (--status needs no root), whatever the umask, as under the service's.
umask 077
skewfix "" <<<"-3"
umask 022
expect "a settings run exits 0" [ "$status" -eq 0 -a -z "$err" ]
expect "a settings run records the new rate" grep -q $'^-3.000000\r$' "$dir/time.dat"
expect "under umask 077 time.dat and checks.dat are readable by all" \
  [ "$(stat -c %a "$dir/time.dat" "$dir/checks.dat" | tr '\n' ' ')" = "644 644 " ]

# A correction that needs a step the kernel refuses changes nothing. (Were
# this machine's clock kept by network time, there would be nothing to step.)
fresh_dir
state_file "$(($(date +%s) - 86400))" 10.000000 >"$dir/time.dat"
cp "$dir/time.dat" "$work/expected"
env=(LD_PRELOAD="$preload" SKEWFIX_FAKE_SYNC=0)
skewfix </dev/null
env=()
expect "a refused step exits non-zero" [ "$status" -ne 0 ]
expect "a refused step says that stepping the clock needs root" \
  one_line "$err"
expect "the message names the cause and the cure" grep -q \
  "^skewfix: cannot step the system clock by 10 s: Operation not permitted; stepping the clock needs root" "$work/err"
expect "a refused step leaves time.dat byte for byte" cmp -s "$dir/time.dat" "$work/expected"
expect "a refused step leaves no staged file" [ ! -e "$dir/time.dat.new" ]
expect "a refused step does not say Finished" [ "${out: -9}" != $'\nFinished' ]

# With nobody to answer, a first run creates nothing.
fresh_dir
skewfix </dev/null
expect "end of input exits non-zero with one line" [ "$status" -ne 0 ]
expect "end of input says no rate was given" one_line "$err"
expect "end of input names the missing rate" grep -q "^skewfix: no drift rate was given" "$work/err"
expect "end of input creates no time.dat" [ ! -e "$dir/time.dat" -a ! -e "$dir/time.dat.new" ]

# A time.dat that is there but cannot be read is not taken for no state: the
# run ends before any question, at boot too, and changes nothing. Root in the
# namespace cannot read a file of a user the namespace does not map.
for case in directory unreadable; do
  for mode in boot adjust; do
    fresh_dir
    if [ "$case" = directory ]; then
      mkdir "$dir/time.dat"
      reason="Is a directory"
    else
      state_file "$(($(date +%s) - 86400))" 10.000000 >"$dir/time.dat"
      chown 54321:54321 "$dir/time.dat"
      chmod 600 "$dir/time.dat"
      reason="Permission denied"
    fi
    rm -rf "$work/expected"
    cp -a "$dir/time.dat" "$work/expected"
    if [ "$mode" = boot ]; then skewfix </dev/null; else skewfix adjust <<<"2"; fi
    expect "$case time.dat, $mode: exit 1" [ "$status" -eq 1 ]
    expect "$case time.dat, $mode: one line naming the file and the error" \
      [ "$err" = "skewfix: cannot read $(realpath "$dir")/time.dat: $reason; nothing was changed: let skewfix read it, or move it away to start afresh with 'skewfix adjust'" ]
    expect "$case time.dat, $mode: no question asked" \
      bash -c '! grep -q "adjustment do you need" "$1"' - "$work/out"
    expect "$case time.dat, $mode: left as it was, owner and mode too" \
      eval '[ "$(stat -c %F.%u.%a "$dir/time.dat")" = "$(stat -c %F.%u.%a "$work/expected")" ] &&
        diff -r "$dir/time.dat" "$work/expected" && [ "$(ls "$dir")" = time.dat ]'
  done
done

# A rate that is usable only until it is stored at six decimals is refused.
fresh_dir
skewfix adjust <<<"0.00010001"
expect "a rate stored as 0.000100 is refused" grep -q "The value 0.000100 is too small" "$work/out"
expect "and with no other answer nothing is written" [ "$status" -eq 1 -a ! -e "$dir/time.dat" ]

# Endless input without line ends: the run stays small and ends.
fresh_dir
(cd "$dir" && /usr/bin/time -f %M -o "$work/rss" timeout 10 \
  unshare --user --map-root-user "$binary" adjust </dev/zero >/dev/null 2>"$work/err")
status=$?
err=$(cat "$work/err")
rss=$(tail -n 1 "$work/rss")
expect "adjust </dev/zero ends, with no rate given" \
  eval '[ "$status" -eq 1 ] && grep -q "^skewfix: no drift rate was given" "$work/err"'
expect "adjust </dev/zero stays small (peak ${rss} KiB)" [ "$rss" -lt 65536 ]

# Help, version and a mistyped option read and change nothing, even with a
# state that is due for a correction.
fresh_dir
state_file "$(($(date +%s) - 86400))" 10.000000 >"$dir/time.dat"
cp "$dir/time.dat" "$work/expected"
skewfix --help </dev/null
expect "--help prints the usage and exits 0" [ "$status" -eq 0 -a -z "$err" ]
expect "--help names every option" eval 'grep -q -- "--calibrate" "$work/out" && grep -q -- "--status" "$work/out"'
skewfix -V </dev/null
version_pattern='^skewfix [0-9]+\.[0-9]+\.[0-9]+$'
expect "-V prints the version" eval '[ "$status" -eq 0 ] && [[ $out =~ $version_pattern ]]'
skewfix --bogus </dev/null
expect "an unknown option exits 2" [ "$status" -eq 2 ]
expect "an unknown option is named in one line pointing at --help" \
  [ "$err" = "skewfix: unknown option '--bogus'; see 'skewfix --help'" ]
expect "help, version and a mistyped option leave time.dat alone" cmp -s "$dir/time.dat" "$work/expected"

summary "end to end"

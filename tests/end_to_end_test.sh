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

# Any argument, even an empty one, asks for a new rate.
skewfix "" <<<"-3"
expect "a settings run exits 0" [ "$status" -eq 0 -a -z "$err" ]
expect "a settings run records the new rate" grep -q $'^-3.000000\r$' "$dir/time.dat"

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

# A directory in the way of time.dat is reported before the clock is touched.
fresh_dir
mkdir "$dir/time.dat"
skewfix <<<"2"
expect "a directory called time.dat is reported" grep -q "it is a directory" "$work/err"
expect "a directory called time.dat fails the run" [ "$status" -ne 0 ]
expect "the directory is left alone" [ -d "$dir/time.dat" ]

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

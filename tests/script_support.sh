# Shared by the scripts that run the real skewfix binary. Every run is inside
# a user namespace: the program is root there, but the kernel refuses it the
# right to step this machine's clock (EPERM), so nothing here can move it.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
status=0
out=
err=

unshare --user --map-root-user true || { echo "FAILED: unshare --user is not available" >&2; exit 1; }

# A fresh directory for the next case, in $dir.
fresh_dir() {
  dir=$(mktemp -d -p "$work")
}

# skewfix ARGS... < input: the binary $binary in $dir, with the environment
# in ${env[@]}, which reaches the program alone (a fault injected into
# unshare's own writes would fail the run before it starts); sets status, out
# and err. A run that hangs is ended after 20 s with status 124.
skewfix() {
  (cd "$dir" && timeout 20 unshare --user --map-root-user env "${env[@]}" "$binary" "$@" \
    >"$work/out" 2>"$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
env=()

# expect DESCRIPTION COMMAND...: counts COMMAND's outcome.
expect() {
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $description" >&2
    echo "  status $status; stdout ends: ${out: -120}" >&2
    echo "  stderr: $err" >&2
  fi
}

one_line() { [ -n "$1" ] && [ "$(printf '%s\n' "$1" | wc -l)" -eq 1 ]; }

explanation=$'\r\nThe above two numbers represent time at last adjustment and\r\nthe rate used for adjustment.\r\n'

# state_file LAST_ADJUSTED RATE > time.dat
state_file() {
  printf '%s\r\n%s%sDays since last adjustment: 1.000000\r\nThe adjustment made was: 0' \
    "$1" "$2" "$explanation"
}

summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

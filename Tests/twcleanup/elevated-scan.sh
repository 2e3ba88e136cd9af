#!/usr/bin/env bash
# elevated-scan.sh TWCLEANUP
#
# The scan as the app runs it as root through pkexec: the scope argument
# before "scan" only, an output that must not exist yet, the stop when
# standard input closes, and (as root) files made with the identity of the
# user PKEXEC_UID names. Prints one line per failed check; fails when any did.
set -u

TW=${1:?usage: elevated-scan.sh TWCLEANUP}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
unset PKEXEC_UID
mkdir -p "$HOME" "$work/tree/a" "$work/out"
head -c 3000 /dev/urandom >"$work/tree/a/one.bin"
out=$work/stdout
err=$work/stderr
failures=0
ran=

tw() { ran="twcleanup $*"; "$TW" "$@" >"$out" 2>"$err" </dev/null; status=$?; }
fail() { failures=$((failures + 1)); echo "FAIL [$ran] $*"; }
expect_status() { [ "$status" -eq "$1" ] || fail "status $status, expected $1; stderr: $(head -c 300 "$err")"; }
expect_err() { cmp -s <(printf '%s' "$1") "$err" || fail "stderr: $(head -c 300 "$err")"; }

# The scope argument pkexec's action is picked by runs "scan" and nothing else.
for args in "--once rules" "--once --help" "--session" "--session --once scan $work/tree"; do
  # shellcheck disable=SC2086
  tw $args
  expect_status 64; expect_err "${args%% *} is taken only before scan"$'\n'
done
tw --session scan "$work/tree" "$work/out/scoped.sqlite"
expect_status 0; [ -f "$work/out/scoped.sqlite" ] || fail "no snapshot after the scope argument"

# --new-file writes only where nothing is: a file or a link in its place
# is refused and left as it was.
echo keep >"$work/out/taken"
ln -s "$work/out/taken" "$work/out/link"
ln -s "$work/out/nowhere" "$work/out/dangling"
for name in taken link dangling; do
  tw scan "$work/tree" "$work/out/$name" --new-file
  expect_status 1; expect_err "error: cannot create $work/out/$name: File exists"$'\n'
done
[ "$(cat "$work/out/taken")" = keep ] || fail "the file in the way was changed"
[ ! -e "$work/out/nowhere" ] || fail "a dangling link was followed"
tw scan "$work/tree" "$work/out/fresh.sqlite" --new-file
expect_status 0
[ "$(stat -c %a "$work/out/fresh.sqlite")" = 600 ] || fail "new file mode $(stat -c %a "$work/out/fresh.sqlite")"
grep -Fxq "snapshot written to $work/out/fresh.sqlite" "$out" || fail "no written line"
ls "$work/out" | grep -q '\.tmp\.' && fail "a temporary file was left"

# A closed input stops the run before anything is written.
tw scan "$work/tree" "$work/out/stopped.sqlite" --new-file --until-input-closes
expect_status 1; expect_err $'error: stopped: standard input closed\n'
[ ! -e "$work/out/stopped.sqlite" ] || fail "a stopped run wrote its file"
# An open one lets it finish.
ran="twcleanup scan --until-input-closes (open input)"
exec 3< <(exec sleep infinity 2>/dev/null)
holder=$!
"$TW" scan "$work/tree" "$work/out/kept.sqlite" --new-file --until-input-closes >"$out" 2>"$err" <&3
status=$?
exec 3<&-
kill "$holder" 2>/dev/null
expect_status 0; [ -f "$work/out/kept.sqlite" ] || fail "an open input stopped the run"
# Its first line says it started, before the walk.
[ "$(head -n 1 "$out")" = "scanning $work/tree" ] || fail "first line: $(head -n 1 "$out")"

if [ "$(id -u)" -eq 0 ] && getent passwd 65534 >/dev/null; then
  user=$(getent passwd 65534 | cut -d: -f4)
  mkdir -p "$work/users" "$work/rootonly"
  chown 65534:"$user" "$work/users"
  chmod 755 "$work"
  # pkexec's user owns what the run creates, in both roads; the walk was
  # root's, so no chown hint is printed.
  for flags in "--new-file" ""; do
    ran="PKEXEC_UID=65534 twcleanup scan $flags"
    # shellcheck disable=SC2086
    PKEXEC_UID=65534 "$TW" --once scan "$work/tree" "$work/users/new/s$flags.sqlite" $flags >"$out" 2>"$err" </dev/null
    status=$?
    expect_status 0
    [ "$(stat -c %u:%g "$work/users/new/s$flags.sqlite" 2>/dev/null)" = "65534:$user" ] ||
      fail "owner $(stat -c %u:%g "$work/users/new/s$flags.sqlite" 2>/dev/null)"
    [ "$(stat -c %u "$work/users/new")" = 65534 ] || fail "the made folder is not the user's"
    [ "$(wc -l <"$out")" -eq 3 ] || fail "printed $(wc -l <"$out") lines"
  done
  # A folder the user cannot write stays untouched, whatever root could do.
  ran="PKEXEC_UID=65534 twcleanup scan (root's folder)"
  PKEXEC_UID=65534 "$TW" --once scan "$work/tree" "$work/rootonly/s.sqlite" --new-file >"$out" 2>"$err" </dev/null
  status=$?
  expect_status 1; expect_err "error: cannot create $work/rootonly/s.sqlite: Permission denied"$'\n'
  [ -z "$(ls -A "$work/rootonly")" ] || fail "something was made in root's folder"
  for uid in abc -1 4294967295x ""; do
    ran="PKEXEC_UID=$uid twcleanup scan"
    PKEXEC_UID=$uid "$TW" scan "$work/tree" "$work/users/x.sqlite" >"$out" 2>"$err" </dev/null
    status=$?
    expect_status 77; expect_err $'error: PKEXEC_UID names no user\n'
  done
else
  echo "skipped: the identity checks need root and uid 65534"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"

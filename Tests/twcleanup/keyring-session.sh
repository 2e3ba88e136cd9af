#!/usr/bin/env bash
# keyring-session.sh TWCLEANUP WORK SNAPSHOT
#
# Run by acceptance.sh inside its own session bus (dbus-run-session): starts
# a throw-away keyring in WORK and checks the ChatGPT sign-in that needs one,
# and what a locked keyring makes of it, locked while it runs and after a
# login again. The environment (HOME, the stand-in's sign-in origin, the fake
# browser on PATH) comes from acceptance.sh. Exits 75 when no keyring can be
# started here, 1 when a check fails.
set -u
TW=$1
work=$2
snapshot=$3

export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# A login keyring with a throw-away password becomes the default
# collection without any prompt.
printf 'throw-away' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
keyring_pid=$!
trap 'kill "$keyring_pid" 2>/dev/null; wait "$keyring_pid" 2>/dev/null' EXIT
# Up to a minute for the keyring to own its name: a busy machine starts it
# slowly, and a keyring that never comes skips the checks below.
give_up=$((SECONDS + 60))
while [ "$SECONDS" -lt "$give_up" ] && kill -0 "$keyring_pid" 2>/dev/null; do
  if command -v dbus-send >/dev/null; then
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  fi
  sleep 0.1
done
kill -0 "$keyring_pid" 2>/dev/null || exit 75

failures=0
fail() {
  failures=$((failures + 1))
  echo "FAIL [$ran] $*"
}
tw() {
  ran="twcleanup $*"
  "$TW" "$@" >"$work/k-out" 2>"$work/k-err"
  status=$?
}
expect() {  # expect STATUS STDOUT
  [ "$status" -eq "$1" ] || fail "status $status, expected $1; stderr: $(head -c 300 "$work/k-err")"
  [ "$(cat "$work/k-out")" = "$2" ] || fail "stdout: $(cat "$work/k-out")"
}

LOGIN_CODE=with-plan tw login openai
if grep -q 'failed to persist tokens' "$work/k-err"; then exit 75; fi
expect 0 "Signed in to ChatGPT (plan: plus, account: acct-standin)"
LOGIN_CODE=plain tw login openai
expect 0 "Signed in to ChatGPT (plan: unknown, account: acct-standin)"

# Signed in, the API keys are never looked at and the sign-in is used.
OPENAI_API_KEY='' tw analyze --provider openai --oauth "$snapshot"
[ "$status" -ne 77 ] || fail "signed in, yet refused: $(cat "$work/k-err")"
grep -q 'not signed in' "$work/k-err" && fail "signed in, yet told to sign in"

tw logout openai
expect 0 "Signed out."
tw analyze --provider openai --oauth "$snapshot"
[ "$status" -eq 77 ] && [ "$(cat "$work/k-err")" = "not signed in; run: twcleanup login openai" ] ||
  fail "after logout: $status $(cat "$work/k-err")"
tw logout openai
expect 0 "Signed out."

# Signed in, then the keyring locked (as at the start of a session that did
# not unlock it): the sign-in is locked away, not missing. No prompt can be
# shown here, so the keyring's own prompt that the tool asks for (saying
# that it waits for it) fails and the keyring stays locked.
LOGIN_CODE=plain tw login openai
expect 0 "Signed in to ChatGPT (plan: unknown, account: acct-standin)"
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null ||
  fail "the keyring could not be locked"
waited_then_locked="waiting for the keyring to be unlocked: answer its password prompt, or press Ctrl+C to stop (the prompt then stays open until it is answered or cancelled)
cannot read the ChatGPT sign-in: the default keyring is locked; unlock it and try again"
tw analyze --provider openai --oauth "$snapshot"
[ "$status" -eq 77 ] &&
  [ "$(cat "$work/k-err")" = "$waited_then_locked" ] ||
  fail "locked: $status $(cat "$work/k-err")"

# A login again that does not unlock the keyring: the keyring, stopped,
# starts from its file without its password and then knows the sign-in only
# by hashed attributes, so no search finds it. Still locked, not missing.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q true
}
# Each up to a minute, as at the first start.
kill "$keyring_pid"
wait "$keyring_pid" 2>/dev/null
give_up=$((SECONDS + 60))
while owned && [ "$SECONDS" -lt "$give_up" ]; do sleep 0.1; done
gnome-keyring-daemon --foreground --components=secrets </dev/null >>"$work/keyring.log" 2>&1 &
keyring_pid=$!
give_up=$((SECONDS + 60))
until owned || [ "$SECONDS" -ge "$give_up" ]; do sleep 0.1; done
owned || fail "the keyring did not start again"
tw analyze --provider openai --oauth "$snapshot"
[ "$status" -eq 77 ] &&
  [ "$(cat "$work/k-err")" = "$waited_then_locked" ] ||
  fail "locked at login: $status $(cat "$work/k-err")"

[ "$failures" -eq 0 ]

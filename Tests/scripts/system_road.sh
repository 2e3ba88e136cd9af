#!/usr/bin/env bash
# system_road.sh SCRATCH USER PREFIX ACTIONS_DIR REMOVE_POLICY SCAN_POLICY TWREMOVE TWCLEANUP HELPERD
#
# The system around our root tools, for real and for one test run: run by
# `unshare --mount --propagation private`, so that what it mounts is seen
# only by itself and the processes that join its mount namespace. Over
# /run/dbus, polkit's actions and rules folders and the install prefix it
# lays tmpfs file systems; there it installs our polkit policies beside the
# machine's own, a rules file that answers for USER, and the three
# programs where the policies and the unit name them (PREFIX/bin,
# PREFIX/libexec/tarnwick). Then it starts a system bus, polkitd and our
# daemon (as root, admitting USER, on SCRATCH/helperd.sock) and prints
# "ready". It stops them all and ends when its standard input closes, so
# nothing outlives the test that started it; the namespace goes with it.
#
# The rules answer every question polkit is asked for USER: "yes" for our
# actions while SCRATCH/answer holds "yes", "no" otherwise, and note each
# question (action id and command line) in SCRATCH/asked. The logs of the
# three daemons go to SCRATCH too.
set -euo pipefail
scratch=$1 user=$2 prefix=$3 actions=$4 remove_policy=$5 scan_policy=$6 twremove=$7 twcleanup=$8 helperd=$9
rules=/etc/polkit-1/rules.d
polkitd=/usr/lib/polkit-1/polkitd

pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop EXIT
# Waits for a command to succeed, up to a minute: a busy machine starts the
# daemons slowly, and a wait that ends early costs nothing.
await() {
  local give_up=$((SECONDS + 60))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$give_up" ]; then
      echo "system_road: gave up waiting for: $*" >&2
      return 1
    fi
    sleep 0.05
  done
}

# The machine's policies stay visible beside ours, as on a real system.
machine_actions=$scratch/machine-actions
mkdir "$machine_actions"
cp -a "$actions"/. "$machine_actions"/

mount -t tmpfs tw-road-dbus /run/dbus
mount -t tmpfs -o mode=0755 tw-road-actions "$actions"
mount -t tmpfs -o mode=0755 tw-road-rules "$rules"
mount -t tmpfs -o mode=0755 tw-road-prefix "$prefix"

cp -a "$machine_actions"/. "$actions"/
install -m 0644 "$remove_policy" "$scan_policy" "$actions"/
install -d "$prefix/bin" "$prefix/libexec/tarnwick"
install -m 0755 "$twcleanup" "$prefix/bin/twcleanup"
install -m 0755 "$twremove" "$helperd" "$prefix/libexec/tarnwick/"

echo no >"$scratch/answer"
: >"$scratch/asked"
chmod 0644 "$scratch/answer"
cat >"$rules/50-tarnwick-test.rules" <<EOF
// The administrator's answer for the test user, read afresh at every
// question; each question is noted for the test.
polkit.addRule(function(action, subject) {
  if (subject.user != "$user") return polkit.Result.NOT_HANDLED;
  polkit.spawn(["/bin/sh", "-c", 'printf "%s %s\\\\n" "\$1" "\$2" >>"\$3"', "sh",
                action.id, String(action.lookup("command_line")), "$scratch/asked"]);
  var ours = action.id.indexOf("com.fenmarrow.tarnwick.") == 0;
  var answer = polkit.spawn(["/bin/cat", "$scratch/answer"]).trim();
  return ours && answer == "yes" ? polkit.Result.YES : polkit.Result.NO;
});
EOF

dbus-daemon --system --nofork --nopidfile --nosyslog 2>"$scratch/dbus.log" &
pids+=($!)
await test -S /run/dbus/system_bus_socket

"$polkitd" --no-debug 2>"$scratch/polkitd.log" &
pids+=($!)
# polkitd drops to its own user, which notes the questions.
await dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
  string:org.freedesktop.PolicyKit1
chown "$(stat -c %U "/proc/${pids[1]}")" "$scratch/asked"

TARNWICK_HELPER_SOCKET=$scratch/helperd.sock "$prefix/libexec/tarnwick/com.fenmarrow.tarnwick.helperd" \
  --allow-uid "$(id -u "$user")" 2>"$scratch/helperd.log" </dev/null &
pids+=($!)
await grep -q "listening on" "$scratch/helperd.log"

echo ready
# Until the test closes our standard input.
cat >/dev/null

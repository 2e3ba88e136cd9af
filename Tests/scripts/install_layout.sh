#!/usr/bin/env bash
# install_layout.sh BUILD_DIR PREFIX POLKIT_ACTIONS_DIR SYSTEMD_UNIT_DIR:
# installs the build (configured with PREFIX) into a scratch DESTDIR and
# checks that each file lies where the shell, the desktop, polkit and
# systemd look for it, that nothing lies elsewhere, that the install's
# manifest lists every file, and that each file the system reads passes
# that reader's own check.
set -euo pipefail
build=$1
prefix=$2
actions=$3
units=$4
dest=$(mktemp -d)
elsewhere=$(mktemp -d)
trap 'rm -rf "$dest" "$elsewhere"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >/dev/null
root=$dest$prefix
private=$prefix/libexec/tarnwick

status=0
fail() { echo "install_layout: $*" >&2; status=1; }

for program in bin/Quillmoor bin/twcleanup libexec/tarnwick/com.fenmarrow.tarnwick.helperd libexec/tarnwick/twremove; do
  [ -f "$root/$program" ] && [ -x "$root/$program" ] || fail "$program is missing or not executable"
done

unit=$dest$units/com.fenmarrow.tarnwick.helperd.service
if [ -f "$unit" ]; then
  grep -qx "ExecStart=$private/com.fenmarrow.tarnwick.helperd" "$unit" ||
    fail "the unit does not start the installed daemon: $(grep '^ExecStart=' "$unit" || true)"
  grep -qx "WantedBy=multi-user.target" "$unit" || fail "the unit lost its [Install] section"
else
  fail "no systemd unit in $units"
fi

# pkexec finds our actions by the tool's installed path and its first
# argument: one action per scope, each asking for an administrator.
# policy file:tool:action of "--once":action of "--session"
policies=(
  "com.fenmarrow.tarnwick.remove.policy:$private/twremove:com.fenmarrow.tarnwick.remove:com.fenmarrow.tarnwick.remove-session"
  "com.fenmarrow.tarnwick.scan.policy:$prefix/bin/twcleanup:com.fenmarrow.tarnwick.scan:com.fenmarrow.tarnwick.scan-session"
)
for entry in "${policies[@]}"; do
  IFS=: read -r name tool once session <<<"$entry"
  policy=$dest$actions/$name
  if [ ! -f "$policy" ]; then
    fail "no polkit policy $name in $actions"
    continue
  fi
  paths=$(grep -c "<annotate key=\"org.freedesktop.policykit.exec.path\">$tool</annotate>" "$policy" || true)
  [ "$paths" = 2 ] || fail "$name does not name the installed tool in both actions: $(grep 'exec.path' "$policy" || true)"
  for action in "$once:--once:auth_admin" "$session:--session:auth_admin_keep"; do
    IFS=: read -r id argv1 active <<<"$action"
    block=$(sed -n "/<action id=\"$id\">/,/<\/action>/p" "$policy")
    grep -qF "<annotate key=\"org.freedesktop.policykit.exec.argv1\">$argv1</annotate>" <<<"$block" ||
      fail "action $id does not take $argv1"
    grep -qF "<allow_active>$active</allow_active>" <<<"$block" || fail "action $id does not ask with $active"
    ! grep -qE "<allow_(any|inactive|active)>yes</allow_" <<<"$block" || fail "action $id lets anyone run the tool"
  done
done

desktop=$root/share/applications/quillmoor.desktop
if [ -f "$desktop" ]; then
  for line in "[Desktop Entry]" "Type=Application" "Name=Quillmoor" "Exec=Quillmoor" "Icon=quillmoor" \
              "Categories=Utility;FileTools;"; do
    grep -qxF "$line" "$desktop" || fail "the desktop entry lacks \"$line\""
  done
else
  fail "no desktop entry"
fi

icon=$root/share/icons/hicolor/scalable/apps/quillmoor.svg
[ -f "$icon" ] && grep -q "<svg" "$icon" || fail "no scalable icon"

# The install is exactly these files: a file added to the install rules is
# added here, with a check above when where it lies matters.
expected=$(LC_ALL=C sort <<EOF
$prefix/bin/Quillmoor
$prefix/bin/twcleanup
$units/com.fenmarrow.tarnwick.helperd.service
$private/com.fenmarrow.tarnwick.helperd
$private/twremove
$prefix/share/applications/quillmoor.desktop
$prefix/share/icons/hicolor/scalable/apps/quillmoor.svg
$actions/com.fenmarrow.tarnwick.remove.policy
$actions/com.fenmarrow.tarnwick.scan.policy
EOF
)
listed=$(cd "$dest" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\.||' | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "the install's files differ from the expected listing:
$(diff <(echo "$expected") <(echo "$listed") || true)"

# Whoever uninstalls by the manifest removes every file the install made.
manifest=$(sed "s|^$dest||" "$build/install_manifest.txt" | LC_ALL=C sort)
[ "$manifest" = "$listed" ] || fail "install_manifest.txt differs from the installed files:
$(diff <(echo "$listed") <(echo "$manifest") || true)"

# Each file passes the check of the program that reads it: polkit ignores a
# policy that is not valid against its DTD, and a desktop or a systemd
# warning is a fault too.
dtd=/usr/share/polkit-1/policyconfig-1.dtd
if [ -f "$dtd" ]; then
  for entry in "${policies[@]}"; do
    policy=$dest$actions/${entry%%:*}
    [ -f "$policy" ] || continue
    said=$(xmllint --noout --nonet --dtdvalid "$dtd" "$policy" 2>&1) || fail "polkit would not load ${entry%%:*}: $said"
  done
else
  fail "polkit's DTD $dtd is missing (scripts/setup installs polkitd)"
fi
if [ -f "$desktop" ]; then
  said=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$said" ] || fail "desktop-file-validate: $said"
fi
# systemd checks that ExecStart names a program, so the unit is checked
# with that path moved into the scratch install.
if command -v systemd-analyze >/dev/null && [ -f "$unit" ]; then
  staged=$dest/verify/$(basename "$unit")
  mkdir -p "$dest/verify"
  sed "s|^ExecStart=$private/|ExecStart=$root/libexec/tarnwick/|" "$unit" >"$staged"
  said=$(cd "$dest/verify" && systemd-analyze verify "./$(basename "$unit")" 2>&1) && [ -z "$said" ] ||
    fail "systemd-analyze verify: $said"
fi

# The policies and the unit name the programs under the configured prefix:
# an install to another one stops before it lays out anything.
if DESTDIR="$elsewhere" cmake --install "$build" --prefix /opt/tarnwick-elsewhere >/dev/null 2>&1; then
  fail "an install to a prefix the build was not configured with went ahead"
fi
[ -z "$(find "$elsewhere" -mindepth 1 -print -quit)" ] || fail "an install to another prefix left files"

[ $status -eq 0 ] && echo "install layout: ok"
exit $status

#!/usr/bin/env bash
# install_layout.sh BUILD_DIR: installs the build under the prefix
# /usr/local into a scratch DESTDIR and checks that each file lies where
# the shell, the desktop and systemd look for it, and nothing lies elsewhere.
set -euo pipefail
build=$1
prefix=/usr/local
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >/dev/null
root=$dest$prefix

status=0
fail() { echo "install_layout: $*" >&2; status=1; }

for program in bin/Quillmoor bin/twcleanup libexec/tarnwick/com.fenmarrow.tarnwick.helperd libexec/tarnwick/twremove; do
  [ -f "$root/$program" ] && [ -x "$root/$program" ] || fail "$program is missing or not executable"
done

unit=$root/lib/systemd/system/com.fenmarrow.tarnwick.helperd.service
if [ -f "$unit" ]; then
  grep -qx "ExecStart=$prefix/libexec/tarnwick/com.fenmarrow.tarnwick.helperd" "$unit" ||
    fail "the unit does not start the installed daemon: $(grep '^ExecStart=' "$unit" || true)"
  grep -qx "WantedBy=multi-user.target" "$unit" || fail "the unit lost its [Install] section"
else
  fail "no systemd unit"
fi

# pkexec finds our actions by the tool's installed path and its first
# argument: one action per scope, each asking for an administrator.
policy=$root/share/polkit-1/actions/com.fenmarrow.tarnwick.remove.policy
if [ -f "$policy" ]; then
  paths=$(grep -c "<annotate key=\"org.freedesktop.policykit.exec.path\">$prefix/libexec/tarnwick/twremove</annotate>" "$policy" || true)
  [ "$paths" = 2 ] || fail "the policy does not name the installed tool in both actions: $(grep 'exec.path' "$policy" || true)"
  ! grep -q "/usr/libexec/tarnwick/" "$policy" || fail "the policy still names the tree's tool path"
  for action in "com.fenmarrow.tarnwick.remove:--once:auth_admin" "com.fenmarrow.tarnwick.remove-session:--session:auth_admin_keep"; do
    IFS=: read -r id argv1 active <<<"$action"
    block=$(sed -n "/<action id=\"$id\">/,/<\/action>/p" "$policy")
    grep -qF "<annotate key=\"org.freedesktop.policykit.exec.argv1\">$argv1</annotate>" <<<"$block" ||
      fail "action $id does not take $argv1"
    grep -qF "<allow_active>$active</allow_active>" <<<"$block" || fail "action $id does not ask with $active"
    ! grep -qE "<allow_(any|inactive|active)>yes</allow_" <<<"$block" || fail "action $id lets anyone run the tool"
  done
else
  fail "no polkit policy"
fi

entry=$root/share/applications/quillmoor.desktop
if [ -f "$entry" ]; then
  for line in "[Desktop Entry]" "Type=Application" "Name=Quillmoor" "Exec=Quillmoor" "Icon=quillmoor" \
              "Categories=System;Utility;FileTools;"; do
    grep -qxF "$line" "$entry" || fail "the desktop entry lacks \"$line\""
  done
else
  fail "no desktop entry"
fi

icon=$root/share/icons/hicolor/scalable/apps/quillmoor.svg
[ -f "$icon" ] && grep -q "<svg" "$icon" || fail "no scalable icon"

# The install is exactly these files: a file added to the install rules is
# added here, with a check above when where it lies matters.
expected="bin/Quillmoor
bin/twcleanup
lib/systemd/system/com.fenmarrow.tarnwick.helperd.service
libexec/tarnwick/com.fenmarrow.tarnwick.helperd
libexec/tarnwick/twremove
share/applications/quillmoor.desktop
share/icons/hicolor/scalable/apps/quillmoor.svg
share/polkit-1/actions/com.fenmarrow.tarnwick.remove.policy
share/polkit-1/actions/com.fenmarrow.tarnwick.scan.policy"
if [ -d "$root" ]; then
  listed=$(cd "$root" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
  [ "$listed" = "$expected" ] || fail "the install's files differ from the expected listing:
$(diff <(echo "$expected") <(echo "$listed") || true)"
fi

# Everything lies under the prefix.
while IFS= read -r stray; do
  fail "installed outside the prefix: ${stray#"$dest"}"
done < <(find "$dest" -mindepth 1 \( -type f -o -type l \) -not -path "$root/*")

[ $status -eq 0 ] && echo "install layout: ok"
exit $status

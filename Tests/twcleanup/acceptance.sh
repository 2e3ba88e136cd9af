#!/usr/bin/env bash
# acceptance.sh TWCLEANUP MODEL_STANDIN
#
# twcleanup end to end over a generated tree in a scratch folder: every
# command's output lines and exit status, with HOME and the XDG folders in
# the scratch folder, no keyring on the session bus (unless the keyring
# section starts its own), and the model and sign-in services played by the
# loopback stand-in. Prints one line per failed check; fails when any did.
set -u

TW=${1:?usage: acceptance.sh TWCLEANUP MODEL_STANDIN}
STANDIN=${2:?usage: acceptance.sh TWCLEANUP MODEL_STANDIN}
# The checks change folders: every program is named by its absolute path.
absolute() { (cd "$(dirname "$1")" && printf '%s/%s' "$(pwd)" "$(basename "$1")"); }
TW=$(absolute "$TW")
STANDIN=$(absolute "$STANDIN")
HERE=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null; fi
  if [ -n "${KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

export LC_ALL=C.UTF-8
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
unset ANTHROPIC_API_KEY OPENAI_API_KEY GEMINI_API_KEY GOOGLE_API_KEY XAI_API_KEY GROK_API_KEY
for v in $(env | sed -n 's/^\(TARNWICK_[A-Z_]*\)=.*/\1/p'); do unset "$v"; done
mkdir -p "$HOME" "$work/bin"

KEY=sk-standin-secret-4711
out=$work/out
err=$work/err
failures=0
status=0
ran=

tw() {
  ran="twcleanup $*"
  "$TW" "$@" >"$out" 2>"$err"
  status=$?
  cat "$out" "$err" >>"$work/all-output"
}

# tw, stopped after a minute: a command that waits on a FIFO ends with
# status 124. One that does not ends long before, however busy the machine.
tw_bounded() {
  ran="twcleanup $*"
  timeout 60 "$TW" "$@" </dev/null >"$out" 2>"$err"
  status=$?
  cat "$out" "$err" >>"$work/all-output"
}

fail() {
  failures=$((failures + 1))
  echo "FAIL [$ran] $*"
}

expect_status() { [ "$status" -eq "$1" ] || fail "status $status, expected $1; stderr: $(head -c 300 "$err")"; }
# Exact contents; the expected text carries its own line feeds.
expect_out() { cmp -s <(printf '%s' "$1") "$out" || fail "stdout differs:"$'\n'"$(diff <(printf '%s' "$1") "$out" | head -20)"; }
expect_err() { cmp -s <(printf '%s' "$1") "$err" || fail "stderr differs:"$'\n'"$(diff <(printf '%s' "$1") "$err" | head -20)"; }
expect_out_line() { grep -Fxq -- "$1" "$out" || fail "no stdout line: $1"; }
expect_no_out_line() { ! grep -Fxq -- "$1" "$out" || fail "unexpected stdout line: $1"; }
# Compared with the whole of stderr, final line feeds included.
expect_err_has() {
  local text=
  IFS= read -r -d '' text <"$err"
  [[ "$text" == *"$1"* ]] || fail "stderr lacks: $(printf '%s' "$1" | head -c 200)"
}
expect_out_empty() { [ ! -s "$out" ] || fail "stdout not empty: $(head -c 200 "$out")"; }
expect_err_empty() { [ ! -s "$err" ] || fail "stderr not empty: $(head -c 300 "$err")"; }
expect_file() { [ -e "$1" ] || fail "missing file $1"; }
# Runs the command until it succeeds, for up to a minute; fails after that.
wait_until() {
  local give_up=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -lt "$give_up" ] || return 1
    sleep 0.05
  done
}
expect_no_file() { [ ! -e "$1" ] || fail "unexpected file $1"; }

# --- The tree -------------------------------------------------------------

tree=$work/tree
mkdir -p "$tree/docs/sub" "$tree/logs" "$tree/proj/node_modules/pkg" "$tree/media"
head -c 1572864 /dev/urandom >"$tree/media/clip.bin"
cp "$tree/media/clip.bin" "$tree/docs/clip copy.bin"
# One modification time for both, so the keeper is told by its path alone,
# never by whether the copy landed in the next second.
touch -r "$tree/media/clip.bin" "$tree/docs/clip copy.bin"
head -c 200000 /dev/urandom >"$tree/docs/report.pdf"
head -c 50000 /dev/urandom >"$tree/docs/sub/notes.txt"
for i in 1 2 3; do head -c 8192 /dev/urandom >"$tree/logs/app$i.log"; done
head -c 300000 /dev/urandom >"$tree/proj/node_modules/pkg/index.js"

# Two folders whose live listings are exactly 400 and 401 characters long,
# counted in characters (the "é" names take two bytes each).
make_cut_folder() {
  local dir=$1 target=$2 i name content length
  mkdir -p "$dir"
  for i in 1 2 3; do touch "$dir/f$i$(printf 'x%.0s' $(seq 80))"; done
  touch "$dir/é"
  content=$("$TW" ls --path "$dir" "$snapshot_for_cut")
  length=${#content}
  name=$(printf 'é%.0s' $(seq $((1 + target - length))))
  mv "$dir/é" "$dir/$name"
  content=$("$TW" ls --path "$dir" "$snapshot_for_cut")
  [ "${#content}" -eq "$target" ] || fail "setup: listing of $dir is ${#content} characters, not $target"
}

# --- Usage, dispatch and flags --------------------------------------------

usage='usage: twcleanup <command> [flags] [snapshot.sqlite]
  scan <root>                       scan a tree, write the snapshot
  rules                             deterministic groups, no network
  inventory [--deep]                LLM prompt; --deep = sectioned investigation report
  analyze [--response r.json | --provider p [--model m] [--base-url u] [--oauth]] [--export out.json]
                                    full funnel: --response replays a supplied
                                    response (skill path); --provider runs the
                                    real agentic loop live (default: anthropic);
                                    --oauth (openai only) uses the ChatGPT
                                    subscription sign-in instead of an API key;
                                    --export writes the resolved results file
                                    (default ~/Public/Quillmoor Cleanup Results.json)
  login openai                      interactive "Sign in with ChatGPT" (opens browser)
  logout openai                     clears the stored ChatGPT OAuth tokens
  top --files N [--under P] [--ext e] [--min-age-days d]
  dirs --under P [--top N] [--children]
  residue [--under P] [--min-bytes B]
  apps                              app bundles + related data dirs, live last-used
  duplicates [--min-bytes B] [--max-groups N] [--no-cache]
                                    content-verified duplicate sets (SHA-256)
  ls --path P                       live FS listing (PathGuard-sandboxed)
  stat --path P                     live FS type/size/mtime
  probe                             tiny live call, prints raw JSON
scan reads only what its user can: run it via sudo to capture other
users'"'"' homes and system-protected areas (then chown the snapshot).

'
tw
expect_status 64; expect_out_empty; expect_err "$usage"
[ "$(wc -l <"$err")" -eq 26 ] || fail "usage is not 25 lines and an empty one"

# Asked for, the same text goes to standard output and the run succeeds,
# whatever follows the word; only the exact first word asks.
for words in "--help" "-h" "help" "--help scan /" "help --export x.json"; do
  # shellcheck disable=SC2086
  tw $words
  expect_status 0; expect_out "$usage"; expect_err_empty
done

for words in "Scan" "--deep rules" "--export x.json" "Help" "--helpme"; do
  # shellcheck disable=SC2086
  tw $words
  expect_status 64; expect_out_empty; expect_err "unknown command ${words%% *}"$'\n'
done

for args in "top --files" "top --files --under /x" "analyze --response" "rules --export" "scan --provider"; do
  # shellcheck disable=SC2086
  tw $args
  flag=${args#* }; flag=${flag%% *}
  expect_status 64; expect_out_empty; expect_err "$flag needs an argument"$'\n'
done

# --- Missing snapshots ------------------------------------------------------

default_snapshot=$XDG_DATA_HOME/Tarnwick/snapshot.sqlite
for command in rules inventory analyze top dirs residue apps ls stat; do
  tw "$command"
  expect_status 66; expect_out_empty
  expect_err "no snapshot at $default_snapshot — run a scan in the app first"$'\n'
done
tw duplicates
expect_status 66; expect_err "no snapshot at $default_snapshot — run a scan first"$'\n'
tw rules --deep --deep
expect_status 66; expect_err "no snapshot at --deep — run a scan in the app first"$'\n'
tw duplicates --deep
expect_status 66; expect_err "no snapshot at --deep — run a scan first"$'\n'
tw stat "$work/none.sqlite"
expect_status 66; expect_err "no snapshot at $work/none.sqlite — run a scan in the app first"$'\n'

# A database without a scan root: the writable open of an empty file gives
# it the schema and nothing else.
: >"$work/empty.sqlite"
tw rules "$work/empty.sqlite"
expect_status 65; expect_out_empty; expect_err $'snapshot has no scan_root\n'
tw duplicates "$work/empty.sqlite"
expect_status 65; expect_err $'snapshot has no scan_root\n'

# --- Scan ---------------------------------------------------------------

tw scan
expect_status 64; expect_out_empty; expect_err $'usage: twcleanup scan <root> [snapshot.sqlite]\n'

as_root=0
[ "$(id -u)" -eq 0 ] && as_root=1
expect_scan_lines() {  # expect_scan_lines SNAPSHOT-AS-TYPED
  local lines=3
  [ $as_root -eq 1 ] && lines=4
  [ "$(wc -l <"$out")" -eq $lines ] || fail "scan printed $(wc -l <"$out") lines, expected $lines"
  grep -Eq '^scanned [0-9]+ files?, [0-9]+ bytes? in [0-9]+\.[0-9]s$' "$out" || fail "no scanned line"
  expect_out_line "errored dirs: 0"
  expect_out_line "snapshot written to $1"
  if [ $as_root -eq 1 ]; then
    expect_out_line "scan ran as root — snapshot is root-owned and private; grant it to the user who runs the analysis: sudo chown <analyzing-user> '$1'"
  fi
}

# A relative root, with "." and "..", to the default snapshot path, whose
# folder does not exist yet; a global flag is taken and has no effect.
cd "$work/home" || exit 1
tw scan "../tree/docs/.././" --export "$work/ignored.json"
expect_status 0; expect_err_empty; expect_scan_lines "$default_snapshot"
expect_file "$default_snapshot"; expect_no_file "$work/ignored.json"
[ "$(stat -c %a "$default_snapshot")" = 600 ] || fail "snapshot mode $(stat -c %a "$default_snapshot")"
tw ls
expect_status 0; expect_out_line "path: $tree"
files=$(grep -o '^scanned [0-9]*' "$work/all-output" | tail -1)
[ "$files" = "scanned 8" ] || fail "expected 8 files, got: $files"

# A report flag after the root is the snapshot path, in the current folder.
cd "$work" || exit 1
tw scan tree --deep
expect_status 0; expect_scan_lines "--deep"; expect_file "$work/--deep"

snapshot=$work/snap/snapshot.sqlite
tw scan "$tree" "$snapshot"
expect_status 0; expect_scan_lines "$snapshot"
leftovers() { compgen -G "$1.tmp.*" >/dev/null; }
leftovers "$snapshot" && fail "a temporary file was left behind"

# A second run replaces the file by one rename: a new inode, and nothing else.
before=$(stat -c %i "$snapshot")
tw scan "$tree" "$snapshot"
expect_status 0
[ "$(stat -c %i "$snapshot")" != "$before" ] || fail "the snapshot was not replaced"

# A run stopped by its closed input while it walks and writes leaves
# nothing: no file at its path, nothing beside it, the snapshot there as it was.
before=$(stat -c %i "$snapshot")
for target in "$work/snap/stopped.sqlite" "$snapshot"; do
  ran="twcleanup scan $tree $target --until-input-closes (closed input)"
  "$TW" scan "$tree" "$target" --until-input-closes </dev/null >"$out" 2>"$err"
  status=$?
  expect_status 1; expect_out_empty; expect_err $'error: stopped: standard input closed\n'
  leftovers "$target" && fail "a temporary file was left behind"
done
expect_no_file "$work/snap/stopped.sqlite"
[ "$(stat -c %i "$snapshot")" = "$before" ] || fail "a stopped run replaced the snapshot"

# The rename fails onto a folder; nothing is left behind.
mkdir -p "$work/taken.sqlite/inside"
tw scan "$tree" "$work/taken.sqlite"
expect_status 1; expect_out_empty
expect_err $'error: could not move snapshot into place: Is a directory\n'
[ -d "$work/taken.sqlite/inside" ] || fail "the folder in the way was touched"
leftovers "$work/taken.sqlite" && fail "a temporary file was left behind"

# The snapshot's folder cannot be made.
: >"$work/plainfile"
tw scan "$tree" "$work/plainfile/sub/snapshot.sqlite"
expect_status 1; expect_out_empty; expect_err_has "error: "

# --- The snapshot's path ------------------------------------------------------

# Without XDG folders, HOME decides where the default snapshot goes: a run
# with HOME pointed elsewhere never writes the account's real one.
other_home=$work/other-home
mkdir -p "$other_home"
ran="twcleanup scan (HOME=$other_home, no XDG folders)"
(
  unset XDG_DATA_HOME XDG_CONFIG_HOME
  HOME=$other_home exec "$TW" scan "$tree/docs"
) >"$out" 2>"$err"
status=$?
expect_status 0; expect_err_empty; expect_scan_lines "$other_home/.local/share/Tarnwick/snapshot.sqlite"
expect_file "$other_home/.local/share/Tarnwick/snapshot.sqlite"

# A data folder reached through links that the system (a home behind
# /home -> /var/home) or the user (a ~/.local/share, or the data folder
# itself, that is a link) made: the scan writes where they lead, says so,
# and the readers find it there.
# A link that another user could have placed or aimed leads no snapshot
# anywhere.
tw_home() {  # tw_home HOME ARGS...: without XDG folders
  local home=$1
  shift
  ran="twcleanup $* (HOME=$home, no XDG folders)"
  (
    unset XDG_DATA_HOME XDG_CONFIG_HOME
    HOME=$home exec "$TW" "$@"
  ) >"$out" 2>"$err"
  status=$?
}
linked=$work/linked
mkdir -p "$linked/var/home/u" "$linked/sys" "$linked/d/home/.local" "$linked/d/dotfiles/share"
ln -s "$linked/var/home" "$linked/sys/home"
ln -s "$linked/d/dotfiles/share" "$linked/d/home/.local/share"
mkdir -p "$linked/e/home/.local/share" "$linked/e/disk/tarnwick"
ln -s "$linked/e/disk/tarnwick" "$linked/e/home/.local/share/Tarnwick"
for layout in "$linked/sys/home/u>$linked/var/home/u/.local/share/Tarnwick" \
  "$linked/d/home>$linked/d/dotfiles/share/Tarnwick" "$linked/e/home>$linked/e/disk/tarnwick"; do
  tw_home "${layout%%>*}" scan "$tree/docs"
  expect_status 0; expect_err_empty; expect_scan_lines "${layout#*>}/snapshot.sqlite"
  expect_file "${layout#*>}/snapshot.sqlite"
  tw_home "${layout%%>*}" ls
  expect_status 0; expect_err_empty; expect_out_line "path: $tree/docs"
done
# With a umask of 002 every folder a user makes is writable by the user's
# group; where that group is the user's alone, as account tools make them,
# a link there is still the user's own choice.
if [ -z "$(getent passwd | awk -F: -v g="$(id -g)" -v u="$(id -u)" '$4 == g && $3 != u')" ] &&
  [[ "$(getent group "$(id -g)" | cut -d: -f4)" =~ ^($(id -un))?$ ]]; then
  mkdir -p "$linked/g/home/.local" "$linked/g/dotfiles/share"
  chmod 775 "$linked/g/home/.local"
  ln -s "$linked/g/dotfiles/share" "$linked/g/home/.local/share"
  tw_home "$linked/g/home" scan "$tree/docs"
  expect_status 0; expect_err_empty; expect_scan_lines "$linked/g/dotfiles/share/Tarnwick/snapshot.sqlite"
  tw_home "$linked/g/home" ls
  expect_status 0; expect_err_empty; expect_out_line "path: $tree/docs"
fi
mkdir -p "$linked/o/home/.local" "$linked/o/dotfiles/share"
chmod 777 "$linked/o/home/.local"
ln -s "$linked/o/dotfiles/share" "$linked/o/home/.local/share"
refused_homes=("$linked/o/home")
if [ $as_root -eq 1 ]; then
  mkdir -p "$linked/t/home/.local" "$linked/t/dotfiles/share"
  ln -s "$linked/t/dotfiles/share" "$linked/t/home/.local/share"
  chown -h 65534:65534 "$linked/t/home/.local/share"
  refused_homes+=("$linked/t/home")
fi
refused_why=("it lies in a folder that anyone may write" "it belongs to nobody (uid 65534)")
# Refused before anything is made: nothing lands where the link leads, and
# the error names the link and why.
for i in "${!refused_homes[@]}"; do
  refused_home=${refused_homes[$i]}
  tw_home "$refused_home" scan "$tree/docs"
  expect_status 1; expect_out_empty
  expect_err "error: the data folder $refused_home/.local/share/Tarnwick cannot be used: the link $refused_home/.local/share is not followed: ${refused_why[$i]}"$'\n'
  expect_no_file "$refused_home/../dotfiles/share/Tarnwick"
  # A snapshot that lies there all the same is not read through the link,
  # and the readers name it too.
  tw scan "$tree/docs" "$refused_home/../dotfiles/share/Tarnwick/snapshot.sqlite"
  expect_status 0
  tw_home "$refused_home" ls
  expect_status 1; expect_out_empty
  expect_err "error: unable to open database file: the link $refused_home/.local/share is not followed: ${refused_why[$i]}"$'\n'
  rm -r "$refused_home/../dotfiles/share/Tarnwick"
done

# A typed path that is, or passes through, a symbolic link is followed
# there for reading. A scan never writes through a link (it may be root's,
# in someone else's folder): its rename replaces the link itself.
ln -s "$snapshot" "$work/link.sqlite"
ln -s "$work/snap" "$work/snap-link"
tw rules "$snapshot"
cp "$out" "$work/rules-direct"
for link in "$work/link.sqlite" "$work/snap-link/snapshot.sqlite"; do
  tw rules "$link"
  expect_status 0; expect_err_empty
  cmp -s "$out" "$work/rules-direct" || fail "rules through a link differ from rules on the file"
done
tw duplicates --no-cache "$work/link.sqlite"
expect_status 0
before=$(stat -c %i "$snapshot")
tw scan "$tree/docs" "$work/link.sqlite"
expect_status 0; expect_out_line "snapshot written to $work/link.sqlite"
[ ! -L "$work/link.sqlite" ] || fail "the scan wrote through the link"
[ "$(stat -c %i "$snapshot")" = "$before" ] || fail "the link's target was replaced"

# A FIFO in the snapshot's place: no command waits on it, and all refuse it
# alike.
mkfifo "$work/fifo.sqlite"
for command in rules duplicates; do
  tw_bounded "$command" "$work/fifo.sqlite"
  expect_status 1; expect_out_empty
  expect_err "error: not a snapshot: $work/fifo.sqlite is not a regular file"$'\n'
done

# Under a name SQLite opens beside the snapshot (its rollback journal, its
# write-ahead log), a FIFO holds no reader up and a link leads none
# elsewhere: each names what it found there, by its absolute path. Every
# reader meets the journal first; the unit tests go through the rest.
beside=$(cd "$work" && pwd -P)/beside
mkdir "$beside"
cp "$snapshot" "$beside/snapshot.sqlite"
while read -r suffix kind commands; do
  if [ "$kind" = fifo ]; then
    mkfifo "$beside/snapshot.sqlite-$suffix"; what="is not a regular file"
  else
    ln -s "$snapshot" "$beside/snapshot.sqlite-$suffix"; what="is a symbolic link"
  fi
  for command in $commands; do
    tw_bounded "$command" "$beside/snapshot.sqlite"
    ran+=" ($kind at -$suffix)"
    expect_status 1; expect_out_empty
    expect_err "error: $beside/snapshot.sqlite-$suffix $what"$'\n'
  done
  rm "$beside/snapshot.sqlite-$suffix"
done <<'CASES'
journal fifo rules top duplicates
journal link rules
wal fifo rules
wal link top
CASES

# --- The replacement lock -------------------------------------------------------

# A held lock fails a scan in bounded time, and the message names the
# holder: flock(1), holding it while its command waits on a FIFO.
if command -v flock >/dev/null; then
  mkfifo "$work/release"
  flock -o "$snapshot.replace.lock" cat "$work/release" </dev/null >/dev/null 2>&1 &
  holder=$!
  wait_until grep -q "FLOCK .* $holder " /proc/locks || fail "flock never took the lock"
  tw scan "$tree/docs" "$snapshot"
  expect_status 1; expect_out_empty
  expect_err "error: replacement lock $snapshot.replace.lock: busy for more than 5000 ms, held by pid $holder (flock, uid $(id -u)); retry when it has finished, or end it"$'\n'
  echo >"$work/release"
  wait "$holder"
fi

# Root's scan into a user's folder leaves a lock that the user's own scans
# take; a lock the user cannot open stops their scan with a message
# instead of letting it replace the snapshot unlocked.
if [ $as_root -eq 1 ] && command -v setpriv >/dev/null; then
  lock_user=65534
  chmod 711 "$work"
  user_snapshot=$work/user-data/snapshot.sqlite
  mkdir -m 755 "$work/user-data"
  chown "$lock_user:$lock_user" "$work/user-data"
  as_user() {
    ran="twcleanup $* (as uid $lock_user)"
    setpriv --reuid=$lock_user --regid=$lock_user --clear-groups -- "$TW" "$@" >"$out" 2>"$err"
    status=$?
  }
  tw scan "$tree/docs" "$user_snapshot"
  expect_status 0
  as_user scan "$tree/docs" "$user_snapshot"
  expect_status 0; expect_err_empty
  [ "$(stat -c %u "$user_snapshot")" = $lock_user ] || fail "the user's scan did not replace root's snapshot"
  # As versions that made the lock root's and private left it.
  chown 0:0 "$user_snapshot.replace.lock"
  chmod 600 "$user_snapshot.replace.lock"
  as_user scan "$tree/docs" "$user_snapshot"
  expect_status 1; expect_out_empty
  expect_err "error: replacement lock $user_snapshot.replace.lock: Permission denied (owned by uid 0, mode 0600); its owner or root can remove it (it holds no data), then retry"$'\n'
  [ "$(stat -c %u "$user_snapshot")" = $lock_user ] || fail "the snapshot was replaced without the lock"
fi

# Root's run with a user's HOME kept (sudo -E) in a home that holds no
# data folder yet: the folders root makes there are the user's, so the
# user's own scans work afterwards; root's snapshot is the only file of
# root's left, as its last line says.
if [ $as_root -eq 1 ] && command -v setpriv >/dev/null; then
  sudo_home=$work/sudo-home
  mkdir -m 700 "$sudo_home"
  chown $lock_user:$lock_user "$sudo_home"
  tw_home "$sudo_home" scan "$tree/docs"
  expect_status 0; expect_err_empty
  expect_out_line "snapshot written to $sudo_home/.local/share/Tarnwick/snapshot.sqlite"
  roots=$(find "$sudo_home" -user 0 ! -path "$sudo_home/.local/share/Tarnwick/snapshot.sqlite")
  [ -z "$roots" ] && [ "$(stat -c %U "$sudo_home/.local/share/Tarnwick/snapshot.sqlite")" = root ] ||
    fail "root's run left files of root's in the user's home: $roots"
  ran="twcleanup scan (as uid $lock_user, HOME=$sudo_home)"
  # Started by setpriv itself: the build may lie where only root may enter.
  (
    unset XDG_DATA_HOME
    HOME=$sudo_home exec setpriv --reuid=$lock_user --regid=$lock_user --clear-groups -- "$TW" scan "$tree/docs"
  ) >"$out" 2>"$err"
  status=$?
  expect_status 0; expect_err_empty
fi

snapshot_for_cut=$snapshot
make_cut_folder "$tree/cut400" 400
make_cut_folder "$tree/cut401" 401
tw scan "$tree" "$snapshot"
expect_status 0

# --- Reports --------------------------------------------------------------

tw rules "$snapshot"
expect_status 0; expect_err_empty
grep -q '^\[rule\] node_modules folders — ' "$out" || fail "no node_modules rule group"
expect_out_line "excluded by your rules: 0"
rule_groups=$(grep -c '^\[rule\] ' "$out")
tw rules "$snapshot" --deep --under /x
expect_status 0; grep -q '^\[rule\] node_modules folders — ' "$out" || fail "report flags changed rules"

# The home rules find a home wherever it lies: here $HOME is in no users
# folder, and the rules see it scanned whole and from above.
odd_home=$work/srv/people/pat
mkdir -p "$odd_home/.cache/pip" "$odd_home/.npm/_cacache" "$odd_home/go/pkg/mod/m" "$odd_home/Downloads" \
  "$odd_home/Documents/old"
head -c 20000 /dev/urandom >"$odd_home/Documents/old/taxes.pdf"
head -c 20000 /dev/urandom >"$odd_home/.cache/pip/wheel"
head -c 20000 /dev/urandom >"$odd_home/.npm/_cacache/blob"
head -c 20000 /dev/urandom >"$odd_home/go/pkg/mod/m/mod.zip"
head -c 20000 /dev/urandom >"$odd_home/Downloads/setup.iso"
touch -d '2020-01-01' "$odd_home/Downloads/setup.iso"
for root in "$odd_home" "$work/srv"; do
  HOME=$odd_home tw scan "$root" "$work/odd.sqlite"
  expect_status 0
  HOME=$odd_home tw rules "$work/odd.sqlite"
  expect_status 0; expect_err_empty
  for label in "Tool caches (~/.cache)" "npm cache" "Go module cache" "Old installers in Downloads"; do
    grep -Fq "[rule] $label — " "$out" || fail "no $label group for a home at $odd_home, scanned from $root"
  done
done
tw rules "$work/odd.sqlite"
expect_status 0
grep -Fq "[rule] npm cache" "$out" && fail "a folder that is no one's home is taken for one"

# The deletion gate keeps that home and its standard folders as it keeps
# those in the users folders: a proposal naming them keeps only what lies
# deeper.
printf '{"content": [{"type": "tool_use", "id": "t", "name": "propose_groups", "input": {"groups": [
  {"label": "Home folders", "rationale": "Named by hand.", "est_bytes": 1, "safety_tier": "safe", "selectors": [
   {"path_prefix": "%s", "whole_dir": true}, {"path_prefix": "%s/Documents", "whole_dir": true},
   {"path_prefix": "%s/.cache", "whole_dir": true}, {"path_prefix": "%s/Documents/old", "whole_dir": true}]}]}}],
  "stop_reason": "tool_use", "usage": {"input_tokens": 10, "output_tokens": 5}}' \
  "$odd_home" "$odd_home" "$odd_home" "$odd_home" >"$work/home-reply.json"
HOME=$odd_home tw analyze --response "$work/home-reply.json" --export "$work/home-results.json" "$work/odd.sqlite"
expect_status 0
grep -Eq '^\[llm\] Home folders — [0-9]+ bytes, 1 item, tier=safe$' "$out" ||
  fail "not one item proposed: $(grep -F '[llm]' "$out")"
grep -Fq "\"path\": \"$odd_home\"" "$work/home-results.json" && fail "the home itself was proposed"
grep -Fq "\"path\": \"$odd_home/Documents/old\"" "$work/home-results.json" || fail "a folder inside Documents went missing"
grep -Fq '"blockedByPathGuard": 3' "$work/home-results.json" || fail "the home and two of its folders were not blocked"

tw inventory "$snapshot"
expect_status 0
head -1 "$out" | grep -Fxq "You are analyzing a disk-usage snapshot to propose cleanup groups a human will review. Scan root: $tree. Each inventory line is:" ||
  fail "inventory does not start with the prompt"
bytes=$(sed -n 's/^Inventory (\([0-9]*\) bytes):$/\1/p' "$out")
rows=$(sed -n '/^Inventory (/,$p' "$out" | tail -n +2 | head -c -1 | wc -c)
[ -n "$bytes" ] && [ "$bytes" -eq "$rows" ] || fail "inventory counts $bytes bytes, holds $rows"
grep -q "^$tree/logs | ext=log | n=3 | " "$out" || fail "no logs row in the inventory"
grep -q "node_modules" "$out" && fail "the inventory lists what the rules claim"
cp "$out" "$work/inventory"
tw inventory "$snapshot" --deep
expect_status 0
cmp -s "$out" "$work/inventory" && fail "--deep printed the plain inventory"

tw top "$snapshot"
expect_status 0; cp "$out" "$work/top-default"
[ "$(grep -c '' "$work/top-default")" -ge 8 ] || fail "top lists fewer than the snapshot's files"
for flags in "--files abc" "--min-age-days abc" "--files +50" "--files -9223372036854775809" "--files 5x"; do
  # shellcheck disable=SC2086
  tw top $flags "$snapshot"
  cmp -s "$out" "$work/top-default" || fail "top $flags is not the default listing"
done
tw top --files "" "$snapshot"
cmp -s "$out" "$work/top-default" || fail "top with an empty count is not the default listing"
tw top --files 1 "$snapshot"
[ "$(grep -c '' "$out")" -eq 1 ] && grep -q "clip" "$out" || fail "top --files 1: $(cat "$out")"
tw top --ext log "$snapshot"
[ "$(grep -c '' "$out")" -eq 3 ] || fail "top --ext log lists $(grep -c '' "$out") files"
tw top --min-age-days -5 "$snapshot"
expect_status 0
cd "$tree/docs" || exit 1
tw top --under . "$snapshot"
cd "$work" || exit 1
grep -q "$tree/docs/" "$out" && ! grep -vq "$tree/docs/" "$out" || fail "top --under . is not the current folder: $(cat "$out")"

tw dirs "$snapshot"
expect_status 0; grep -q "^$tree/media" "$out" || fail "dirs lacks media"
cp "$out" "$work/dirs-default"
tw dirs --top abc "$snapshot"
cmp -s "$out" "$work/dirs-default" || fail "dirs --top abc is not the default"
tw dirs --under "$tree/docs" --children "$snapshot"
expect_status 0; [ "$(grep -c '' "$out")" -eq 1 ] && grep -q "^$tree/docs/sub" "$out" || fail "dirs --children: $(cat "$out")"

tw residue "$snapshot"
expect_status 0; cp "$out" "$work/residue-default"
tw residue --min-bytes junk "$snapshot"
cmp -s "$out" "$work/residue-default" || fail "residue --min-bytes junk is not 16384"
tw residue --min-bytes 16384 "$snapshot"
cmp -s "$out" "$work/residue-default" || fail "residue default is not 16384"
tw residue --min-bytes 0 "$snapshot"
cmp -s "$out" "$work/residue-default" && fail "residue --min-bytes 0 lists the same"

tw apps "$snapshot"
expect_status 0; expect_err_empty

tw ls "$snapshot"
expect_status 0; expect_out_line "path: $tree"
tw ls --path "$tree/docs" "$snapshot"
expect_status 0; expect_out_line "path: $tree/docs"
tw ls --path /etc "$snapshot"
expect_status 0; grep -q '^error: ' "$out" || fail "ls outside the root was not refused: $(cat "$out")"

tw stat "$snapshot"
expect_status 64; expect_out_empty; expect_err $'stat needs --path\n'
tw stat --path "$tree/logs/app1.log" "$snapshot"
expect_status 0; expect_out_line "type: file"; expect_out_line "size: 8192"

# An exclusions file that does not parse fails the report after the open.
printf '{' >"$work/snap/exclusions.json"
tw rules "$snapshot"
expect_status 1; expect_out_empty
[[ "$(head -1 "$err")" == "error: corrupt: $work/snap/exclusions.json: "* ]] || fail "stderr: $(cat "$err")"
rm "$work/snap/exclusions.json"

# --- Analyze: refusals --------------------------------------------------------

exclusions_line="exclusions: $work/snap/exclusions.json"
tw analyze "$snapshot"
expect_status 77; expect_out "$exclusions_line"$'\n'
expect_err $'no API key for anthropic (see usage for the expected env var); or use --response r.json\n'
tw analyze --provider Anthropic "$snapshot"
expect_status 64; expect_out "$exclusions_line"$'\n'
expect_err $'unknown provider Anthropic; expected one of: anthropic, openai, gemini, grok, custom\n'
tw analyze --provider custom "$snapshot"
expect_status 64; expect_err $'custom provider needs --base-url\n'
tw analyze --provider custom --base-url http://127.0.0.1:1/v1 "$snapshot"
expect_status 64; expect_err $'custom provider needs --model\n'
OPENAI_API_KEY=$KEY tw analyze --provider openai --oauth "$snapshot"
expect_status 77; expect_err $'not signed in; run: twcleanup login openai\n'
tw analyze --provider gemini "$snapshot"
expect_status 77; expect_err_has "no API key for gemini "

# --- Analyze: replay ------------------------------------------------------------

reply() {  # reply PATH-PREFIX
  printf '{"content": [{"type": "tool_use", "id": "t", "name": "propose_groups", "input": {"groups": [
    {"label": "Old logs", "rationale": "Rotated logs nobody reads.", "est_bytes": 1, "safety_tier": "safe",
     "selectors": [{"path_prefix": "%s", "ext": "log"}]}]}}], "stop_reason": "tool_use",
    "usage": {"input_tokens": 10, "output_tokens": 5}}' "$1"
}
reply "$tree/logs" >"$work/reply.json"
reply "relative/logs" >"$work/bad-reply.json"
public_results="$HOME/Public/Quillmoor Cleanup Results.json"

tw analyze --response "$work/reply.json" --provider nonsense --oauth "$snapshot"
expect_status 0; expect_err_empty
head -1 "$out" | grep -Fxq "$exclusions_line" || fail "replay does not open with the exclusions line"
grep -q '^\[llm\] Old logs — 24576 bytes, 3 items, tier=safe' "$out" || fail "no model group in the replay"
grep -q '^groups claim ' "$out" || fail "no coverage line"
expect_out_line "stored analysis in $work/snap/analysis.json"
expect_out_line "exported results to $public_results"
tail -1 "$out" | grep -Fxq "open this file in Quillmoor.app (it auto-opens results found in ~/Public or ~/Public/Drop Box)" ||
  fail "no closing line"
expect_file "$work/snap/analysis.json"
grep -q "\"scanRoot\": \"$tree\"" "$public_results" || fail "the results file lacks the scan root"
# The file lists the user's paths, in the folder file sharing publishes:
# it is the user's alone, and so is the folder made for it.
expect_mode() { [ "$(stat -c %a "$2")" = "$1" ] || fail "$2 has mode $(stat -c %a "$2"), expected $1"; }
expect_mode 600 "$public_results"
expect_mode 700 "$HOME/Public"

cd "$work/home" || exit 1
tw analyze --response ../reply.json --export out.json "$snapshot"
cd "$work" || exit 1
expect_status 0; expect_out_line "exported results to $work/home/out.json"; expect_file "$work/home/out.json"
expect_mode 600 "$work/home/out.json"

# The desktop's user-dirs setting names the public folder.
mkdir -p "$XDG_CONFIG_HOME"
printf '# the desktop writes this\nXDG_PUBLICSHARE_DIR="$HOME/Shared Results"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
tw analyze --response "$work/reply.json" "$snapshot"
expect_status 0
expect_out_line "exported results to $HOME/Shared Results/Quillmoor Cleanup Results.json"
expect_mode 600 "$HOME/Shared Results/Quillmoor Cleanup Results.json"
expect_mode 700 "$HOME/Shared Results"
rm "$XDG_CONFIG_HOME/user-dirs.dirs"

rm "$work/snap/analysis.json"
tw analyze --response "$work/bad-reply.json" "$snapshot"
expect_status 65
expect_err $'no proposed group survived validation — analysis NOT stored; fix the selectors and re-run\n'
grep -q '^REJECTED: Old logs — ' "$out" || fail "the refused group is not reported"
expect_no_file "$work/snap/analysis.json"

tw analyze --response "$work/missing.json" "$snapshot"
expect_status 1; expect_out "$exclusions_line"$'\n'; expect_err_has "error: "
printf 'not json' >"$work/garbage.json"
tw analyze --response "$work/garbage.json" "$snapshot"
expect_status 1; expect_err $'error: badResponse("not json")\n'

# A replay may be the first program to write in a data folder an earlier
# version left open to all: the folder and what it holds become the user's
# alone, as every writer there leaves them.
replay_data=$work/replay-data
mkdir -p "$replay_data/Tarnwick"
cp "$snapshot" "$replay_data/Tarnwick/snapshot.sqlite"
chmod 755 "$replay_data/Tarnwick"; chmod 644 "$replay_data/Tarnwick/snapshot.sqlite"
XDG_DATA_HOME=$replay_data tw analyze --response "$work/reply.json"
expect_status 0; expect_out_line "stored analysis in $replay_data/Tarnwick/analysis.json"
open=$(find "$replay_data/Tarnwick" \( -type f -perm /077 -o -type d -perm /077 \) -printf '%m %p\n')
[ -z "$open" ] || fail "open to others in the data folder after a replay: $open"

# --- The stand-in ------------------------------------------------------------------

"$STANDIN" serve "$work/port" "$tree" "$tree/cut400" "$tree/cut401" &
standin_pid=$!
wait_until test -s "$work/port" || { fail "the stand-in did not start"; exit 1; }
origin=http://127.0.0.1:$(cat "$work/port")

# --- Analyze: live ------------------------------------------------------------

listing400=$("$TW" ls --path "$tree/cut400" "$snapshot")
listing401=$("$TW" ls --path "$tree/cut401" "$snapshot")
rm -f "$public_results"
ANTHROPIC_API_KEY=$KEY TARNWICK_ENDPOINT_ANTHROPIC=$origin tw analyze "$snapshot"
expect_status 0
[ "$(sed -n 2p "$out")" = "analyzing with anthropic (claude-sonnet-5)…" ] || fail "no analyzing line"
grep -q '^\[llm\] Old logs — 24576 bytes, 3 items, tier=safe' "$out" || fail "no model group in the live plan"
tail -1 "$out" | grep -q '^groups claim ' || fail "the live run does not end with the coverage line"
head -c 3 "$err" | grep -Fxq '>> ' || fail "the events do not open with the first message"
expect_err_has $'\n<< Looking.\n'
expect_err_has $'\n-> ls {"path":"'"$tree"$'/cut400"}\n'
expect_err_has $'\n<- ls (400 chars) '"$listing400"$'\n'
expect_err_has $'\n<- ls (401 chars) '"${listing401:0:400}"$'…\n'
proposed=$((rule_groups + 1)) proposed_noun=groups
[ "$proposed" -eq 1 ] && proposed_noun=group
expect_err_has $'\n== proposed: '"$proposed $proposed_noun"$', 0 rejected\n'
expect_no_file "$public_results"
expect_no_file "$work/snap/analysis.json"

ANTHROPIC_API_KEY=$KEY TARNWICK_ENDPOINT_ANTHROPIC=$origin tw analyze --export "$work/live.json" "$snapshot"
expect_status 0; expect_out_line "exported results to $work/live.json"; expect_file "$work/live.json"

ANTHROPIC_API_KEY=$KEY TARNWICK_ENDPOINT_ANTHROPIC=$origin tw analyze --model failing-model "$snapshot"
expect_status 1; expect_out "$exclusions_line"$'\n'"analyzing with anthropic (failing-model)…"$'\n'
expect_err_has $'\nerror: HTTP 529 from the model endpoint: overloaded_error: stand-in is busy\n'

# The second grok variable counts even when empty; the endpoint then fails.
GROK_API_KEY='' TARNWICK_ENDPOINT_XAI=$origin tw analyze --provider grok "$snapshot"
expect_status 1; expect_out_line "analyzing with grok (grok-4.3)…"; expect_err_has "error: "
OPENAI_API_KEY=$KEY tw analyze --provider custom --base-url "$origin/v1" --model m1 "$snapshot"
expect_status 1; expect_out_line "analyzing with custom (m1)…"; expect_err_has "error: "

# The data folder holds what names the user's files, the snapshot and the
# transcript of the last run among them: it and all it holds are the
# user's alone.
expect_file "$XDG_DATA_HOME/Tarnwick/analysis-transcript.jsonl"
open=$(find "$XDG_DATA_HOME/Tarnwick" \( -type f -perm /077 -o -type d -perm /077 \) -printf '%m %p\n')
[ -z "$open" ] || fail "open to others in the data folder: $open"

# --- Probe --------------------------------------------------------------------------

tw probe
expect_status 77; expect_out_empty; expect_err $'no API key (env ANTHROPIC_API_KEY or the keyring)\n'
probe_body='{"probe":{"anthropic_version":"2023-06-01","content_type":"application/json","key_given":%s,"max_tokens":1024,"model":"claude-sonnet-5","tool":"propose_groups","user_text_bytes":149}}'
ANTHROPIC_API_KEY=$KEY TARNWICK_ENDPOINT_ANTHROPIC=$origin tw probe
expect_status 0; expect_err_empty; expect_out "HTTP 200"$'\n'"$(printf "$probe_body" true)"$'\n'
ANTHROPIC_API_KEY='' TARNWICK_ENDPOINT_ANTHROPIC=$origin tw probe
expect_status 0; expect_out "HTTP 200"$'\n'"$(printf "$probe_body" false)"$'\n'
ANTHROPIC_API_KEY=invalid-key TARNWICK_ENDPOINT_ANTHROPIC=$origin tw probe
expect_status 0
expect_out 'HTTP 401
{"error":{"message":"invalid x-api-key","type":"authentication_error"},"type":"error"}
'
ANTHROPIC_API_KEY=$KEY TARNWICK_ENDPOINT_ANTHROPIC=http://127.0.0.1:1 tw probe
expect_status 1; expect_out_empty; expect_err_has "error: "

# --- Login and logout without a keyring ---------------------------------------------

tw login
expect_status 64; expect_err $'only \'openai\' is supported for login (got: (none))\n'
tw logout grok
expect_status 64; expect_err $'only \'openai\' is supported for logout (got: grok)\n'
tw logout openai
expect_status 0; expect_out $'Signed out.\n'

cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
exec "$STANDIN" browse "\$1" "\$LOGIN_CODE"
EOF
chmod +x "$work/bin/xdg-open"
LOGIN_CODE=with-plan PATH=$work/bin:$PATH TARNWICK_ENDPOINT_OPENAI_AUTH=$origin tw login openai
expect_status 1; expect_out_empty
expect_err $'error: exchangeFailed(0, "failed to persist tokens to the keyring")\n'
LOGIN_CODE=refuse PATH=$work/bin:$PATH TARNWICK_ENDPOINT_OPENAI_AUTH=$origin tw login openai
expect_status 1; expect_err_has 'error: exchangeFailed(400, '

# --- Duplicates ------------------------------------------------------------------------

tw duplicates --no-cache "$snapshot"
expect_status 0
expect_no_file "$XDG_DATA_HOME/Tarnwick/hashcache.sqlite"
grep -Eq '^candidates 2, clusters 1, hashed [0-9]+ MiB in [0-9]+\.[0-9]s \(unreadable 0, changed 0\)$' <(head -1 "$out") ||
  fail "summary: $(head -1 "$out")"
expect_out_line ""
grep -q '^.* — 1572864 bytes reclaimable$' "$out" || fail "no group line"
grep -q '^  [^ ]' "$out" || fail "no rationale line"
expect_out_line "  rm $tree/media/clip.bin | 1572864"
expect_err_has $'\rcollecting candidates…          '
expect_err_has $'\rprefix hash 2/2          '
expect_err_has $'\rfull hash 2/2 (3/3 MiB)          '
[ "$(tail -c 1 "$err" | od -An -c | tr -d ' ')" = '\r' ] || fail "progress does not end with a carriage return"
cp "$out" "$work/dupes-default"

tw duplicates --min-bytes lots "$snapshot"
expect_status 0; expect_file "$XDG_DATA_HOME/Tarnwick/hashcache.sqlite"
diff <(tail -n +2 "$out") <(tail -n +2 "$work/dupes-default") >/dev/null || fail "--min-bytes lots is not 1 MiB"
# The cache lists the user's files: it is theirs alone. Under a name SQLite
# opens beside it (its rollback journal, log or shared memory), a FIFO holds
# no search up and a link leads it nowhere: the search goes on without the
# cache and finds what it finds with one.
cache=$XDG_DATA_HOME/Tarnwick/hashcache.sqlite
[ "$(stat -c %a "$cache")" = 600 ] || fail "hash cache mode $(stat -c %a "$cache"), expected 600"
for planted in journal:fifo wal:link shm:fifo; do
  suffix=${planted%:*} kind=${planted#*:}
  if [ "$kind" = fifo ]; then mkfifo "$cache-$suffix"; else ln -s "$work/plainfile" "$cache-$suffix"; fi
  tw_bounded duplicates "$snapshot"
  ran+=" ($kind at the cache's -$suffix)"
  expect_status 0
  diff <(tail -n +2 "$out") <(tail -n +2 "$work/dupes-default") >/dev/null || fail "the search without its cache differs"
  [ -p "$cache-$suffix" ] || [ -L "$cache-$suffix" ] || fail "the planted $kind is gone"
  rm "$cache-$suffix"
done
tw duplicates --min-bytes 99999999999 "$snapshot"
expect_status 0
grep -Eq '^candidates 0, clusters 0, hashed 0 MiB in [0-9]+\.[0-9]s \(unreadable 0, changed 0\)$' "$out" &&
  [ "$(wc -l <"$out")" -eq 1 ] || fail "no-duplicates output: $(cat "$out")"
tw duplicates --max-groups 0 "$snapshot"
expect_status 0; grep -q ' rm ' "$out" && fail "--max-groups 0 still lists groups"
grep -q '^note: ' "$out" || fail "--max-groups 0 gives no note"

# Every name of a file takes part: a file, its second name and an older
# copy. Trashing both names frees the file; the older copy stays.
links=$work/links
mkdir -p "$links"
head -c 307200 /dev/urandom >"$links/a.bin"
ln "$links/a.bin" "$links/a-link.bin"
cp "$links/a.bin" "$links/b.bin"
touch -d '2020-01-01 12:00' "$links/b.bin"
tw scan "$links" "$work/links.sqlite"
expect_status 0
tw duplicates --min-bytes 1 --no-cache "$work/links.sqlite"
expect_status 0
grep -Eq '^candidates 2, clusters 1, ' <(head -1 "$out") || fail "summary: $(head -1 "$out")"
expect_out_line "3 × b.bin — 307200 bytes reclaimable"
expect_out_line "  rm $links/a-link.bin | 307200"
expect_out_line "  rm $links/a.bin | 0"
grep -q ' rm .*b\.bin' "$out" && fail "the older copy is proposed"
grep -q '^note: ' "$out" && fail "a note: $(grep '^note: ' "$out")"

# A folder copy whose files have their every name inside it frees them.
linkdirs=$work/linkdirs
mkdir -p "$linkdirs/keep" "$linkdirs/gone"
head -c 307200 /dev/urandom >"$linkdirs/keep/big.bin"
ln "$linkdirs/keep/big.bin" "$linkdirs/keep/big-link.bin"
cp "$linkdirs/keep/big.bin" "$linkdirs/gone/big.bin"
ln "$linkdirs/gone/big.bin" "$linkdirs/gone/big-link.bin"
touch -d '2020-01-01 12:00' "$linkdirs/keep"
tw scan "$linkdirs" "$work/linkdirs.sqlite"
expect_status 0
tw duplicates --min-bytes 1 --no-cache "$work/linkdirs.sqlite"
expect_status 0
expect_out_line "2 × keep/ — 307200 bytes reclaimable"
expect_out_line "  rm $linkdirs/gone | 307200"
grep -q '^note: ' "$out" && fail "a note: $(grep '^note: ' "$out")"

if command -v sqlite3 >/dev/null; then
  cp "$snapshot" "$work/old.sqlite"
  sqlite3 "$work/old.sqlite" "UPDATE meta SET value = '0' WHERE key = 'file_identity'"
  tw duplicates "$work/old.sqlite"
  expect_status 65; expect_out_empty
  expect_err $'snapshot predates file identity — rescan with this build first\n'
fi

# --- Login with a keyring, where one can be started ----------------------------------

if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  keyring_out=$work/keyring-output
  # The ChatGPT backend is the stand-in too: a test never reaches the real one.
  PATH=$work/bin:$PATH TARNWICK_ENDPOINT_OPENAI_AUTH=$origin TARNWICK_ENDPOINT_CHATGPT=$origin dbus-run-session -- \
    bash "$HERE/keyring-session.sh" "$TW" "$work" "$snapshot" >"$keyring_out" 2>&1
  case $? in
    0) ;;
    75) echo "note: no keyring could be started; the signed-in checks were skipped" ;;
    *) failures=$((failures + 1)); echo "FAIL keyring session:"; cat "$keyring_out" ;;
  esac
  cat "$keyring_out" >>"$work/all-output"
fi

# --- Secrets ---------------------------------------------------------------------------

grep -rqF "$KEY" "$work/all-output" "$XDG_DATA_HOME" "$HOME" && fail "the API key was written somewhere"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all twcleanup checks passed"

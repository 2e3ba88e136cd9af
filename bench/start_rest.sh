#!/usr/bin/env bash
# start_rest.sh BUILD_DIR: what the start screen costs left alone, with
# its disk turning, on Mesa's software renderer under Xvfb and a window
# manager, as a desktop window left open is.
#
# A tree of APP_TREE_FILES files (default 50000, made once in /tmp by
# make_tree.sh) is scanned with twcleanup into a scratch data folder
# before each launch, so the start screen shows it as the last map. Each
# run launches the release app twice, with a scratch HOME and XDG folders
# and LIBGL_ALWAYS_SOFTWARE=1, on its own Xvfb display with a window
# manager (openbox, else xfwm4):
#   fresh      `Quillmoor`: the start screen as launched, measured once the
#              start-up scan of the startup disk has finished;
#   after map  `Quillmoor --viz-scan TREE`, then New Scan (Ctrl+N) once its
#              map is drawn: the start screen again, in a window that has
#              held the map's OpenGL stage (its every frame is then
#              composed with OpenGL).
# The window is activated (focused, as a user's is) with the pointer off it
# and left until the last map is a minute old (its caption's age then stops
# counting seconds) and at least SETTLE seconds (default 5); then, over
# REST seconds (default 10) each, the process's CPU ticks (utime + stime of
# /proc/PID/stat, every thread) and its main thread's are read: with the
# window active, with another window active (a small xev window), and
# minimised. The disk turns only while its window is active, so the last two
# should cost next to nothing.
#
# RUNS (default 3) runs; BASELINE=OTHER_BUILD_DIR adds the app of another
# build (say, main's) to the same interleaved loop, as "baseline". CPUS
# (say 6,7) pins the app and its X server with taskset.
#
# Prints each measurement, the medians, and the goals: at most 10 % of one
# core with the window active, at most 1 % inactive or minimised.
#
# Needs Xvfb, openbox or xfwm4, xdotool and xev (x11-utils).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
app=$build/App/Quillmoor
runs=${RUNS:-3}
settle=${SETTLE:-5}
rest=${REST:-10}
twcleanup=$build/Sources/twcleanup/twcleanup
wm=$(command -v openbox || command -v xfwm4 || true)
for tool in "$app" "$twcleanup" Xvfb xdotool xev "$wm"; do
  [ -n "$tool" ] && command -v "$tool" >/dev/null || {
    echo "start_rest: ${tool:-a window manager (openbox or xfwm4)} is missing" >&2
    exit 2
  }
done
programs=(Quillmoor)
if [ -n "${BASELINE:-}" ]; then
  baseline_app=$(cd "$BASELINE" && pwd)/App/Quillmoor
  [ -x "$baseline_app" ] || { echo "start_rest: $baseline_app is missing" >&2; exit 2; }
  programs+=(baseline)
fi
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")

files=${APP_TREE_FILES:-50000}
tree=/tmp/tw-bench-tree-$files
[ -f "$tree/.complete" ] || { rm -rf "$tree" && "$here/make_tree.sh" "$tree" "$files" && touch "$tree/.complete"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
hz=$(getconf CLK_TCK)
median() { sort -g | awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : "")}'; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

process_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
thread_ticks() { awk '{print $14 + $15}' "/proc/$1/task/$1/stat"; }

# Prints "<process ticks> <main thread ticks>" used by `pid` over REST s.
ticks_over_rest() {
  local pid=$1 p0 m0 p1 m1
  p0=$(process_ticks "$pid")
  m0=$(thread_ticks "$pid")
  sleep "$rest"
  p1=$(process_ticks "$pid")
  m1=$(thread_ticks "$pid")
  echo "$((p1 - p0)) $((m1 - m0))"
}

# One launch: prints "<active> <active main> <inactive> <inactive main>
# <minimised> <minimised main>" in ticks over REST s each. Runs in a
# subshell that ends whatever it started.
launch() (
  local program=$1 mode=$2 home display win pid other
  local -a started=()
  trap 'for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT
  home=$(mktemp -d "$scratch/home.XXXXXX")
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  local -a env=(HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" LIBGL_ALWAYS_SOFTWARE=1)
  env "${env[@]}" "$twcleanup" scan "$tree" >/dev/null 2>&1
  local mapped=$SECONDS
  local log=$home/.local/share/Tarnwick/flight.log
  display=90
  while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  "${pin[@]}" Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
  local xvfb=$!
  started+=("$xvfb")
  wait_for 20 test -e "/tmp/.X11-unix/X$display" || { echo "start_rest: no X server (see $home)" >&2; return 1; }
  export DISPLAY=:$display
  "$wm" >"$home/wm.log" 2>&1 &
  local wmpid=$!
  started+=("$wmpid")
  sleep 1
  local -a command=("$app")
  [ "$program" = baseline ] && command=("$baseline_app")
  [ "$mode" = after-map ] && command+=(--viz-scan "$tree")
  env "${env[@]}" "${pin[@]}" "${command[@]}" >"$home/app.log" 2>&1 &
  pid=$!
  started+=("$pid")
  win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quillmoor$' | head -1) || true
  [ -n "$win" ] || { echo "start_rest: no window (see $home)" >&2; return 1; }
  if [ "$mode" = after-map ]; then
    wait_for 120 grep -q "Viz Stage First Frame" "$log" || { echo "start_rest: no map (see $home)" >&2; return 1; }
    mapped=$SECONDS
    sleep "$settle"
    # The window the stage draws in is made anew for OpenGL.
    win=$(xdotool search --onlyvisible --name '^Quillmoor$' | head -1)
    xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+n
  else
    wait_for 120 grep -q "prescan finished" "$log" || { echo "start_rest: no start-up scan (see $home)" >&2; return 1; }
  fi
  xdotool windowactivate --sync "$win" mousemove 1 1
  sleep "$settle"
  while [ $((SECONDS - mapped)) -lt 62 ]; do sleep 1; done
  [ "$(xdotool getactivewindow)" = "$win" ] || echo "start_rest: the window is not active" >&2
  local active inactive minimised
  active=$(ticks_over_rest "$pid")

  xev -geometry 160x120+0+0 -name tw-bench-other >/dev/null 2>&1 &
  other=$!
  started+=("$other")
  local other_win
  other_win=$(timeout 20 xdotool search --sync --onlyvisible --name '^tw-bench-other$' | head -1)
  xdotool windowactivate --sync "$other_win"
  sleep 2
  [ "$(xdotool getactivewindow)" != "$win" ] || echo "start_rest: the window is still active" >&2
  inactive=$(ticks_over_rest "$pid")

  xdotool windowminimize --sync "$win"
  sleep 2
  minimised=$(ticks_over_rest "$pid")

  echo "$active $inactive $minimised"
)

pct() { awk -v t="$1" -v hz="$hz" -v s="$rest" 'BEGIN {printf "%.1f", t / hz / s * 100}'; }

echo "start screen at rest: $runs interleaved runs, $rest s each, $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  for mode in fresh after-map; do
    for program in "${programs[@]}"; do
      read -r a am i im m mm < <(launch "$program" "$mode")
      echo "$a $am $i $im $m $mm" >>"$scratch/$program.$mode"
      printf "  run %d %-9s %-9s active %4d ticks (%5s %%, main thread %4d)  inactive %3d (main %3d)  minimised %3d (main %3d)\n" \
        "$run" "$program" "$mode" "$a" "$(pct "$a")" "$am" "$i" "$im" "$m" "$mm"
    done
  done
done

echo "start screen at rest: medians and goals ($hz ticks a second)"
for mode in fresh after-map; do
  for program in "${programs[@]}"; do
    file=$scratch/$program.$mode
    a=$(awk '{print $1}' "$file" | median)
    am=$(awk '{print $2}' "$file" | median)
    i=$(awk '{print $3}' "$file" | median)
    m=$(awk '{print $5}' "$file" | median)
    printf "  %-9s %-9s active %4d ticks in %d s (%5s %% of a core, main thread %d)  inactive %d  minimised %d\n" \
      "$program" "$mode" "$a" "$rest" "$(pct "$a")" "$am" "$i" "$m"
    if [ "$program" = Quillmoor ]; then
      awk -v a="$(pct "$a")" -v i="$(pct "$i")" -v m="$(pct "$m")" -v mode="$mode" 'BEGIN {
        printf "  goal %s: active %.1f %% of a core, bound 10 %%: %s\n", mode, a, a <= 10 ? "met" : "NOT met"
        printf "  goal %s: inactive %.1f %%, minimised %.1f %%, bound 1 %% (the turn stands still): %s\n", mode, i, m,
          (i <= 1 && m <= 1) ? "met" : "NOT met" }'
    fi
  done
done

#!/usr/bin/env bash
# app_memory.sh BUILD_DIR [TREE]: the app's launch to first map and its
# memory, on Mesa's software renderer under Xvfb.
#
# TREE (default /tmp/tw-bench-tree-$APP_TREE_FILES, 50000 files, made once
# by make_tree.sh) is walked by scan_bench RUNS times (default 3) for the
# walk's time. Then, RUNS times, the release app is launched as
# `Quillmoor --viz-scan TREE` with a scratch HOME and XDG folders and
# LIBGL_ALWAYS_SOFTWARE=1: launch to first map is the time from the launch
# to the "Viz Stage First Frame" line of its flight log, idle memory its
# resident size SETTLE seconds (default 8) later. Last, app_drills opens
# the same window in process, drills DRILLS times (default 50), deletes a
# folder and undoes that, reporting the resident size and the heap in use
# (the allocator's bytes, ours and the libraries' alike) as it goes.
#
# Prints each run, the medians, and the goals with whether they are met:
# launch to first map within the walk's time plus 1 s (also shown without
# the designed 1 s pause before the flip and the 0.34 s window growth),
# the idle app at most 150 MiB resident, its heap in use at most 50 MiB
# once the map settled and still after the drills and the deletion, and
# no growth over the drills (at most 5 MiB between the second and the
# last time the drills bring the stage back to the top; the first round
# is shown too).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [TREE]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
files=${APP_TREE_FILES:-50000}
tree=${2:-/tmp/tw-bench-tree-$files}
runs=${RUNS:-3}
settle=${SETTLE:-8}
drills=${DRILLS:-50}
app=$build/App/Quillmoor
walk=$build/bench/scan_bench
driller=$build/bench/app_drills
for tool in "$app" "$walk" "$driller" xvfb-run; do
  command -v "$tool" >/dev/null || { echo "app_memory: $tool is missing" >&2; exit 2; }
done

if [ -z "${2:-}" ] && [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  "$here/make_tree.sh" "$tree" "$files"
  touch "$tree/.complete"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# A fresh home for one launch: nothing remembered, no snapshot, no log.
fresh_home() {
  local home=$scratch/home-$1
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  echo "$home"
}

# One launch of the app inside the display xvfb-run gives it; prints
# "<launch to map seconds> <idle rss kB> <idle anon kB>".
cat >"$scratch/launch.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
app=$1 tree=$2 home=$3 settle=$4
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config
export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run LIBGL_ALWAYS_SOFTWARE=1
log=$XDG_DATA_HOME/Tarnwick/flight.log
seconds_of_day() { awk -F: '{printf "%.3f\n", $1 * 3600 + $2 * 60 + $3}'; }
start=$(date +%H:%M:%S.%N | seconds_of_day)
"$app" --viz-scan "$tree" >"$home/app.out" 2>&1 &
pid=$!
waited=0
until grep -q "Viz Stage First Frame" "$log" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 6000 ]; then
    echo "app_memory: no first map (see $home)" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.02
  waited=$((waited + 1))
done
mapped=$(grep -m1 "Viz Stage First Frame" "$log" | cut -c1-12 | seconds_of_day)
sleep "$settle"
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
anon=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status")
kill "$pid"
wait "$pid" 2>/dev/null || true
awk -v a="$start" -v b="$mapped" 'BEGIN {d = b - a; if (d < 0) d += 86400; printf "%.3f ", d}'
echo "$rss $anon"
grep -E "scan phases|Viz Window Expansion|sand build|Viz Stage First Frame" "$log" | sed 's/^/    /' >&2
EOF
chmod +x "$scratch/launch.sh"

echo "app: walk of $tree (scan_bench, $runs runs)"
"$walk" "$tree" >/dev/null  # warms the cache
for _ in $(seq "$runs"); do
  "$walk" "$tree" | sed -E 's/.*"seconds":([0-9.eE+-]+).*/\1/' >>"$scratch/walks"
done
walk_s=$(median <"$scratch/walks")
echo "  walk seconds: $(tr '\n' ' ' <"$scratch/walks")(median $walk_s)"

echo "app: Quillmoor --viz-scan, launch to first map and idle memory $settle s later ($runs launches)"
for i in $(seq "$runs"); do
  home=$(fresh_home "launch-$i")
  line=$(xvfb-run -a -s "-screen 0 1600x1000x24" "$scratch/launch.sh" "$app" "$tree" "$home" "$settle")
  echo "$line" >>"$scratch/launches"
  echo "$line" | awk '{printf "  launch to map %.2f s, idle rss %d MiB (anonymous %d MiB)\n", $1, $2 / 1024, $3 / 1024}'
done
map_s=$(awk '{print $1}' "$scratch/launches" | median)
idle_kb=$(awk '{print $2}' "$scratch/launches" | median)
anon_kb=$(awk '{print $3}' "$scratch/launches" | median)

echo "app: $drills drills on the real window (app_drills)"
home=$(fresh_home drills)
(
  export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config
  export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run LIBGL_ALWAYS_SOFTWARE=1
  xvfb-run -a -s "-screen 0 1600x1000x24" "$driller" "$tree" "$drills"
) >"$scratch/drills" 2>"$scratch/drills.err" || { cat "$scratch/drills.err" >&2; exit 1; }
awk '{printf "  %-10s rss %d MiB (anonymous %d MiB), heap in use %.1f MiB\n", $1 (NF == 8 ? " " $2 : ""),
  $(NF - 4) / 1024, $(NF - 2) / 1024, $NF / 1024}' "$scratch/drills"
# Growth between returns to the top: from the first one (the first round
# of drills also fills what is made once, such as the pipelines of each
# kind of frame) and from the second one, the per-drill growth.
first_top=$(awk '$1 == "top" {print $2, $4; exit}' "$scratch/drills")
second_top=$(awk '$1 == "top" && ++n == 2 {print $2, $4; exit}' "$scratch/drills")
last_top=$(awk '$1 == "top" {v = $2 " " $4} END {print v}' "$scratch/drills")
# The heap in use when the map settled, and the most it held at any later
# report (the tops, after the drills, the deletion and its undo).
idle_heap=$(awk '$1 == "idle" {print $NF}' "$scratch/drills")
later_heap=$(awk '$1 != "idle" && $NF > m {m = $NF} END {print m + 0}' "$scratch/drills")
[ -n "$second_top" ] || { echo "app_memory: the drills came back to the top less than twice" >&2; exit 1; }

echo "app goals (medians):"
awk -v m="$map_s" -v w="$walk_s" -v idle="$idle_kb" -v anon="$anon_kb" -v first="$first_top" -v second="$second_top" \
  -v last="$last_top" -v heap="$idle_heap" -v later="$later_heap" 'function met(ok) { return ok ? "met" : "NOT met" } BEGIN {
  split(first, f, " "); split(second, s, " "); split(last, l, " ")
  printf "  launch to first map %.2f s, bound walk %.2f s + 1 s = %.2f s: %s\n", m, w, w + 1, met(m <= w + 1)
  printf "  launch to first map less the designed 1.34 s of pause and growth %.2f s: %s\n", m - 1.34,
    met(m - 1.34 <= w + 1)
  printf "  idle rss %.0f MiB (anonymous %.0f MiB), bound 150 MiB: %s\n", idle / 1024, anon / 1024, met(idle <= 150 * 1024)
  printf "  heap in use once the map settled %.1f MiB, bound 50 MiB: %s\n", heap / 1024, met(heap <= 50 * 1024)
  printf "  heap in use at most %.1f MiB over the drills, the deletion and its undo, bound 50 MiB: %s\n", later / 1024,
    met(later <= 50 * 1024)
  printf "  at the top: drill %d %.0f MiB, drill %d %.0f MiB, drill %d %.0f MiB (idle after launch %.0f MiB)\n",
    f[1], f[2] / 1024, s[1], s[2] / 1024, l[1], l[2] / 1024, idle / 1024
  printf "  growth at the top from drill %d to drill %d: %+.1f MiB (%+.0f KiB a drill), bound 5 MiB: %s\n", s[1], l[1],
    (l[2] - s[2]) / 1024, (l[2] - s[2]) / (l[1] > s[1] ? l[1] - s[1] : 1), met(l[2] - s[2] <= 5 * 1024)
}'

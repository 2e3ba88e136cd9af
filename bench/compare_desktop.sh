#!/usr/bin/env bash
# compare_desktop.sh BUILD_DIR [TREE...]: the app against the desktop tools
# that draw a disk map (QDirStat, Filelight, Baobab), each launched on the
# same folder on the same software GL (Xvfb, LIBGL_ALWAYS_SOFTWARE=1), on
# the same CPUs (CPUS, default 6,7, for the program and its X server alike),
# RUNS times each (default 3) in one interleaved loop, with a scratch HOME
# and XDG folders for every launch.
#
# TREE defaults to a home-like tree of APP_TREE_FILES files (default 50000,
# made once by make_tree.sh) and /usr. A peer that is not installed is
# skipped, and said so.
#
# Every launch runs under map_watch, which starts the program and watches
# the screen: launch to first map is when the picture is first close to the
# one it settles on (for the app, the "Viz Stage First Frame" line of its
# flight log, which is earlier: its map grows in), memory the resident size
# 10 s after that, and CPU at rest the share of one core the program uses
# over the next 10 s with nothing touched.
#
# BASELINE=OTHER_BUILD_DIR adds the app of another build (say, an earlier
# commit's) to the loop, as "baseline".
#
# Prints each launch, the medians and the goals: the app's launch less the
# designed 1.34 s (the 1 s pause after the scan and the 0.34 s window
# growth) at most QDirStat's, its memory at most Baobab's, and its CPU at
# rest.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [TREE...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
runs=${RUNS:-3}
cpus=${CPUS:-6,7}
files=${APP_TREE_FILES:-50000}
app=$build/App/Quillmoor
watch=$build/bench/map_watch
for tool in "$app" "$watch" xvfb-run taskset; do
  command -v "$tool" >/dev/null || { echo "compare_desktop: $tool is missing" >&2; exit 2; }
done

trees=("$@")
if [ ${#trees[@]} -eq 0 ]; then
  home_tree=/tmp/tw-bench-tree-$files
  if [ ! -f "$home_tree/.complete" ]; then
    rm -rf "$home_tree"
    "$here/make_tree.sh" "$home_tree" "$files"
    touch "$home_tree/.complete"
  fi
  trees=("$home_tree" /usr)
fi

programs=(Quillmoor)
if [ -n "${BASELINE:-}" ]; then
  baseline_app=$(cd "$BASELINE" && pwd)/App/Quillmoor
  [ -x "$baseline_app" ] || { echo "compare_desktop: $baseline_app is missing" >&2; exit 2; }
  programs+=(baseline)
fi
for peer in qdirstat filelight baobab; do
  if command -v "$peer" >/dev/null; then
    programs+=("$peer")
  else
    echo "compare_desktop: $peer is not installed, skipped (apt-get install $peer)"
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
median() { sort -g | awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : "")}'; }

# One launch of `program` on `tree`; prints map_watch's JSON line.
launch() {
  local program=$1 tree=$2 home
  home=$(mktemp -d "$scratch/home.XXXXXX")
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  local -a command=("$program" "$tree") marker=()
  if [ "$program" = Quillmoor ] || [ "$program" = baseline ]; then
    command=("$app" --viz-scan "$tree")
    [ "$program" = baseline ] && command[0]=$baseline_app
    marker=(--marker "$home/.local/share/Tarnwick/flight.log" "Viz Stage First Frame")
  fi
  env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" LIBGL_ALWAYS_SOFTWARE=1 \
    taskset -c "$cpus" xvfb-run -a -s "-screen 0 1600x1000x24" \
    "$watch" "${marker[@]}" -- "${command[@]}" 2>"$home/stderr" || true
  rm -rf "$home"
}

field() { sed -nE "s/.*\"$1\":([0-9.]+).*/\1/p"; }

echo "desktop: $runs interleaved runs on CPUs $cpus, $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
for tree in "${trees[@]}"; do
  key=$(echo "$tree" | tr '/' '_')
  echo "desktop: $tree"
  for run in $(seq "$runs"); do
    for program in "${programs[@]}"; do
      line=$(launch "$program" "$tree")
      echo "$line" >>"$scratch/$key.$program"
      map=$(echo "$line" | field map_s)
      [ -n "$(echo "$line" | field marker_s)" ] && map=$(echo "$line" | field marker_s)
      printf "  run %d %-10s first map %6s s  rss %5s MiB  cpu at rest %5s %%\n" "$run" "$program" "${map:-none}" \
        "$(echo "$line" | field rss_kb | awk '{printf "%d", $1 / 1024}')" "$(echo "$line" | field rest_cpu_pct)"
    done
  done
done

echo "desktop: medians and goals"
for tree in "${trees[@]}"; do
  key=$(echo "$tree" | tr '/' '_')
  for program in "${programs[@]}"; do
    file=$scratch/$key.$program
    what=map_s
    { [ "$program" = Quillmoor ] || [ "$program" = baseline ]; } && what=marker_s
    map=$(field "$what" <"$file" | median)
    rss=$(field rss_kb <"$file" | median)
    cpu=$(field rest_cpu_pct <"$file" | median)
    echo "$map $rss $cpu" >"$file.median"
    printf "  %-28s %-10s first map %6s s  rss %5s MiB  cpu at rest %5s %%\n" "$tree" "$program" "${map:-none}" \
      "$(echo "${rss:-0}" | awk '{printf "%d", $1 / 1024}')" "${cpu:-none}"
  done
  read -r our_map our_rss our_cpu <"$scratch/$key.Quillmoor.median"
  if [ -f "$scratch/$key.qdirstat.median" ]; then
    read -r peer_map _ _ <"$scratch/$key.qdirstat.median"
    awk -v m="$our_map" -v p="$peer_map" -v t="$tree" 'BEGIN {
      printf "  goal %s: launch less the designed 1.34 s %.2f s, QDirStat %.2f s: %s\n", t, m - 1.34, p,
        (m != "" && p != "" && m - 1.34 <= p) ? "met" : "NOT met" }'
  fi
  if [ -f "$scratch/$key.baobab.median" ]; then
    read -r _ peer_rss _ <"$scratch/$key.baobab.median"
    awk -v r="$our_rss" -v p="$peer_rss" -v t="$tree" 'BEGIN {
      printf "  goal %s: memory %d MiB, Baobab %d MiB: %s\n", t, r / 1024, p / 1024,
        (r != "" && p != "" && r <= p) ? "met" : "NOT met" }'
  fi
  echo "  at rest $tree: the app uses ${our_cpu:-?} % of a core"
done

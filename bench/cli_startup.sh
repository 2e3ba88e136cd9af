#!/usr/bin/env bash
# cli_startup.sh TWCLEANUP [RUNS]: what starting the command-line tool costs.
#
# `twcleanup --help` (which loads the program and its libraries and prints
# the usage) runs RUNS times (default 50), each run right after one of
# /bin/true: the floor of starting any program on this machine at that
# moment, so a loaded machine shows as a high floor rather than as a slow
# tool. Prints the median and best wall time of both, the tool's CPU time
# (user + system) per run, and the shared libraries the run loads (opened by
# the loader, dlopen included).
#
# Then `twcleanup scan` of a small tree (SCAN_FILES files, default 1000,
# made once in /tmp) SCAN_RUNS times (default 10): work moved out of the
# start-up must not land on the commands.
#
# Wall times are read from the shell's clock ($EPOCHREALTIME), so no other
# program starts inside a measured interval.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 TWCLEANUP [RUNS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
tool=$1
runs=${2:-50}
scan_files=${SCAN_FILES:-1000}
scan_runs=${SCAN_RUNS:-10}

now_us() { local t=$EPOCHREALTIME; echo $((10#${t/./})); }

# median_us and best_us over the numbers on standard input.
median_us() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
best_us() { sort -n | awk 'NR == 1'; }
ms() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }

# The children's CPU time (user + system) in microseconds, from what the
# shell's `times` printed last on standard input (its second line:
# "XmY.YYYs XmY.YYYs"). `times` must run in the shell that waited for the
# children, never in a pipeline's own process.
children_cpu_us() {
  tail -1 | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); total += p[1] * 60 + p[2] }
    printf "%d\n", total * 1000000
  }'
}

# One timed run of the command in "$@"; prints its wall time in microseconds.
wall_us() {
  local start end
  start=$(now_us)
  "$@" >/dev/null 2>&1 || true
  end=$(now_us)
  echo $((end - start))
}

tool_times=()
floor_times=()
for _ in $(seq "$runs"); do
  floor_times+=("$(wall_us /bin/true)")
  tool_times+=("$(wall_us "$tool" --help)")
done
# CPU time of each program apart from the other's runs, in a shell of its own.
cpu_per_run_us() {
  local total
  total=$(
    for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1 || true; done
    times
  )
  echo $(($(children_cpu_us <<<"$total") / runs))
}
tool_cpu=$(cpu_per_run_us "$tool" --help)
floor_cpu=$(cpu_per_run_us /bin/true)
libraries=$(LD_DEBUG=files "$tool" --help 2>&1 >/dev/null | grep -c 'generating link map' || true)
status=0
"$tool" --help >/dev/null 2>&1 || status=$?
# Instructions of one run, the loader's included: the figure a busy machine
# does not move.
instructions=unknown
if command -v valgrind >/dev/null; then
  collected=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" --help 2>&1 >/dev/null || true)
  instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$collected" | awk '{ printf "%.2f million", $1 / 1000000 }')
fi

median=$(printf '%s\n' "${tool_times[@]}" | median_us)
best=$(printf '%s\n' "${tool_times[@]}" | best_us)
printf 'twcleanup --help: median %s ms, best %s ms over %d runs; CPU %s ms per run; %s instructions; %d shared libraries loaded; exit status %d; goal: under 20 ms\n' \
  "$(ms "$median")" "$(ms "$best")" "$runs" "$(ms "$tool_cpu")" "$instructions" "$libraries" "$status"
median=$(printf '%s\n' "${floor_times[@]}" | median_us)
best=$(printf '%s\n' "${floor_times[@]}" | best_us)
printf '/bin/true beside it (what starting any program costs here now): median %s ms, best %s ms; CPU %s ms per run\n' \
  "$(ms "$median")" "$(ms "$best")" "$(ms "$floor_cpu")"

tree=/tmp/tw-bench-tree-$scan_files
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  "$here/make_tree.sh" "$tree" "$scan_files"
  touch "$tree/.complete"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The scans keep everything they write in the scratch folder.
export HOME=$work XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
scan_times=()
cpu_total=$(
  for i in $(seq "$scan_runs"); do
    "$tool" scan "$tree" "$work/scan-$i.sqlite" >/dev/null 2>&1 || true
  done
  times
)
cpu_total=$(children_cpu_us <<<"$cpu_total")
for i in $(seq "$scan_runs"); do
  scan_times+=("$(wall_us "$tool" scan "$tree" "$work/timed-$i.sqlite")")
done
[ -s "$work/timed-1.sqlite" ] || echo "twcleanup scan wrote no snapshot" >&2
median=$(printf '%s\n' "${scan_times[@]}" | median_us)
printf 'twcleanup scan (%d files): median %s ms over %d runs; CPU %s ms per run\n' \
  "$scan_files" "$(ms "$median")" "$scan_runs" "$(ms $((cpu_total / scan_runs)))"

#!/usr/bin/env bash
# compare_walk.sh BUILD_DIR OTHER_BUILD_DIR ROOT: this build's walk against
# another build's (say, an earlier commit's), in one run. Runs each
# build's scan_bench on ROOT RUNS times (default 5), alternating, on a warm
# cache and on the CPUs CPUS (default: all), and prints per run the wall
# and CPU seconds (user + system) and the peak resident size with its
# bytes per entry (files and folders), then the medians and whether this
# build's walk is at least as fast as the other's (wall) within 100 bytes
# per entry.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BUILD_DIR OTHER_BUILD_DIR ROOT" >&2
  exit 2
fi
ours=$1/bench/scan_bench
theirs=$2/bench/scan_bench
root=$3
runs=${RUNS:-5}
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
for tool in "$ours" "$theirs" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_walk: $tool is missing" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"${pin[@]}" "$ours" "$root" >/dev/null  # warms the cache
entries=$("$ours" "$root" | sed -E 's/.*"files":([0-9]+).*"dirs":([0-9]+).*/\1 \2/' | awk '{print $1 + $2}')
echo "walk: $root, $entries entries, $runs runs each${CPUS:+ on CPUs $CPUS}, load $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  for who in ours theirs; do
    bench=$ours
    [ "$who" = theirs ] && bench=$theirs
    "${pin[@]}" /usr/bin/time -f '%e %U %S %M' -o "$scratch/t" "$bench" "$root" >/dev/null
    read -r wall user sys peak <"$scratch/t"
    awk -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" 'BEGIN {print w, u + s, p}' >>"$scratch/$who"
    awk -v who="$who" -v n="$entries" -v run="$run" -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" 'BEGIN {
      printf "  run %d %-6s wall %.3f s  cpu %.2f s  peak %d MiB (%d B/entry)\n", run, who, w, u + s, p / 1024, p * 1024 / n }'
  done
done
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for who in ours theirs; do
  echo "$(awk '{print $1}' "$scratch/$who" | median) $(awk '{print $2}' "$scratch/$who" | median) $(awk '{print $3}' "$scratch/$who" | median)" >"$scratch/$who.median"
done
read -r ow oc op <"$scratch/ours.median"
read -r tw tc tp <"$scratch/theirs.median"
awk -v n="$entries" -v ow="$ow" -v oc="$oc" -v op="$op" -v tw="$tw" -v tc="$tc" -v tp="$tp" 'BEGIN {
  printf "  medians: this build wall %.3f s cpu %.2f s peak %d B/entry; other build wall %.3f s cpu %.2f s peak %d B/entry\n",
    ow, oc, op * 1024 / n, tw, tc, tp * 1024 / n
  printf "  goal: at least as fast as the other build (wall) at no more than 100 B/entry: %s\n",
    (ow <= tw && op * 1024 / n <= 100) ? "met" : "NOT met" }'

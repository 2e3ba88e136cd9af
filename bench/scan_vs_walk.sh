#!/usr/bin/env bash
# scan_vs_walk.sh BUILD_DIR ROOT: what the snapshot adds to a scan. Runs the
# walk alone (scan_bench) and `twcleanup scan` (walk and snapshot with every
# index, into a scratch folder) RUNS times each (default 5), alternating, on
# a warm cache, and prints per run the CPU seconds (user + system, which a
# loaded machine disturbs less than wall time), wall seconds and peak
# resident size of both, their ratios and the walk's peak bytes per entry
# (files and folders), then the medians of the ratios.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR ROOT" >&2
  exit 2
fi
build=$1
root=$2
runs=${RUNS:-5}
walk=$build/bench/scan_bench
scan=$build/Sources/twcleanup/twcleanup
for tool in "$walk" "$scan" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "scan_vs_walk: $tool is missing" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$walk" "$root" >/dev/null  # warms the cache
entries=$("$walk" "$root" | sed -E 's/.*"files":([0-9]+).*"dirs":([0-9]+).*/\1 \2/' | awk '{print $1 + $2}')
for _ in $(seq "$runs"); do
  /usr/bin/time -f '%U %S %e %M' -o "$scratch/w" "$walk" "$root" >/dev/null
  /usr/bin/time -f '%U %S %e %M' -o "$scratch/s" "$scan" scan "$root" "$scratch/snapshot.sqlite" >/dev/null
  paste -d' ' <(tail -n1 "$scratch/w") <(tail -n1 "$scratch/s") >>"$scratch/runs"
done
awk -v n="$entries" '{
  wc = $1 + $2; sc = $5 + $6
  printf "walk cpu %.2fs wall %.2fs peak %d MiB (%d B/entry) | scan cpu %.2fs wall %.2fs peak %d MiB | ratios cpu %.2f wall %.2f peak %.2f\n",
    wc, $3, $4 / 1024, $4 * 1024 / n, sc, $7, $8 / 1024, sc / wc, $7 / $3, $8 / $4
}' "$scratch/runs" | tee "$scratch/lines"
for field in cpu wall peak; do
  sed -E "s/.*ratios cpu ([0-9.]+) wall ([0-9.]+) peak ([0-9.]+)/\1 \2 \3/" "$scratch/lines" |
    awk -v f="$field" '{print (f == "cpu" ? $1 : f == "wall" ? $2 : $3)}' | sort -g |
    awk -v f="$field" '{v[NR] = $1} END {printf "median %s ratio (scan / walk): %s\n", f, v[int((NR + 1) / 2)]}'
done

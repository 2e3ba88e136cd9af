#!/usr/bin/env bash
# compare_export.sh BUILD_DIR ROOT: the whole scan, walk and file, beside
# ncdu's walk and export. Runs `twcleanup scan ROOT` (walk and snapshot with
# every index, into a scratch folder) and `ncdu -0 -x -o FILE ROOT` RUNS
# times each (default 5), alternating, on a warm cache, and prints per run
# the wall seconds, CPU seconds (user + system) and peak resident size of
# both, then the medians and ncdu's time over ours (above 1: we are faster).
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR ROOT" >&2; exit 2; }
build=$1 root=$2 runs=${RUNS:-5}
scan=$build/Sources/twcleanup/twcleanup
for tool in "$scan" ncdu /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_export: $tool is missing" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Warm the cache for both.
"$scan" scan "$root" "$scratch/snapshot.sqlite" >/dev/null
ncdu -0 -x -o "$scratch/export.json" "$root" </dev/null

for _ in $(seq "$runs"); do
  rm -f "$scratch/snapshot.sqlite" "$scratch/export.json"
  /usr/bin/time -f '%e %U %S %M' -o "$scratch/o" "$scan" scan "$root" "$scratch/snapshot.sqlite" >/dev/null
  /usr/bin/time -f '%e %U %S %M' -o "$scratch/n" ncdu -0 -x -o "$scratch/export.json" "$root" </dev/null
  paste -d' ' <(tail -n1 "$scratch/o") <(tail -n1 "$scratch/n") >>"$scratch/runs"
done
awk '{
  printf "twcleanup scan wall %.2fs cpu %.2fs peak %d MiB | ncdu -o wall %.2fs cpu %.2fs peak %d MiB\n",
    $1, $2 + $3, $4 / 1024, $5, $6 + $7, $8 / 1024
}' "$scratch/runs"

median() {  # median of the values on standard input
  sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
ours_wall=$(awk '{print $1}' "$scratch/runs" | median)
ours_cpu=$(awk '{print $2 + $3}' "$scratch/runs" | median)
ncdu_wall=$(awk '{print $5}' "$scratch/runs" | median)
ncdu_cpu=$(awk '{print $6 + $7}' "$scratch/runs" | median)
echo "median twcleanup scan: wall ${ours_wall}s cpu ${ours_cpu}s; ncdu -o: wall ${ncdu_wall}s cpu ${ncdu_cpu}s"
awk -v a="$ncdu_wall" -v b="$ours_wall" -v c="$ncdu_cpu" -v d="$ours_cpu" \
  'BEGIN { printf "speed-up over ncdu -o (ncdu / ours): wall %.2fx cpu %.2fx\n", a / b, c / d }'

#!/usr/bin/env bash
# compare_scan.sh ROOT: times our scan of ROOT beside `gdu -n -p ROOT` and
# `du -sB1 ROOT` on a warm cache, prints each one's wall time and peak memory
# (medians of RUNS runs, default 5) and our ratios to gdu, and checks our
# totals: bytes must equal the allocated bytes of ROOT's non-directory entries
# with each (device, inode) counted once, files the number of those entries.
# Exits 1 when a total is wrong.
#
# Environment: SCAN_BENCH (default build/release/bench/scan_bench), THREADS
# (default 8), RUNS (default 5).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 ROOT" >&2
  exit 2
fi
root=$1
here=$(cd "$(dirname "$0")" && pwd)
bench=${SCAN_BENCH:-$here/../build/release/bench/scan_bench}
threads=${THREADS:-8}
runs=${RUNS:-5}
for tool in "$bench" gdu du /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_scan: $tool is missing" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a command once under /usr/bin/time; appends "seconds kilobytes" to $1.
measure() {
  local out=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$scratch/t" "$@" >"$scratch/stdout"
  end=$(date +%s%N)
  echo "$(awk -v n=$((end - start)) 'BEGIN {printf "%.3f", n / 1e9}') $(cat "$scratch/t")" >>"$out"
}

median() {  # median of column $2 of file $1
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}

# Warm the cache for everyone.
"$bench" "$root" --threads "$threads" >/dev/null
gdu -n -p "$root" >/dev/null

for _ in $(seq "$runs"); do
  measure "$scratch/ours" "$bench" "$root" --threads "$threads"
  cp "$scratch/stdout" "$scratch/ours.json"
  measure "$scratch/gdu" gdu -n -p "$root"
  measure "$scratch/du" du -sB1 "$root"
done

ours_json=$(cat "$scratch/ours.json")
ours_bytes=$(sed -E 's/.*"bytes":([0-9]+).*/\1/' <<<"$ours_json")
ours_files=$(sed -E 's/.*"files":([0-9]+).*/\1/' <<<"$ours_json")
want_bytes=$(find "$root" -xdev ! -type d -printf '%D %i %b\n' | sort -u | awk '{s += $3 * 512} END {printf "%.0f", s}')
want_files=$(find "$root" -xdev ! -type d | wc -l)

t_ours=$(median "$scratch/ours" 1); m_ours=$(median "$scratch/ours" 2)
t_gdu=$(median "$scratch/gdu" 1); m_gdu=$(median "$scratch/gdu" 2)
t_du=$(median "$scratch/du" 1); m_du=$(median "$scratch/du" 2)

echo "root:        $root ($threads threads, median of $runs runs)"
echo "scan_bench:  $ours_json"
printf '%-12s %8s s %10s KiB\n' ours "$t_ours" "$m_ours" gdu "$t_gdu" "$m_gdu" du "$t_du" "$m_du"
awk -v a="$t_gdu" -v b="$t_ours" -v c="$m_ours" -v d="$m_gdu" -v e="$t_du" \
  'BEGIN { printf "speed-up over gdu: %.2fx   over du: %.2fx   peak memory vs gdu: %.0f%%\n", a / b, e / b, 100 * c / d }'

status=0
if [ "$ours_bytes" != "$want_bytes" ]; then
  echo "MISMATCH bytes: ours $ours_bytes, find $want_bytes" >&2
  status=1
fi
if [ "$ours_files" != "$want_files" ]; then
  echo "MISMATCH files: ours $ours_files, find $want_files" >&2
  status=1
fi
[ $status -eq 0 ] && echo "totals match find: $want_bytes bytes, $want_files files"
exit $status

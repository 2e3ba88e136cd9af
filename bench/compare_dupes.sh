#!/usr/bin/env bash
# compare_dupes.sh ROOT: times our duplicate search of ROOT (scan, snapshot
# write and search, as dupes_bench does them) beside `jdupes -r`,
# `rdfind -dryrun true` and `rmlint` on a warm page cache, each given the
# same minimum size, and prints each one's wall time and peak memory
# (medians of RUNS runs, default 3). Ours runs twice: with a hash cache that
# an earlier run filled (the usual case of a repeated search), and without
# a cache, reading every candidate. Then checks that all five find the same
# duplicate sets, compared as sets of (device, inode) so that the choice of
# path among hard links does not matter. Exits 1 when the sets differ.
#
# Environment: DUPES_BENCH (default build/release/bench/dupes_bench),
# THREADS (default 8), RUNS (default 3), MIN_BYTES (default 1048576, the
# search's own default).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 ROOT" >&2
  exit 2
fi
root=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bench=${DUPES_BENCH:-$here/../build/release/bench/dupes_bench}
threads=${THREADS:-8}
runs=${RUNS:-3}
min=${MIN_BYTES:-1048576}
for tool in "$bench" jdupes rdfind rmlint python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_dupes: $tool is missing" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The tools that leave files in the working folder leave them here.
cd "$scratch"
cache=$scratch/hashcache.sqlite

# Runs a command once under /usr/bin/time; appends "seconds kilobytes" to $1.
measure() {
  local out=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$scratch/t" "$@" >"$scratch/stdout" 2>"$scratch/stderr"
  end=$(date +%s%N)
  echo "$(awk -v n=$((end - start)) 'BEGIN {printf "%.3f", n / 1e9}') $(cat "$scratch/t")" >>"$out"
}

median() {  # median of column $2 of file $1
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}

ours_cached=("$bench" "$root" --threads "$threads" --min-bytes "$min" --cache "$cache" --list "$scratch/ours.jsonl")
ours_uncached=("$bench" "$root" --threads "$threads" --min-bytes "$min" --no-cache --list "$scratch/ours-nocache.jsonl")
jdupes=(jdupes -r -q -X "size+=:$min" "$root")
rdfind=(rdfind -dryrun true -minsize "$min" -outputname "$scratch/rdfind.txt" "$root")
rmlint=(rmlint -T df --size "$min" -o "json:$scratch/rmlint.json" "$root")

# Warm the page cache for everyone, and fill our hash cache.
"${ours_cached[@]}" >/dev/null
find "$root" -type f -size +"$((min / 1024 - 1))"k -exec cat {} + >/dev/null

for _ in $(seq "$runs"); do
  measure "$scratch/m-ours" "${ours_cached[@]}"
  cp "$scratch/stdout" "$scratch/ours.json"
  measure "$scratch/m-ours-nocache" "${ours_uncached[@]}"
  cp "$scratch/stdout" "$scratch/ours-nocache.json"
  measure "$scratch/m-jdupes" "${jdupes[@]}"
  cp "$scratch/stdout" "$scratch/jdupes.txt"
  measure "$scratch/m-rdfind" "${rdfind[@]}"
  measure "$scratch/m-rmlint" "${rmlint[@]}"
done

echo "root:        $root ($threads threads, minimum $min bytes, median of $runs runs, warm page cache)"
echo "ours:        $(cat "$scratch/ours.json")"
echo "ours, no hash cache: $(cat "$scratch/ours-nocache.json")"
for name in ours ours-nocache jdupes rdfind rmlint; do
  printf '%-14s %8s s %10s KiB\n' "$name" "$(median "$scratch/m-$name" 1)" "$(median "$scratch/m-$name" 2)"
done
fastest=$(for name in jdupes rdfind rmlint; do echo "$(median "$scratch/m-$name" 1) $name"; done | sort -g | head -1)
awk -v f="$fastest" -v a="$(median "$scratch/m-ours" 1)" -v b="$(median "$scratch/m-ours-nocache" 1)" \
  'BEGIN { split(f, p, " "); printf "fastest other: %s (%s s); speed-up, ours with hash cache: %.2fx, without: %.2fx\n", p[2], p[1], p[1] / a, p[1] / b }'

python3 - "$min" "$scratch" <<'PY'
import json, os, sys
from collections import defaultdict

minimum, scratch = int(sys.argv[1]), sys.argv[2]

def canonical(groups):
    """Sets of (device, inode) with two or more members, of files of at least the minimum."""
    out = set()
    for paths in groups:
        keys = set()
        for p in paths:
            st = os.lstat(p)
            if st.st_size >= minimum:
                keys.add((st.st_dev, st.st_ino))
        if len(keys) >= 2:
            out.add(frozenset(keys))
    return out

def ours(name):
    with open(os.path.join(scratch, name)) as f:
        return [json.loads(line) for line in f if line.strip()]

def jdupes():
    groups, current = [], []
    with open(os.path.join(scratch, "jdupes.txt")) as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                current.append(line)
            elif current:
                groups.append(current)
                current = []
    if current:
        groups.append(current)
    return groups

def rdfind():
    groups = defaultdict(list)
    with open(os.path.join(scratch, "rdfind.txt")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split(" ", 7)
            groups[abs(int(fields[1]))].append(fields[7])
    return list(groups.values())

def rmlint():
    groups = defaultdict(list)
    with open(os.path.join(scratch, "rmlint.json")) as f:
        for item in json.load(f):
            if item.get("type") == "duplicate_file":
                groups[(item["checksum"], item["size"])].append(item["path"])
    return list(groups.values())

found = {
    "ours": canonical(ours("ours.jsonl")),
    "ours-nocache": canonical(ours("ours-nocache.jsonl")),
    "jdupes": canonical(jdupes()),
    "rdfind": canonical(rdfind()),
    "rmlint": canonical(rmlint()),
}
reference = found["ours"]
status = 0
for name, sets in found.items():
    files = sum(len(s) for s in sets)
    if sets == reference:
        print(f"{name:14} {len(sets)} sets, {files} files: same as ours")
    else:
        status = 1
        print(f"{name:14} {len(sets)} sets, {files} files: DIFFERENT "
              f"({len(sets - reference)} sets only here, {len(reference - sets)} only in ours)")
sys.exit(status)
PY

#!/usr/bin/env bash
# cli_startup.sh TWCLEANUP [RUNS]: the wall time of `twcleanup --help` (which
# loads the program and its libraries and prints one line), median and best
# of RUNS runs (default 50), and the shared libraries the run maps.
set -euo pipefail
tool=$1
runs=${2:-50}
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$tool" --help >/dev/null 2>&1 || true
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
best=$(head -1 <<<"$sorted")
libraries=$(ldd "$tool" | grep -c '=>' || true)
printf 'twcleanup --help: median %d.%03d ms, best %d.%03d ms over %d runs; %d shared libraries; goal: under 20 ms\n' \
  $((median / 1000)) $((median % 1000)) $((best / 1000)) $((best % 1000)) "$runs" "$libraries"

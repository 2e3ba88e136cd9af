#!/usr/bin/env bash
# run_all.sh BUILD_DIR: the benchmarks. Times the command-line tool's
# start-up, generates a tree of about TREE_FILES files (default 500000) in
# /tmp once, compares our scan of it with gdu and du, then what the snapshot
# adds to the walk, then the whole scan with ncdu's export, then times
# writing and restoring its snapshot and restoring it again and again, then the
# frame cost of the sand scene and the treemap, then the stage's main-thread
# stalls while it drills, hovers and deletes, then the main thread's stalls
# while the keyring keeps the app waiting, then the app's launch to first
# map and its memory, idle and over drills, then its launch, memory
# and CPU at rest beside the desktop peers that are installed, and last
# the CPU the start screen uses left alone, its disk turning.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
files=${TREE_FILES:-500000}
tree=/tmp/tw-bench-tree-$files

if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  "$here/make_tree.sh" "$tree" "$files"
  touch "$tree/.complete"
fi
"$here/cli_startup.sh" "$build/Sources/twcleanup/twcleanup"
SCAN_BENCH="$build/bench/scan_bench" "$here/compare_scan.sh" "$tree"
echo "scan: the walk alone against twcleanup scan (walk and snapshot)"
"$here/scan_vs_walk.sh" "$build" "$tree"
echo "scan: twcleanup scan against ncdu's walk and export"
"$here/compare_export.sh" "$build" "$tree"
echo "snapshot: walk, write with every index, restore"
"$build/bench/snapshot_bench" "$tree"
echo "restore: the tree's snapshot restored again and again, the whole scan and the directories alone"
restore_scratch=$(mktemp -d)
"$build/Sources/twcleanup/twcleanup" scan "$tree" "$restore_scratch/snapshot.sqlite" >/dev/null
"$build/bench/restore_bench" "$restore_scratch/snapshot.sqlite"
rm -rf "$restore_scratch"
echo "sandburst: frame cost on this machine's OpenGL (Mesa's software renderer on Xvfb)"
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/sandburst_frames" "${SAND_FRAMES:-1500}"
echo "treemap: frame cost on this machine's OpenGL (Mesa's software renderer on Xvfb)"
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/treemap_frames" "${TREEMAP_FRAMES:-600}"
echo "radial: frame cost on this machine's OpenGL (Mesa's software renderer on Xvfb)"
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/radial_frames" "${RADIAL_FRAMES:-600}"
echo "stage: main-thread stalls of drills, hovers and a deletion (Mesa's software renderer on Xvfb)"
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/drill_stalls" "${STALL_NODES:-100000}"
echo "keyring and desktop: main-thread stalls while the keyring holds every call (on Xvfb)"
xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/keyring_stalls" "${KEYRING_HOLD_MS:-2000}"
echo "app: launch to first map, idle memory and memory over drills (Mesa's software renderer on Xvfb)"
"$here/app_memory.sh" "$build"
echo "desktop: the app beside QDirStat, Filelight and Baobab (launch, memory, CPU at rest)"
CPUS=${DESKTOP_CPUS:-6,7} "$here/compare_desktop.sh" "$build"
echo "start screen: CPU at rest, window active, inactive and minimised (Mesa's software renderer on Xvfb)"
if command -v xdotool >/dev/null && command -v xev >/dev/null &&
  { command -v openbox >/dev/null || command -v xfwm4 >/dev/null; }; then
  "$here/start_rest.sh" "$build"
else
  echo "start screen: skipped, it needs a window manager, xdotool and xev (apt-get install openbox xdotool x11-utils)"
fi

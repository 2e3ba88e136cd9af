#!/usr/bin/env bash
# The layering check against planted includes: a small tree that passes, then
# that tree with one bad file added per case, each of which must fail with a
# message naming the file.
#
#   check_layers.sh CHECK_LAYERS
set -euo pipefail
check=${1:?usage: check_layers.sh CHECK_LAYERS}
source "$(dirname "$0")/planted_tree.sh"

# The base tree: one file per layer, each including what it may.
base() {
  local root=$1
  plant "$root" Sources/Platform/Files.hpp '#pragma once'
  plant "$root" Sources/TarnwickCore/Text/Words.hpp '#include "Platform/Files.hpp"'
  plant "$root" Sources/TarnwickCore/Scan/Walk.hpp '#include "TarnwickCore/Text/Words.hpp"'
  plant "$root" Sources/twcleanup/Main.cpp '#include "TarnwickCore/Scan/Walk.hpp"'
  plant "$root" App/Support/Log.hpp '#include <QString>' '#include "TarnwickCore/Text/Words.hpp"'
  plant "$root" App/GPU/Device.hpp '#include "App/Support/Log.hpp"'
  plant "$root" App/Tree/Node.hpp '#include "Platform/Files.hpp"'
  plant "$root" App/Stage/View.hpp '#include "App/GPU/Device.hpp"' '#include "App/Tree/Node.hpp"'
  plant "$root" App/Stage/Services/Spot.hpp '#include "App/Stage/View.hpp"'
  plant "$root" App/Scenes/Library.cpp '#include "App/Scenes/Sandburst/Shaders.hpp"' \
    '#include "App/Scenes/Treemap/Shaders.hpp"'
  plant "$root" App/Scenes/Sandburst/Shaders.hpp '#include "App/Scenes/Library.hpp"' \
    '#include "App/Stage/Services/Spot.hpp"' 'R"(' '#include "sand_vs_common"' ')"'
  plant "$root" App/Scenes/Treemap/Shaders.hpp '#include "Shaders.hpp"'
  plant "$root" App/Flow/Model.hpp '#include "App/Stage/View.hpp"'
  plant "$root" App/Map/Chrome/Chip.hpp '#include "App/Stage/View.hpp"'
  plant "$root" App/Map/Trash/Can.hpp '#include "App/Map/Chrome/Chip.hpp"'
  plant "$root" App/Map/Ledger/Outline.hpp '#include "App/Map/Trash/Can.hpp"' '#include "App/Map/Chrome/Chip.hpp"'
  plant "$root" App/Map/Screen.hpp '#include "App/Map/Ledger/Outline.hpp"' '#include "App/Flow/Model.hpp"'
  plant "$root" Tests/App/Map/Ledger/OutlineTests.cpp '#include "App/Map/Ledger/Outline.hpp"'
  plant "$root" App/Shell/main.cpp '#include "App/Flow/Model.hpp"' '#include "App/Scenes/Library.hpp"'
  plant "$root" Tests/App/QtTestApp.hpp '#pragma once'
  plant "$root" Tests/App/Stage/StageRig.hpp '#include "App/QtTestApp.hpp"' '#include "App/Stage/View.hpp"'
  plant "$root" Tests/App/Stage/ViewTests.cpp '#include "App/Stage/StageRig.hpp"' '#include "Support/Scratch.hpp"'
  plant "$root" Tests/App/Shell/DaemonRoadTests.cpp '#include "helperd/DaemonHarness.hpp"'
}

run_check() { "$check" "$1" 2>&1; }

clean=$scratch/clean
base "$clean"
if ! out=$(run_check "$clean"); then problem "the base tree fails: $out"; fi

# path | include line | what the message must hold
cases=(
  'App/Support/Bad.cpp|#include "App/Stage/View.hpp"|App/Support/Bad.cpp (Support) includes App/Stage/View.hpp'
  'App/Stage/Bad.cpp|#include "App/Flow/Model.hpp"|App/Stage/Bad.cpp (Stage) includes App/Flow/Model.hpp'
  'App/GPU/Bad.hpp|#include "App/Tree/Node.hpp"|App/GPU/Bad.hpp (GPU) includes App/Tree/Node.hpp'
  'App/Scenes/Treemap/Bad.cpp|#include "App/Scenes/Sandburst/Shaders.hpp"|another scene'"'"'s App/Scenes/Sandburst/Shaders.hpp'
  'App/Scenes/Bad.cpp|#include "App/Flow/Model.hpp"|App/Scenes/Bad.cpp (Scenes) includes App/Flow/Model.hpp'
  'App/Flow/Bad.cpp|#include "helperd/Daemon.hpp"|App/Flow/Bad.cpp reaches outside the app'
  'App/Flow/Bad.cpp|#include "Sources/twcleanup/Main.cpp"|App/Flow/Bad.cpp reaches outside the app'
  'App/Map/Bad.cpp|#include "../Stage/View.hpp"|App/Map/Bad.cpp climbs out of its folder'
  'App/Bad.cpp|#include "App/Support/Log.hpp"|App/Bad.cpp lies outside every app folder'
  'App/Map/Chrome/Bad.cpp|#include "App/Map/Ledger/Outline.hpp"|App/Map/Chrome/Bad.cpp (Map/Chrome) includes App/Map/Ledger/Outline.hpp'
  'App/Map/Trash/Bad.cpp|#include "App/Map/Screen.hpp"|App/Map/Trash/Bad.cpp (Map/Trash) includes App/Map/Screen.hpp'
  'App/Map/Pills/Bad.cpp|#include "App/Map/Chrome/Chip.hpp"|App/Map/Pills/Bad.cpp: unknown map folder Pills'
  'Tests/App/Map/Chrome/BadTests.cpp|#include "App/Map/Ledger/Outline.hpp"|Tests/App/Map/Chrome/BadTests.cpp (Map/Chrome) includes App/Map/Ledger/Outline.hpp'
  'App/Viz/Bad.cpp|#include "App/Support/Log.hpp"|App/Viz/Bad.cpp: unknown app folder Viz'
  'App/Shell/Bad.cpp|#include "App/Log.hpp"|App/Shell/Bad.cpp includes App/Log.hpp, which names no app folder'
  'Sources/TarnwickCore/Scan/Bad.cpp|#include "App/Tree/Node.hpp"|the app included outside it'
  'Sources/helperd/Bad.cpp|#include "App/Support/Log.hpp"|the app included outside it'
  'Sources/TarnwickCore/Text/Bad.cpp|#include <QString>|Qt outside the app'
  'Sources/TarnwickCore/Text/Bad.cpp|#include "TarnwickCore/Scan/Walk.hpp"|Sources/TarnwickCore/Text/Bad.cpp (Text) includes TarnwickCore/Scan/Walk.hpp'
  'Sources/Platform/Bad.cpp|#include "TarnwickCore/Text/Words.hpp"|the platform layer includes the core'
  'Tests/App/GPU/BadTests.cpp|#include "App/Stage/View.hpp"|Tests/App/GPU/BadTests.cpp (GPU) includes App/Stage/View.hpp'
  'Tests/App/Rig.hpp|#include "App/Tree/Node.hpp"|Tests/App/Rig.hpp ((shared test rigs)) includes App/Tree/Node.hpp'
  'Tests/App/Flow/BadTests.cpp|#include "helperd/Server.hpp"|Tests/App/Flow/BadTests.cpp reaches outside the app'
)

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r path line want <<<"$c"
  n=$((n + 1))
  root=$scratch/case$n
  cp -r "$clean" "$root"
  plant "$root" "$path" "$line"
  if out=$(run_check "$root"); then
    problem "$path with $line passed"
  elif [[ "$out" != *"$want"* ]]; then
    problem "$path with $line: expected \"$want\" in: $out"
  fi
done

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "check_layers caught every planted include"

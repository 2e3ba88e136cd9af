#!/usr/bin/env bash
# The batched sources' check against planted faults: a small checkout with
# one batch of three sources, and a change on top of it per case; the
# check passes a sound change and fails each faulty one, naming the file.
#
#   check_includes.sh CHECK_INCLUDES
set -euo pipefail
check=${1:?usage: check_includes.sh CHECK_INCLUDES}
source "$(dirname "$0")/planted_tree.sh"

# A committed checkout whose build compiles Tests/A.cpp, B.cpp and C.cpp in
# one batch, A first: A includes the header, B and C (empty at first) use
# only what they include.
checkout() {
  local root=$1
  mkdir -p "$root/scripts"
  cp "$check" "$root/scripts/check_includes"
  plant "$root" Tests/Thing.hpp '#pragma once' 'namespace tw { struct Thing { int n = 1; }; }'
  plant "$root" Tests/A.cpp '#include "Thing.hpp"' 'namespace tw {' 'namespace {' 'constexpr int kNow = 1;' \
    'int twice(int n) { return 2 * n; }' '}  // namespace' 'int a() { return Thing{}.n + kNow + twice(1); }' '}'
  plant "$root" Tests/B.cpp 'namespace tw { int b() { return 0; } }'
  plant "$root" Tests/C.cpp 'namespace tw { int c() { return 0; } }'
  local unity=$root/build/CMakeFiles/tw_tests.dir/Unity/unity_0_cxx.cxx
  mkdir -p "$(dirname "$unity")"
  printf '#include "%s"\n' "$root/Tests/A.cpp" "$root/Tests/B.cpp" "$root/Tests/C.cpp" >"$unity"
  cat >"$root/build/compile_commands.json" <<EOF
[
{
  "directory": "$root/build",
  "command": "c++ -I$root/Tests -DTW_TEXT=\\\"a\\\\\\\\b\\\" -std=c++20 -o unity_0_cxx.cxx.o -c $unity",
  "file": "$unity"
}
]
EOF
  git -C "$root" init -q
  git -C "$root" add -A
  git -C "$root" -c user.name=t -c user.email=t@t commit -qm base
}

clean=$scratch/clean
checkout "$clean"
plant "$clean" Tests/B.cpp '#include "Thing.hpp"' 'namespace tw {' 'namespace {' 'constexpr int kLater = 2;' \
  'int twice(long n) { return 2 * static_cast<int>(n); }' '}  // namespace' \
  'const char* text() { return TW_TEXT; }' 'int b() { return Thing{}.n + kLater + twice(2L); } }'
if ! out=$("$clean/scripts/check_includes" "$clean/build" HEAD 2>&1); then problem "a sound change fails: $out"; fi
[[ $out == *"changed files checked alone: 1;"* ]] || problem "the sound change was not checked: $out"

# A moved file adds no name, even one another file already shares with it.
moved=$scratch/moved
checkout "$moved"
plant "$moved" Tests/C.cpp 'namespace tw {' 'namespace {' 'constexpr int kNow = 3;' '}' 'int c() { return kNow; } }'
git -C "$moved" add -A
git -C "$moved" -c user.name=t -c user.email=t@t commit -qm 'C shares a name with A'
git -C "$moved" mv Tests/A.cpp Tests/Moved.cpp
sed -i "s|/Tests/A.cpp|/Tests/Moved.cpp|" "$moved/build/CMakeFiles/tw_tests.dir/Unity/unity_0_cxx.cxx"
if ! out=$("$moved/scripts/check_includes" "$moved/build" HEAD 2>&1); then problem "a moved file fails: $out"; fi

# file | its new content (lines joined by |) | what the message must hold
cases=(
  'Tests/B.cpp|namespace tw { int b() { return Thing{}.n; } }|Tests/B.cpp does not compile on its own'
  'Tests/C.cpp|#include "Thing.hpp"|namespace tw {|namespace {|constexpr int kNow = 2;|}|int c() { return kNow; } }|Tests/C.cpp and Tests/A.cpp both define the file-local tw::kNow'
  'Tests/C.cpp|namespace tw {|namespace {|int twice(int n) { return n + n; }|}|int c() { return twice(1); } }|both define the file-local tw::twice(int n)'
  'Tests/Thing.hpp|#pragma once|namespace tw { struct Thing { std::string n; }; }|Tests/Thing.hpp does not compile on its own'
)
i=0
for entry in "${cases[@]}"; do
  i=$((i + 1))
  IFS='|' read -r -a parts <<<"$entry"
  file=${parts[0]}
  expect=${parts[${#parts[@]} - 1]}
  root=$scratch/case$i
  checkout "$root"
  plant "$root" "$file" "${parts[@]:1:${#parts[@]}-2}"
  if out=$("$root/scripts/check_includes" "$root/build" HEAD 2>&1); then
    problem "case $i ($file) passes: $out"
  elif [[ $out != *"$expect"* ]]; then
    problem "case $i ($file) says: $out"$'\n'"  expected: $expect"
  fi
done

[ $failures -eq 0 ] && echo "check_includes catches every planted fault"
exit $((failures > 0))

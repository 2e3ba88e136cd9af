# Sourced by the tests of our checks, which run a check on small planted
# trees: a scratch folder removed at exit, a count of problems, and
# plant ROOT PATH LINE..., which writes LINEs to the file ROOT/PATH.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
problem() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

plant() {
  local root=$1 path=$2
  shift 2
  mkdir -p "$root/$(dirname "$path")"
  printf '%s\n' "$@" >"$root/$path"
}

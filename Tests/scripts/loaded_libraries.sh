#!/usr/bin/env bash
# loaded_libraries.sh PROGRAM: fails when PROGRAM is linked against a library
# it opens only when a command needs it (HTTP, the keyring, property lists,
# digests): linked, each would be loaded, with everything it depends on, by
# every run.
set -euo pipefail
program=$1
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
status=0
for on_demand in libcurl libsecret libglib libgobject libplist libcrypto libssl; do
  if grep -q "^$on_demand" <<<"$needed"; then
    echo "$program is linked against $(grep "^$on_demand" <<<"$needed" | head -1)" >&2
    status=1
  fi
done
exit $status

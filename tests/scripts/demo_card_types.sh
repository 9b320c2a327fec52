#!/usr/bin/env bash
# The demonstration passes on a fresh card of every card type the board can
# simulate. In the cross builds this runs the firmware under qemu, on the
# target's instruction set and word size.
# Arguments: build directory, source directory.
set -uo pipefail
build=$(cd "$1" && pwd)
src=$2
[[ -x $build/demonstration ]] || { echo "demonstration not built"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DEMO_BUILD_DIR=$build
failures=0

for type in sdhc sdhc-acmd41 sdsc sdv1 mmc; do
  out=$("$src/tools/demo.sh" --image "$work/$type.img" --type "$type" --fresh --size 32 2>&1)
  status=$?
  if [[ $status != 0 ]] || ! grep -q '^result: PASSED (status pin high)$' <<<"$out"; then
    echo "FAIL: $type card: status $status"$'\n'"$out"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))

#!/usr/bin/env bash
# The demonstration runner end to end: a fresh image is made and passes, a
# second run on the same card passes and leaves the same tree, another card
# type passes on it, an empty slot and an unformatted card end at the time
# limit with their own status, and bad options are refused.
# Arguments: build directory, source directory.
set -uo pipefail
build=$(cd "$1" && pwd)
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DEMO_BUILD_DIR=$build
demo=$src/tools/demo.sh
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the demo; keeps its output in $out and its status in $status.
run_demo() {
  out=$("$demo" "$@" 2>&1)
  status=$?
}

expect_status() {
  [[ $status == "$1" ]] || fail "$2: status $status, expected $1"$'\n'"$out"
}

expect_line() {
  grep -qE -- "$1" <<<"$out" || fail "$2: no line matching '$1'"$'\n'"$out"
}

tree_of() { sed -n '/^card contents:/,$p' <<<"$1" | grep -E '^[|` ]|^\\|files,' ; }

image=$work/card.img
run_demo --image "$image" --size 64
expect_status 0 "fresh card"
expect_line '^result: PASSED \(status pin high\)$' "fresh card"
expect_line '^FAT16 volume' "fresh card"
expect_line '^\|-- FILE1\.TXT +21 bytes  2012-12-31 23:59:4[4-8]$' "fresh card"
expect_line '^ +`-- FILE3\.TXT +14 bytes  2012-12-31 23:59:4[4-8]$' "fresh card"
expect_line '^2 files, 7 directories, 35 bytes$' "fresh card"
first_tree=$(tree_of "$out")

run_demo --image "$image"
expect_status 0 "second run"
[[ $(tree_of "$out") == "$first_tree" ]] || fail "second run left another tree"$'\n'"$out"

run_demo --image "$image" --type sdv1
expect_status 0 "version 1 card"
expect_line '^card: sdv1 card of 131072 sectors; mount attempts: 1;' "version 1 card"

run_demo --image "$image" --type none --time-limit 2
expect_status 75 "empty slot"
expect_line '^result: no card found' "empty slot"

truncate -s 4M "$work/blank.img"
run_demo --image "$work/blank.img" --time-limit 2
if grep -qs 'define FSIO_USE_EXTRA_CALLS 1' "$build/config/fsio/build_config.h"; then
  # With the everyday calls the firmware partitions and formats a blank card.
  expect_status 0 "blank card"
  expect_line '^result: PASSED' "blank card"
else
  expect_status 75 "blank card"
  expect_line '^result: the volume never mounted' "blank card"
fi
[[ $(stat -c %s "$work/blank.img") == 4194304 ]] || fail "blank card: image size changed"

run_demo --image "$image" --type floppy
expect_status 2 "unknown card type"
run_demo --size 0
expect_status 2 "zero size"

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "demo runner: all cases passed"

#!/usr/bin/env bash
# make_card makes a card image whose partition holds a volume that other
# systems accept. Arguments: build directory, source directory.
set -euo pipefail
build_dir=$1

if ! command -v fsck.fat >/dev/null 2>&1; then
  echo "fsck.fat missing (./run test installs dosfstools)"
  exit 77
fi
if [[ ! -x $build_dir/make_card ]]; then
  echo "make_card is not built here"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$(${FSIO_EMULATOR:-} "$build_dir/make_card" "$work/card.img" 64 --label SCRIPT --serial 7)
echo "$out"
grep -q 'FAT16' <<<"$out"
[[ $(stat -c %s "$work/card.img") == $((64 * 1024 * 1024)) ]]

# Partition entry 0: first sector and sector count, little-endian.
read_dword() { od -An -tu4 --endian=little -j "$1" -N4 "$work/card.img" | tr -d ' '; }
first=$(read_dword 454)
count=$(read_dword 458)
dd if="$work/card.img" of="$work/volume.img" bs=512 skip="$first" count="$count" conv=sparse status=none
fsck.fat -n "$work/volume.img"

# Bad arguments are refused with the usage text.
if ${FSIO_EMULATOR:-} "$build_dir/make_card" "$work/bad.img" 0 2>"$work/err"; then
  echo "a size of 0 MiB was accepted"
  exit 1
fi
grep -q usage "$work/err"

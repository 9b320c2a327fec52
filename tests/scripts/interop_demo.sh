#!/usr/bin/env bash
# The demonstration firmware on cards made by mkfs.fat (FAT12, FAT16 and FAT32,
# with and without a partition table): it passes, twice, and fsck.fat -n and
# mtools find the tree it leaves, with the bytes it wrote.
# Arguments: build directory, source directory. Exit 77 when a tool is missing.
set -uo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/common.bash"
require mkfs.fat fsck.fat sfdisk mcopy mdir mtype python3
[[ -x $build/demonstration ]] || { echo "demonstration firmware not built"; exit 77; }

# make_card NAME FAT KIB TABLE: a card image with one volume, at sector 2048
# behind a partition table when TABLE is 1. Sets $image, the volume's $offset
# and $target (mtools).
make_card() {
  local name=$1 fat=$2 kib=$3 table=$4 code
  image=$work/$name.img
  offset=0
  if ((table)); then
    truncate -s $(((kib + 1024) * 1024)) "$image"
    case $fat in 12) code=1 ;; 16) code=6 ;; *) code=c ;; esac
    echo "start=2048, size=$((kib * 2)), type=$code" | sfdisk -q "$image" >/dev/null || fail "$name: sfdisk"
    mkfs.fat -F "$fat" -s 1 --offset 2048 "$image" "$kib" >/dev/null || fail "$name: mkfs.fat"
    offset=$((2048 * 512))
  else
    truncate -s $((kib * 1024)) "$image"
    mkfs.fat -F "$fat" -s 1 "$image" "$kib" >/dev/null || fail "$name: mkfs.fat"
  fi
  target=$image
  ((offset == 0)) || target=$image@@$offset
}

# The demonstration's whole tree: besides what every card shows, nothing else
# in the root and in THREE.
check_tree() {
  local name=$1
  check_demonstration_tree "$name" "$target"
  [[ $(names_in "$target" ::/) == "FILE1.TXT ONE " ]] || fail "$name: root holds '$(names_in "$target" ::/)'"
  [[ $(names_in "$target" ::/ONE/TWO/THREE) == "FILE3.TXT FOUR " ]] ||
    fail "$name: THREE holds '$(names_in "$target" ::/ONE/TWO/THREE)'"
  [[ $(names_in "$target" ::/ONE/TWO/THREE/FOUR) == "FIVE " ]] ||
    fail "$name: FOUR holds '$(names_in "$target" ::/ONE/TWO/THREE/FOUR)'"
}

run_card() {
  local name=$1 status
  for pass in 1 2; do
    CARD_IMAGE=$image CARD_TYPE=sdhc ${FSIO_EMULATOR:-} "$build/demonstration" >"$work/out" 2>&1
    status=$?
    [[ $status == 0 ]] || fail "$name: run $pass ended with status $status"$'\n'"$(tail -5 "$work/out")"
    fsck_clean "$name run $pass" "$image" "$offset"
    check_tree "$name run $pass"
  done
}

make_card fat12 12 2048 0; run_card fat12
make_card fat16_table 16 8192 1; run_card fat16_table
make_card fat32 32 40960 0; run_card fat32

finish "all cards passed"

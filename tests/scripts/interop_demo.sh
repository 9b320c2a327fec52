#!/usr/bin/env bash
# The demonstration firmware on cards made by mkfs.fat (FAT12, FAT16 and FAT32,
# with and without a partition table): it passes, twice, and fsck.fat -n and
# mtools find the tree it leaves, with the bytes it wrote.
# Arguments: build directory, source directory. Exit 77 when a tool is missing.
set -uo pipefail
build=$(cd "$1" && pwd)
for tool in mkfs.fat fsck.fat sfdisk mcopy mdir mtype; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool not installed"; exit 77; }
done
[[ -x $build/demonstration ]] || { echo "demonstration firmware not built"; exit 77; }
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# make_card NAME FAT KIB TABLE: a card image with one volume, at sector 2048
# behind a partition table when TABLE is 1. Sets $image and $target (mtools).
make_card() {
  local name=$1 fat=$2 kib=$3 table=$4 code
  image=$work/$name.img
  target=$image
  if ((table)); then
    truncate -s $(((kib + 1024) * 1024)) "$image"
    case $fat in 12) code=1 ;; 16) code=6 ;; *) code=c ;; esac
    echo "start=2048, size=$((kib * 2)), type=$code" | sfdisk -q "$image" >/dev/null || fail "$name: sfdisk"
    mkfs.fat -F "$fat" -s 1 --offset 2048 "$image" "$kib" >/dev/null || fail "$name: mkfs.fat"
    target=$image@@$((2048 * 512))
  else
    truncate -s $((kib * 1024)) "$image"
    mkfs.fat -F "$fat" -s 1 "$image" "$kib" >/dev/null || fail "$name: mkfs.fat"
  fi
}

# fsck.fat -n on the volume alone; nothing may need mending.
check_fsck() {
  local name=$1 volume=$image out
  if [[ $target != "$image" ]]; then
    volume=$work/$name.volume
    dd if="$image" of="$volume" bs=512 skip=2048 conv=sparse status=none
  fi
  out=$(fsck.fat -n -V "$volume" 2>&1)
  if [[ $? != 0 ]] || grep -qE 'Auto-|^1\)|wrong' <<<"$out"; then fail "$name: fsck.fat -n"$'\n'"$out"; fi
  [[ $volume == "$image" ]] || rm -f "$volume"
}

# Directory names (without . and ..) as mdir lists them, sorted, one line.
names_in() {
  mdir -a -i "$target" "$1" 2>/dev/null | awk 'NF >= 4 && $1 != "." && $1 != ".." && $0 !~ /^ / && $0 !~ /^Directory/ {
    n = $1; if ($2 != "<DIR>" && $2 !~ /^[0-9]+$/) n = n "." $2; print n }' | sort | tr '\n' ' '
}

check_tree() {
  local name=$1 got
  got=$(mtype -i "$target" ::/FILE1.TXT 2>&1)
  [[ $got == "This is test string 2" ]] || fail "$name: FILE1.TXT holds '$got'"
  got=$(mtype -i "$target" ::/ONE/TWO/THREE/FILE3.TXT 2>&1)
  [[ $got == '\ONE\TWO\THREE' ]] || fail "$name: FILE3.TXT holds '$got'"
  [[ $(names_in ::/) == "FILE1.TXT ONE " ]] || fail "$name: root holds '$(names_in ::/)'"
  [[ $(names_in ::/ONE/TWO/THREE) == "FILE3.TXT FOUR " ]] || fail "$name: THREE holds '$(names_in ::/ONE/TWO/THREE)'"
  [[ $(names_in ::/ONE/TWO/THREE/FOUR) == "FIVE " ]] || fail "$name: FOUR holds '$(names_in ::/ONE/TWO/THREE/FOUR)'"
  [[ $(names_in ::/ONE/TWO/THREE/FOUR/FIVE) == "SEVEN SIX " ]] ||
    fail "$name: FIVE holds '$(names_in ::/ONE/TWO/THREE/FOUR/FIVE)'"
}

run_card() {
  local name=$1 status
  for pass in 1 2; do
    CARD_IMAGE=$image CARD_TYPE=sdhc ${FSIO_EMULATOR:-} "$build/demonstration" >"$work/out" 2>&1
    status=$?
    [[ $status == 0 ]] || fail "$name: run $pass ended with status $status"$'\n'"$(tail -5 "$work/out")"
    check_fsck "$name run $pass"
    check_tree "$name run $pass"
  done
}

make_card fat12 12 2048 0; run_card fat12
make_card fat16_table 16 8192 1; run_card fat16_table
make_card fat32 32 40960 0; run_card fat32

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
echo "all cards passed"

#!/usr/bin/env bash
# fsio and the outside FAT tools agree: on volumes made by mkfs.fat and on
# volumes made by fsio mkfs, mtools and fsck.fat accept every tree fsio
# writes, and fsio reads back every tree mtools writes, byte for byte.
# Arguments: build directory, source directory. Exit 77 when a tool is missing.
set -uo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/common.bash"
require_fsio "$build"
require mkfs.fat fsck.fat sfdisk mcopy mdir mmd
w=$work

# A tree of 8.3 names: empty and multi-cluster files, nested and empty directories.
tree=$w/TREE
mkdir -p "$tree/DOCS/OLD" "$tree/EMPTYDIR" "$tree/DATA"
echo "read me" >"$tree/README.TXT"
head -c 100000 /dev/urandom >"$tree/DATA/RANDOM.BIN"
for i in $(seq 1 40); do echo "line $i" >"$tree/DOCS/OLD/F$i.TXT"; done
head -c 5000 /dev/urandom >"$tree/DOCS/NOTES.LOG"

# The volume of an image for fsck.fat: the partition's sectors, or the image itself.
volume_of() {
  local image=$1 first
  first=$(od -An -tu4 --endian=little -j 454 -N4 "$image" | tr -d ' ')
  if [[ $(od -An -tx1 -j 82 -N3 "$image") == " 46 41 54" || $(od -An -tx1 -j 54 -N3 "$image") == " 46 41 54" ]]; then
    echo "$image 0"
  else
    dd if="$image" of="$image.volume" bs=512 skip="$first" conv=sparse status=none
    echo "$image.volume $first"
  fi
}

check_fsck() {  # name image
  local name=$1 volume first out
  read -r volume first < <(volume_of "$2")
  out=$(fsck.fat -n "$volume" 2>&1)
  if [[ $? != 0 ]] || grep -qiE 'Auto-|^[0-9]+\)|wrong|lost|differ' <<<"$out"; then fail "$name: fsck.fat -n"$'\n'"$out"; fi
  [[ $volume == "$2" ]] || rm -f "$volume"
}

mtarget() {  # image -> mtools drive name with its offset
  local first
  first=$(od -An -tu4 --endian=little -j 454 -N4 "$1" | tr -d ' ')
  if [[ $(od -An -tx1 -j 82 -N3 "$1") == " 46 41 54" || $(od -An -tx1 -j 54 -N3 "$1") == " 46 41 54" ]]; then
    echo "$1"
  else
    echo "$1@@$((first * 512))"
  fi
}

# fsio writes the tree, mtools copies it off, the trees are the same; then
# mtools writes the tree under another name and fsio copies it off.
round_trip() {  # name image
  local name=$1 image=$2 target out
  target=$(mtarget "$image")
  "$fsio" -q -i "$image" put -r "$tree" / || fail "$name: fsio put -r"
  check_fsck "$name after fsio put" "$image"
  rm -rf "$w/out"
  mkdir "$w/out"
  mcopy -s -n -i "$target" ::/TREE "$w/out/" 2>/dev/null || fail "$name: mcopy -s off the card"
  diff -r "$tree" "$w/out/TREE" >/dev/null || fail "$name: mtools reads another tree than fsio wrote"
  mcopy -s -i "$target" "$tree" ::/FROMMT 2>/dev/null || fail "$name: mcopy -s onto the card"
  rm -rf "$w/back"
  "$fsio" -q -i "$image" get -r /FROMMT "$w/back" || fail "$name: fsio get -r"
  diff -r "$tree" "$w/back" >/dev/null || fail "$name: fsio reads another tree than mtools wrote"
  # Removal by fsio leaves a volume fsck.fat and mtools agree with.
  "$fsio" -q -i "$image" rm -r /TREE || fail "$name: fsio rm -r"
  "$fsio" -q -i "$image" mv /FROMMT/README.TXT /FROMMT/READ.ME || fail "$name: fsio mv"
  out=$(mdir -b -i "$target" ::/FROMMT 2>&1)
  grep -q 'READ.ME' <<<"$out" || fail "$name: mtools does not see the renamed file"$'\n'"$out"
  mdir -i "$target" ::/TREE >/dev/null 2>&1 && fail "$name: mtools still sees the removed tree"
  check_fsck "$name at the end" "$image"
  out=$("$fsio" -i "$image" check 2>&1) || grep -q 'not part of this build' <<<"$out" || fail "$name: fsio check"$'\n'"$out"
}

# Volumes made by mkfs.fat: FAT12, FAT16 and FAT32, with and without a partition table.
mkfs_fat() {  # name fat kib table
  local image=$w/$1.img
  if (($4)); then
    truncate -s $((($3 + 1024) * 1024)) "$image"
    echo "start=2048, size=$(($3 * 2)), type=$([[ $2 == 32 ]] && echo c || echo 6)" | sfdisk -q "$image" >/dev/null
    mkfs.fat -F "$2" --offset 2048 "$image" "$3" >/dev/null || fail "$1: mkfs.fat"
  else
    truncate -s $(($3 * 1024)) "$image"
    mkfs.fat -F "$2" "$image" "$3" >/dev/null || fail "$1: mkfs.fat"
  fi
  round_trip "$1" "$image"
}
mkfs_fat mkfs_fat12 12 4096 0
mkfs_fat mkfs_fat16 16 32768 1
mkfs_fat mkfs_fat32 32 65536 1

# Volumes made by fsio mkfs.
fsio_mkfs() {  # name mkfs-args...
  local name=$1 image=$w/$1.img
  shift
  "$fsio" -q mkfs "$image" "$@" || fail "$name: fsio mkfs $*"
  check_fsck "$name fresh" "$image"
  round_trip "$name" "$image"
}
fsio_mkfs fsio_default 64M --label 'MY CARD'
fsio_mkfs fsio_small 2M
fsio_mkfs fsio_fat12 16M --fat 12 --no-partition --label F12
fsio_mkfs fsio_fat16 40M --fat 16 --cluster 2048
fsio_mkfs fsio_fat32 64M --fat 32 --no-partition
fsio_mkfs fsio_fat32_part 300M --label BIG

# The label fsio writes is the one mtools shows.
out=$(mdir -i "$(mtarget "$w/fsio_default.img")" ::/ 2>&1)
grep -q 'Volume in drive : is MY CARD' <<<"$out" || fail "label of fsio_default"$'\n'"$out"

finish "fsio, mtools and fsck.fat agree on every volume"

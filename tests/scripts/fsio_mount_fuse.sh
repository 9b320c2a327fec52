#!/usr/bin/env bash
# fsio mount: ordinary tools work on a card through FUSE (cp -r in and out,
# diff -r, rsync -a, find, mkdir -p, rm -r, truncate, chmod, fio with verification), the
# library's limits come back as errno values, and after unmounting fsck.fat
# finds the volume clean and mtools sees the same tree.
# Arguments: build directory, source directory. Exit 77 where FUSE cannot run.
set -uo pipefail
build=$(cd "$1" && pwd)
fsio=$build/fsio
skip() { echo "skipped: $*"; exit 77; }
[[ -z ${FSIO_EMULATOR:-} ]] || skip "FUSE mounts are tested by the PC build"
[[ -x $fsio ]] || skip "fsio is not built"
[[ -e /dev/fuse ]] || skip "/dev/fuse is missing"
[[ $(id -u) == 0 ]] || skip "mounting needs root here"
for tool in fusermount3 fio fsck.fat mcopy mdir rsync; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool not installed"
done
"$fsio" mount --help >/dev/null 2>&1 || skip "fsio has no mount"
export MTOOLS_SKIP_CHECK=1
w=$(mktemp -d)
mnt=$w/mnt
mkdir -p "$mnt"
pid=
cleanup() {
  if mountpoint -q "$mnt"; then fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  [[ -n $pid ]] && wait "$pid" 2>/dev/null
  rm -rf "$w"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# mount_card IMAGE: mounts in the background and waits until it is there.
mount_card() {
  "$fsio" -i "$1" mount -f "$mnt" 2>"$w/mount.err" &
  pid=$!
  for _ in $(seq 1 100); do
    mountpoint -q "$mnt" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "mount failed: $(cat "$w/mount.err")"
  exit 1
}
# Unmounting closes everything; the program then ends with status 0.
unmount_card() {
  fusermount3 -u "$mnt" || fail "fusermount3 -u"
  wait "$pid" || fail "fsio mount ended with status $?: $(cat "$w/mount.err")"
  pid=
}
# errno_of COMMAND...: the error text the command printed.
errno_of() { "$@" 2>&1 >/dev/null; }

img=$w/card.img
"$fsio" -q mkfs "$img" 64M --label MOUNTED || exit 1
tree=$w/TREE
mkdir -p "$tree/DOCS/OLD" "$tree/DATA" "$tree/EMPTYDIR"
echo "read me" >"$tree/README.TXT"
head -c 150000 /dev/urandom >"$tree/DATA/RANDOM.BIN"
for i in $(seq 1 30); do echo "line $i" >"$tree/DOCS/OLD/F$i.TXT"; done

mount_card "$img"
# Trees in and out.
cp -r "$tree" "$mnt/" || fail "cp -r into the mount"
diff -r "$tree" "$mnt/TREE" || fail "diff -r after cp -r in"
cp -r "$mnt/TREE" "$w/out" || fail "cp -r out of the mount"
diff -r "$tree" "$w/out" || fail "diff -r after cp -r out"
[[ $(find "$mnt/TREE" | wc -l) == $(find "$tree" | wc -l) ]] || fail "find counts another tree"$'\n'"$(find "$mnt")"
[[ $(find "$mnt" -name 'F1*.TXT' | wc -l) == 11 ]] || fail "find -name"
mkdir -p "$mnt/A/B/C" || fail "mkdir -p"
[[ -d $mnt/A/B/C ]] || fail "mkdir -p made no A/B/C"
cp "$tree/README.TXT" "$mnt/A/B/C/" && rm -r "$mnt/A" || fail "rm -r"
[[ -e $mnt/A ]] && fail "rm -r left A"
mv "$mnt/TREE/README.TXT" "$mnt/TREE/READ.ME" || fail "rename in one directory"
mv "$mnt/TREE/READ.ME" "$mnt/MOVED.TXT" || fail "mv between directories"
cmp "$mnt/MOVED.TXT" "$tree/README.TXT" || fail "mv between directories changed the bytes"

# Sizes: truncate to 0, to a larger size; the card cannot shorten otherwise.
printf 'abcdef' >"$mnt/T.TXT"
truncate -s 100000 "$mnt/T.TXT" || fail "truncate to a larger size"
[[ $(stat -c %s "$mnt/T.TXT") == 100000 ]] || fail "size after growing: $(stat -c %s "$mnt/T.TXT")"
[[ $(head -c 6 "$mnt/T.TXT") == abcdef && $(tail -c +7 "$mnt/T.TXT" | tr -d '\0' | wc -c) == 0 ]] || fail "grown file is not the old bytes and zeros"
truncate -s 0 "$mnt/T.TXT" || fail "truncate to 0"
[[ $(stat -c %s "$mnt/T.TXT") == 0 ]] || fail "size after truncating to 0"
printf '123' >"$mnt/T.TXT"
[[ $(cat "$mnt/T.TXT") == 123 ]] || fail "rewrite after truncation"
truncate -s 1 "$mnt/MOVED.TXT" || fail "shortening a file"
[[ $(stat -c %s "$mnt/MOVED.TXT") == 1 ]] || fail "size after shortening: $(stat -c %s "$mnt/MOVED.TXT")"

# The read-only bit is the permission the card records.
chmod a-w "$mnt/MOVED.TXT" || fail "chmod a-w"
[[ $(stat -c %A "$mnt/MOVED.TXT") == -r--r--r-- ]] || fail "read-only bit not shown"
[[ $(errno_of sh -c "echo x >>'$mnt/MOVED.TXT'") == *"Permission denied"* ]] || fail "a read-only file was written"
chmod u+w "$mnt/MOVED.TXT" || fail "chmod u+w"

# Errors: names the card cannot hold, every file record open, a full card.
[[ $(errno_of touch "$mnt/$(printf 'n%.0s' {1..256})") == *"File name too long"* ]] || fail "a 256-character name not ENAMETOOLONG"
[[ $(errno_of mkdir "$mnt/bad:name") == *"Invalid argument"* ]] || fail "bad character not EINVAL"
# Long names, case kept: what cp writes, ls shows.
touch "$mnt/a-long-file-name.txt" "$mnt/Mixed Case.Name" || fail "long names cannot be made"
ls "$mnt" | grep -qx 'a-long-file-name.txt' || fail "long name not listed as written"
ls "$mnt" | grep -qx 'Mixed Case.Name' || fail "case not kept"
rm "$mnt/a-long-file-name.txt" "$mnt/mixed case.name" || fail "long names cannot be removed by any case"
[[ $(errno_of rmdir "$mnt/TREE") == *"not empty"* ]] || fail "rmdir of a full directory not ENOTEMPTY"
# As many files open at once as the build's FSIO_MAX_FILES_OPEN (3 unless set).
records=$(sed -n 's/^#define FSIO_MAX_FILES_OPEN \([0-9]*\)$/\1/p' "$build/config/fsio/build_config.h" 2>/dev/null)
records=${records:-3}
held=()
for i in $(seq 1 "$records"); do
  exec {fd}<"$mnt/TREE/DOCS/OLD/F$i.TXT"
  held+=("$fd")
done
next=$((records + 1))
[[ $(errno_of cat "$mnt/TREE/DOCS/OLD/F$next.TXT") == *"Too many open files"* ]] || fail "open file $next of $records not EMFILE"
for fd in "${held[@]}"; do exec {fd}<&-; done
[[ $(cat "$mnt/TREE/DOCS/OLD/F$next.TXT") == "line $next" ]] || fail "files do not open again after closing"

# fio with verification, sequential and random, on 8.3 names.
for job in "SEQ.DAT write 64k 2M" "RND.DAT randwrite 4k 1M"; do
  read -r name rw bs size <<<"$job"
  if ! (cd "$w" && fio --name=verify --directory="$mnt" --filename="$name" --rw="$rw" --bs="$bs" --size="$size" \
          --ioengine=psync --verify=crc32c --do_verify=1 --verify_fatal=1 >"$w/fio.out" 2>&1) ||
     grep -q 'verify:.*bad\|err= *[1-9]' "$w/fio.out"; then
    fail "fio $rw $name"$'\n'"$(cat "$w/fio.out")"
  fi
  grep -E ' err=|READ:|WRITE:' "$w/fio.out" | sed "s/^/  fio $rw: /"
done
# This repository's own sources, long names and case as they are: cp -r and
# diff -r, then rsync -a (which writes each file under a long temporary name
# and renames it over the target).
src=$(cd "$2" && pwd)
mkdir "$mnt/repo" || fail "mkdir repo"
cp -r "$src/fs" "$src/tests" "$src/tools" "$mnt/repo/" || fail "cp -r of the source tree"
for d in fs tests tools; do
  diff -r "$src/$d" "$mnt/repo/$d" >"$w/diff.out" 2>&1 || fail "diff -r of $d after cp -r"$'\n'"$(head -5 "$w/diff.out")"
done
rsync -a "$src/tools/" "$mnt/synced/" || fail "rsync -a into the mount"
rsync -a "$src/tools/" "$mnt/synced/" || fail "rsync -a over the same tree"
diff -r "$src/tools" "$mnt/synced" >"$w/diff.out" 2>&1 || fail "diff -r after rsync -a"$'\n'"$(head -5 "$w/diff.out")"
listing=$(cd "$mnt" && find . | sort)
unmount_card

# After unmounting: clean for fsck.fat, and mtools sees the same tree.
dd if="$img" of="$w/volume" bs=512 skip=2048 conv=sparse status=none
out=$(fsck.fat -n "$w/volume" 2>&1) || fail "fsck.fat -n after unmount"$'\n'"$out"
grep -qiE '^[0-9]+\)|wrong|lost|differ' <<<"$out" && fail "fsck.fat -n found damage"$'\n'"$out"
mkdir "$w/mt"
mcopy -s -n -i "$img@@1M" ::/ "$w/mt/" 2>/dev/null || fail "mcopy -s of the whole card"
[[ $(cd "$w/mt" && find . | sort) == "$listing" ]] || fail "mtools sees another tree"$'\n'"$(cd "$w/mt" && find . | sort)"
diff -r "$tree" "$w/mt/TREE" | grep -v 'README.TXT' | grep -q . && fail "mtools reads other bytes"
out=$("$fsio" -i "$img" check 2>&1) || grep -q 'not part of this build' <<<"$out" || fail "fsio check"$'\n'"$out"

# A full card: ENOSPC, and what was there stays.
"$fsio" -q mkfs "$w/tiny.img" 300K || exit 1
mount_card "$w/tiny.img"
echo keep >"$mnt/KEEP.TXT"
[[ $(errno_of dd if=/dev/zero of="$mnt/FILL.BIN" bs=64k count=20) == *"No space left on device"* ]] || fail "a full card not ENOSPC"
rm -f "$mnt/FILL.BIN"
[[ $(cat "$mnt/KEEP.TXT") == keep ]] || fail "a full card lost KEEP.TXT"
unmount_card
dd if="$w/tiny.img" of="$w/volume" bs=512 skip=63 conv=sparse status=none
out=$(fsck.fat -n "$w/volume" 2>&1) || fail "fsck.fat -n after the full card"$'\n'"$out"

# A read-only mount refuses changes.
"$fsio" -i "$img" mount -f -r "$mnt" 2>"$w/mount.err" &
pid=$!
for _ in $(seq 1 100); do mountpoint -q "$mnt" && break; sleep 0.1; done
[[ $(errno_of touch "$mnt/NEW.TXT") == *"Read-only file system"* ]] || fail "read-only mount not EROFS"
cmp "$mnt/TREE/DATA/RANDOM.BIN" "$tree/DATA/RANDOM.BIN" || fail "read-only mount reads other bytes"
unmount_card

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
echo "the mount behaved"

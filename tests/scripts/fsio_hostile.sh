#!/usr/bin/env bash
# fsio on a crafted card: entries whose 8.3 bytes spell paths ("../../HZ.TXT",
# "/TMP/HZX.TXT"), a name with escape sequences, a name in a PC's code page
# (CAF\x90.TXT, as another system stores "café.txt"), a file whose size says
# 4 GiB and whose chain leads back to its start, and a directory entry naming
# its own directory. Nothing outside the target folder changes, reads end with
# a code, names reach the terminal escaped, walks of the tree end; through the
# mount as well, where FUSE can run.
# Arguments: build directory, source directory.
set -uo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/common.bash"
require_fsio "$build"
require python3
w=$work
img=$w/card.img

mkdir -p "$w/src/SUB/DEEP"
echo above >"$w/src/HZ1.TXT"
mkdir -p "$w/src/HZ2"
echo absolute >"$w/src/HZ3.TXT"
echo latte >"$w/src/CAFX.TXT"
echo esc >"$w/src/ESC.TXT"
echo last >"$w/src/ZZZ.TXT"
head -c 6000 /dev/zero | tr '\0' 'L' >"$w/src/LOOP.BIN"
echo deep >"$w/src/SUB/DEEP/NOTE.TXT"
"$fsio" -q mkfs "$img" 16M --fat 16 --cluster 2048 || exit 1
for item in "$w"/src/*; do "$fsio" -q -i "$img" put -r "$item" "/${item##*/}" || exit 1; done

# The damage, byte by byte: entry names, LOOP.BIN's size and last link,
# SUB/DEEP's cluster.
python3 - "$img" <<'PY' || exit 1
import struct, sys
f = open(sys.argv[1], 'r+b')
def rd(at, n): f.seek(at); return f.read(n)
def wr(at, b): f.seek(at); f.write(b)
first = struct.unpack('<I', rd(454, 4))[0] * 512
spc, reserved, fats, roots, _, _, fatsz = struct.unpack('<BHBHHBH', rd(first + 13, 11))
fat = first + reserved * 512
root = fat + fats * fatsz * 512
data = root + roots * 32
csize = spc * 512
def cluster_at(c): return data + (c - 2) * csize
def entries(at, count):
    for i in range(count):
        yield at + 32 * i, rd(at + 32 * i, 32)
def find(at, count, name11):
    for pos, e in entries(at, count):
        if e[:11] == name11: return pos
    raise SystemExit('no entry ' + repr(name11))
def rename(pos, name11): wr(pos, name11)
rename(find(root, roots, b'HZ1     TXT'), b'../../HZTXT')
rename(find(root, roots, b'HZ2        '), b'../../HZD  ')
rename(find(root, roots, b'HZ3     TXT'), b'/TMP/HZXTXT')
rename(find(root, roots, b'CAFX    TXT'), b'CAF\x90    TXT')
rename(find(root, roots, b'ESC     TXT'), b'\x1b[2JA\nB TXT')
loop = find(root, roots, b'LOOP    BIN')
wr(loop + 28, struct.pack('<I', 0xFFFFFFFF))
c = struct.unpack('<H', rd(loop + 26, 2))[0]
start = c
while True:
    nxt = struct.unpack('<H', rd(fat + 2 * c, 2))[0]
    if nxt >= 0xFFF8: break
    c = nxt
for k in range(fats): wr(fat + k * fatsz * 512 + 2 * c, struct.pack('<H', start))
sub = find(root, roots, b'SUB        ')
sub_cluster = struct.unpack('<H', rd(sub + 26, 2))[0]
deep = find(cluster_at(sub_cluster), csize // 32, b'DEEP       ')
wr(deep + 26, struct.pack('<H', sub_cluster))
PY

# get -r: the card's names stay inside DEST; the others are still copied.
mkdir -p "$w/a/b/dest"
echo precious >"$w/a/HZ.TXT"
outside() { find "$w" -path "$w/a/b/dest" -prune -o -path "$w/out" -prune -o -path "$w/err" -prune -o -print; }
before=$(outside | sort | xargs -d '\n' md5sum 2>/dev/null | md5sum)
timeout 60 "$fsio" -i "$img" get -r / "$w/a/b/dest" >"$w/out" 2>"$w/err"
status=$?
[[ $status == 1 ]] || fail "get -r: status $status (want 1, some files left out)"$'\n'"$(cat "$w/err")"
[[ $(cat "$w/a/HZ.TXT") == precious ]] || fail "get -r wrote over a file above DEST"
[[ ! -e $w/a/HZD && ! -e $w/HZD && ! -e /TMP/HZX.TXT ]] || fail "get -r made something outside DEST"
after=$(outside | sort | xargs -d '\n' md5sum 2>/dev/null | md5sum)
[[ $before == "$after" ]] || fail "get -r changed something outside DEST"
[[ $(cat "$w/a/b/dest/ROOT/CAFÉ.TXT" 2>/dev/null) == latte ]] || fail "CAF\\x90.TXT did not come back as CAFÉ.TXT"
[[ $(cat "$w/a/b/dest/ROOT/ZZZ.TXT" 2>/dev/null) == last ]] || fail "files after the bad names were not copied"
grep -q 'LOOP.BIN.*CE_CHAIN_LOOP' "$w/err" || fail "get -r did not report the looping chain"$'\n'"$(cat "$w/err")"
size=$(stat -c %s "$w/a/b/dest/ROOT/LOOP.BIN" 2>/dev/null || echo none)
[[ $size == 6144 ]] || fail "LOOP.BIN copied as $size bytes (want the chain's 6144)"
grep -q 'skipped' "$w/err" || fail "get -r did not report the names it left out"
if grep -q $'\x1b' "$w/err" "$w/out"; then fail "get -r printed an escape byte"; fi

# cat of the looping file ends at once, with the code.
start=$(date +%s%N)
timeout 20 "$fsio" -i "$img" cat /LOOP.BIN >"$w/cat.out" 2>"$w/err"
status=$?
took=$((($(date +%s%N) - start) / 1000000))
[[ $status == 1 ]] && grep -q CE_CHAIN_LOOP "$w/err" || fail "cat /LOOP.BIN: status $status: $(cat "$w/err")"
[[ $(stat -c %s "$w/cat.out") == 6144 ]] || fail "cat /LOOP.BIN gave $(stat -c %s "$w/cat.out") bytes"
((took < 5000)) || fail "cat /LOOP.BIN took $took ms"

# Names reach the terminal escaped, and JSON as JSON escapes.
"$fsio" -i "$img" ls / >"$w/out" 2>&1
grep -qF '\033[2JA\nB.TXT' "$w/out" || fail "ls did not escape the name: $(cat -v "$w/out")"
if grep -q $'\x1b' "$w/out"; then fail "ls printed an escape byte"; fi
grep -q 'CAFÉ.TXT' "$w/out" || fail "ls did not show CAF\\x90.TXT through code page 850"
"$fsio" --json -i "$img" ls / | python3 -c '
import json, sys
names = [e["name"] for e in json.load(sys.stdin)["result"]["entries"]]
assert "\x1b[2JA\nB.TXT" in names and "CAFÉ.TXT" in names, names' || fail "ls --json names"
"$fsio" -i "$img" cat /CAFÉ.TXT 2>&1 | grep -q latte || fail "cat /CAFÉ.TXT"
"$fsio" -i "$img" cat /café.txt >/dev/null 2>&1 && fail "cat /café.txt found CAF\\x90 (letters beyond ASCII are not folded)"

# Tree walks stop at the directory that names its own directory.
timeout 60 "$fsio" -i "$img" tree >"$w/out" 2>"$w/err"
status=$?
[[ $status == 1 ]] && grep -q 'SUB/DEEP.*loop' "$w/err" || fail "tree: status $status: $(head -3 "$w/err")"
timeout 60 "$fsio" -i "$img" ls /SUB/DEEP/DEEP >/dev/null 2>"$w/err" && fail "ls /SUB/DEEP/DEEP went round the loop"

# The same through the mount.
if [[ -e /dev/fuse && $(id -u) == 0 ]] && command -v fusermount3 >/dev/null && "$fsio" mount --help >/dev/null 2>&1; then
  mnt=$w/mnt
  mkdir -p "$mnt"
  "$fsio" -i "$img" mount -r -f "$mnt" 2>"$w/mount.err" &
  pid=$!
  for _ in $(seq 1 100); do mountpoint -q "$mnt" && break; sleep 0.1; done
  if mountpoint -q "$mnt"; then
    paths=$(timeout 30 find "$mnt" 2>/dev/null | wc -l)
    ((paths > 0 && paths < 30)) || fail "find on the mount listed $paths paths"
    ls "$mnt" >/dev/null 2>&1 || fail "the root directory of the mount could not be listed"
    [[ $(cat "$mnt/CAFÉ.TXT" 2>/dev/null) == latte ]] || fail "CAFÉ.TXT through the mount"
    start=$(date +%s%N)
    timeout 20 cat "$mnt/LOOP.BIN" >"$w/cat.out" 2>/dev/null && fail "cat of LOOP.BIN through the mount succeeded"
    [[ $(stat -c %s "$w/cat.out") == 6144 ]] || fail "cat of LOOP.BIN through the mount gave $(stat -c %s "$w/cat.out") bytes"
    took=$((($(date +%s%N) - start) / 1000000))
    ((took < 5000)) || fail "cat of LOOP.BIN through the mount took $took ms"
    a=$(stat -c %i "$mnt/ZZZ.TXT")
    b=$(stat -c %i "$mnt/ZZZ.TXT")
    [[ $a == "$b" && $a != 0 ]] || fail "inode of ZZZ.TXT: $a then $b"
    fusermount3 -u "$mnt" || fail "fusermount3 -u"
  else
    fail "mount failed: $(cat "$w/mount.err")"
    kill "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
fi

finish "a crafted card stayed in its place"

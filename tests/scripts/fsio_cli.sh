#!/usr/bin/env bash
# The fsio program as a user drives it: a table of command lines with the exit
# status and a fragment of the output each must give (stdout, or stderr for
# patterns starting "err:"), then round trips of files and trees.
# Arguments: build directory, source directory.
set -uo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/common.bash"
require_fsio "$build"
w=$work
cases=0

# t STATUS PATTERN ARGS...: runs fsio ARGS; the status must be STATUS and the
# output must match PATTERN (an extended regular expression).
t() {
  local want=$1 pattern=$2 got stream=out
  shift 2
  cases=$((cases + 1))
  "$fsio" "$@" >"$w/out" 2>"$w/err"
  got=$?
  if [[ $pattern == err:* ]]; then stream=err; pattern=${pattern#err:}; fi
  if [[ $got != "$want" ]] || { [[ -n $pattern ]] && ! grep -Eq -- "$pattern" "$w/$stream"; }; then
    echo "FAIL: fsio $* -> status $got (want $want), $stream lacks '$pattern'"
    sed 's/^/  out: /' "$w/out" | head -20
    sed 's/^/  err: /' "$w/err" | head -5
    failures=$((failures + 1))
  fi
  # Whatever happens, nothing may end in an uncaught exception or a crash.
  if ((got >= 128)) || grep -q 'terminate called\|Sanitizer' "$w/err"; then
    echo "FAIL: fsio $* crashed (status $got)"
    failures=$((failures + 1))
  fi
}

a=$w/a.img
mkdir -p "$w/src/SUB/DEEP" "$w/long/ok" "$w/dir"
echo hello >"$w/src/HELLO.TXT"
head -c 70000 /dev/urandom >"$w/src/SUB/DATA.BIN"
: >"$w/src/SUB/EMPTY"
printf 'deep\n' >"$w/src/SUB/DEEP/NOTE.TXT"
echo x >"$w/long/a-long-file-name.txt"
echo y >"$w/long/ok/FINE.TXT"
head -c 300000 /dev/urandom >"$w/big.bin"
truncate -s 1M "$w/blank.img"

# Help, usage and the card image.
t 0 '^Usage: fsio'                      --help
t 0 '^Usage: fsio ls'                   ls --help
t 0 '^Usage: fsio mkfs'                 mkfs --help
t 0 '^Usage: fsio mount'                mount --help
t 2 'err:subcommand is required'        -i "$a"
t 2 "err:unknown command 'frobnicate'"  -i "$a" frobnicate
t 2 'err:--nonsense'                    ls --nonsense
t 2 'err:no card image'                 ls
t 66 'err:cannot open card image /nonexistent.img: No such file' -i /nonexistent.img tree
t 66 'err:is a directory, not a card image' -i "$w/dir" tree
t 3 'err:no usable volume on the card: CE_' -i "$w/blank.img" ls

# mkfs: sizes, types, labels, refusals.
t 0 'made .*64.0 MiB, partition at sector 2048.*FAT16.*serial 1234-5678, label "DEMO"' mkfs "$a" 64M --label demo --serial 1234-5678
t 1 'err:exists: give --force'          mkfs "$a" 64M
t 0 'made .*10.0 MiB'                   mkfs "$w/ten.img" 010M
t 2 'err:not a whole number of 512-byte sectors' mkfs "$w/x.img" 010
t 2 "err:unknown unit 'X'"              mkfs "$w/x.img" 64X
t 2 "err:character '\*' is not allowed in a volume label" mkfs "$w/x.img" 8M --label 'a b*?'
t 2 'err:1 to 11 characters'            mkfs "$w/x.img" 8M --label TWELVECHARSX
t 2 'err:--fat'                         mkfs "$w/x.img" 8M --fat 24
t 2 'err:a power of two'                mkfs "$w/x.img" 8M --cluster 3000
t 1 'err:no FAT32 volume fits'          mkfs "$w/x.img" 10M --fat 32
t 0 'FAT12, .*clusters of 16384 bytes'  mkfs "$w/f12.img" 40M --fat 12 --no-partition
t 0 'FAT32, .*clusters of 4096 bytes'   mkfs "$w/f32.img" 300M --fat 32 --cluster 4096
t 0 'FAT12'                             mkfs "$w/tiny.img" 200K
t 0 'label "A B"'                       mkfs "$w/lab.img" 8M --label 'a b'
[[ $(stat -c %s "$w/ten.img") == $((10 * 1048576)) ]] || fail "010M did not make 10 MiB"

# Reading and writing files and trees.
t 0 '^partition: 1, type 0x06'          -i "$a" info
t 0 '^label: DEMO'                      -i "$a" info
t 0 '^serial: 1234-5678'                -i "$a" info
t 0 ''                                  -i "$a" put -r "$w/src" /
t 0 '^----a +6  .*  HELLO.TXT'          -i "$a" ls -l /SRC
t 0 '^d---- +<DIR>  .*  SUB/'           -i "$a" ls -l '\src'
t 0 '^hello$'                           -i "$a" cat /src/hello.txt
t 0 '^hello$'                           -i "$a" cat '\SRC\HELLO.TXT'
t 0 '^4 files, 2 directories, 70011 bytes$' -i "$a" tree /SRC
t 0 ''                                  -i "$a" get -r /SRC "$w/back"
# Long names, case kept (on a card of their own, so that the counts below stay).
t 0 ''                                  -i "$w/ten.img" put "$w/long/a-long-file-name.txt" /
t 0 ''                                  -i "$w/ten.img" put -r "$w/long" /
t 0 '^----a +2  .*  a-long-file-name.txt$' -i "$w/ten.img" ls -l /LONG
t 0 '^x$'                               -i "$w/ten.img" cat /A-LONG-FILE-NAME.TXT
t 0 ''                                  -i "$w/ten.img" mkdir '/a b'
t 0 'a b/'                              -i "$w/ten.img" ls /
t 1 'err:CE_FILE_NOT_FOUND'             -i "$a" cat /averylongname.txt
t 1 "err:'a:b' is not a name the card can hold" -i "$a" mkdir '/a:b'
t 1 'err:/SRC/NONE.TXT: CE_FILE_NOT_FOUND: no such file or directory' -i "$a" cat /SRC/NONE.TXT
t 1 'err:is a directory \(use get -r\)' -i "$a" get /SRC "$w/x"
t 1 'err:is a directory \(use put -r\)' -i "$a" put "$w/src" /
t 0 ''                                  -i "$a" put "$w/big.bin" /BIG.BIN
t 0 ' 300000  .*BIG.BIN'                -i "$a" ls -l /BIG.BIN

# The card is full: named, and the partial file is gone.
t 1 'err:CE_DISK_FULL: the card is full' -i "$w/tiny.img" put "$w/big.bin" /BIG.BIN
t 0 '^0 files, 0 directories, 0 bytes$' -i "$w/tiny.img" tree

# Directories, removal, renaming, attributes.
t 1 'err:/X/Y: CE_FILE_NOT_FOUND'       -i "$a" mkdir /X/Y
t 0 ''                                  -i "$a" mkdir -p /X/Y/Z
t 1 'err:/X/Y: CE_FILENAME_EXISTS'      -i "$a" mkdir /X/Y
t 1 'err:/X is a directory \(use rm -r\)' -i "$a" rm /X
t 0 ''                                  -i "$a" rm -r /X
t 1 'err:CE_FILE_NOT_FOUND'             -i "$a" ls /X
t 0 ''                                  -i "$a" mv /SRC/HELLO.TXT /SRC/HI.TXT
t 0 '^hello$'                           -i "$a" cat /SRC/HI.TXT
# Moves across directories, a directory's ".." following it.
t 0 ''                                  -i "$a" mv /SRC/HI.TXT /HI.TXT
t 0 '^hello$'                           -i "$a" cat /HI.TXT
t 0 ''                                  -i "$a" mv /HI.TXT /SRC
t 0 ''                                  -i "$a" mkdir /MOVED
t 0 ''                                  -i "$a" mv /SRC/SUB/DEEP /MOVED
t 0 '^deep$'                            -i "$a" cat /MOVED/DEEP/NOTE.TXT
t 1 'err:CE_INVALID_ARGUMENT'           -i "$a" mv /MOVED /MOVED/DEEP/IN
t 0 ''                                  -i "$a" mv /MOVED/DEEP /SRC/SUB
t 0 ''                                  -i "$a" rm -r /MOVED
# Label, stat, truncate.
t 0 '^DEMO$'                            -i "$a" label
t 0 '^LOGGER 2$'                        -i "$a" label 'logger 2'
t 1 'err:CE_INVALID_ARGUMENT'           -i "$a" label 'A*B'
t 0 '/SRC/HI.TXT: 6 bytes, .*modified'  -i "$a" stat /SRC/HI.TXT
t 0 '/SRC/SUB: directory'               -i "$a" stat /SRC/SUB
t 1 'err:CE_FILE_NOT_FOUND'             -i "$a" stat /NONE.TXT
t 0 ''                                  -i "$a" truncate /SRC/HI.TXT 3
t 0 '^hel$'                             -i "$a" cat /SRC/HI.TXT
t 0 ''                                  -i "$a" truncate /SRC/HI.TXT 6
t 0 '/SRC/HI.TXT: 6 bytes'              -i "$a" stat /SRC/HI.TXT
t 0 'HI.TXT'                            -i "$a" --partition 1 ls /SRC
t 3 'err:no usable volume'              -i "$a" --partition 2 ls
t 1 'err:CE_FILENAME_EXISTS'            -i "$a" mv /SRC/SUB/EMPTY /SRC/SUB/DATA.BIN
t 0 '^-r--a  /SRC/HI.TXT'               -i "$a" attrib +r /SRC/HI.TXT
t 0 '^-rh-a  /SRC/HI.TXT'               attrib +h -i "$a" /SRC/HI.TXT
t 0 '^---s-  /SRC/HI.TXT'               -i "$a" attrib -r -h -a +s /SRC/HI.TXT
t 2 'err:unknown option -x'             -i "$a" attrib -x /SRC/HI.TXT
t 0 '^d----  /SRC/SUB'                  -i "$a" attrib /SRC/SUB

# Machine-readable output and figures.
t 0 '"name": "HI.TXT"'                  --json -i "$a" ls /SRC
t 0 '"fat": "FAT16"'                    -i "$a" info --json
t 1 '"name": "CE_FILE_NOT_FOUND"'       --json -i "$a" cat /NONE.TXT
t 0 'err:^stats: [0-9]+ sectors read, 0 sectors written, [0-9]+ bus bytes, [0-9.]+ s simulated bus time$' --stats -i "$a" ls
t 0 '"sectors_written": [1-9]'          --json --stats -i "$a" mkdir /J
"$fsio" --json -i "$a" tree | python3 -c 'import json, sys; d = json.load(sys.stdin); assert d["ok"] and d["result"]["files"] == 5, d' ||
  fail "tree --json is not the expected JSON"

# Read-only images can be read.
cp "$a" "$w/ro.img"
chmod 444 "$w/ro.img"
t 0 'HI.TXT'                            -i "$w/ro.img" ls /SRC

# The card types and the bus.
t 0 '^sdhc: block addressing, 15523840 sectors' probe
t 0 '^sdsc: byte addressing, 3862528 sectors'   probe
t 0 '^none: no card in the slot'                probe
t 0 'ACMD41 x'                                  probe
t 0 '^mmc: byte addressing, 262144 sectors'     probe --type mmc
t 0 'written and read back: ok'                 probe --type sdv1
t 0 'sdsc card .*: byte addressing, 131072 sectors' probe -i "$a" --type sdsc
t 0 'sector 0 read: ok \(boot signature present\)' probe -i "$a"
CARD_IMAGE=$a CARD_TYPE=sdv1 t 0 '^sdv1 card .*: byte addressing' probe
CARD_IMAGE=$a CARD_TYPE=sdxc t 66 "err:unknown CARD_TYPE 'sdxc'" ls
CARD_IMAGE=$a t 0 'HI.TXT'                      ls /SRC
t 3 'err:no usable volume'                      -i "$a" --type none ls

# The volume check, once the checker is part of the build.
checked=$("$fsio" -i "$a" check 2>&1)
if ! grep -q 'not part of this build' <<<"$checked"; then
  t 0 'clean'                           -i "$a" check
  t 3 'err:no usable volume'            -i "$w/blank.img" check
  # A directory entry naming a free cluster is damage.
  cp "$a" "$w/bad.img"
  "$fsio" -i "$w/bad.img" put "$w/src/HELLO.TXT" /LOST.TXT >/dev/null
  first=$(od -An -tu4 --endian=little -j 454 -N4 "$w/bad.img" | tr -d ' ')
  reserved=$(od -An -tu2 --endian=little -j $((first * 512 + 14)) -N2 "$w/bad.img" | tr -d ' ')
  fat=$(od -An -tu2 --endian=little -j $((first * 512 + 22)) -N2 "$w/bad.img" | tr -d ' ')
  # Clear every FAT entry from cluster 2 on in both copies: every chain now runs into free clusters.
  dd if=/dev/zero of="$w/bad.img" bs=1 seek=$(((first + reserved) * 512 + 4)) count=$((fat * 512 - 4)) conv=notrunc status=none
  dd if=/dev/zero of="$w/bad.img" bs=1 seek=$(((first + reserved + fat) * 512 + 4)) count=$((fat * 512 - 4)) conv=notrunc status=none
  t 1 'err:not clean'                   -i "$w/bad.img" check
fi

# FAT32 boot sectors: a 16-bit FAT size makes the FAT12/16 layout, which no
# volume of this many clusters can have (the rule is named); a zeroed boot
# sector mounts from its backup, which repair-boot copies back on request.
"$fsio" -q mkfs "$w/boot32.img" 64M --fat 32 || fail "mkfs --fat 32"
first=$(od -An -tu4 --endian=little -j 454 -N4 "$w/boot32.img" | tr -d ' ')
fat32=$(od -An -tu2 --endian=little -j $((first * 512 + 36)) -N2 "$w/boot32.img" | tr -d ' ')
cp "$w/boot32.img" "$w/layout16.img"
printf "\\x$(printf %02x $((fat32 & 255)))\\x$(printf %02x $((fat32 >> 8)))" |
  dd of="$w/layout16.img" bs=1 seek=$((first * 512 + 22)) conv=notrunc status=none
dd if="$w/layout16.img" of="$w/layout16.img" bs=512 skip="$first" seek=$((first + 6)) count=1 conv=notrunc status=none
t 3 'err:16-bit FAT size .*more clusters than FAT16' -i "$w/layout16.img" info
cp "$w/boot32.img" "$w/zeroed.img"
"$fsio" -i "$w/zeroed.img" put "$w/src/HELLO.TXT" /KEPT.TXT >/dev/null || fail "put on the FAT32 card"
dd if=/dev/zero of="$w/zeroed.img" bs=512 seek="$first" count=1 conv=notrunc status=none
t 0 'mounted from its backup in sector' -i "$w/zeroed.img" info
t 0 ''                                  -i "$w/zeroed.img" get /KEPT.TXT "$w/kept.txt"
cmp "$w/src/HELLO.TXT" "$w/kept.txt" || fail "KEPT.TXT read through the backup boot sector"
if ! grep -q 'not part of this build' <<<"$checked"; then
  t 3 'err:16-bit FAT size'             -i "$w/layout16.img" check
  t 1 'backup boot sector'              -i "$w/zeroed.img" check
fi
t 0 'restored from its backup'          -i "$w/zeroed.img" repair-boot
t 0 'nothing to repair'                 -i "$w/zeroed.img" repair-boot
t 0 'file system: FAT32'                -i "$w/zeroed.img" info

# What went onto the card came back intact.
diff -r "$w/src" "$w/back" || fail "get -r gave another tree"
"$fsio" -i "$a" get /BIG.BIN - | cmp - "$w/big.bin" || fail "get of BIG.BIN to stdout"

if ((failures)); then
  echo "$failures of $cases cases failed"
  exit 1
fi
echo "all $cases command lines behaved"

#!/usr/bin/env bash
# The library on a second chip: the LM3S6965 (Cortex-M3) firmware under
# qemu-system-arm, against the emulator's own SD card on SSI0. Four cards:
# byte-addressed standard capacity (1 GiB) and block-addressed high capacity
# (4 GiB), each once made by mkfs.fat and once blank (the firmware partitions
# and formats it). Each card runs the firmware twice (the demonstration, then
# the file workload); afterwards fsck.fat -n finds nothing to mend, and mtools
# finds the demonstration's tree and every file the workload lists with the
# bytes it wrote.
# A fifth card of 2 GiB made by mkfs.fat -F 32 -s 64 holds FAT32 with fewer
# than 65,525 clusters.
# Arguments: build directory, source directory. Exit 77 when a tool is missing.
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$(dirname "$0")/common.bash"
require qemu-system-arm arm-none-eabi-g++ mkfs.fat fsck.fat sfdisk mcopy mdir mtype python3

firmware_build=$build/lm3s6965
cmake -S "$src/board/lm3s6965" -B "$firmware_build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" \
  >"$work/build.log" 2>&1 && cmake --build "$firmware_build" >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "FAIL: firmware build"; exit 1; }
elf=$firmware_build/lm3s6965_firmware.elf
arm-none-eabi-size "$elf"

marker="FSIO LAST SECTOR"
# make_card NAME MIB KIND: an image of MIB MiB (a power of two, as the
# emulator's card needs) with the marker in its last sector. KIND: blank,
# fat16-table (one FAT16 partition at sector 2048) or fat32 (a volume from
# sector 0). Sets $image, $offset (the volume's first byte) and $target (mtools).
make_card() {
  local name=$1 mib=$2 kind=$3
  image=$work/$name.img
  offset=0
  truncate -s $((mib * 1024 * 1024)) "$image"
  case $kind in
    fat16-table)
      offset=$((2048 * 512))
      echo "start=2048, type=6" | sfdisk -q "$image" >/dev/null || fail "$name: sfdisk"
      mkfs.fat -F 16 --offset 2048 "$image" $(((mib * 1024) - 1024)) >/dev/null || fail "$name: mkfs.fat"
      ;;
    fat32) mkfs.fat -F 32 "$image" >/dev/null || fail "$name: mkfs.fat" ;;
    # FAT32 with fewer clusters than FAT16 could address (mkfs.fat warns, and
    # makes it): FAT32 by its layout.
    fat32-s64) mkfs.fat -F 32 -s 64 "$image" >/dev/null 2>&1 || fail "$name: mkfs.fat" ;;
  esac
  printf '%s' "$marker" | dd of="$image" bs=512 seek=$((mib * 2048 - 1)) conv=notrunc status=none
  target=$image
}

# The volume's first byte after a firmware run: the partition table the
# firmware wrote on a blank card says where its volume starts.
find_volume() {
  offset=$(python3 - "$image" <<'EOF'
import sys
with open(sys.argv[1], 'rb') as f:
    s = f.read(512)
boot = s[0] in (0xEB, 0xE9) and s[11:13] == b'\x00\x02'
print(0 if boot else int.from_bytes(s[454:458], 'little') * 512)
EOF
)
  target=$image
  ((offset == 0)) || target=$image@@$offset
}

# What every card shows, and the time stamps of the board's calendar.
check_demonstration_files() {
  local name=$1
  check_demonstration_tree "$name" "$target"
  # Time stamps come from the board's calendar, started at 2012-12-31 23:59:45.
  mdir -i "$target" ::/FILE1.TXT 2>/dev/null | grep -qE '2012-12-31 +23:59|2013-01-01 +0:00' ||
    fail "$name: FILE1.TXT time stamp: $(mdir -i "$target" ::/FILE1.TXT 2>&1 | grep FILE1)"
}

# Every file of the manifest the firmware printed, with its bytes; nothing else
# in \WORK\DATA, and the removed tree gone.
check_workload_files() {
  local name=$1 out=$2 path seed size files=() file
  rm -rf "$work/got" && mkdir "$work/got"
  while read -r _ path _ seed _ size; do
    file=${path##*\\}
    files+=("$file $seed $size")
    mcopy -n -i "$target" "::/WORK/DATA/$file" "$work/got/$file" 2>/dev/null || fail "$name: $file missing"
  done < <(grep '^manifest: ' "$out")
  ((${#files[@]} >= 6)) || fail "$name: the firmware listed ${#files[@]} files"
  python3 - "$work/got" "${files[@]}" <<'PY' || fail "$name: files differ from what the firmware wrote"
import os, sys
bad = 0
for entry in sys.argv[2:]:
    name, seed, size = entry.split()
    seed, size = int(seed), int(size)
    path = os.path.join(sys.argv[1], name)
    got = open(path, 'rb').read() if os.path.exists(path) else b''
    want = bytes((((i * 0x9E3779B1 + seed * 0x85EBCA6B) & 0xFFFFFFFF) >> 24) for i in range(size))
    if got != want:
        print(f"{name}: {len(got)} bytes, expected {size}" + (" (contents differ)" if len(got) == size else ""))
        bad += 1
sys.exit(1 if bad else 0)
PY
  local want
  want=$(printf '%s\n' "${files[@]}" | cut -d' ' -f1 | sort | tr '\n' ' ')
  [[ $(names_in "$target" ::/WORK/DATA) == "$want" ]] || fail "$name: WORK/DATA holds '$(names_in "$target" ::/WORK/DATA)', expected '$want'"
  [[ $(names_in "$target" ::/WORK) == "DATA " ]] || fail "$name: WORK holds '$(names_in "$target" ::/WORK)'"
}

run_card() {
  local name=$1 mib=$2 addressing=$3 status out start
  for pass in 1 2; do
    out=$work/$name.$pass.out
    start=$SECONDS
    timeout 300 qemu-system-arm -M lm3s6965evb -nographic -monitor none -serial none \
      -semihosting-config enable=on,target=native -drive if=sd,format=raw,file="$image" -kernel "$elf" >"$out" 2>&1
    status=$?
    echo "--- $name, run $pass: status $status ($((SECONDS - start)) s)"
    grep -vE '^manifest: |^Timer with period zero' "$out"
    [[ $status == 0 ]] || fail "$name: run $pass ended with status $status"
    grep -q "^card: $addressing addressing, last sector $((mib * 2048 - 1)) " "$out" ||
      fail "$name: run $pass did not see a $addressing-addressed card of $mib MiB"
    grep -q '^card: last sector marker found' "$out" || fail "$name: run $pass did not read the card's last sector"
    find_volume
    # After the first run mtools checks the card; fsck.fat looks at it at the end.
    ((pass == 1)) || fsck_clean "$name" "$image" "$offset"
    check_demonstration_files "$name run $pass"
    check_workload_files "$name run $pass" "$out"
  done
  # Nothing was written past the volume: the marker is still there.
  [[ $(dd if="$image" bs=512 skip=$((mib * 2048 - 1)) count=1 status=none | head -c ${#marker}) == "$marker" ]] ||
    fail "$name: the card's last sector was overwritten"
}

make_card sdsc_fat16 1024 fat16-table; run_card sdsc_fat16 1024 byte
make_card sdsc_blank 1024 blank; run_card sdsc_blank 1024 byte
make_card sdhc_fat32 4096 fat32; run_card sdhc_fat32 4096 block
make_card sdhc_blank 4096 blank; run_card sdhc_blank 4096 block
# The mtools of the test machines take the FAT type from the cluster count
# alone and cannot read FAT32 below 65,525 clusters: on that card the checks
# read the files through the PC's fsio program instead, and fsck.fat (which
# reads the volume as FAT32) must list every path they name.
if [[ -x $build/fsio ]]; then
  fsio_reads() {
    mtype() { "$build/fsio" -i "${2%@@*}" cat "${3#::}"; }
    mdir() { "$build/fsio" -i "${2%@@*}" ls -l "${3#::}"; }
    mcopy() { "$build/fsio" -q -i "${3%@@*}" get "${4#::}" "$5"; }
    names_in() {
      "$build/fsio" -i "${1%@@*}" ls "${2#::}" 2>/dev/null | sed 's:/$::' | sort | tr '\n' ' '
      fsck.fat -n -l "${1%@@*}" 2>/dev/null | grep -q "^Checking file ${2#::}\$" || echo "(fsck.fat does not list ${2#::})"
    }
  }
  make_card sd_fat32_s64 2048 fat32-s64
  before=$failures
  (fsio_reads; run_card sd_fat32_s64 2048 byte; exit $((failures > before))) || failures=$((failures + 1))
else
  echo "sd_fat32_s64: skipped, the PC's fsio program is not built"
fi

finish "all cards passed"

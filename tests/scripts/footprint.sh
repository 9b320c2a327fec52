#!/usr/bin/env bash
# The firmware's RAM budget on the target, and the checks of the footprint report
# itself on tiny firmware trees whose faults it must catch.
# Arguments: build directory, source directory.
set -euo pipefail
build_dir=$1
source_dir=$2
tool=$(cd "$(dirname "$0")/../.." && pwd)/tools/footprint.py

if [[ -n ${FSIO_EMULATOR:-} ]]; then
  echo "footprint is checked by the PC build of the suite"
  exit 77
fi
if ! command -v mipsel-linux-gnu-g++ >/dev/null || ! command -v arm-none-eabi-g++ >/dev/null || ! command -v python3 >/dev/null; then
  echo "mipsel-linux-gnu-g++, arm-none-eabi-g++ or python3 missing (./run test installs them)"
  exit 77
fi

work=$build_dir/footprint-fixtures
rm -rf "$work"
failures=0

# A fixture tree: board header, public header declaring FSone and FStwo, and the
# sources given as "path<TAB>text" lines on standard input.
make_tree() {
  local dir=$work/$1
  mkdir -p "$dir/fs" "$dir/board" "$dir/app"
  printf '#pragma once\nunsigned char WriteSPIM(unsigned char b);\n' >"$dir/board/board.hpp"
  printf '#pragma once\nint FSone(int x);\nint FStwo(int x);\n' >"$dir/fs/FSIO.hpp"
  while IFS=$'\t' read -r path text; do
    printf '%s\n' "$text" >>"$dir/$path"
  done
}

# expect NAME EXIT-STATUS PATTERN: run the report on fixture NAME.
expect() {
  local name=$1 want=$2 pattern=$3 got=0
  python3 "$tool" --target mips32 --src-root "$work/$name" --out-dir "$work/$name/out" >"$work/$name.log" 2>&1 || got=$?
  if [[ $got != "$want" ]] || ! grep -Eq -- "$pattern" "$work/$name.log"; then
    echo "FAILED: fixture $name: exit $got (want $want), pattern '$pattern'"
    cat "$work/$name.log"
    failures=$((failures + 1))
  fi
}

# Two buffers, a 200-byte frame under a public call and a board operation below it:
# the chain from main must reach the board operation and count at least its frames.
make_tree sound <<'SRC'
fs/FSIO.cpp	#include "FSIO.hpp"
fs/FSIO.cpp	#include "board.hpp"
fs/FSIO.cpp	unsigned char gDataBuffer[512], gFATBuffer[512];
fs/FSIO.cpp	int FSone(int x) { volatile unsigned char b[200]; b[x & 7] = WriteSPIM(x); gDataBuffer[x] = b[1]; return b[3]; }
fs/FSIO.cpp	int FStwo(int x) { gFATBuffer[x] = 1; return FSone(x) + 1; }
app/Demonstration.cpp	#include "FSIO.hpp"
app/Demonstration.cpp	int main() { volatile int r = FStwo(3); for (;;) { r = r + 1; } }
SRC
expect sound 0 'main +[0-9]+  main > FStwo > FSone > WriteSPIM'
expect sound 0 '512  gDataBuffer'
expect sound 0 'static RAM +1024 bytes'
depth=$(sed -nE 's/^ +main +([0-9]+) .*/\1/p' "$work/sound.log")
if [[ -z $depth || $depth -lt $((200 + 128)) ]]; then
  echo "FAILED: stack from main is '$depth', below the 200-byte frame plus the board allowance"
  failures=$((failures + 1))
fi

make_tree over_budget <<'SRC'
fs/FSIO.cpp	#include "FSIO.hpp"
fs/FSIO.cpp	unsigned char gHuge[32700];
fs/FSIO.cpp	int FSone(int x) { volatile unsigned char b[100]; b[0] = x; gHuge[x] = b[0]; return b[0]; }
fs/FSIO.cpp	int FStwo(int x) { return FSone(x); }
app/Demonstration.cpp	#include "FSIO.hpp"
app/Demonstration.cpp	int main() { for (;;) { FStwo(1); } }
SRC
expect over_budget 1 'FAIL: .*static RAM 327[0-9]+ \+ stack [0-9]+ = [0-9]+ bytes exceeds 32768'

# Mutual recursion across two files, so that the compiler cannot turn it into a loop.
make_tree recursion <<'SRC'
fs/a.cpp	#include "FSIO.hpp"
fs/a.cpp	int FSone(int x) { volatile char b[8]; b[0] = x; return x > 0 ? FStwo(x - 1) + b[0] : 0; }
fs/b.cpp	#include "FSIO.hpp"
fs/b.cpp	int FStwo(int x) { volatile char b[8]; b[0] = x; return x > 0 ? FSone(x - 1) + b[0] : 0; }
SRC
expect recursion 1 'FAIL: .*recursion: FS(one|two) > FS(one|two) > FS(one|two)'

make_tree heap <<'SRC'
fs/FSIO.cpp	#include "FSIO.hpp"
fs/FSIO.cpp	int* gKept;
fs/FSIO.cpp	int FSone(int x) { gKept = new int(x); return *gKept; }
fs/FSIO.cpp	int FStwo(int x) { return x; }
SRC
expect heap 1 'FAIL: .*uses what freestanding firmware may not: operator new'

make_tree indirect <<'SRC'
fs/FSIO.cpp	#include "FSIO.hpp"
fs/FSIO.cpp	int (*volatile gHook)(int) = FStwo;
fs/FSIO.cpp	int FSone(int x) { return gHook(x) + 1; }
fs/FSIO.cpp	int FStwo(int x) { return x; }
SRC
expect indirect 1 'FAIL: .*indirect call in FSone'

if ((failures)); then
  echo "$failures footprint report check(s) failed"
  exit 1
fi

# The project's own firmware.
if ! compgen -G "$source_dir/fs/*.cpp" >/dev/null && ! compgen -G "$source_dir/media/*.cpp" >/dev/null; then
  echo "no firmware sources yet"
  exit 77
fi
# The default configuration only (./run footprint builds them all).
python3 "$tool" --configs default --src-root "$source_dir" --out-dir "$build_dir/footprint"

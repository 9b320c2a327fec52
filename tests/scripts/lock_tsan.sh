#!/usr/bin/env bash
# The lock hooks under ThreadSanitizer: the library (with FSIO_USE_LOCK and the
# everyday calls) and tests/lock/tsan_threads.cpp built apart with
# -fsanitize=thread (it cannot share a build with AddressSanitizer), over the
# memory card of the fuzz replay, then run. A race fails the run.
set -uo pipefail
build=$1
src=$2
source "$src/tests/scripts/common.bash"
[[ -z ${FSIO_EMULATOR:-} ]] || { echo "ThreadSanitizer runs on the PC build only"; exit 77; }
require g++
out=$build/lock_tsan
mkdir -p "$out"
if ! g++ -std=c++20 -O1 -g -fsanitize=thread -fno-exceptions -fno-rtti \
    -DFSIO_CONFIG_FILE="\"$src/tests/lock/tsan_config.h\"" \
    -I"$src/fs" -I"$src/include" -I"$src/include/fsio" -I"$src/board" -I"$src/tests/fuzz" \
    "$src"/fs/*.cpp "$src/tests/fuzz/memory_media.cpp" "$src/tests/lock/tsan_threads.cpp" \
    -o "$out/tsan_threads" -pthread 2>"$out/build.log"; then
  cat "$out/build.log"
  fail "the ThreadSanitizer build"
  finish
fi
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$out/tsan_threads" || fail "threads through the locked calls (status $?)"
finish

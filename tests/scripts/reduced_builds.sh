#!/usr/bin/env bash
# The library built with calls left out by <fsio/config.h> (read-only; no
# format; no directory calls; no search; a data logger's build: no format, no
# search), each with warnings as errors:
#  - the calls left out are neither declared by <fsio/fsio.h> nor defined in
#    the library's objects;
#  - tests/consumer/reduced_main.cpp, which uses what the build has, runs on
#    a RAM disk holding a volume made by mkfs.fat, and fsck.fat finds the
#    volume it leaves sound.
# (The builds with every option at its default and with every new feature on
# are the whole suite's.) Arguments: build directory, source directory.
set -euo pipefail
build_dir=$1
src=$(cd "$2" && pwd)

if [[ -n ${FSIO_EMULATOR:-} ]]; then
  echo "the reduced builds are checked by the PC build of the suite"
  exit 77
fi
for tool in mkfs.fat fsck.fat mcopy mmd c++ cc; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool not installed (./run test installs it)"
    exit 77
  fi
done

work=$build_dir/reduced-builds
rm -rf "$work"
mkdir -p "$work"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(ccache)
flags=(-std=c++20 -O1 -Wall -Wextra -Wpedantic -Wshadow -Werror -fno-exceptions -fno-rtti
       -fno-threadsafe-statics -ffunction-sections -fdata-sections
       -I"$src/include" -I"$src/include/fsio" -I"$src/fs")

# The volume every program starts from.
image=$work/volume.img
mkfs.fat -C -F 16 -s 1 -n REDUCED "$image" 8192 >/dev/null
printf 'hello\r\n' >"$work/hello.txt"
printf 'inner\r\n' >"$work/inner.txt"
export MTOOLS_SKIP_CHECK=1
mmd -i "$image" ::SUB
mcopy -i "$image" "$work/hello.txt" ::HELLO.TXT
mcopy -i "$image" "$work/inner.txt" ::SUB/INNER.TXT

# name | settings | public calls the build must not have
configs=(
  "read-only|FSIO_READ_ONLY 1|FSfwrite FSremove FSrename FSattrib FSmkdir FSrmdir FSformat FSCreateMBR"
  "no-format|FSIO_USE_FORMAT 0|FSformat FSCreateMBR"
  "no-dirs|FSIO_USE_DIRS 0|FSmkdir FSchdir FSrmdir FSgetcwd"
  "no-search|FSIO_USE_SEARCH 0|FindFirst FindNext"
  "logger|FSIO_USE_FORMAT 0,FSIO_USE_SEARCH 0|FSformat FSCreateMBR FindFirst FindNext"
)
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

for entry in "${configs[@]}"; do
  IFS='|' read -r name settings absent <<<"$entry"
  dir=$work/$name
  mkdir -p "$dir/obj"
  header=$dir/config.h
  tr ',' '\n' <<<"$settings" | sed 's/^ */#define /' >"$header"
  cfg=(-DFSIO_CONFIG_FILE="\"$header\"")
  # Objects, two compilers at a time.
  if ! printf '%s\n' "$src"/fs/*.cpp | xargs -P 2 -I{} sh -c \
      'o="$1/obj/$(basename "$2" .cpp).o"; shift 2; "$@" -c "$0" -o "$o"' {} "$dir" "{}" \
      "${launcher[@]}" c++ "${flags[@]}" "${cfg[@]}" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"
    fail "$name: the library does not build"
    continue
  fi
  defined=$(nm --defined-only "$dir"/obj/*.o | awk 'NF >= 3 {print $3}')
  for call in $absent; do
    grep -qx "$call" <<<"$defined" && fail "$name: $call is still defined"
    printf '#include <fsio/fsio.h>\nvoid* probe = (void*)&%s;\n' "$call" >"$dir/probe.c"
    if cc -std=c99 -fsyntax-only -I"$src/include" -DFSIO_CONFIG_FILE="\"$header\"" "$dir/probe.c" 2>/dev/null; then
      fail "$name: <fsio/fsio.h> still declares $call"
    fi
  done
  if ! "${launcher[@]}" c++ "${flags[@]}" "${cfg[@]}" -Wl,--gc-sections "$src/tests/consumer/reduced_main.cpp" \
      "$dir"/obj/*.o -o "$dir/reduced_main" >"$dir/link.log" 2>&1; then
    cat "$dir/link.log"
    fail "$name: the program does not build against the library"
    continue
  fi
  if ! "$dir/reduced_main" "$image" "$dir/after.img"; then
    fail "$name: the program failed"
    continue
  fi
  if ! fsck.fat -n "$dir/after.img" >"$dir/fsck.log" 2>&1; then
    cat "$dir/fsck.log"
    fail "$name: fsck.fat finds the volume damaged"
  fi
  if [[ $name == read-only ]] && ! cmp -s "$image" "$dir/after.img"; then
    fail "read-only: the volume changed"
  fi
  echo "$name: ok"
done

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi

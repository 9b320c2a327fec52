#!/usr/bin/env bash
# Builds the library the ways a firmware project takes it in, each in a
# directory of its own under the build tree:
#   add_subdirectory  tests/consumer/subdirectory: a C++ program on a RAM disk
#                     and the SD driver on the board template, run on the PC
#   find_package      the libraries alone, installed into a temporary prefix;
#                     tests/consumer/package (C99 programs: one on a sector
#                     device in C, one on the C template board) finds them
#                     with find_package; the same programs built with pkg-config
#   cortex_m          the libraries alone cross-built for Cortex-M with
#                     arm-none-eabi-g++, warnings as errors, and the board
#                     templates (C++ and C) linked into firmware images; once
#                     for Cortex-M3 and once for a hard-float Cortex-M4F
# Usage: consumer.sh MODE BINARY_DIR SOURCE_DIR. Exit status 77: a tool is missing.
set -euo pipefail
mode=$1
src=$(cd "$3" && pwd)
work=$2/consumer/$mode
rm -rf "$work"
mkdir -p "$work"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
quiet() {  # runs a build step, showing its output only when it fails
  local log=$work/step.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "consumer $mode: failed: $*" >&2
    exit 1
  fi
}

case $mode in
add_subdirectory)
  quiet cmake -S "$src/tests/consumer/subdirectory" -B "$work" -DFSIO_SOURCE_DIR="$src" "${launcher[@]}"
  quiet cmake --build "$work" -j 2
  "$work/ramdisk_app"
  ;;

find_package)
  quiet cmake -S "$src" -B "$work/lib" -DCMAKE_BUILD_TYPE=Release -DFSIO_HOST=OFF -DFSIO_TESTS=OFF "${launcher[@]}"
  quiet cmake --build "$work/lib" -j 2
  quiet cmake --install "$work/lib" --prefix "$work/prefix"
  # Consumers see the public headers only.
  headers=$(cd "$work/prefix/include" && find . -type f | sort | tr '\n' ' ')
  expected="./fsio/FSIO.hpp ./fsio/SD-SPI.h ./fsio/SD-SPI.hpp ./fsio/build_config.h ./fsio/config.h ./fsio/fsio.h ./fsio/fsio_types.hpp ./fsio/port.h ./fsio/port.hpp "
  if [[ $headers != "$expected" ]]; then
    echo "installed headers: $headers (expected $expected)" >&2
    exit 1
  fi
  # The installed libraries define only the public names (the FS calls,
  # FindFirst/FindNext, FSerrno, the ZAVO_SDSPI_ sector-device operations)
  # and names inside namespace fsio, so that nothing they export meets a name
  # of the program linking them; and they need only the board operations,
  # the sector device and the C library's memory and string routines.
  exported=$(find "$work/prefix" -name 'libfsio*.a' -exec nm -g --defined-only {} + |
    awk 'NF == 3 {print $3}' | c++filt | sort -u)
  stray=$(grep -vE '^(FS[A-Za-z]+|FindFirst|FindNext|ZAVO_SDSPI_[A-Za-z]+|fsio::.*)$' <<<"$exported" || true)
  if [[ -n $stray ]]; then
    echo "the installed libraries export names outside the public ones:" >&2
    echo "$stray" >&2
    exit 1
  fi
  needed=$(find "$work/prefix" -name 'libfsio*.a' -exec nm -g --undefined-only {} + |
    awk 'NF == 2 {print $2}' | c++filt | sort -u)
  stray=$(grep -vE '^(fsio_port_[a-z_]+|FS[A-Za-z]+|ZAVO_SDSPI_[A-Za-z]+|fsio::.*|mem(cpy|set|cmp|move)|str(len|chr|cmp|ncmp)|_GLOBAL_OFFSET_TABLE_|__.*)$' <<<"$needed" || true)
  if [[ -n $stray ]]; then
    echo "the installed libraries need names outside the port and the sector device:" >&2
    echo "$stray" >&2
    exit 1
  fi

  quiet cmake -S "$src/tests/consumer/package" -B "$work/app" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DFSIO_SOURCE_DIR="$src" "${launcher[@]}"
  quiet cmake --build "$work/app" -j 2
  "$work/app/ramdisk_c"
  "$work/app/c_board"

  if ! command -v pkg-config >/dev/null 2>&1; then
    echo "pkg-config not installed: the pkg-config build is left out" >&2
    exit 77
  fi
  pcdir=$(dirname "$(find "$work/prefix" -name fsio.pc)")
  export PKG_CONFIG_PATH=$pcdir
  [[ $(pkg-config --modversion fsio) == "$(sed -n 's/^project(fsio VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ]]
  # pkg-config escapes the <> of the configuration header's name as a shell would
  # read them: read without -r takes the escapes off.
  read -a cflags <<<"$(pkg-config --cflags fsio)"
  read -r -a libs_ram <<<"$(pkg-config --libs fsio)"
  read -r -a libs_sd <<<"$(pkg-config --libs fsio fsio-sdspi)"
  out=$work/pkg-config
  mkdir -p "$out"
  quiet cc -std=c99 -pedantic-errors -Wall -Werror "${cflags[@]}" -c "$src/tests/consumer/c_main.c" -o "$out/c_main.o"
  quiet cc -std=c99 -pedantic-errors -Wall -Werror "${cflags[@]}" -c "$src/tests/consumer/ramdisk.c" -o "$out/ramdisk.o"
  quiet c++ "$out/c_main.o" "$out/ramdisk.o" "${libs_ram[@]}" -o "$out/ramdisk_c"
  quiet c++ -std=c++17 "${cflags[@]}" "$src/board/template/logger.cpp" "$src/board/template/board_template.cpp" \
    "${libs_sd[@]}" -o "$out/template_logger"
  for c in tests/consumer/c_board_main board/template/board_template; do
    quiet cc -std=c99 -pedantic-errors -Wall -Werror "${cflags[@]}" -c "$src/$c.c" -o "$out/$(basename "$c").o"
  done
  quiet c++ "$out/c_board_main.o" "$out/board_template.o" "${libs_sd[@]}" -o "$out/c_board"
  "$out/ramdisk_c"
  "$out/c_board"
  ;;

cortex_m)
  if ! command -v arm-none-eabi-g++ >/dev/null 2>&1; then
    echo "arm-none-eabi-g++ not installed" >&2
    exit 77
  fi
  quiet cmake --preset cortex-m -S "$src" -B "$work"
  quiet cmake --build "$work" -j 2
  for lib in libfsio.a libfsio_sdspi.a; do
    [[ -f $work/$lib ]] || { echo "no $lib" >&2; exit 1; }
  done
  arm-none-eabi-size "$work/board/template/fsio_template_logger" "$work/board/template/fsio_template_logger_c"
  # A Cortex-M4F firmware with the hard-float ABI: the libraries built for it
  # link with the template (C++ and C) and newlib's hard-float C library.
  quiet cmake --preset cortex-m -S "$src" -B "$work/m4f" -DFSIO_ARM_CPU=cortex-m4 \
    -DFSIO_ARM_FLOAT_ABI=hard -DFSIO_ARM_FPU=fpv4-sp-d16
  quiet cmake --build "$work/m4f" -j 2
  for image in fsio_template_logger fsio_template_logger_c; do
    arm-none-eabi-readelf -A "$work/m4f/board/template/$image" | grep -q 'Tag_ABI_VFP_args: VFP registers' ||
      { echo "$image is not a hard-float image" >&2; exit 1; }
  done
  arm-none-eabi-size "$work/m4f/board/template/fsio_template_logger"
  ;;

*)
  echo "usage: consumer.sh add_subdirectory|find_package|cortex_m BINARY_DIR SOURCE_DIR" >&2
  exit 2
  ;;
esac
echo "consumer $mode: ok"

#!/usr/bin/env bash
# The headers of fs/ read downwards: a file of a unit includes headers of its
# own unit or of the units below it, never of one above, and the headers
# include each other without a cycle. The units, lowest first:
#   options lock layout state fence cache fat volume direntry dirtree file
#   format search extra FSIO, and FSIO_internal (every internal header, for tests and tools).
# A file belongs to the unit its name starts with (file_io.cpp to file,
# dirtree_edit.cpp to dirtree). Fails naming each include that runs upwards
# or closes a cycle, and checks on a tiny tree of its own that it would catch
# both.
# Arguments: build directory, source directory.
set -euo pipefail
source_dir=$2

layers=(options lock layout state fence cache fat volume direntry dirtree file format search extra FSIO FSIO_internal)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

unit_of() {  # unit_of FILE: the unit a file of fs/ belongs to
  local name=${1##*/}
  name=${name%.*}
  [[ $name == FSIO_internal ]] && { echo "$name"; return; }
  echo "${name%%_*}"
}

# check DIR: prints every offending include of DIR's files; status 1 if any.
check() {
  local dir=$1 status=0 f unit inc target
  local -A edges=()
  for f in "$dir"/*.cpp "$dir"/*.hpp; do
    [[ -e $f ]] || continue
    unit=$(unit_of "$f")
    if [[ -z ${rank[$unit]+x} ]]; then
      echo "$f: not in any unit of the layer list"; status=1; continue
    fi
    while read -r inc; do
      [[ -e $dir/$inc ]] || continue  # a public or outside header
      target=$(unit_of "$inc")
      if [[ -z ${rank[$target]+x} ]]; then
        echo "$f: includes $inc of no unit"; status=1
      elif ((rank[$target] > rank[$unit])); then
        echo "$f: includes $inc, of $target above $unit"; status=1
      fi
      [[ $f == *.hpp ]] && edges[${f##*/}]+=" $inc"
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
  done
  # Cycles among the headers: a depth-first walk from each header.
  local -A state=()
  visit() {
    local h=$1 next
    state[$h]=open
    for next in ${edges[$h]:-}; do
      if [[ ${state[$next]:-} == open ]]; then
        echo "$dir/$h: includes $next, which leads back to $h"; status=1
      elif [[ -z ${state[$next]:-} ]]; then
        visit "$next"
      fi
    done
    state[$h]=done
  }
  for f in "$dir"/*.hpp; do
    [[ -e $f && -z ${state[${f##*/}]:-} ]] && visit "${f##*/}"
  done
  return $status
}

failures=0
if ! check "$source_dir/fs"; then failures=1; fi

# The check itself: an upward include and a cycle in a tree of its own.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include "dirtree.hpp"\n' >"$probe/fat.hpp"
printf '#include "fat.hpp"\n' >"$probe/dirtree.hpp"
printf '#include "file.hpp"\n' >"$probe/file_io.cpp"
printf '#include "file_extra.hpp"\n' >"$probe/file.hpp"
printf '#include "file.hpp"\n' >"$probe/file_extra.hpp"
out=$(check "$probe" || true)
for expected in "fat.hpp: includes dirtree.hpp, of dirtree above fat" "leads back"; do
  grep -qF "$expected" <<<"$out" || { echo "FAIL: the check missed: $expected"; echo "$out"; failures=1; }
done
if grep -q "file_io.cpp" <<<"$out"; then echo "FAIL: the check refused an include within a unit"; failures=1; fi
exit $failures

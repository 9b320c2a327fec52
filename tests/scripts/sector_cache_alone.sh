#!/usr/bin/env bash
# The sector cache (fs/cache.*) is the only code in fs/ that changes the
# buffers' records or moves a sector to or from the card; the write fence
# (fs/fence.cpp) is the only caller of the driver's write, on the cache's
# behalf. Fails naming each line elsewhere that does either, and checks on a
# tiny tree of its own that it would catch one.
# Arguments: build directory, source directory.
set -euo pipefail
source_dir=$2

records='gBufferOwner|gNeedDataWrite|gLastDataSectorRead|gBufferZeroed|gNeedFATWrite|gLastFATSectorRead'
# An assignment (not a comparison) to a record; the definitions with their
# starting values (a type name first on the line) are not assignments.
assign="(^|[^A-Za-z0-9_])($records)[[:space:]]*(=[^=]|\+\+|--)"
definition="(FSFILE\*|BYTE|DWORD)[[:space:]]+($records)[[:space:]]*="
transfer='ZAVO_SDSPI_(Multi)?Sector(Read|Write)|write_(volume|data)_(sector|run)|write_sector_within'

# offenders DIR: prints every offending line of DIR's sources.
offenders() {
  local dir=$1 f
  for f in "$dir"/*.cpp "$dir"/*.hpp; do
    [[ -e $f ]] || continue
    case ${f##*/} in cache.cpp | cache.hpp) continue ;; esac
    grep -HnE "$assign" "$f" | grep -vE ":[0-9]+:$definition" || true
    case ${f##*/} in
      fence.cpp | fence.hpp) ;;  # the fence itself, and its declarations
      *) grep -HnE "$transfer" "$f" | grep -vE ':[0-9]+:[[:space:]]*//' || true ;;
    esac
  done
}

# The check must see a stray assignment and a stray driver call.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'BYTE gNeedDataWrite = FALSE;\nvoid f() { if (gBufferOwner == p) gBufferOwner = nullptr; }\n' >"$probe/a.cpp"
printf 'void g() { ZAVO_SDSPI_SectorRead(0, b); }\n' >"$probe/b.cpp"
found=$(offenders "$probe" | wc -l)
if [[ $found -ne 2 ]]; then
  echo "the check found $found of the 2 planted offences:"
  offenders "$probe"
  exit 1
fi

bad=$(offenders "$source_dir/fs")
if [[ -n $bad ]]; then
  echo "outside the sector cache, fs/ changes a buffer record or moves a sector itself:"
  echo "$bad"
  exit 1
fi
echo "the sector cache alone keeps the buffers' records and moves sectors"

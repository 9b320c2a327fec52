# Sourced by the test scripts: the check for outside tools, a scratch folder,
# failure counting, and the checks of a FAT volume with fsck.fat and mtools.

# require TOOL...: the script is skipped (status 77) when one is not installed.
require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool not installed"; exit 77; }
  done
}

# The fsio program, built by the PC build only: sets $fsio or skips.
require_fsio() {
  fsio=$1/fsio
  if [[ -n ${FSIO_EMULATOR:-} || ! -x $fsio ]]; then
    echo "fsio is built by the PC build only"
    exit 77
  fi
}

# $work: a scratch folder removed at exit. Failures are counted, not fatal.
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The script's last line: its status from the failures counted.
finish() {
  ((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
  echo "${1:-all passed}"
}

# fsck_clean NAME IMAGE OFFSET: fsck.fat -n on the volume at byte OFFSET of the
# card image finds nothing to mend. A volume behind a partition table is copied
# out by its data extents, so a partition of gigabytes costs only what is
# written in it.
fsck_clean() {
  local name=$1 image=$2 offset=$3 volume=$2 out
  if ((offset != 0)); then
    volume=$work/fsck.volume
    python3 - "$image" "$volume" "$offset" <<'PY'
import os, sys
src, dst, offset = sys.argv[1], sys.argv[2], int(sys.argv[3])
fi = os.open(src, os.O_RDONLY)
fo = os.open(dst, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
size = os.fstat(fi).st_size
os.ftruncate(fo, size - offset)
pos = offset
while pos < size:
    try:
        data = max(os.lseek(fi, pos, os.SEEK_DATA), offset)
    except OSError:
        break
    end = os.lseek(fi, data, os.SEEK_HOLE)
    while data < end:
        chunk = os.pread(fi, min(end - data, 1 << 20), data)
        os.pwrite(fo, chunk, data - offset)
        data += len(chunk)
    pos = end
PY
  fi
  out=$(fsck.fat -n -V "$volume" 2>&1)
  if [[ $? != 0 ]] || grep -qE 'Auto-|^1\)|wrong' <<<"$out"; then fail "$name: fsck.fat -n"$'\n'"$out"; fi
  [[ $volume == "$image" ]] || rm -f "$volume"
}

# names_in TARGET DIR: the names in a directory (without . and ..) as mdir
# lists them, sorted, on one line. TARGET is an mtools image (image@@offset).
names_in() {
  mdir -a -i "$1" "$2" 2>/dev/null | awk 'NF >= 4 && $1 != "." && $1 != ".." && $0 !~ /^ / && $0 !~ /^Directory/ {
    n = $1; if ($2 != "<DIR>" && $2 !~ /^[0-9]+$/) n = n "." $2; print n }' | sort | tr '\n' ' '
}

# check_demonstration_tree NAME TARGET: the files and the deepest directory
# the demonstration firmware leaves, with the bytes it wrote.
check_demonstration_tree() {
  local name=$1 target=$2 got
  got=$(mtype -i "$target" ::/FILE1.TXT 2>&1)
  [[ $got == "This is test string 2" ]] || fail "$name: FILE1.TXT holds '$got'"
  got=$(mtype -i "$target" ::/ONE/TWO/THREE/FILE3.TXT 2>&1)
  [[ $got == '\ONE\TWO\THREE' ]] || fail "$name: FILE3.TXT holds '$got'"
  got=$(names_in "$target" ::/ONE/TWO/THREE/FOUR/FIVE)
  [[ $got == "SEVEN SIX " ]] || fail "$name: FIVE holds '$got'"
}

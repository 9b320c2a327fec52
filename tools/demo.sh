#!/usr/bin/env bash
# Runs the demonstration firmware on a card image and shows what it left there.
#
#   ./run demo [--image PATH] [--type sdhc|sdhc-acmd41|sdsc|sdv1|mmc|none] [--fresh] [--size MiB]
#              [--time-limit SECONDS] [--blank]
#
#   --image       card image to use (default cards/demo.img; made when missing)
#   --type        card type the simulated card answers as (default sdhc)
#   --fresh       make a new, empty image first (partition table + FAT volume)
#   --size        size of a newly made image in MiB (default 256: FAT16)
#   --blank       the new image is a blank card (all zeros): a firmware built
#                 with FSIO_USE_EXTRA_CALLS partitions and formats it
#   --time-limit  simulated seconds after which the endless card wait or
#                 mount loop is cut short (default 60)
#
# DEMO_BUILD_DIR points at the binaries (default build/host-release).
# Exit status: the firmware's (0 = status pin high), or 2 for bad arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${DEMO_BUILD_DIR:-build/host-release}
# FSIO_EMULATOR runs the programs of a cross build (qemu-mipsel); empty on the PC.
emu=${FSIO_EMULATOR:-}
image=cards/demo.img
type=sdhc
fresh=0
blank=0
size_mib=256
time_limit=60

usage() {
  sed -n '4,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while (($#)); do
  case $1 in
    --image) (($# >= 2)) || usage; image=$2; shift 2 ;;
    --type) (($# >= 2)) || usage; type=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --blank) blank=1; fresh=1; shift ;;
    --size) (($# >= 2)) || usage; size_mib=$2; shift 2 ;;
    --time-limit) (($# >= 2)) || usage; time_limit=$2; shift 2 ;;
    -h|--help) usage ;;
    *) echo "unknown option: $1" >&2; usage ;;
  esac
done
case $type in
  sdhc|sdhc-acmd41|sdsc|sdv1|mmc|none) ;;
  *) echo "unknown card type: $type" >&2; usage ;;
esac
[[ $size_mib =~ ^[1-9][0-9]*$ ]] || { echo "--size takes a whole number of MiB" >&2; usage; }
[[ $time_limit =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "--time-limit takes a number of seconds" >&2; usage; }

# The fsio program makes and shows the card. A cross build has none of its
# own (it needs PC libraries): the PC build's serves, as the image is the same.
fsio_cmd=()
if [[ -x $build/fsio ]]; then
  fsio_cmd=($emu "$build/fsio")
else
  for dir in build/host-release build/host; do
    if [[ -x $dir/fsio ]]; then fsio_cmd=("$dir/fsio"); break; fi
  done
fi
((${#fsio_cmd[@]})) || { echo "the fsio program is not built" >&2; exit 2; }

if [[ ! -x $build/demonstration ]]; then
  # The firmware is not built yet: show what the card driver sees instead.
  echo "demonstration firmware not built; probing the simulated cards instead"
  exec "${fsio_cmd[@]}" probe
fi

if [[ $type != none ]]; then
  if ((fresh)) || [[ ! -e $image ]]; then
    mkdir -p "$(dirname "$image")"
    rm -f "$image"
    if ((blank)); then
      truncate -s "${size_mib}M" "$image"
    else
      "${fsio_cmd[@]}" mkfs --serial 0 "$image" "${size_mib}M"
    fi
  fi
  echo "image: $image ($(( $(stat -c %s "$image") / 1048576 )) MiB), inserted as a $type card"
else
  echo "image: none, the slot stays empty"
fi

status=0
output=$(CARD_IMAGE=$image CARD_TYPE=$type SIM_TIME_LIMIT_S=$time_limit $emu "$build/demonstration" 2>&1) || status=$?
printf '%s\n' "$output"

case $status in
  0) echo "result: PASSED (status pin high)" ;;
  1) echo "result: FAILED (status pin low)" ;;
  75)
    if grep -q 'mount attempts: 0;' <<<"$output"; then
      echo "result: no card found; the endless card wait was cut short at the simulated time limit"
    else
      echo "result: the volume never mounted; the endless mount loop was cut short at the simulated time limit"
    fi ;;
  *) echo "result: the firmware ended with status $status" ;;
esac

if [[ $type != none && -e $image ]]; then
  echo
  echo "card contents:"
  "${fsio_cmd[@]}" -i "$image" --type "$type" tree || true
fi
exit "$status"

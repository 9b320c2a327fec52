#!/usr/bin/env bash
# card_probe brings up every simulated card type through the driver, and the
# board attaches the card named by CARD_IMAGE / CARD_TYPE.
# Arguments: build directory, source directory.
set -uo pipefail
build_dir=$1
probe=$build_dir/card_probe
[[ -x $probe ]] || { echo "card_probe not built"; exit 1; }
run() { ${FSIO_EMULATOR:-} "$probe" "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_line() {  # output, pattern
  grep -q -- "$2" <<<"$1" || fail "missing '$2' in:"$'\n'"$1"
}

out=$(run); status=$?
[[ $status == 0 ]] || fail "card_probe exit status $status"
expect_line "$out" '^sdhc: block addressing, 15523840 sectors'
expect_line "$out" '^sdhc-acmd41: block addressing, 7761920 sectors'
expect_line "$out" '^sdsc: byte addressing, 3862528 sectors'
expect_line "$out" '^sdv1: byte addressing, 1048576 sectors'
expect_line "$out" '^mmc: byte addressing, 262144 sectors'
expect_line "$out" '^none: no card in the slot'
expect_line "$out" 'ACMD41 x'
[[ $(grep -c 'written and read back: ok' <<<"$out") == 5 ]] || fail "round trips: $out"

# An image file with a boot signature, as a standard-capacity card.
img=$work/card.img
truncate -s 4M "$img"
printf '\x55\xAA' | dd of="$img" bs=1 seek=510 conv=notrunc status=none
out=$(CARD_IMAGE=$img CARD_TYPE=sdsc run --board); status=$?
[[ $status == 0 ]] || fail "--board exit status $status: $out"
expect_line "$out" 'byte addressing, 8192 sectors'
expect_line "$out" 'boot signature present'
out=$(CARD_IMAGE=$img run --board)
expect_line "$out" 'block addressing'

# Empty slot and unusable settings.
out=$(CARD_IMAGE=$img CARD_TYPE=none run --board); status=$?
[[ $status == 1 ]] || fail "CARD_TYPE=none exit status $status"
expect_line "$out" 'no card in the slot'
err=$(CARD_IMAGE=$img CARD_TYPE=sdxc run --board 2>&1 >/dev/null); status=$?
[[ $status == 66 ]] || fail "unknown CARD_TYPE exit status $status"
expect_line "$err" "unknown CARD_TYPE 'sdxc'"
err=$(CARD_IMAGE=$work/missing.img run --board 2>&1 >/dev/null); status=$?
[[ $status == 66 ]] || fail "missing image exit status $status"
expect_line "$err" 'cannot open card image'

exit $((failures > 0))

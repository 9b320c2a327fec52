// The write fence (fence.cpp): the one way a sector reaches the card for
// writing, checked against the part of the mounted volume it is meant for.
// Only the sector cache calls it.
#pragma once

#include "state.hpp"

namespace fsio {
// The part of the mounted volume a write is meant for.
enum class Area : BYTE {
  reserved,   // after the boot sector, before the first FAT (FSInfo)
  fat,        // every FAT copy
  directory,  // the fixed root area and the data clusters
  data,       // the data clusters
};
// Writes one sector to the card only when first <= sector < end; TRUE when
// the card took it, anything else when not (FALSE without card access when
// the sector lies outside): compare with TRUE.
[[nodiscard]] BYTE write_sector_within(DWORD first, DWORD end, DWORD sector, BYTE* buffer, BYTE allowWriteToZero);
// The sectors [*first, *end) of `area` of dsk that a write may reach, inside
// the volume as the mount found it; false when there are none.
[[nodiscard]] bool writable_extent(const DISK* dsk, Area area, DWORD* first, DWORD* end);
// Writes one sector of the mounted volume only when it lies in `area` of dsk
// and inside the mounted volume; TRUE when the card took it, anything else
// when not (FALSE without card access): compare with TRUE.
[[nodiscard]] BYTE write_volume_sector(const DISK* dsk, Area area, DWORD sector, BYTE* buffer);
// write_volume_sector for Area::data, with the data area's limits computed
// alone (every write-back of a file's sector passes here).
[[nodiscard]] BYTE write_data_sector(DWORD sector, BYTE* buffer, const DISK* dsk);
// Writes `count` sectors from `buffer` to the consecutive sectors from `sector`
// on with one multi-block command, only when all of them lie in the data area
// of dsk and inside the mounted volume; TRUE when the card took them,
// anything else when not (FALSE without card access when any lies outside):
// compare with TRUE. An empty run is refused.
[[nodiscard]] BYTE write_data_run(DWORD sector, const BYTE* buffer, DWORD count, const DISK* dsk);

// That limit for partition entry 0 of the partition table in sector0: the
// end of the partition, cut at the end of the card and at the start of any
// other partition that begins inside it; 0 when entry 0 names no sectors, sector
// 0 or sectors past the card.
DWORD partition_end(const BYTE* sector0);
// First sector past the card as the media driver reports its capacity
// (0xFFFFFFFF when it does not know it).
DWORD card_end();
}  // namespace fsio

// The mount (volume.cpp) and the write fence (fence.cpp): the partition table,
// the boot sector and its checks, the limits a write must keep.
#pragma once

#include "state.hpp"

// ---- Volume mount and boot records (volume.cpp) -----------------------------

// Initialises the device and fills dsk from the partition table and boot
// sector. Returns a CETYPE; stores failures in FSerrno.
[[nodiscard]] BYTE DISKmount(DISK* dsk);
// Reads sector 0: sets firsts and a preliminary type. Returns a CETYPE.
[[nodiscard]] BYTE LoadMBR(DISK* dsk);
// Reads and checks the boot sector at firsts (FAT32: backups on failure) and
// fills the geometry and FatRootDirClusterValue. Returns a CETYPE.
[[nodiscard]] BYTE LoadBootSector(DISK* dsk);
namespace fsio {
// LoadBootSector without its side effects: the root's cluster goes to
// *root_cluster (left alone when the boot sector is refused early), FSerrno
// is not set.
// With `held`, the buffer holds the volume's first sector already.
[[nodiscard]] BYTE load_boot_sector(DISK* dsk, DWORD* root_cluster, bool held = false);
// LoadBootSector, reading the first sector only when not `held`.
[[nodiscard]] BYTE boot_sector_into_disk(DISK* dsk, bool held);
}  // namespace fsio

// Copies the whole record.
void FileObjectCopy(FILEOBJ foDest, FILEOBJ foSource);

// ---- The write fence (fence.cpp) ---------------------------------------------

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
}  // namespace fsio

namespace fsio {
// That limit for partition entry 0 of the partition table in sector0: the
// end of the partition, cut at the end of the card and at the start of any
// other partition that begins inside it; 0 when entry 0 names no sectors, sector
// 0 or sectors past the card.
DWORD partition_end(const BYTE* sector0);
// partition_end for entry `chosen` (0 to 3) of the table (FSmount).
DWORD partition_end_at(const BYTE* sector0, WORD chosen);
// First sector past the card as the media driver reports its capacity
// (0xFFFFFFFF when it does not know it).
DWORD card_end();
}  // namespace fsio

// The mount (volume.cpp): the partition table, the boot sector and its
// checks, the volume's limits that the write fence (fence.hpp) keeps.
#pragma once

#include "state.hpp"

// ---- Volume mount and boot records (volume.cpp) -----------------------------

namespace fsio {
// Initialises the device and fills dsk from the partition table and boot
// sector. Returns a CETYPE; stores failures in FSerrno.
[[nodiscard]] BYTE DISKmount(DISK* dsk);
// Reads sector 0: sets firsts and a preliminary type. Returns a CETYPE.
[[nodiscard]] BYTE LoadMBR(DISK* dsk);
// Reads and checks the boot sector at firsts (FAT32: backups on failure) and
// fills the geometry and FatRootDirClusterValue. Returns a CETYPE.
[[nodiscard]] BYTE LoadBootSector(DISK* dsk);
// LoadBootSector without its side effects: the root's cluster goes to
// *root_cluster (left alone when the boot sector is refused early), FSerrno
// is not set.
// With `held`, the buffer holds the volume's first sector already.
[[nodiscard]] BYTE load_boot_sector(DISK* dsk, DWORD* root_cluster, bool held = false);
// LoadBootSector, reading the first sector only when not `held`.
[[nodiscard]] BYTE boot_sector_into_disk(DISK* dsk, bool held);

// Which rule of the boot sector's checks refused the last volume, for tools
// that explain a refused card (none when the refusal is told by its code
// alone, or when the volume mounted).
enum class VolumeRefusal : BYTE {
  none,
  no_signature,                    // the boot sector lacks 0x55 0xAA
  fat16_layout_too_many_clusters,  // a 16-bit FAT size with more clusters than FAT16 addresses
  fat_too_small,                   // the FAT has fewer entries than the volume has clusters
  fat32_too_many_clusters,         // cluster numbers would reach the bad-cluster mark
  fat32_root_cluster,              // the root cluster lies outside the volume
  fat32_check_failed,              // a 16-bit total, non-zero reserved bytes or no extended signature
};
extern VolumeRefusal gVolumeRefusal;
// The absolute sector of the FAT32 backup boot sector the volume was mounted
// from because its own boot sector failed or could not be read; 0 when the
// boot sector itself served.
extern DWORD gBootBackupInUse;

// Copies the whole record.
void FileObjectCopy(FILEOBJ foDest, FILEOBJ foSource);
}  // namespace fsio

namespace fsio {
// That limit for partition entry 0 of the partition table in sector0: the
// end of the partition, cut at the end of the card and at the start of any
// other partition that begins inside it; 0 when entry 0 names no sectors, sector
// 0 or sectors past the card, or another partition covers its first sector.
DWORD partition_end(const BYTE* sector0);
// partition_end for entry `chosen` (0 to 3) of the table (FSmount).
DWORD partition_end_at(const BYTE* sector0, WORD chosen);
// First sector past the card as the media driver reports its capacity
// (0xFFFFFFFF when it does not know it).
DWORD card_end();
}  // namespace fsio

// The library's own code names these without the namespace.
using fsio::DISKmount;
using fsio::LoadMBR;
using fsio::LoadBootSector;
using fsio::FileObjectCopy;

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

// Copies the whole record.
void FileObjectCopy(FILEOBJ foDest, FILEOBJ foSource);
}  // namespace fsio


// The library's own code names these without the namespace.
using fsio::DISKmount;
using fsio::LoadMBR;
using fsio::LoadBootSector;
using fsio::FileObjectCopy;

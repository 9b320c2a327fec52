// The library's shared state, each piece defined in the file of the unit that
// owns it: the mounted volume (volume.cpp), the two sector buffers and their
// records (changed only by the sector cache, cache.cpp), the file slots
// (file.cpp), the working directory (dirtree.cpp), the time stamps of the
// next entry (direntry.cpp), the FSInfo marking (fat.cpp) and the mount's
// limits for the write fence (fence.cpp).
#pragma once

#include <cstdint>

#include "layout.hpp"

// ---- The mounted volume -----------------------------------------------------

struct DISK {
  BYTE* buffer;      // the data buffer, gDataBuffer
  DWORD firsts;      // first sector of the volume
  DWORD fat;         // first sector of the first FAT
  DWORD root;        // first sector after the FATs (fixed root of FAT12/16)
  DWORD data;        // first sector of cluster 2
  WORD maxroot;      // root directory entries (0 on FAT32)
  WORD freeFrom;     // clusters below freeFrom * 128 are all in use (fat.cpp; 0 at mount)
  DWORD maxcls;      // number of data clusters (clusters 2 .. maxcls + 1)
  DWORD sectorSize;  // sector size of the medium (512)
  DWORD fatsize;     // sectors per FAT
  BYTE fatcopy;      // number of FAT copies
  BYTE SecPerClus;   // sectors per cluster
  BYTE type;         // 1 FAT12, 2 FAT16, 3 FAT32
  BYTE mount;        // TRUE once mounted
};


namespace fsio {
// A cluster number of the volume's data area: 2 .. maxcls + 1. Clusters 0 and
// 1 would stand for the fixed root area of FAT12/16; anything past the last
// cluster lies outside the volume.
[[gnu::always_inline]] inline bool is_data_cluster(const DISK* dsk, DWORD cluster) { return cluster >= 2 && cluster - 2 < dsk->maxcls; }
// First sector of a cluster (FAT12/16 clusters 0 and 1: the fixed root).
inline DWORD Cluster2Sector(DISK* dsk, DWORD cluster) {
  // Clusters 0 and 1 of FAT12/16 stand for the fixed root area.
  if (dsk->type != fsio::kFat32 && cluster < 2) return dsk->root + cluster;
  return (cluster - 2) * dsk->SecPerClus + dsk->data;
}
}  // namespace fsio
using fsio::Cluster2Sector;

// ---- Shared state (each defined with its owner, above) --------------------------

namespace fsio {
// Volume
extern DISK gDiskData;
extern DWORD FatRootDirClusterValue;  // cluster standing for the root: 0 on FAT12/16

// Sector buffers and their records
extern BYTE gDataBuffer[fsio::kSectorBytes];
extern BYTE gFATBuffer[fsio::kSectorBytes];
extern FSFILE* gBufferOwner;        // file whose current sector the data buffer holds, or null
extern BYTE gNeedDataWrite;         // data buffer holds unwritten bytes of gBufferOwner
extern DWORD gLastDataSectorRead;   // sector in the data buffer, or 0xFFFFFFFF
extern BYTE gBufferZeroed;          // data buffer holds 512 zeros
extern BYTE gNeedFATWrite;          // FAT buffer holds changes not on the card
extern DWORD gLastFATSectorRead;    // FAT sector in the FAT buffer, or 0xFFFFFFFF

// File slots and scratch objects
extern BYTE gFileSlotOpen[fsio::kFileSlots];  // TRUE = slot free
extern FSFILE gFileArray[fsio::kFileSlots];
extern FSFILE gFileTemp;

// Directory tree
extern FSFILE cwd;
extern FSFILE* cwdptr;             // always &cwd
extern FSFILE tempCWDobj;
extern char defaultString[13];
extern char defaultArray[10];

// Directory entries and time stamps
extern BYTE nextClusterIsLast;
extern BYTE gTimeCrtMS;
extern WORD gTimeCrtTime;
extern WORD gTimeCrtDate;
extern WORD gTimeAccDate;
extern WORD gTimeWrtTime;
extern WORD gTimeWrtDate;
}  // namespace fsio


namespace fsio {
// FAT32: the FSInfo sector whose free count and next-free hint are still to
// be marked unknown before the first FAT change after the mount, as its
// offset from the boot sector; 0 when nothing is to be marked (FAT12/16, no
// FSInfo sector, one without its signatures, counts already unknown, or
// marked). Set by the mount (fsinfo_at_mount), cleared once marked (fat.cpp).
extern WORD gFsInfoPending;
// The mount found the FSInfo sector in its standard form: zeros everywhere
// but the signatures and the two counts. Marking then writes it whole
// without reading it again.
extern BYTE gFsInfoStandard;
// The mounted volume, as the mount checked it against the partition table and
// the card: sectors gMountedFirst .. gMountedEnd - 1 (the boot sector to the
// last sector of the last cluster). Both 0 while nothing is mounted.
extern DWORD gMountedFirst;
extern DWORD gMountedEnd;
// First sector past the space the volume being mounted may fill: the end of
// the card, or of partition entry 0 of the partition table (volume.cpp).
// Set by LoadMBR; LoadBootSector refuses a boot sector whose volume reaches
// past it (CE_BAD_PARTITION).
extern DWORD gVolumeLimit;

// With the everyday calls (options::kExtraCalls) only; defined then alone.
// Free clusters of the mounted volume, fsinfo::kUnknown until known (a
// trusted FSInfo count, or one pass over the FAT); every FAT entry that turns
// free or used keeps it current (fat.cpp).
extern DWORD gFreeClusters;
// Where the search for a new chain starts: the FAT32 FSInfo next-free hint
// when the mount found a valid one, then past each cluster handed out; 0 when
// there is none (first fit from the lowest free cluster, as without it).
extern DWORD gNextFree;
// FAT32: the FSInfo sector (offset from the boot sector) whose counts are
// written back true when the volume is quiet; 0 when there is none.
extern WORD gFsInfoSector;
// The partition FSInit mounts: 0 the first (or a card without partition
// table), 1 to 4 that entry of the partition table (FSmount).
extern BYTE gPartitionChoice;
// The clock of new time stamps (FSsetclock), or null for the board's RTCC.
extern void (*gClock)(std::uint16_t* date, std::uint16_t* time, std::uint8_t* tenths);
}  // namespace fsio

// The library's own code names these without the namespace.
using fsio::gDiskData;
using fsio::FatRootDirClusterValue;
using fsio::gDataBuffer;
using fsio::gFATBuffer;
using fsio::gBufferOwner;
using fsio::gNeedDataWrite;
using fsio::gLastDataSectorRead;
using fsio::gBufferZeroed;
using fsio::gNeedFATWrite;
using fsio::gLastFATSectorRead;
using fsio::gFileSlotOpen;
using fsio::gFileArray;
using fsio::gFileTemp;
using fsio::cwd;
using fsio::cwdptr;
using fsio::tempCWDobj;
using fsio::defaultString;
using fsio::defaultArray;
using fsio::nextClusterIsLast;
using fsio::gTimeCrtMS;
using fsio::gTimeCrtTime;
using fsio::gTimeCrtDate;
using fsio::gTimeAccDate;
using fsio::gTimeWrtTime;
using fsio::gTimeWrtDate;

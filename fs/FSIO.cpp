// Chief file of the library: the shared state of the volume, the sector
// buffers and the file slots, and the mount entry point.
#include "FSIO.hpp"

#include <cstring>

#include "cache.hpp"

// ---- Shared state ------------------------------------------------------------

DISK gDiskData;
DWORD FatRootDirClusterValue = 0;

BYTE gDataBuffer[fsio::kSectorBytes];
BYTE gFATBuffer[fsio::kSectorBytes];
FSFILE* gBufferOwner = nullptr;
BYTE gNeedDataWrite = FALSE;
DWORD gLastDataSectorRead = fsio::kNoSector;
BYTE gBufferZeroed = FALSE;
BYTE gNeedFATWrite = FALSE;
DWORD gLastFATSectorRead = fsio::kNoSector;

BYTE gFileSlotOpen[fsio::kFileSlots];
FSFILE gFileArray[fsio::kFileSlots];
FSFILE gFileTemp;

BYTE FSerrno = CE_GOOD;

// ---- Mount -------------------------------------------------------------------

int FSInit(void) {
  for (BYTE& slot_free : gFileSlotOpen) slot_free = TRUE;

  // Bytes still pending from a file of an earlier mount belong to a volume
  // (or a card) that is no longer described by gDiskData: they are dropped
  // rather than written to wherever the old owner's cluster now points.
  fsio::cache::reset();

  ZAVO_SDSPI_InitIO();
  if (DISKmount(&gDiskData) != CE_GOOD) return 0;

  FSFILE* dir = cwdptr;
  dir->dsk = &gDiskData;
  dir->sec = 0;
  dir->pos = 0;
  dir->seek = 0;
  dir->size = 0;
  dir->name[0] = '\\';
  std::memset(dir->name + 1, ' ', sizeof dir->name - 1);
  dir->entry = 0;
  dir->attributes = fsio::dirent::kAttrDirectory;
  dir->dirclus = FatRootDirClusterValue;
  dir->dirccls = FatRootDirClusterValue;

  FSerrno = CE_GOOD;
  return 1;
}

int FSerror(void) { return FSerrno; }

// Chief file of the library: the shared state of the volume, the sector
// buffers and the file slots, and the mount entry point.
#include "FSIO.hpp"

#include <cstring>

#include "cache.hpp"
#include "lock.hpp"
#include "volume.hpp"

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

// The working directory; tempCWDobj keeps it while a path walk moves it.
FSFILE cwd;
FILEOBJ cwdptr = &cwd;
FSFILE tempCWDobj;
char defaultString[13];
char defaultArray[10];

// Time stamps of the next entry written (CacheTime).
BYTE nextClusterIsLast = 0;
BYTE gTimeCrtMS = 0;
WORD gTimeCrtTime = 0;
WORD gTimeCrtDate = 0;
WORD gTimeAccDate = 0;
WORD gTimeWrtTime = 0;
WORD gTimeWrtDate = 0;

namespace fsio {
WORD gFsInfoPending = 0;
BYTE gFsInfoStandard = FALSE;
DWORD gMountedFirst = 0;
DWORD gMountedEnd = 0;
DWORD gVolumeLimit = 0xFFFFFFFF;
}  // namespace fsio

#if FSIO_USE_EXTRA_CALLS
namespace fsio {
DWORD gFreeClusters = fsinfo::kUnknown;
DWORD gNextFree = 0;
WORD gFsInfoSector = 0;
BYTE gPartitionChoice = 0;
void (*gClock)(std::uint16_t*, std::uint16_t*, std::uint8_t*) = nullptr;
}  // namespace fsio
#endif

#if FSIO_USE_LOCK
namespace fsio {
void (*gLockHook)(void) = nullptr;
void (*gUnlockHook)(void) = nullptr;
}  // namespace fsio

void FSsetlockhooks(FSlockhook lock, FSlockhook unlock) {
  fsio::gLockHook = lock;
  fsio::gUnlockHook = unlock;
}
#endif

// ---- Mount -------------------------------------------------------------------

int FSInit(void) {
  fsio::CallLock lock;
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

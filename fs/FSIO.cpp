// Chief file of the library: FSerrno and the mount entry point.
#include "FSIO.hpp"

#include <cstring>

#include "cache.hpp"
#include "lock.hpp"
#include "volume.hpp"

// ---- Shared state ------------------------------------------------------------

// The rest of the library's state is defined with the unit that owns it
// (state.hpp lists where).
BYTE FSerrno = CE_GOOD;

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

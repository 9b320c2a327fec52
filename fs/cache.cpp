// The sector cache (see cache.hpp): the only code that changes the buffers'
// records or calls the media driver's sector transfers.
#include "cache.hpp"


#include <cstring>

namespace fsio {
// The two sector buffers and their records.
BYTE gDataBuffer[fsio::kSectorBytes];
BYTE gFATBuffer[fsio::kSectorBytes];
FSFILE* gBufferOwner = nullptr;
BYTE gNeedDataWrite = FALSE;
DWORD gLastDataSectorRead = fsio::kNoSector;
BYTE gBufferZeroed = FALSE;
BYTE gNeedFATWrite = FALSE;
DWORD gLastFATSectorRead = fsio::kNoSector;
}  // namespace fsio

namespace fsio {
namespace {

bool in_first_fat(const DISK* dsk, DWORD sector) { return sector >= dsk->fat && sector - dsk->fat < dsk->fatsize; }

// After a write of `sector` from `buffer`, through or not. The sector the data
// buffer holds no longer matches the card when another buffer was written
// over it; nor when the data buffer itself was written and failed, or went
// to another sector (either way the buffer may hold changes its sector on
// the card lacks).
void after_write(DWORD sector, const BYTE* buffer, bool written) {
  if (buffer == gDataBuffer ? (!written || sector != gLastDataSectorRead) : sector == gLastDataSectorRead) {
    gLastDataSectorRead = kNoSector;
  }
}

}  // namespace

namespace cache {

void hand_off() {
  gBufferOwner = nullptr;
  gBufferZeroed = FALSE;
  gLastDataSectorRead = kNoSector;
}

BYTE load(FSFILE* fo, DWORD sector, Fill how) {
  const bool held = gLastDataSectorRead == sector;
  if (how == Fill::reuse && held && gBufferOwner == fo) return CE_GOOD;
  if (!write_back()) return CE_WRITE_ERROR;
  gBufferOwner = fo;
  if (how == Fill::zeros) {
    // Cleared only when not known to be zero already (a new file's first
    // sector is taken zeroed before its first write takes it again).
    if (gBufferZeroed == FALSE) std::memset(gDataBuffer, 0, kSectorBytes);
    gBufferZeroed = TRUE;
  } else {
    gBufferZeroed = FALSE;
  }
  if (how == Fill::fresh || how == Fill::zeros || (how == Fill::reuse && held)) {
    gLastDataSectorRead = sector;
    return CE_GOOD;
  }
  if (ZAVO_SDSPI_SectorRead(sector, gDataBuffer) != TRUE) {
    hand_off();
    return CE_BAD_SECTOR_READ;
  }
  gLastDataSectorRead = sector;
  return CE_GOOD;
}

bool take_over() {
  if (!write_back()) return false;
  hand_off();
  return true;
}

bool load_directory(DWORD sector) {
  // Held with no owner: the buffer holds the card's bytes of that sector
  // (every change to it is written through, and a failed write forgets it).
  if (gLastDataSectorRead == sector && gBufferOwner == nullptr) {
    gBufferZeroed = FALSE;  // the caller may change an entry
    return true;
  }
  // take_over() written out: every directory scan loads its sectors here, and
  // the write-back is one call nearer the card this way.
  if (gNeedDataWrite && flushData() != CE_GOOD) return false;
  hand_off();
  if (ZAVO_SDSPI_SectorRead(sector, gDataBuffer) != TRUE) return false;
  gLastDataSectorRead = sector;
  return true;
}

BYTE* take_zeroed() {
  const bool zeroed = gBufferZeroed != FALSE;
  if (!take_over()) return nullptr;
  if (!zeroed) std::memset(gDataBuffer, 0, kSectorBytes);
  gBufferZeroed = TRUE;
  return gDataBuffer;
}

bool write_zeros(const DISK* dsk, DWORD sector, DWORD count) {
  // The buffer holds no sector after take_zeroed: nothing to forget.
  if (gBufferZeroed == FALSE) return false;
  DWORD first = 0;
  DWORD end = 0;
  if (count != 0 && !writable_extent(dsk, Area::data, &first, &end)) return false;
  for (DWORD i = 0; i < count; ++i) {
    if (write_sector_within(first, end, sector + i, gDataBuffer, FALSE) != TRUE) return false;
  }
  return true;
}

void reset() {
  hand_off();
  gNeedDataWrite = FALSE;
  gNeedFATWrite = FALSE;
  gLastFATSectorRead = kNoSector;
}

bool write_back_fat(DISK* dsk) {
  if (gLastFATSectorRead == kNoSector) {
    gNeedFATWrite = FALSE;
    return true;
  }
  if (!in_first_fat(dsk, gLastFATSectorRead)) return gNeedFATWrite == FALSE;
  // The fence's extent once for all copies, each write then checked against
  // it: the copies go to the card one call deep, under every FAT lookup.
  const BYTE copies = dsk->fatcopy;
  DWORD first = 0;
  DWORD end = 0;
  if (copies != 0 && !writable_extent(dsk, Area::fat, &first, &end)) return false;
  DWORD sector = gLastFATSectorRead;
  for (BYTE copy = 0; copy < copies; ++copy, sector += dsk->fatsize) {
    if (sector == gLastDataSectorRead) gLastDataSectorRead = kNoSector;  // see after_write
    if (write_sector_within(first, end, sector, gFATBuffer, FALSE) != TRUE) {
      // A change that may not be on the card: the free count is no longer known.
      if constexpr (options::kExtraCalls) gFreeClusters = fsinfo::kUnknown;
      return false;
    }
  }
  gNeedFATWrite = FALSE;
  return true;
}

bool load_fat(DISK* dsk, DWORD sector) {
  if (!in_first_fat(dsk, sector) || ZAVO_SDSPI_SectorRead(sector, gFATBuffer) != TRUE) {
    gLastFATSectorRead = kNoSector;
    return false;
  }
  gLastFATSectorRead = sector;
  return true;
}


bool read_raw(DWORD sector, BYTE* buffer) {
  if (buffer == gDataBuffer) gLastDataSectorRead = kNoSector;
  return ZAVO_SDSPI_SectorRead(sector, buffer) == TRUE;
}

bool write(const DISK* dsk, Area area, DWORD sector, BYTE* buffer) {
  const bool written = write_volume_sector(dsk, area, sector, buffer) == TRUE;
  after_write(sector, buffer, written);
  return written;
}

bool write_raw(DWORD first, DWORD end, DWORD sector, BYTE* buffer, BYTE allowWriteToZero) {
  const bool written = write_sector_within(first, end, sector, buffer, allowWriteToZero) == TRUE;
  after_write(sector, buffer, written);
  return written;
}

}  // namespace cache

const char* check_buffers() {
  if (gNeedDataWrite && gBufferOwner == nullptr) return "data buffer: bytes pending without an owner";
  if (gBufferZeroed) {
    for (const BYTE b : gDataBuffer) {
      if (b != 0) return "data buffer: marked zeroed but holds other bytes";
    }
  }
  if (gNeedFATWrite && gLastFATSectorRead == kNoSector) return "FAT buffer: changes pending for no sector";
  if (gLastFATSectorRead != kNoSector && gDiskData.mount == TRUE &&
      (gLastFATSectorRead < gDiskData.fat || gLastFATSectorRead - gDiskData.fat >= gDiskData.fatsize)) {
    return "FAT buffer: holds a sector outside the first FAT";
  }
  return nullptr;
}

}  // namespace fsio

using namespace fsio;

// A media driver of a port that has no multi-block transfers still serves the
// runs of whole sectors, one sector at a time; a driver that has them
// (media/SD-SPI.cpp) replaces these.
[[gnu::weak]] BYTE ZAVO_SDSPI_MultiSectorRead(DWORD sector_addr, BYTE* buffer, DWORD sector_count) {
  for (DWORD i = 0; i < sector_count; ++i) {
    if (ZAVO_SDSPI_SectorRead(sector_addr + i, buffer == nullptr ? nullptr : buffer + i * kSectorBytes) != TRUE) {
      return FALSE;
    }
  }
  return TRUE;
}

[[gnu::weak]] BYTE ZAVO_SDSPI_MultiSectorWrite(DWORD sector_addr, BYTE* buffer, DWORD sector_count,
                                               BYTE allowWriteToZero) {
  for (DWORD i = 0; i < sector_count; ++i) {
    if (ZAVO_SDSPI_SectorWrite(sector_addr + i, buffer + i * kSectorBytes, allowWriteToZero) != TRUE) return FALSE;
  }
  return TRUE;
}

BYTE fsio::flushData(void) {
  FSFILE* owner = gBufferOwner;
  if (owner == nullptr || owner->dsk == nullptr) return CE_WRITE_ERROR;
  DISK* dsk = owner->dsk;
  // The pending bytes go to the owner's current sector only if that is a
  // sector of the data area: never to the root area, the FATs or sector 0.
  if (!is_data_cluster(dsk, owner->ccls) || owner->sec >= dsk->SecPerClus) return CE_WRITE_ERROR;
  const DWORD sector = Cluster2Sector(dsk, owner->ccls) + owner->sec;
  // The fence's data-area check: the write goes to the card one call deep,
  // under every scan that takes the buffer.
  return fsio::cache::write_back_sector(sector, dsk) ? CE_GOOD : CE_WRITE_ERROR;
}

// The write fence: the one place where the file system hands a sector to the
// card for writing. A card is outside input, and a boot sector, a FAT or a
// directory entry that lies can steer a write anywhere; every write is checked
// here against the extent it is meant for, and one outside it fails without
// reaching the card. A read-only build writes nothing: every write fails here.
#include <cstdint>

#include "fence.hpp"
#include "options.hpp"

namespace fsio {
// The mounted volume's sectors, the limits every write is checked against
// (set by the mount).
DWORD gMountedFirst = 0;
DWORD gMountedEnd = 0;
}  // namespace fsio

namespace fsio {

BYTE write_sector_within(DWORD first, DWORD end, DWORD sector, BYTE* buffer, BYTE allowWriteToZero) {
  if constexpr (options::kReadOnly) return FALSE;
  if (sector < first || sector >= end) return FALSE;
  // Handed on as the driver gives it (TRUE or not): callers compare with TRUE,
  // and the call stays the last thing done, off the stack of every write.
  return ZAVO_SDSPI_SectorWrite(sector, buffer, allowWriteToZero);
}

namespace {

// writable_extent's work, inline so that a caller naming its area computes
// only that area's limits.
[[gnu::always_inline]] inline bool extent_of(const DISK* dsk, Area area, DWORD* first_out, DWORD* end_out) {
  // Wide sums: damaged geometry must not wrap round into an allowed range.
  const std::uint64_t fat_end = std::uint64_t{dsk->fat} + std::uint64_t{dsk->fatcopy} * dsk->fatsize;
  const std::uint64_t data_end = std::uint64_t{dsk->data} + std::uint64_t{dsk->maxcls} * dsk->SecPerClus;
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  switch (area) {
    case Area::reserved:  // the sectors between the boot sector and the first FAT
      first = std::uint64_t{dsk->firsts} + 1;
      end = dsk->fat;
      break;
    case Area::fat:
      first = dsk->fat;
      end = fat_end;
      break;
    case Area::directory:  // the fixed root area (FAT12/16) and the clusters
      first = dsk->root;
      end = data_end;
      break;
    case Area::data:
      first = dsk->data;
      end = data_end;
      break;
  }
  // And always inside the volume as the mount found it on the card.
  if (first < gMountedFirst) first = gMountedFirst;
  if (end > gMountedEnd) end = gMountedEnd;
  if (first >= end) return false;
  *first_out = static_cast<DWORD>(first);
  *end_out = static_cast<DWORD>(end);
  return true;
}

// The `count` sectors from `sector` on, at least one, lie in the data area
// of dsk and inside the volume as the mount found it: the limits of
// extent_of for Area::data, each compared on its own.
[[gnu::always_inline]] inline bool data_run_allowed(const DISK* dsk, DWORD sector, DWORD count) {
  // Wide sums: damaged geometry must not wrap round into an allowed range.
  const std::uint64_t data_end = std::uint64_t{dsk->data} + std::uint64_t{dsk->maxcls} * dsk->SecPerClus;
  const std::uint64_t run_end = std::uint64_t{sector} + count;
  return count != 0 && sector >= dsk->data && sector >= gMountedFirst && run_end <= data_end && run_end <= gMountedEnd;
}

}  // namespace

bool writable_extent(const DISK* dsk, Area area, DWORD* first_out, DWORD* end_out) {
  return extent_of(dsk, area, first_out, end_out);
}

BYTE write_volume_sector(const DISK* dsk, Area area, DWORD sector, BYTE* buffer) {
  DWORD first = 0;
  DWORD end = 0;
  if (!writable_extent(dsk, area, &first, &end)) return FALSE;
  return write_sector_within(first, end, sector, buffer, FALSE);
}

BYTE write_data_sector(DWORD sector, BYTE* buffer, const DISK* dsk) {
  if constexpr (options::kReadOnly) return FALSE;
  if (!data_run_allowed(dsk, sector, 1)) return FALSE;
  // Handed on as the driver gives it (callers compare with TRUE).
  return ZAVO_SDSPI_SectorWrite(sector, buffer, FALSE);
}

BYTE write_data_run(DWORD sector, const BYTE* buffer, DWORD count, const DISK* dsk) {
  if constexpr (options::kReadOnly) return FALSE;
  if (!data_run_allowed(dsk, sector, count)) return FALSE;
  // The driver only reads from the buffer of a write. Its answer is handed on
  // as it comes (callers compare with TRUE), so that the call ends this one;
  // the arguments come in the driver's order.
  return ZAVO_SDSPI_MultiSectorWrite(sector, const_cast<BYTE*>(buffer), count, FALSE);
}

}  // namespace fsio

// The sector cache: the data buffer and the FAT buffer with their records,
// and the only way the file system reaches a sector of the card. Nothing else
// assigns gBufferOwner, gNeedDataWrite, gLastDataSectorRead, gBufferZeroed,
// gNeedFATWrite or gLastFATSectorRead, or calls the media driver's sector
// read and write (a test greps fs/ for it). Every write passes the write
// fence (fence.cpp) on its way to the card.
//
// The rules the cache keeps:
//   1. Pending bytes are written back to their owner before the data buffer
//      is taken for anything else; a failed write-back leaves the buffer with
//      its owner and the bytes pending, and the taking fails.
//   2. Taking the data buffer for a directory sector, for zeroing or for raw
//      work hands it over: no owner, not zeroed, no data sector recorded.
//   3. A sector that will be wholly overwritten (or lies beyond a file's end)
//      is taken without reading it.
//   4. The FAT buffer is written back to every FAT copy, first copy first,
//      before another sector is loaded into it.
#pragma once

#include "fence.hpp"
#include "state.hpp"

namespace fsio {
// Writes the data buffer to its owner's current sector. CE_GOOD or
// CE_WRITE_ERROR (buffer stays dirty and owned).
[[nodiscard]] BYTE flushData(void);
}  // namespace fsio
using fsio::flushData;

namespace fsio::cache {

// How the data buffer comes to hold a file's sector.
enum class Fill : BYTE {
  read,   // read it from the card
  reuse,  // keep what the buffer holds when that is this sector; read otherwise
  fresh,  // take it without reading: it will be overwritten, or lies past the file's end
  zeros,  // as fresh, and fill the buffer with zeros
};

// ---- Data buffer -------------------------------------------------------------

// Writes the owner's pending bytes to its current sector, which must be a
// sector of the data area. True when nothing was pending or the write went
// through; otherwise the bytes stay pending with their owner.
// Inline: every read and write asks, and mostly nothing is pending.
[[nodiscard]] inline bool write_back() { return gNeedDataWrite == FALSE || flushData() == CE_GOOD; }

// write_back() for a caller that has just written bytes into the buffer for
// its owner and names the owner's current sector, `sector` of dsk: the
// checks flushData makes on the owner's position are the caller's. (Inline:
// flushData ends in it, and an append in small calls writes each full sector
// back this way.)
[[nodiscard]] inline bool write_back_sector(DWORD sector, const DISK* dsk) {
  if (write_data_sector(sector, gDataBuffer, dsk) != TRUE) return false;
  gNeedDataWrite = FALSE;
  return true;
}

// Makes the data buffer hold `sector` of fo (or of no file, for a null fo),
// with fo as its owner. Pending bytes are written back first, unless the
// buffer already holds this sector for fo and `how` allows reuse.
// CE_GOOD; CE_WRITE_ERROR (write-back failed: nothing changed);
// CE_BAD_SECTOR_READ (the read failed: the buffer holds no sector).
[[nodiscard]] BYTE load(FSFILE* fo, DWORD sector, Fill how);

// Hands the buffer over without a write-back: the caller has written back.
void hand_off();

// load(fo, sector, Fill::fresh) when nothing is pending (the caller has just
// written back), which then cannot fail. Inline: an append in small calls
// takes each new sector this way.
inline void take_fresh(FSFILE* fo, DWORD sector) {
  gBufferOwner = fo;
  gBufferZeroed = FALSE;
  gLastDataSectorRead = sector;
}

// Writes back pending bytes and hands the buffer over (no owner, not zeroed,
// no sector). False when the write-back failed (nothing changed).
[[nodiscard]] bool take_over();

// Makes the buffer hold a directory sector, with no owner: reads nothing when
// it holds that sector already, else takes the buffer over and reads it. The
// sector stays recorded only while the buffer matches the card (see
// cache.cpp). False when the write-back or the read failed.
[[nodiscard]] bool load_directory(DWORD sector);

// Takes the buffer over filled with zeros (cleared only when it is not known
// to be zero already). Null when the write-back failed.
[[nodiscard]] BYTE* take_zeroed();
// Writes the zeros the buffer holds after take_zeroed() to `count` sectors of
// the data area from `sector` on, the write fence's extent asked for once.
// False when the buffer is not known to hold zeros or a write failed.
[[nodiscard]] bool write_zeros(const DISK* dsk, DWORD sector, DWORD count);
// The buffer no longer belongs to fo (fo's position has moved, or fo ends).
inline void release(const FSFILE* fo) {
  if (gBufferOwner == fo) gBufferOwner = nullptr;
}
// No file owns the buffer any longer; called only with nothing pending.
inline void drop_owner() { gBufferOwner = nullptr; }
// The owner changed a byte of the buffer: it is pending now.
inline void mark_written() {
  gNeedDataWrite = TRUE;
  gBufferZeroed = FALSE;
}
// The buffer may no longer be taken as 512 zeros.
inline void forget_zeroed() { gBufferZeroed = FALSE; }

// Drops every record of both buffers: a new mount or a format. Pending bytes
// of a file of an earlier mount belong to a volume no longer described, and
// are dropped rather than written to whatever their position names now.
void reset();

// ---- FAT buffer ----------------------------------------------------------------

// Writes the FAT buffer to its sector in every FAT copy, first copy first.
// The buffer is only ever written to the sector it was loaded from.
[[nodiscard]] bool write_back_fat(DISK* dsk);
// Reads a sector of the first FAT into the FAT buffer whatever it holds (the
// caller has written back pending changes).
[[nodiscard]] bool load_fat(DISK* dsk, DWORD sector);
// Makes the FAT buffer hold a sector of the first FAT, writing back pending
// changes first. Inline: it sits under every FAT lookup of a directory scan,
// on the deepest stack path.
[[nodiscard]] [[gnu::always_inline]] inline bool hold_fat(DISK* dsk, DWORD sector) {
  if (gLastFATSectorRead == sector) return true;
  if (gNeedFATWrite && !write_back_fat(dsk)) return false;
  return load_fat(dsk, sector);
}
// The FAT buffer holds a change not yet on the card.
inline void mark_fat_written() { gNeedFATWrite = TRUE; }
// The FAT buffer no longer holds a known FAT sector (its next use reads it).
// Called only with nothing pending.
inline void forget_fat() { gLastFATSectorRead = kNoSector; }
// Writes back pending FAT changes and takes the FAT buffer for a sector that
// is not a FAT sector (FSInfo), to be filled by the caller or by read_raw.
// False when the write-back failed. (Inline: it sits on the deepest stack
// path, under a chain's freeing.)
[[nodiscard]] [[gnu::always_inline]] inline bool take_fat_buffer(DISK* dsk) {
  if (gNeedFATWrite && !write_back_fat(dsk)) return false;
  gLastFATSectorRead = kNoSector;
  return true;
}

// ---- Sectors outside the records -----------------------------------------------

// Reads a sector into a buffer whose records say it holds nothing: the
// partition table, boot sector and FSInfo at mount, the format's own work,
// FSInfo into the FAT buffer taken for it.
[[nodiscard]] bool read_raw(DWORD sector, BYTE* buffer);
// Writes `buffer` to `sector` of the mounted volume if it lies in `area`
// (the write fence); the buffer's records do not change.
[[nodiscard]] bool write(const DISK* dsk, Area area, DWORD sector, BYTE* buffer);
// Writes `buffer` to `sector` only when first <= sector < end (the format's
// volume, or sector 0 for the partition table).
[[nodiscard]] bool write_raw(DWORD first, DWORD end, DWORD sector, BYTE* buffer, BYTE allowWriteToZero);

// ---- Runs of whole sectors past the data buffer ----------------------------------

// Reads `count` consecutive sectors of a file's cluster from `sector` on
// straight into `out` (count * 512 bytes), with one multi-block command.
// Bytes pending in the data buffer are written back first, so that the card
// holds what the buffer holds; fo stops owning the buffer (its position moves
// past it). False when the write-back or the read failed.
// (Inline: the short ways of the file calls send every run from here.)
[[nodiscard]] inline bool read_run(FSFILE* fo, DWORD sector, DWORD count, BYTE* out) {
  if (!write_back()) return false;
  release(fo);
  return ZAVO_SDSPI_MultiSectorRead(sector, out, count) == TRUE;
}
// Writes `count` whole sectors from `in` to the data area from `sector` on,
// with one multi-block command, past the write fence of Area::data. A sector
// the data buffer holds is written back first if pending, and then no longer
// counts as held, so that the buffer never stands for older bytes than the
// card's. False when the write-back or the write failed; then any of the
// sectors may or may not have been written.
[[nodiscard]] inline bool write_run(FSFILE* fo, const DISK* dsk, DWORD sector, DWORD count, const BYTE* in) {
  if (!write_back()) return false;
  release(fo);
  if (gLastDataSectorRead != kNoSector && gLastDataSectorRead - sector < count) hand_off();
  return write_data_run(sector, in, count, dsk) == TRUE;
}

}  // namespace fsio::cache

namespace fsio {

// Null when the buffer records agree with each other and with the buffers:
//   - bytes pending in the data buffer have an owner to be written back to;
//   - a data buffer marked zeroed holds 512 zeros;
//   - changes pending in the FAT buffer name the FAT sector they belong to,
//     and a FAT sector held lies in the first FAT of the mounted volume.
// Otherwise a line saying which rule is broken.
const char* check_buffers();

}  // namespace fsio

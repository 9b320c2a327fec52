/*
 * Serves the ZAVO_SDSPI_* driver calls from the one MemoryCard held in this file, so the file
 * system under test reads and writes a map of sectors instead of a bus. Each single-sector read or
 * write, including each one inside a multi-sector call, goes through transfer_fails. That function
 * numbers transfers from 1 and fails the one equal to fail_transfer. A test calls reset first to
 * set the capacity and clear the map, the counters and the write log.
 */
#include "memory_media.hpp"

#include <cstring>

#include "SD-SPI.hpp"
#include "fsio_types.hpp"
#include "port.hpp"

namespace fsio::fuzz {
namespace {
MemoryCard g_card;
MEDIA_INFORMATION g_info;

// The count is incremented before the comparison, so with fail_transfer 3 the third counted
// transfer fails and later ones succeed again; with 0 no count ever matches.
bool transfer_fails() { return ++g_card.transfers == g_card.fail_transfer; }
}  // namespace

MemoryCard& memory_card() { return g_card; }

void MemoryCard::reset(std::uint32_t capacity) {
  sectors = capacity;
  data.clear();
  write_protect = false;
  fail_transfer = 0;
  transfers = 0;
  written.clear();
}

std::array<std::uint8_t, 512> MemoryCard::read(std::uint32_t sector) const {
  auto it = data.find(sector);
  if (it != data.end()) return it->second;
  return {};
}

}  // namespace fsio::fuzz

using fsio::fuzz::g_card;

void ZAVO_SDSPI_InitIO(void) {}

MEDIA_INFORMATION* ZAVO_SDSPI_MediaInitialize(void) {
  std::memset(&fsio::fuzz::g_info, 0, sizeof fsio::fuzz::g_info);
  fsio::fuzz::g_info.errorCode = MEDIA_NO_ERROR;
  fsio::fuzz::g_info.validityFlags.bits.sectorSize = 1;
  fsio::fuzz::g_info.sectorSize = 512;
  return &fsio::fuzz::g_info;
}

BYTE ZAVO_SDSPI_SectorRead(DWORD sector_addr, BYTE* buffer) {
  // The transfer is counted before the range check, so a read past the capacity still uses up a
  // number. A null buffer counts the transfer but copies nothing.
  if (fsio::fuzz::transfer_fails() || sector_addr >= g_card.sectors) return FALSE;
  if (buffer != nullptr) {
    const auto bytes = g_card.read(sector_addr);
    std::memcpy(buffer, bytes.data(), bytes.size());
  }
  return TRUE;
}

BYTE ZAVO_SDSPI_SectorWrite(DWORD sector_addr, BYTE* buffer, BYTE allowWriteToZero) {
  // Every write the file system asks for counts, also one the card refuses.
  g_card.written.push_back(sector_addr);
  // A refused write to sector 0 returns before transfer_fails, so it is logged but does not
  // advance the transfer count.
  if (sector_addr == 0 && !allowWriteToZero) return FALSE;
  if (fsio::fuzz::transfer_fails() || sector_addr >= g_card.sectors || g_card.write_protect) return FALSE;
  auto& stored = g_card.data[sector_addr];
  std::memcpy(stored.data(), buffer, stored.size());
  return TRUE;
}

// Runs of sectors, one sector at a time: each counts as the single transfer
// it stands for, failures included.
BYTE ZAVO_SDSPI_MultiSectorRead(DWORD sector_addr, BYTE* buffer, DWORD sector_count) {
  for (DWORD i = 0; i < sector_count; ++i) {
    if (ZAVO_SDSPI_SectorRead(sector_addr + i, buffer == nullptr ? nullptr : buffer + i * 512) != TRUE) return FALSE;
  }
  return TRUE;
}

BYTE ZAVO_SDSPI_MultiSectorWrite(DWORD sector_addr, BYTE* buffer, DWORD sector_count, BYTE allowWriteToZero) {
  for (DWORD i = 0; i < sector_count; ++i) {
    if (ZAVO_SDSPI_SectorWrite(sector_addr + i, buffer + i * 512, allowWriteToZero) != TRUE) return FALSE;
  }
  return TRUE;
}

BYTE ZAVO_SDSPI_WriteProtectState(void) { return g_card.write_protect ? 1 : 0; }
BYTE ZAVO_SDSPI_MediaDetect(void) { return 1; }
WORD ZAVO_SDSPI_ReadSectorSize(void) { return 512; }
// Reports the last sector number, one less than the capacity: 8192 sectors gives 8191, and an
// empty card gives 0.
DWORD ZAVO_SDSPI_ReadCapacity(void) { return g_card.sectors == 0 ? 0 : g_card.sectors - 1; }
BYTE ZAVO_SDSPI_ShutdownMedia(void) { return 0; }

// The RTCC the time stamps read: a fixed 2024-03-15 10:20:30, a Friday (BCD words).
DWORD fsio_port_rtcc_time_word() { return 0x10203000; }
DWORD fsio_port_rtcc_date_word() { return 0x24031505; }

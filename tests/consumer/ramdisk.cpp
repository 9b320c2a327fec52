// A sector device in RAM in place of the SD card driver: the nine media
// operations of <fsio/SD-SPI.hpp> over a static array, and the calendar time
// the file system stamps entries with. Linked instead of fsio::sdspi, it shows
// that another storage device stands behind the library without clashes.
#include <fsio/SD-SPI.hpp>
#include <fsio/port.hpp>

#include <cstring>

namespace {
constexpr DWORD kSectors = 8192;  // 4 MiB
BYTE disk[kSectors][512];
MEDIA_INFORMATION info;
}  // namespace

void ZAVO_SDSPI_InitIO(void) {}

MEDIA_INFORMATION* ZAVO_SDSPI_MediaInitialize(void) {
  info.errorCode = MEDIA_NO_ERROR;
  info.validityFlags.value = 0;
  info.validityFlags.bits.sectorSize = 1;
  info.sectorSize = 512;
  return &info;
}

BYTE ZAVO_SDSPI_SectorRead(DWORD sector_addr, BYTE* buffer) {
  if (sector_addr >= kSectors) return FALSE;
  if (buffer != nullptr) std::memcpy(buffer, disk[sector_addr], 512);
  return TRUE;
}

BYTE ZAVO_SDSPI_SectorWrite(DWORD sector_addr, BYTE* buffer, BYTE allowWriteToZero) {
  if (sector_addr >= kSectors || (sector_addr == 0 && allowWriteToZero == 0)) return FALSE;
  std::memcpy(disk[sector_addr], buffer, 512);
  return TRUE;
}

BYTE ZAVO_SDSPI_WriteProtectState(void) { return 0; }
BYTE ZAVO_SDSPI_MediaDetect(void) { return 1; }
WORD ZAVO_SDSPI_ReadSectorSize(void) { return 512; }
DWORD ZAVO_SDSPI_ReadCapacity(void) { return kSectors - 1; }
BYTE ZAVO_SDSPI_ShutdownMedia(void) { return 0; }

namespace board {
DWORD rtcc_time_word() { return 0x10300000; }  // 10:30:00
DWORD rtcc_date_word() { return 0x24061500; }  // 2024-06-15
}  // namespace board

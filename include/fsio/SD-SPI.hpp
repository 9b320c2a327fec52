// The media driver interface: the only way the file system reaches its
// storage. Any device that reads and writes numbered 512-byte sectors and
// keeps this contract can stand behind it. The SD / SDHC / MMC card driver over
// SPI (library fsio_sdspi, CMake target fsio::sdspi) implements it; a program
// that stores its volume elsewhere (a RAM disk, eMMC, a host SD controller)
// defines these operations itself and links that instead
// (docs/PORTING.md).
#pragma once

#include "fsio_types.hpp"

// MEDIA_INFORMATION.errorCode values.
enum MEDIA_ERRORS : BYTE {
  MEDIA_NO_ERROR = 0,
  MEDIA_DEVICE_NOT_PRESENT = 1,
  MEDIA_CANNOT_INITIALIZE = 2,
};

struct MEDIA_INFORMATION {
  BYTE errorCode;  // a MEDIA_ERRORS value
  union {
    BYTE value;
    struct {
      BYTE sectorSize : 1;  // the sectorSize field is valid
      BYTE maxLUN : 1;      // the maxLUN field is valid
    } bits;
  } validityFlags;
  WORD sectorSize;  // bytes per sector
  BYTE maxLUN;      // highest logical unit number
};

// Sets up the card's control signals. Call before ZAVO_SDSPI_MediaInitialize.
void ZAVO_SDSPI_InitIO(void);
// Brings the card from any state to ready for sector transfers; every call
// starts again from power-up. Returns the driver's record (never null): on
// success errorCode is MEDIA_NO_ERROR and sectorSize (512) is valid; on
// failure errorCode is MEDIA_CANNOT_INITIALIZE and validityFlags are 0.
MEDIA_INFORMATION* ZAVO_SDSPI_MediaInitialize(void);
// Reads sector `sector_addr` into `buffer` (512 bytes), or reads and discards
// it when `buffer` is null. TRUE (exactly 1) or FALSE; on FALSE the buffer
// contents are undefined.
BYTE ZAVO_SDSPI_SectorRead(DWORD sector_addr, BYTE* buffer);
// Writes the 512 bytes at `buffer` to sector `sector_addr`; TRUE (exactly 1)
// once they are on the card, FALSE otherwise. Sector 0 is refused (FALSE, no
// card access) unless `allowWriteToZero` is non-zero.
BYTE ZAVO_SDSPI_SectorWrite(DWORD sector_addr, BYTE* buffer, BYTE allowWriteToZero);
// Reads `sector_count` consecutive sectors from `sector_addr` on into `buffer`
// (512 bytes each, back to back) with one multi-block command, or reads and
// discards them when `buffer` is null. A count of 1 is a SectorRead, 0 does
// nothing and returns TRUE. TRUE (exactly 1) when every sector arrived;
// FALSE otherwise, also for a run that ends past the card's last sector or
// wraps round (no card access then); on FALSE the buffer contents are undefined.
BYTE ZAVO_SDSPI_MultiSectorRead(DWORD sector_addr, BYTE* buffer, DWORD sector_count);
// Writes the `sector_count` sectors at `buffer` (512 bytes each, back to back)
// to the consecutive sectors from `sector_addr` on with one multi-block
// command. A count of 1 is a SectorWrite, 0 does nothing and returns TRUE.
// TRUE (exactly 1) once all of them are on the card; FALSE otherwise, and then
// any of them may or may not have been written. A run starting at sector 0 is
// refused (FALSE, no card access) unless `allowWriteToZero` is non-zero, as
// is a run that ends past the card's last sector or wraps round.
BYTE ZAVO_SDSPI_MultiSectorWrite(DWORD sector_addr, BYTE* buffer, DWORD sector_count, BYTE allowWriteToZero);
// Non-zero when the card may not be written (the slot's write-protect level).
BYTE ZAVO_SDSPI_WriteProtectState(void);
// Non-zero when a card is in the slot.
BYTE ZAVO_SDSPI_MediaDetect(void);
// The sector size found by the last initialisation (512).
WORD ZAVO_SDSPI_ReadSectorSize(void);
// Number of the card's last sector (capacity in sectors minus 1), 0 before a
// CSD has been decoded.
DWORD ZAVO_SDSPI_ReadCapacity(void);
// Switches the SPI port off and deselects the card; returns 0.
BYTE ZAVO_SDSPI_ShutdownMedia(void);

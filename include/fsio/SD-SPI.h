/* The media driver interface: the only way the file system reaches its
 * storage. Any device that reads and writes numbered 512-byte sectors and
 * keeps this contract can stand behind it. The SD / SDHC / MMC card driver over
 * SPI (library fsio_sdspi, CMake target fsio::sdspi) implements it; a program
 * that stores its volume elsewhere (a RAM disk, eMMC, a host SD controller)
 * defines these operations itself and links that instead
 * (docs/PORTING.md).
 *
 * Usable from C99 and C++: every operation has C linkage, so a sector device
 * may be written in either language.
 */
#ifndef FSIO_SD_SPI_H
#define FSIO_SD_SPI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* MEDIA_INFORMATION.errorCode values. */
enum MEDIA_ERRORS {
  MEDIA_NO_ERROR = 0,
  MEDIA_DEVICE_NOT_PRESENT = 1,
  MEDIA_CANNOT_INITIALIZE = 2
};
typedef enum MEDIA_ERRORS MEDIA_ERRORS;

typedef struct MEDIA_INFORMATION {
  uint8_t errorCode; /* a MEDIA_ERRORS value */
  union {
    uint8_t value;
    struct {
      bool sectorSize : 1; /* the sectorSize field is valid */
      bool maxLUN : 1;     /* the maxLUN field is valid */
    } bits;
  } validityFlags;
  uint16_t sectorSize; /* bytes per sector */
  uint8_t maxLUN;      /* highest logical unit number */
} MEDIA_INFORMATION;

/* Sets up the card's control signals. Call before ZAVO_SDSPI_MediaInitialize. */
void ZAVO_SDSPI_InitIO(void);
/* Brings the card from any state to ready for sector transfers; every call
 * starts again from power-up. Returns the driver's record (never null): on
 * success errorCode is MEDIA_NO_ERROR and sectorSize (512) is valid; on
 * failure errorCode is MEDIA_CANNOT_INITIALIZE and validityFlags are 0. */
MEDIA_INFORMATION* ZAVO_SDSPI_MediaInitialize(void);
/* Reads sector `sector_addr` into `buffer` (512 bytes), or reads and discards
 * it when `buffer` is null. 1 (exactly) or 0; on 0 the buffer
 * contents are undefined. */
uint8_t ZAVO_SDSPI_SectorRead(uint32_t sector_addr, uint8_t* buffer);
/* Writes the 512 bytes at `buffer` to sector `sector_addr`; 1 (exactly)
 * once they are on the card, 0 otherwise. Sector 0 is refused (0, no
 * card access) unless `allowWriteToZero` is non-zero. */
uint8_t ZAVO_SDSPI_SectorWrite(uint32_t sector_addr, uint8_t* buffer, uint8_t allowWriteToZero);
/* Reads `sector_count` consecutive sectors from `sector_addr` on into `buffer`
 * (512 bytes each, back to back) with one multi-block command, or reads and
 * discards them when `buffer` is null. A count of 1 is a SectorRead, 0 does
 * nothing and returns 1. 1 (exactly) when every sector arrived;
 * 0 otherwise, also for a run that ends past the card's last sector or
 * wraps round (no card access then); on 0 the buffer contents are undefined. */
uint8_t ZAVO_SDSPI_MultiSectorRead(uint32_t sector_addr, uint8_t* buffer, uint32_t sector_count);
/* Writes the `sector_count` sectors at `buffer` (512 bytes each, back to back)
 * to the consecutive sectors from `sector_addr` on with one multi-block
 * command. A count of 1 is a SectorWrite, 0 does nothing and returns 1.
 * 1 (exactly) once all of them are on the card; 0 otherwise, and then
 * any of them may or may not have been written. A run starting at sector 0 is
 * refused (0, no card access) unless `allowWriteToZero` is non-zero, as
 * is a run that ends past the card's last sector or wraps round. */
uint8_t ZAVO_SDSPI_MultiSectorWrite(uint32_t sector_addr, uint8_t* buffer, uint32_t sector_count, uint8_t allowWriteToZero);
/* Non-zero when the card may not be written (the slot's write-protect level). */
uint8_t ZAVO_SDSPI_WriteProtectState(void);
/* Non-zero when a card is in the slot. */
uint8_t ZAVO_SDSPI_MediaDetect(void);
/* The sector size found by the last initialisation (512). */
uint16_t ZAVO_SDSPI_ReadSectorSize(void);
/* Number of the card's last sector (capacity in sectors minus 1), 0 before a
 * CSD has been decoded. */
uint32_t ZAVO_SDSPI_ReadCapacity(void);
/* Switches the SPI port off and deselects the card; returns 0. */
uint8_t ZAVO_SDSPI_ShutdownMedia(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FSIO_SD_SPI_H */

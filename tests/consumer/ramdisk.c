/* A sector device in RAM in place of the SD card driver, written in C99: the
 * media operations of <fsio/SD-SPI.h> over a static array, and the calendar
 * time of <fsio/port.h> that the file system stamps entries with. Linked
 * instead of fsio::sdspi, it shows that another storage device, in C or C++,
 * stands behind the library without clashes. */
#include <fsio/SD-SPI.h>
#include <fsio/port.h>

#include <string.h>

#define RAMDISK_SECTORS 8192u /* 4 MiB */

static uint8_t disk[RAMDISK_SECTORS][512];
static MEDIA_INFORMATION info;

void ZAVO_SDSPI_InitIO(void) {}

MEDIA_INFORMATION* ZAVO_SDSPI_MediaInitialize(void) {
  info.errorCode = MEDIA_NO_ERROR;
  info.validityFlags.value = 0;
  info.validityFlags.bits.sectorSize = 1;
  info.sectorSize = 512;
  return &info;
}

uint8_t ZAVO_SDSPI_SectorRead(uint32_t sector_addr, uint8_t* buffer) {
  if (sector_addr >= RAMDISK_SECTORS) return 0;
  if (buffer != NULL) memcpy(buffer, disk[sector_addr], 512);
  return 1;
}

uint8_t ZAVO_SDSPI_SectorWrite(uint32_t sector_addr, uint8_t* buffer, uint8_t allowWriteToZero) {
  if (sector_addr >= RAMDISK_SECTORS || (sector_addr == 0 && allowWriteToZero == 0)) return 0;
  memcpy(disk[sector_addr], buffer, 512);
  return 1;
}

uint8_t ZAVO_SDSPI_WriteProtectState(void) { return 0; }
uint8_t ZAVO_SDSPI_MediaDetect(void) { return 1; }
uint16_t ZAVO_SDSPI_ReadSectorSize(void) { return 512; }
uint32_t ZAVO_SDSPI_ReadCapacity(void) { return RAMDISK_SECTORS - 1; }
uint8_t ZAVO_SDSPI_ShutdownMedia(void) { return 0; }

uint32_t fsio_port_rtcc_time_word(void) { return 0x10300000; } /* 10:30:00 */
uint32_t fsio_port_rtcc_date_word(void) { return 0x24061500; } /* 2024-06-15 */

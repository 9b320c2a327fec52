// The LM3S6965 firmware: a blank card is partitioned and formatted, then the
// demonstration (app/Demonstration.cpp, its main renamed by the build) runs
// unchanged; its halt hands over to the file workload (see board.cpp).
#include <cstring>

#include "FSIO.hpp"
#include "SD-SPI.hpp"
#include "SD-SPI_internal.hpp"
#include "lm3s6965_board.hpp"
#include "semihosting.hpp"

int demonstration_main();

namespace lm3s6965 {
namespace {

// The partition table FSCreateMBR writes names a FAT12 or FAT16 volume, which
// stays below this many sectors.
constexpr unsigned long kLargestFat16Partition = 4193631;
constexpr unsigned long kFirstPartitionSector = 2048;
// The test puts this text at the start of the card's last sector; finding it
// shows the driver reaches the far end of the card with the right addressing.
constexpr char kLastSectorMarker[] = "FSIO LAST SECTOR";

BYTE g_sector[512];

// Multi-block transfers on a blank card, where nothing is kept: eight sectors
// near the end written with one command, read back with one command and one
// by one. (The file system does not use them yet; this shows the driver and
// this card agree on them.)
constexpr DWORD kRunSectors = 8;
BYTE g_run[kRunSectors * 512];
BYTE g_run_back[kRunSectors * 512];

bool check_multi_block(DWORD last) {
  const DWORD first = last - kRunSectors - 1;
  for (DWORD i = 0; i < sizeof g_run; ++i) g_run[i] = static_cast<BYTE>(i * 7 + i / 512);
  if (ZAVO_SDSPI_MultiSectorWrite(first, g_run, kRunSectors, 0) != TRUE ||
      ZAVO_SDSPI_MultiSectorRead(first, g_run_back, kRunSectors) != TRUE ||
      std::memcmp(g_run, g_run_back, sizeof g_run) != 0) {
    write_text("card: multi-block write and read do not agree\n");
    return false;
  }
  for (DWORD k = 0; k < kRunSectors; ++k) {
    if (ZAVO_SDSPI_SectorRead(first + k, g_sector) != TRUE || std::memcmp(g_sector, g_run + 512 * k, 512) != 0) {
      write_text("card: a sector of the multi-block write reads back wrong\n");
      return false;
    }
  }
  write_text("card: multi-block write and read of 8 sectors agree\n");
  return true;
}

}  // namespace

bool prepare_card() {
  ZAVO_SDSPI_InitIO();
  if (ZAVO_SDSPI_MediaInitialize()->errorCode != MEDIA_NO_ERROR) {
    write_text("card: initialisation failed\n");
    return false;
  }
  const DWORD last = ZAVO_SDSPI_ReadCapacity();
  write_text("card: ");
  write_text(gSDMode == 1 ? "block" : "byte");
  write_text(" addressing, last sector ");
  write_decimal(last);
  write_text(" (");
  write_decimal((last / 2048 + 1));
  write_text(" MiB)\n");

  // A sector past the end: the card refuses it, the driver says so, and the
  // card goes on answering (the last sector is read after it).
  if (ZAVO_SDSPI_SectorRead(last + 1, g_sector) != FALSE || ZAVO_SDSPI_SectorWrite(last + 1, g_sector, 0) != FALSE) {
    write_text("card: a sector past the end was not refused\n");
    return false;
  }
  write_text("card: sectors past the end refused\n");
  if (ZAVO_SDSPI_SectorRead(last, g_sector) != TRUE) {
    write_text("card: reading the last sector failed\n");
    return false;
  }
  const bool marked = std::memcmp(g_sector, kLastSectorMarker, sizeof kLastSectorMarker - 1) == 0;
  write_text(marked ? "card: last sector marker found\n" : "card: last sector marker missing\n");

  if (ZAVO_SDSPI_SectorRead(0, g_sector) != TRUE) {
    write_text("card: reading sector 0 failed\n");
    return false;
  }
  if (g_sector[510] == 0x55 && g_sector[511] == 0xAA) {
    write_text("card: sector 0 is in use, kept\n");
    return true;
  }
  for (BYTE b : g_sector) {
    if (b != 0) {
      write_text("card: sector 0 holds data without a boot signature, left alone\n");
      return true;
    }
  }
  if (!check_multi_block(last)) return false;
  unsigned long end = static_cast<unsigned long>(last) + 1;
  if (end - kFirstPartitionSector > kLargestFat16Partition) end = kFirstPartitionSector + kLargestFat16Partition;
  write_text("card: blank; partition from sector 2048 to ");
  write_decimal(static_cast<std::uint32_t>(end - 1));
  write_text("\n");
  if (FSCreateMBR(kFirstPartitionSector, end) != 0) {
    write_text("card: FSCreateMBR failed\n");
    return false;
  }
  char label[] = "ARMPORT";
  if (FSformat(1, 0x20261216, label) != 0) {
    write_text("card: FSformat failed, FSerrno ");
    write_decimal(FSerrno);
    write_text("\n");
    return false;
  }
  write_text("card: formatted\n");
  return true;
}

}  // namespace lm3s6965

void lm3s6965::run_firmware() {
  lm3s6965::write_text("firmware: LM3S6965 (Cortex-M3), card on SSI0\n");
  if (!lm3s6965::prepare_card()) lm3s6965::exit_with_status(lm3s6965::kExitCardPreparationFailed);
  demonstration_main();
  lm3s6965::exit_with_status(lm3s6965::kExitFault);  // the demonstration ends in halt
}

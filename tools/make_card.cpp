// make_card <image> <size-MiB> [--label L] [--serial N]
//
// Makes a card image of the given size: a partition table with one partition
// from sector 2048 (sector 63 on cards below 8 MiB) to the end, formatted by
// the library itself (FAT12, FAT16 or FAT32 by the partition's size), then
// mounted once as a check. Prints what it made. The image file is created or
// replaced; it is sparse where the file system allows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "SD-SPI.hpp"
#include "card_model.hpp"
#include "format.hpp"
#include "host_board.hpp"

namespace {

// A MiB holds 2048 sectors of 512 bytes.
constexpr std::uint64_t kSectorsPerMiB = 2048;

// Usage errors exit with status 2; failures later in main return 1.
[[noreturn]] void usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "make_card: %s\n", why);
  std::fprintf(stderr, "usage: make_card <image> <size-MiB> [--label L] [--serial N]\n");
  std::exit(2);
}

// Base 0 accepts "0x" hex and leading-zero octal. The whole string must be consumed, and an
// out-of-range value (errno set) is rejected.
bool parse_long(const char* text, long* out) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// Any type other than kFat12 or kFat16 is reported as FAT32.
const char* fat_name(BYTE type) { return type == fsio::kFat12 ? "FAT12" : type == fsio::kFat16 ? "FAT16" : "FAT32"; }

const char* error_name(int code) {
  static const char* const names[] = {
      "CE_GOOD", "CE_ERASE_FAIL", "CE_NOT_PRESENT", "CE_NOT_FORMATTED", "CE_BAD_PARTITION", "CE_UNSUPPORTED_FS",
      "CE_INIT_ERROR", "CE_NOT_INIT", "CE_BAD_SECTOR_READ", "CE_WRITE_ERROR", "CE_INVALID_CLUSTER",
      "CE_FILE_NOT_FOUND", "CE_DIR_NOT_FOUND", "CE_BAD_FILE", "CE_DONE", "CE_COULD_NOT_GET_CLUSTER",
      "CE_FILENAME_2_LONG", "CE_FILENAME_EXISTS", "CE_INVALID_FILENAME", "CE_DELETE_DIR", "CE_DIR_FULL",
      "CE_DISK_FULL", "CE_DIR_NOT_EMPTY", "CE_NONSUPPORTED_SIZE", "CE_WRITE_PROTECTED", "CE_FILENOTOPENED",
      "CE_SEEK_ERROR", "CE_BADCACHEREAD", "CE_CARDFAT32", "CE_READONLY", "CE_WRITEONLY", "CE_INVALID_ARGUMENT",
      "CE_TOO_MANY_FILES_OPEN", "CE_UNSUPPORTED_SECTOR_SIZE"};
  // Names are looked up by position, so their order must match the codes' values; codes outside
  // the table give "unknown error".
  if (code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0])) return names[code];
  return "unknown error";
}

// Partition tables for FAT32-sized partitions, which FSCreateMBR does not
// write: the same layout with the FAT32 type code.
bool write_fat32_partition_table(DWORD first, DWORD total) {
  // A single-sector buffer, zeroed on each call so the three other partition entries stay empty.
  static BYTE sector[512];
  std::memset(sector, 0, sizeof sector);
  const WORD entry = fsio::mbr::kPartition0;
  // The CHS of the first sector goes at entry+1 and the CHS of the last sector (total - 1) at
  // entry+5; the LBA start and the length total - first follow.
  fsio::pack_chs(first, sector + entry + 1);
  sector[fsio::mbr::kPartitionFsDesc] = fsio::kPartitionFat32;
  fsio::pack_chs(total - 1, sector + entry + 5);
  fsio::store_dword(sector, fsio::mbr::kPartitionFirstSector, first);
  fsio::store_dword(sector, fsio::mbr::kPartitionNumSectors, total - first);
  // The boot signature bytes at the end of sector 0.
  sector[fsio::mbr::kSignature0] = 0x55;
  sector[fsio::mbr::kSignature1] = 0xAA;
  return ZAVO_SDSPI_SectorWrite(0, sector, TRUE) == TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage(nullptr);
  std::string image = argv[1];
  long size_mib = 0;
  if (!parse_long(argv[2], &size_mib) || size_mib < 1) usage("size must be a whole number of MiB, at least 1");
  std::string label;
  bool has_label = false;
  long serial = 0;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    // An option with no following argument falls through to "unknown argument". A repeated option
    // overrides the earlier one.
    if (arg == "--label" && i + 1 < argc) {
      label = argv[++i];
      has_label = true;
    } else if (arg == "--serial" && i + 1 < argc) {
      if (!parse_long(argv[++i], &serial)) usage("--serial needs a number");
    } else {
      usage(("unknown argument: " + arg).c_str());
    }
  }
  // Eleven characters plus the terminating zero fill label_buffer exactly.
  if (has_label && label.size() > 11) usage("a label has at most 11 characters");

  // For example 64 MiB gives 131072 sectors. The 32-bit limit allows sizes up to 2097151 MiB.
  std::uint64_t total = static_cast<std::uint64_t>(size_mib) * kSectorsPerMiB;
  if (total > 0xFFFFFFFFull) usage("size too big for 32-bit sector numbers");

  // O_TRUNC discards any old contents, and ftruncate then sets the length without writing data, so
  // the image stays sparse where the file system allows.
  int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(total * 512)) != 0) {
    std::fprintf(stderr, "make_card: %s: %s\n", image.c_str(), std::strerror(errno));
    return 1;
  }
  ::close(fd);

  try {
    // The image must be attached as the card before the SPI driver is initialised and the media is
    // probed.
    host::attach_image_card(sim::CardType::sdhc, image);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_card: %s\n", e.what());
    return 1;
  }

  ZAVO_SDSPI_InitIO();
  if (ZAVO_SDSPI_MediaInitialize()->errorCode != MEDIA_NO_ERROR) {
    std::fprintf(stderr, "make_card: the card does not initialise\n");
    return 1;
  }

  // For example 4 MiB gives total 8192, below 16384, so first is 63 and count is 8129. 64 MiB
  // gives first 2048 and count 129024.
  DWORD first = total >= 8 * kSectorsPerMiB ? 2048 : 63;
  DWORD count = static_cast<DWORD>(total) - first;
  fsio::VolumeGeometry g = fsio::choose_volume_geometry(count);
  if (!g.ok) {
    std::fprintf(stderr, "make_card: no FAT volume fits a partition of %u sectors\n", static_cast<unsigned>(count));
    return 1;
  }
  // FAT32 volumes get their own table; for the other types FSCreateMBR writes it and returns 0 on
  // success.
  bool table_written = g.type == fsio::kFat32 ? write_fat32_partition_table(first, static_cast<DWORD>(total))
                                               : FSCreateMBR(first, static_cast<unsigned long>(total)) == 0;
  if (!table_written) {
    std::fprintf(stderr, "make_card: writing the partition table failed\n");
    return 1;
  }

  // Zero-initialised, so the copied label always ends with a NUL.
  std::array<char, 12> label_buffer{};
  std::memcpy(label_buffer.data(), label.c_str(), label.size());
  // Passes a null label when none was given.
  if (FSformat(1, serial, has_label ? label_buffer.data() : nullptr) != 0) {
    std::fprintf(stderr, "make_card: format failed: %s\n", error_name(FSerror()));
    return 1;
  }
  // Mounting checks the newly formatted volume and fills gDiskData, whose fields are printed
  // below.
  if (FSInit() != 1) {
    std::fprintf(stderr, "make_card: the new volume does not mount: %s\n", error_name(FSerror()));
    return 1;
  }

  std::printf("made %s: %ld MiB card, partition at sector %u of %u sectors, %s, %u sectors per cluster, "
              "%u clusters, serial %ld, label %s\n",
              image.c_str(), size_mib, static_cast<unsigned>(first), static_cast<unsigned>(count),
              fat_name(gDiskData.type), static_cast<unsigned>(gDiskData.SecPerClus),
              static_cast<unsigned>(gDiskData.maxcls), serial,
              has_label ? ("\"" + label + "\"").c_str() : "none");
  return 0;
}

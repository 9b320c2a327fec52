// Volume format (FSformat) and partition table creation (FSCreateMBR); a
// build without them (FSIO_USE_FORMAT 0, or read-only) has none of this.
//
// Both talk to the card through the media driver directly and use gDataBuffer
// as their only sector buffer. Every check that can refuse the call runs
// before the first sector is written, so a refused call leaves the card as it
// was.
#include <cstring>

#include "lock.hpp"
#include "FSIO.hpp"
#include "cache.hpp"
#include "SD-SPI.hpp"
#include "fat.hpp"
#include "format.hpp"
#include "volume.hpp"

#if FSIO_HAS_FORMAT

namespace fsio {
namespace {

// Partition entry 0 of the master boot record, field offsets.
inline constexpr WORD kMbrEntry0 = mbr::kPartition0;
inline constexpr WORD kPteBootDes = offsetof(PTE_MBR, PTE_BootDes);
inline constexpr WORD kPteFirstChs = offsetof(PTE_MBR, PTE_FrstPartSect);
inline constexpr WORD kPteLastChs = offsetof(PTE_MBR, PTE_LstPartSect);

inline constexpr WORD kOemName = offsetof(_BPB_FAT16, BootSec_OEMName);
inline constexpr WORD kDriveNum16 = offsetof(_BPB_FAT16, BootSec_DriveNum);

inline constexpr BYTE kMediaFixed = 0xF8;

// The volume label entry: name, attribute, and the high bytes of its
// creation, access and write dates.
inline constexpr WORD kLabelLength = 11;
inline constexpr BYTE kLabelDateHigh = 0x11;

// FAT32: sector of the boot sector's backup, counted from the volume start.
inline constexpr WORD kBackupBootSector = 6;

// Boot sector label of a volume without one.
inline constexpr const char* kNoLabel = "NO NAME    ";

// End-of-chain mark of the FAT32 root cluster as a new volume records it.
inline constexpr DWORD kFat32RootEndOfChain = 0xFFFFFFFF;

void store_text(BYTE* p, WORD index, const char* text, std::size_t length) {
  std::memcpy(p + index, text, length);
}

// The volume being formatted, described apart from the mounted one.
struct FormatTarget {
  DISK disk;
  DWORD root_cluster;   // FAT32: cluster of the root directory
  DWORD root_first;     // first sector of the root directory
  DWORD root_count;     // sectors of the root directory to clear
  BYTE media;           // media descriptor, repeated in FAT entry 0
  DWORD fsinfo_sector;  // FAT32: absolute FSInfo sector to write, or 0 for none
  DWORD end;            // first sector past the volume: nothing at or beyond it is written
  DWORD backup_boot;    // mode 0, FAT32: absolute sector of the backup boot sector, or 0 for none
};

int fail(BYTE code) {
  FSerrno = code;
  return -1;
}

FormatTarget gTarget;

// Every sector of the new volume goes through here: from its boot sector to
// its end, and no further.
bool write_buffer(DWORD sector) {
  return cache::write_raw(gTarget.disk.firsts, gTarget.end, sector, gDataBuffer, FALSE);
}

// Label as the boot sector and the label entry hold it: up to 11 characters,
// padded with blanks.
void store_label(BYTE* p, WORD index, const char* label) {
  std::size_t i = 0;
  for (; i < kLabelLength && label[i] != '\0'; ++i) p[index + i] = static_cast<BYTE>(label[i]);
  for (; i < kLabelLength; ++i) p[index + i] = ' ';
}

// Bytes of the serial number, least significant first: each is the low byte of
// the number divided (signed, toward zero) by a power of 256.
void store_serial(BYTE* p, WORD index, long int serial) {
  for (int k = 0; k < 4; ++k) {
    p[index + k] = static_cast<BYTE>(static_cast<unsigned long>(serial) & 0xFF);
    serial /= 256;
  }
}

// Mode 1: geometry of the partition named by entry 0 of the partition table
// in gDataBuffer. Writes nothing.
BYTE plan_new_volume(FormatTarget& t, DWORD& sectors, VolumeGeometry& g) {
  sectors = ReadDWord(gDataBuffer, mbr::kPartitionNumSectors);
  if (t.disk.firsts == 0 || sectors == 0) return CE_BAD_PARTITION;
  g = choose_volume_geometry(sectors);
  if (!g.ok) return CE_BAD_PARTITION;
  // The new boot sector records N sectors: they must all be on the card, and
  // none may be another partition's.
  if (std::uint64_t{t.disk.firsts} + sectors - 1 > ZAVO_SDSPI_ReadCapacity()) return CE_BAD_PARTITION;
  if (std::uint64_t{t.disk.firsts} + sectors > partition_end(gDataBuffer)) return CE_BAD_PARTITION;
  t.end = t.disk.firsts + sectors;
  t.disk.type = g.type;
  t.disk.SecPerClus = static_cast<BYTE>(g.sectors_per_cluster);
  t.disk.fatcopy = 2;
  t.disk.fatsize = g.fat_sectors;
  t.disk.maxroot = static_cast<WORD>(g.root_entries);
  t.disk.fat = t.disk.firsts + g.reserved_sectors;
  t.disk.root = t.disk.fat + 2 * g.fat_sectors;
  t.root_cluster = 2;
  t.root_first = t.disk.root;
  t.root_count = g.type == kFat32 ? g.sectors_per_cluster : g.root_sectors;
  t.media = kMediaFixed;
  t.fsinfo_sector = g.type == kFat32 ? t.disk.firsts + 1 : 0;
  return CE_GOOD;
}

// Mode 0: reads and checks the existing boot sector. Writes nothing.
BYTE plan_existing_volume(FormatTarget& t) {
  DWORD root_cluster = 0;
  if (load_boot_sector(&t.disk, &root_cluster) != CE_GOOD) return CE_BADCACHEREAD;

  // gDataBuffer holds the boot sector LoadBootSector accepted.
  const BYTE* b = gDataBuffer;
  DWORD total = ReadWord(gDataBuffer, bpb::kTotalSectors16);
  if (total == 0) total = ReadDWord(gDataBuffer, bpb::kTotalSectors32);
  DWORD reserved = ReadWord(gDataBuffer, bpb::kReservedSectors);
  if (ReadWord(gDataBuffer, bpb::kBytesPerSector) != kSectorBytes || reserved == 0 || t.disk.SecPerClus == 0 ||
      t.disk.fatcopy == 0 || t.disk.fatsize == 0)
    return CE_BADCACHEREAD;
  // Positions recomputed wide, so that a boot sector whose sizes overflow 32
  // bits cannot steer the writes below anywhere but into its own volume.
  const std::uint64_t end = std::uint64_t{t.disk.firsts} + total;  // first sector past the volume
  if (end > gVolumeLimit) return CE_BAD_PARTITION;
  t.end = static_cast<DWORD>(end);
  const std::uint64_t fat_end = std::uint64_t{t.disk.fat} + std::uint64_t{t.disk.fatcopy} * t.disk.fatsize;
  const std::uint64_t root_sectors = root_area_sectors(t.disk.maxroot);
  if (fat_end > end || fat_end != t.disk.root) return CE_BADCACHEREAD;

  t.media = (b[bpb::kMedia] >= 0xF8 || b[bpb::kMedia] == 0xF0) ? b[bpb::kMedia] : kMediaFixed;
  t.fsinfo_sector = 0;
  t.backup_boot = 0;
  if (t.disk.type == kFat32) {
    // The root directory is wherever the boot sector says it is; the format
    // keeps it there.
    t.root_cluster = ReadDWord(gDataBuffer, bpb::kRootCluster32);
    if (t.root_cluster < 2 || t.root_cluster - 2 >= t.disk.maxcls) return CE_BADCACHEREAD;
    if (t.root_cluster / 128 >= t.disk.fatsize) return CE_BADCACHEREAD;  // its FAT entry must exist
    std::uint64_t first = fat_end + root_sectors + std::uint64_t{t.root_cluster - 2} * t.disk.SecPerClus;
    if (first + t.disk.SecPerClus > end) return CE_BADCACHEREAD;
    t.root_first = static_cast<DWORD>(first);
    t.root_count = t.disk.SecPerClus;
    WORD backup = ReadWord(gDataBuffer, bpb::kBackupBoot32);
    if (backup >= 1 && backup < reserved) t.backup_boot = t.disk.firsts + backup;
    WORD fsinfo = ReadWord(gDataBuffer, bpb::kFsInfo32);
    if (fsinfo >= 1 && fsinfo < reserved && fsinfo != backup) t.fsinfo_sector = t.disk.firsts + fsinfo;
  } else {
    if (t.disk.maxroot == 0) return CE_BADCACHEREAD;
    t.root_cluster = 0;
    t.root_first = t.disk.root;
    t.root_count = static_cast<DWORD>(root_sectors);
    if (fat_end + root_sectors > end) return CE_BADCACHEREAD;
  }
  return CE_GOOD;
}

// Files still open belong to the volume that is about to disappear: they lose
// their access rights so that no later FSfwrite or FSfclose writes them into
// the new volume. FSfclose still gives their slots back.
void detach_open_files() {
  for (int i = 0; i < kFileSlots; ++i) {
    if (gFileSlotOpen[i] == FALSE) {
      gFileArray[i].flags.write = 0;
      gFileArray[i].flags.read = 0;
      gFileArray[i].flags.FileWriteEOF = 0;
    }
  }
  cache::reset();
  gDiskData.freeFrom = 0;
}

BYTE write_new_boot_sector(const FormatTarget& t, DWORD sectors, const VolumeGeometry& g, long int serial,
                           const char* label) {
  BYTE* b = gDataBuffer;
  std::memset(b, 0, kSectorBytes);
  b[0] = 0xEB;  // jump over the BPB
  b[1] = 0x3C;
  b[2] = 0x90;
  store_text(b, kOemName, "DORV FAT", 8);
  store_word(b, bpb::kBytesPerSector, kSectorBytes);
  b[bpb::kSecPerClus] = static_cast<BYTE>(g.sectors_per_cluster);
  store_word(b, bpb::kReservedSectors, static_cast<WORD>(g.reserved_sectors));
  b[bpb::kFatCount] = 2;
  store_word(b, bpb::kRootEntries, static_cast<WORD>(g.root_entries));
  b[bpb::kMedia] = kMediaFixed;
  store_word(b, bpb::kSectorsPerTrack, static_cast<WORD>(kSectorsPerTrack));
  store_word(b, bpb::kHeads, static_cast<WORD>(kHeads));
  store_dword(b, bpb::kHiddenSectors, t.disk.firsts);
  store_dword(b, bpb::kTotalSectors32, sectors);
  WORD serial_at = bpb::kVolId16;
  WORD label_at = bpb::kVolLabel16;
  if (g.type == kFat32) {
    store_dword(b, bpb::kFatSize32, g.fat_sectors);
    store_dword(b, bpb::kRootCluster32, 2);
    store_word(b, bpb::kFsInfo32, 1);
    store_word(b, bpb::kBackupBoot32, kBackupBootSector);
    b[bpb::kBootSig32] = bpb::kExtBootSig;
    store_text(b, bpb::kFsType32, "FAT32   ", 8);
    serial_at = bpb::kVolId32;
    label_at = bpb::kVolLabel32;
  } else {
    store_word(b, bpb::kFatSize16, static_cast<WORD>(g.fat_sectors));
    b[kDriveNum16] = 0;
    b[bpb::kBootSig16] = bpb::kExtBootSig;
    store_text(b, bpb::kFsType16, g.type == kFat12 ? "FAT12   " : "FAT16   ", 8);
  }
  store_serial(b, serial_at, serial);
  // A volume without a label says so in the words other systems expect;
  // they reject a label field of zero bytes.
  store_label(b, label_at, label != nullptr ? label : kNoLabel);
  b[mbr::kSignature0] = 0x55;
  b[mbr::kSignature1] = 0xAA;
  if (!write_buffer(t.disk.firsts)) return CE_WRITE_ERROR;
  // FAT32 readers expect a backup of the boot sector; it also lets our own
  // mount recover from a damaged one.
  if (g.type == kFat32 && !write_buffer(t.disk.firsts + kBackupBootSector)) return CE_WRITE_ERROR;
  return CE_GOOD;
}

// FAT32: the FSInfo sector the boot sector names, written afresh with the
// free count and next-free hint "unknown", which readers recount. Other
// systems reject a volume whose named FSInfo sector lacks its signatures.
BYTE write_fsinfo(const FormatTarget& t) {
  BYTE* b = gDataBuffer;
  std::memset(b, 0, kSectorBytes);
  store_dword(b, fsinfo::kLeadSig, fsinfo::kLeadSigValue);
  store_dword(b, fsinfo::kStrucSig, fsinfo::kStrucSigValue);
  store_dword(b, fsinfo::kFreeCount, fsinfo::kUnknown);
  store_dword(b, fsinfo::kNextFree, fsinfo::kUnknown);
  store_dword(b, fsinfo::kTrailSig, fsinfo::kTrailSigValue);
  return write_buffer(t.fsinfo_sector) ? CE_GOOD : CE_WRITE_ERROR;
}

// Mode 0: the boot sector's label field (and its FAT32 backup's) must name
// the label the emptied root carries, or "no label", since readers take a
// mismatch between the two for damage. Nothing else of the boot sector
// changes, and a boot sector that already agrees is not written.
BYTE write_boot_label(DWORD sector, BYTE type, const char* label, bool must_exist) {
  BYTE* b = gDataBuffer;
  if (!cache::read_raw(sector, b)) return must_exist ? CE_BADCACHEREAD : CE_GOOD;
  const WORD sig = type == kFat32 ? bpb::kBootSig32 : bpb::kBootSig16;
  if (!has_signature(b) || b[sig] != bpb::kExtBootSig) return CE_GOOD;
  const WORD at = type == kFat32 ? bpb::kVolLabel32 : bpb::kVolLabel16;
  BYTE wanted[kLabelLength];
  store_label(wanted, 0, label);
  if (std::memcmp(b + at, wanted, kLabelLength) == 0) return CE_GOOD;
  std::memcpy(b + at, wanted, kLabelLength);
  // A volume without partition table has its boot sector in sector 0.
  return cache::write_raw(gTarget.disk.firsts, gTarget.end, sector, b, sector == 0 ? TRUE : FALSE) ? CE_GOOD
                                                                                                 : CE_WRITE_ERROR;
}

// Writes the current buffer to sector `index` of every FAT copy, last copy first.
bool write_fat_sector(const DISK& d, DWORD index) {
  for (int j = d.fatcopy - 1; j >= 0; --j) {
    if (!write_buffer(d.fat + static_cast<DWORD>(j) * d.fatsize + index)) return false;
  }
  return true;
}

// Puts the end-of-chain mark of the FAT32 root cluster into the buffer when it
// lies in FAT sector `index`.
void mark_root_cluster(const FormatTarget& t, DWORD index) {
  if (t.disk.type != kFat32 || t.root_cluster / 128 != index) return;
  store_dword(gDataBuffer, static_cast<WORD>((t.root_cluster % 128) * 4), kFat32RootEndOfChain);
}

// The root directory is cleared before the FATs: until the FATs are cleared
// the old root's entries still name marked clusters, so a cut at any point
// leaves lost clusters at worst, never an entry that names a free cluster
// (which the next file written would take and share). On FAT32 the root
// cluster is emptied before the FAT entries that free its old chain.
BYTE clear_root(const FormatTarget& t, const char* label) {
  BYTE* b = gDataBuffer;
  std::memset(b, 0, kSectorBytes);
  for (DWORD s = 1; s < t.root_count; ++s) {
    if (!write_buffer(t.root_first + s)) return CE_WRITE_ERROR;
  }
  if (label != nullptr) {
    store_label(b, 0, label);
    b[dirent::kAttr] = dirent::kAttrVolume;
    b[17] = kLabelDateHigh;
    b[19] = kLabelDateHigh;
    b[23] = kLabelDateHigh;
  }
  return write_buffer(t.root_first) ? CE_GOOD : CE_WRITE_ERROR;
}

BYTE clear_fats(const FormatTarget& t) {
  const DISK& d = t.disk;
  BYTE* b = gDataBuffer;

  // First FAT sector: entries 0 and 1 (media descriptor, end of chain).
  std::memset(b, 0, kSectorBytes);
  b[0] = t.media;
  b[1] = 0xFF;
  b[2] = 0xFF;
  if (d.type != kFat12) b[3] = 0xFF;
  if (d.type == kFat32) store_dword(b, 4, 0x0C000000);
  mark_root_cluster(t, 0);
  if (!write_fat_sector(d, 0)) return CE_WRITE_ERROR;

  for (DWORD s = 1; s < d.fatsize; ++s) {
    std::memset(b, 0, kSectorBytes);
    mark_root_cluster(t, s);
    if (!write_fat_sector(d, s)) return CE_WRITE_ERROR;
  }
  return CE_GOOD;
}

}  // namespace
}  // namespace fsio

int FSformat(char mode, long int serialNumber, const char* volumeID) {
  fsio::CallLock lock;
  using namespace fsio;
  FSerrno = CE_GOOD;

  // Pending bytes of an open file go to their own volume before the buffer is
  // taken over, so a refused format loses nothing.
  if (!cache::take_over()) return fail(CE_WRITE_ERROR);

  FormatTarget& t = gTarget;
  std::memset(&t, 0, sizeof t);
  t.disk.buffer = gDataBuffer;

  ZAVO_SDSPI_InitIO();
  MEDIA_INFORMATION* media = ZAVO_SDSPI_MediaInitialize();
  if (media->errorCode != MEDIA_NO_ERROR) return fail(CE_INIT_ERROR);
  if (media->validityFlags.bits.sectorSize && media->sectorSize != kSectorBytes)
    return fail(CE_UNSUPPORTED_SECTOR_SIZE);
  t.disk.sectorSize = kSectorBytes;

  if (!cache::read_raw(0, gDataBuffer)) return fail(CE_BADCACHEREAD);
  if (!has_signature(gDataBuffer)) return fail(CE_BAD_PARTITION);

  bool partitioned = boot_sector_layout(gDataBuffer) == 0;
  if (!partitioned && mode == 1) return fail(CE_INVALID_ARGUMENT);
  t.disk.firsts = partitioned ? ReadDWord(gDataBuffer, mbr::kPartitionFirstSector) : 0;

  DWORD sectors = 0;
  VolumeGeometry g{};
  if (mode == 0) {
    if (partitioned && t.disk.firsts == 0) return fail(CE_BAD_PARTITION);
    // The existing boot sector's volume must lie in its partition and on the card.
    gVolumeLimit = partitioned ? partition_end(gDataBuffer) : card_end();
    if (gVolumeLimit == 0) return fail(CE_BAD_PARTITION);
    BYTE planned = plan_existing_volume(t);
    if (planned != CE_GOOD) return fail(planned);
  } else if (mode == 1) {
    BYTE planned = plan_new_volume(t, sectors, g);
    if (planned != CE_GOOD) return fail(planned);
  } else {
    return fail(CE_INVALID_ARGUMENT);
  }

  // From here on the card is written.
  detach_open_files();

  if (mode == 1) {
    // gDataBuffer still holds sector 0: record the partition type.
    BYTE code = g.partition_code;
    if constexpr (options::kExtraCalls) {
      // A FAT32 partition FScreatecard marked as addressed by number keeps
      // that type.
      if (g.type == kFat32 && gDataBuffer[mbr::kPartitionFsDesc] == 0x0C) code = 0x0C;
    }
    gDataBuffer[mbr::kPartitionFsDesc] = code;
    if (!cache::write_raw(0, 1, 0, gDataBuffer, TRUE)) return fail(CE_WRITE_ERROR);
    if (write_new_boot_sector(t, sectors, g, serialNumber, volumeID) != CE_GOOD) return fail(CE_WRITE_ERROR);
  }
  if (t.fsinfo_sector != 0 && write_fsinfo(t) != CE_GOOD) return fail(CE_WRITE_ERROR);
  if (clear_root(t, volumeID) != CE_GOOD) return fail(CE_WRITE_ERROR);
  if (mode == 0) {
    // After the root: a cut between the two leaves the new label in the root
    // alone, which other systems' checkers copy to the boot sector themselves.
    const char* label = volumeID != nullptr ? volumeID : kNoLabel;
    BYTE labelled = write_boot_label(t.disk.firsts, t.disk.type, label, true);
    if (labelled == CE_GOOD && t.backup_boot != 0) labelled = write_boot_label(t.backup_boot, t.disk.type, label, false);
    if (labelled != CE_GOOD) return fail(labelled);
  }
  if (clear_fats(t) != CE_GOOD) return fail(CE_WRITE_ERROR);
  return 0;
}

int FSCreateMBR(long unsigned int firstSector, long unsigned int numSectors) {
  fsio::CallLock lock;
  using namespace fsio;
  if (firstSector == 0 || numSectors < 2 || firstSector > numSectors - 1) return fail(CE_INVALID_ARGUMENT);
  if constexpr (sizeof(numSectors) > sizeof(DWORD)) {
    // sector numbers are 32 bits on the card
    if (numSectors > 0xFFFFFFFFul) return fail(CE_INVALID_ARGUMENT);
  }
  DWORD count = static_cast<DWORD>(numSectors - firstSector);
  if (count >= kFat32MinSectors) return fail(CE_INVALID_ARGUMENT);
  VolumeGeometry g = choose_volume_geometry(count);
  BYTE code = (count < kFat16MinSectors || (g.ok && g.type == kFat12)) ? kPartitionFat12 : kPartitionFat16;

  if (!cache::write_back()) return fail(CE_WRITE_ERROR);
  // The card is brought up here, as the format does: the call may be the first
  // a program makes on a blank card, before any FSInit.
  ZAVO_SDSPI_InitIO();
  const MEDIA_INFORMATION* media = ZAVO_SDSPI_MediaInitialize();
  if (media->errorCode != MEDIA_NO_ERROR) return fail(CE_INIT_ERROR);
  if (media->validityFlags.bits.sectorSize && media->sectorSize != kSectorBytes)
    return fail(CE_UNSUPPORTED_SECTOR_SIZE);
  // A table naming sectors the card does not have would send the format past its end.
  if (numSectors - 1 > ZAVO_SDSPI_ReadCapacity()) return fail(CE_INVALID_ARGUMENT);

  BYTE* b = gDataBuffer;
  cache::hand_off();
  std::memset(b, 0, kSectorBytes);

  const WORD e = kMbrEntry0;
  b[e + kPteBootDes] = 0x00;
  pack_chs(static_cast<DWORD>(firstSector), b + e + kPteFirstChs);
  b[mbr::kPartitionFsDesc] = code;
  // The end address names the partition's last sector as recorded below.
  pack_chs(static_cast<DWORD>(numSectors - 1), b + e + kPteLastChs);
  store_dword(b, mbr::kPartitionFirstSector, static_cast<DWORD>(firstSector));
  store_dword(b, mbr::kPartitionNumSectors, count);
  b[mbr::kSignature0] = 0x55;
  b[mbr::kSignature1] = 0xAA;
  return cache::write_raw(0, 1, 0, gDataBuffer, TRUE) ? 0 : fail(CE_WRITE_ERROR);
}

#endif  // FSIO_HAS_FORMAT
#if FSIO_USE_EXTRA_CALLS
int FScreatecard(void) {
  fsio::CallLock lock;
  using namespace fsio;
  if (!cache::write_back()) return fail(CE_WRITE_ERROR);
  ZAVO_SDSPI_InitIO();
  const MEDIA_INFORMATION* media = ZAVO_SDSPI_MediaInitialize();
  if (media == nullptr || media->errorCode != MEDIA_NO_ERROR) return fail(CE_INIT_ERROR);
  if (media->validityFlags.bits.sectorSize && media->sectorSize != kSectorBytes)
    return fail(CE_UNSUPPORTED_SECTOR_SIZE);
  // Only a blank card: a sector 0 that holds a partition table or a boot
  // sector (its signature) is another system's, and stays.
  if (!cache::take_over() || !cache::read_raw(0, gDataBuffer)) return fail(CE_BADCACHEREAD);
  if (has_signature(gDataBuffer)) return fail(CE_INVALID_ARGUMENT);
  const DWORD last = ZAVO_SDSPI_ReadCapacity();
  if (last == 0 || last == 0xFFFFFFFF) return fail(CE_INIT_ERROR);
  // Sector numbers of a partition table are 32 bits: a larger card gets a
  // partition up to there.
  const DWORD card = last + 1;
  // The partition starts on a 4 MiB boundary, as the SD Association's
  // formatter puts it (erase blocks of the card line up with clusters); a
  // card too small for that gets the largest power of two that leaves it
  // three quarters of its sectors.
  DWORD start = 8192;
  while (start > 1 && std::uint64_t{card} < std::uint64_t{start} * 4) start /= 2;
  const DWORD count = card - start;
  const VolumeGeometry g = choose_volume_geometry(count);
  if (!g.ok || start == 0) return fail(CE_INVALID_ARGUMENT);
  if (count < kFat32MinSectors) return FSCreateMBR(start, card);

  // FAT32, with the partition type that says its sectors are addressed by
  // number (LBA), as PCs write it for FAT32 on cards of this size.
  constexpr BYTE kPartitionFat32Lba = 0x0C;
  BYTE* b = gDataBuffer;
  cache::hand_off();
  std::memset(b, 0, kSectorBytes);
  const WORD e = kMbrEntry0;
  pack_chs(start, b + e + kPteFirstChs);
  b[mbr::kPartitionFsDesc] = kPartitionFat32Lba;
  pack_chs(card - 1, b + e + kPteLastChs);
  store_dword(b, mbr::kPartitionFirstSector, start);
  store_dword(b, mbr::kPartitionNumSectors, count);
  b[mbr::kSignature0] = 0x55;
  b[mbr::kSignature1] = 0xAA;
  return cache::write_raw(0, 1, 0, gDataBuffer, TRUE) ? 0 : fail(CE_WRITE_ERROR);
}
#endif

// Volume mount: the partition table, the boot sector's BIOS parameter block,
// the volume geometry, and the little-endian byte helpers.
#include <cstdint>
#include <cstring>

#include "cache.hpp"
#include "fat.hpp"
#include "volume.hpp"

namespace fsio {
// The mounted volume (DISKmount fills it) and the space a volume being mounted
// may fill (LoadMBR sets it).
DISK gDiskData;
DWORD FatRootDirClusterValue = 0;
DWORD gVolumeLimit = 0xFFFFFFFF;
}  // namespace fsio

namespace fsio {
namespace {

// Partition type codes of the first partition and the FAT type they suggest.
// The boot sector's cluster count decides the final type.
BYTE fat_type_of_partition(BYTE code) {
  switch (code) {
    case 0x01:
      return kFat12;
    case 0x04:
    case 0x06:
    case 0x0E:
      return kFat16;
    case 0x0B:
    case 0x0C:
      return kFat32;
    default:
      return 0;
  }
}


// Highest data-cluster count of FAT32 whose cluster numbers stay below the
// bad-cluster mark (clusters 2 .. maxcls + 1 <= 0x0FFFFFF6).
inline constexpr DWORD kMaxClustersFat32 = kBadClusterFat32 - 2;

// Reads the BPB in the sector and fills the geometry of dsk. Besides the
// signature and bytes-per-sector checks, a BPB that would divide by zero or
// place the FATs, root or data area outside the volume, a FAT with too few
// entries for the cluster count and a FAT32 root cluster outside the volume
// are refused as CE_NOT_FORMATTED. *root_cluster receives the cluster standing
// for the root directory (0 on FAT12/16).
BYTE read_geometry(DISK* dsk, BYTE* sector, DWORD* root_cluster) {
  if (!has_signature(sector)) {
    gVolumeRefusal = VolumeRefusal::no_signature;
    return CE_NOT_FORMATTED;
  }

  const WORD reserved = ReadWord(sector, bpb::kReservedSectors);
  dsk->SecPerClus = ReadByte(sector, bpb::kSecPerClus);
  dsk->fat = dsk->firsts + reserved;
  dsk->fatcopy = ReadByte(sector, bpb::kFatCount);
  dsk->fatsize = ReadWord(sector, bpb::kFatSize16);
  if (dsk->fatsize == 0) dsk->fatsize = ReadDWord(sector, bpb::kFatSize32);
  dsk->root = dsk->fat + static_cast<DWORD>(dsk->fatcopy) * dsk->fatsize;
  dsk->maxroot = ReadWord(sector, bpb::kRootEntries);
  DWORD total = ReadWord(sector, bpb::kTotalSectors16);
  if (total == 0) total = ReadDWord(sector, bpb::kTotalSectors32);

  const WORD bytes_per_sector = ReadWord(sector, bpb::kBytesPerSector);
  if (bytes_per_sector == 0 || (bytes_per_sector & 1) != 0) return CE_UNSUPPORTED_SECTOR_SIZE;
  // No reserved sector would put the first FAT on the boot sector itself. A
  // cluster size that is not a power of two is made by no system and refused
  // by the others.
  if (reserved == 0 || dsk->SecPerClus == 0 || (dsk->SecPerClus & (dsk->SecPerClus - 1)) != 0 ||
      dsk->fatcopy == 0 || dsk->fatsize == 0)
    return CE_NOT_FORMATTED;

  // 64-bit sums: a damaged BPB must not wrap around into a plausible geometry.
  std::uint64_t root_sectors = root_area_sectors(dsk->maxroot, bytes_per_sector);
  std::uint64_t overhead =
      reserved + static_cast<std::uint64_t>(dsk->fatcopy) * dsk->fatsize + root_sectors;
  if (overhead > total) return CE_NOT_FORMATTED;
  if (static_cast<std::uint64_t>(dsk->firsts) + total > 0x100000000ULL) return CE_NOT_FORMATTED;
  // The whole volume must lie in its partition and on the card, or its last
  // clusters would be another partition's sectors.
  if (static_cast<std::uint64_t>(dsk->firsts) + total > gVolumeLimit) return CE_BAD_PARTITION;

  dsk->maxcls = static_cast<DWORD>((total - overhead) / dsk->SecPerClus);
  // A boot sector without a 16-bit FAT size has the FAT32 layout (32-bit FAT
  // size, root cluster, FSInfo) and is FAT32 whatever its cluster count, as
  // every other system reads it: a small card formatted FAT32 has fewer
  // clusters than FAT16 could address. With a 16-bit FAT size the cluster
  // count tells FAT12 from FAT16, and a count beyond FAT16 fits no layout.
  const bool fat32_layout = ReadWord(sector, bpb::kFatSize16) == 0;
  if (!fat32_layout && dsk->maxcls > kFat16MaxClusters) {
    gVolumeRefusal = VolumeRefusal::fat16_layout_too_many_clusters;
    return CE_NOT_FORMATTED;
  }
  if (!fat32_layout) {
    dsk->type = dsk->maxcls <= kFat12MaxClusters ? kFat12 : kFat16;
  } else {
    dsk->type = kFat32;
    // FAT32 keeps its root in clusters; other systems ignore a root-entry
    // count here, and so do we, or the data area would start where no other
    // system puts it.
    if (root_sectors != 0) {
      dsk->maxroot = 0;
      overhead -= root_sectors;
      root_sectors = 0;
      dsk->maxcls = static_cast<DWORD>((total - overhead) / dsk->SecPerClus);
    }
  }
  // The data area starts after the whole root area, rounded up to a sector,
  // the same count the cluster count above was taken from.
  dsk->data = dsk->root + static_cast<DWORD>(root_sectors);
  const DWORD root = dsk->type == kFat32 ? ReadDWord(sector, bpb::kRootCluster32) : 0;
  *root_cluster = root;

  // The geometry above counts in the boot sector's sectors, the card and the
  // library in 512-byte ones: any other size would place the FATs, the root
  // and the clusters where the volume does not have them.
  if (bytes_per_sector != kSectorBytes) return CE_UNSUPPORTED_SECTOR_SIZE;

  // Every cluster of the volume must have its entry inside the FAT, as the
  // library addresses it (512-byte sectors).
  const std::uint64_t entries = static_cast<std::uint64_t>(dsk->maxcls) + 2;
  const std::uint64_t fat_bytes_needed =
      dsk->type == kFat12 ? (entries * 3 + 1) / 2 : dsk->type == kFat16 ? entries * 2 : entries * 4;

  if (fat_bytes_needed > static_cast<std::uint64_t>(dsk->fatsize) * kSectorBytes) {
    gVolumeRefusal = VolumeRefusal::fat_too_small;
    return CE_NOT_FORMATTED;
  }

  if (dsk->type == kFat32) {
    if (dsk->maxcls > kMaxClustersFat32) {
      gVolumeRefusal = VolumeRefusal::fat32_too_many_clusters;
      return CE_NOT_FORMATTED;
    }
    if (root < 2 || root >= dsk->maxcls + 2) {
      gVolumeRefusal = VolumeRefusal::fat32_root_cluster;
      return CE_NOT_FORMATTED;
    }
  }
  return CE_GOOD;
}

// The FAT32 sanity checks of a boot sector: no 16-bit total, a zero reserved
// area, and an extended boot signature.
bool fat32_sector_passes(BYTE* sector) {
  if (ReadWord(sector, bpb::kTotalSectors16) != 0) return false;
  for (WORD i = 0; i < 12; ++i) {
    if (sector[bpb::kReserved32 + i] != 0) return false;
  }
  return bpb::fat32_boot_signature(sector[bpb::kBootSig32]);
}

}  // namespace

VolumeRefusal gVolumeRefusal = VolumeRefusal::none;
DWORD gBootBackupInUse = 0;

BYTE boot_sector_into_disk(DISK* dsk, bool held) {
  DWORD root = FatRootDirClusterValue;
  const BYTE result = load_boot_sector(dsk, &root, held);
  FatRootDirClusterValue = root;
  if (result != CE_GOOD) FSerrno = result;
  return result;
}

DWORD card_end() {
  const DWORD last = ZAVO_SDSPI_ReadCapacity();
  return last == 0 || last == 0xFFFFFFFF ? 0xFFFFFFFF : last + 1;
}

DWORD partition_end(const BYTE* sector0) {
  const DWORD card = card_end();
  const DWORD first = ReadDWord(const_cast<BYTE*>(sector0), mbr::kPartitionFirstSector);
  const DWORD count = ReadDWord(const_cast<BYTE*>(sector0), mbr::kPartitionNumSectors);
  // Sector 0 is the partition table itself; an empty partition or one that
  // starts past the card holds no volume.
  if (first == 0 || count == 0 || first >= card) return 0;
  std::uint64_t end = std::uint64_t{first} + count;
  if (end > card) end = card;
  // Another partition that starts inside this one ends it there: its sectors
  // are not ours to write. One that starts at or before our first sector and
  // reaches it covers the volume's own first sectors: no volume is ours there.
  for (WORD entry = 1; entry < 4; ++entry) {
    const WORD at = static_cast<WORD>(mbr::kPartition0 + entry * sizeof(PTE_MBR));
    const DWORD other_first = ReadDWord(const_cast<BYTE*>(sector0), static_cast<WORD>(at + offsetof(PTE_MBR, PTE_FrstSect)));
    const DWORD other_count = ReadDWord(const_cast<BYTE*>(sector0), static_cast<WORD>(at + offsetof(PTE_MBR, PTE_NumSect)));
    if (sector0[at + offsetof(PTE_MBR, PTE_FSDesc)] == 0 || other_count == 0) continue;
    if (other_first <= first && std::uint64_t{other_first} + other_count > first) return 0;
    if (other_first > first && other_first < end) end = other_first;
  }
  return static_cast<DWORD>(end);
}

#if FSIO_USE_EXTRA_CALLS
DWORD partition_end_at(const BYTE* sector0, WORD chosen) {
  const DWORD card = card_end();
  const WORD at = static_cast<WORD>(mbr::kPartition0 + chosen * sizeof(PTE_MBR));
  const DWORD first = ReadDWord(const_cast<BYTE*>(sector0), static_cast<WORD>(at + offsetof(PTE_MBR, PTE_FrstSect)));
  const DWORD count = ReadDWord(const_cast<BYTE*>(sector0), static_cast<WORD>(at + offsetof(PTE_MBR, PTE_NumSect)));
  if (first == 0 || count == 0 || first >= card) return 0;
  std::uint64_t end = std::uint64_t{first} + count;
  if (end > card) end = card;
  // As partition_end: another partition starting inside this one ends it.
  for (WORD entry = 0; entry < 4; ++entry) {
    if (entry == chosen) continue;
    const WORD other = static_cast<WORD>(mbr::kPartition0 + entry * sizeof(PTE_MBR));
    const DWORD other_first = ReadDWord(const_cast<BYTE*>(sector0), static_cast<WORD>(other + offsetof(PTE_MBR, PTE_FrstSect)));
    const DWORD other_count = ReadDWord(const_cast<BYTE*>(sector0), static_cast<WORD>(other + offsetof(PTE_MBR, PTE_NumSect)));
    if (sector0[other + offsetof(PTE_MBR, PTE_FSDesc)] == 0 || other_count == 0) continue;
    if (other_first > first && other_first < end) end = other_first;
  }
  return static_cast<DWORD>(end);
}
#endif

}  // namespace fsio

BYTE fsio::ReadByte(BYTE* pBuffer, WORD index) { return pBuffer[index]; }

WORD fsio::ReadWord(BYTE* pBuffer, WORD index) {
  return static_cast<WORD>(pBuffer[index] | (pBuffer[index + 1] << 8));
}

DWORD fsio::ReadDWord(BYTE* pBuffer, WORD index) {
  return ReadWord(pBuffer, index) + (static_cast<DWORD>(ReadWord(pBuffer, static_cast<WORD>(index + 2))) << 16);
}

void fsio::FileObjectCopy(FILEOBJ foDest, FILEOBJ foSource) {
  if (foDest != foSource) std::memcpy(foDest, foSource, sizeof(FSFILE));
}

BYTE fsio::DISKmount(DISK* dsk) {
  dsk->mount = FALSE;
  // Nothing may be written until the new volume has passed every check.
  fsio::gMountedFirst = 0;
  fsio::gMountedEnd = 0;
  fsio::gFsInfoPending = 0;
  dsk->freeFrom = 0;
  if constexpr (fsio::options::kExtraCalls) {
    fsio::gFreeClusters = fsio::fsinfo::kUnknown;
    fsio::gNextFree = 0;
    fsio::gFsInfoSector = 0;
  }
  dsk->buffer = gDataBuffer;

  const MEDIA_INFORMATION* media = ZAVO_SDSPI_MediaInitialize();
  if (media == nullptr || media->errorCode != MEDIA_NO_ERROR) {
    FSerrno = CE_INIT_ERROR;
    return CE_INIT_ERROR;
  }
  // The buffers, the FAT arithmetic and the directory code all count in
  // 512-byte sectors; a device with any other sector size is refused, and one
  // that does not say is taken as 512.
  if (media->validityFlags.bits.sectorSize) {
    dsk->sectorSize = media->sectorSize;
    if (dsk->sectorSize != fsio::kSectorBytes) {
      FSerrno = CE_UNSUPPORTED_SECTOR_SIZE;
      return CE_UNSUPPORTED_SECTOR_SIZE;
    }
  } else {
    dsk->sectorSize = fsio::kSectorBytes;
  }

  BYTE result = LoadMBR(dsk);
  if (result == CE_GOOD) {
    // Without a partition table the buffer holds the boot sector already.
    result = fsio::boot_sector_into_disk(dsk, dsk->firsts == 0);
    if (result == CE_GOOD) {
      fsio::fsinfo_at_mount(dsk, dsk->buffer);
      dsk->mount = TRUE;
      fsio::gMountedFirst = dsk->firsts;
      const std::uint64_t end = std::uint64_t{dsk->data} + std::uint64_t{dsk->maxcls} * dsk->SecPerClus;
      fsio::gMountedEnd = end > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<DWORD>(end);
    }
  }
  return result;
}

BYTE fsio::LoadMBR(DISK* dsk) {
  BYTE* sector = dsk->buffer;
  if (!fsio::cache::read_raw(0, sector)) {
    FSerrno = CE_BAD_SECTOR_READ;
    return CE_BAD_SECTOR_READ;
  }
  if (!fsio::has_signature(sector)) {
    FSerrno = CE_BAD_PARTITION;
    return CE_BAD_PARTITION;
  }
  // A card without partition table carries the boot sector in sector 0.
  const BYTE layout = fsio::boot_sector_layout(sector);
#if FSIO_USE_EXTRA_CALLS
  // A partition chosen by FSmount: entry 1 to 4 of the table. A card without
  // a table has one volume, which 0 and 1 both name.
  if (fsio::gPartitionChoice > 1) {
    if (layout != 0) {
      FSerrno = CE_BAD_PARTITION;
      return CE_BAD_PARTITION;
    }
    const WORD at = static_cast<WORD>((fsio::gPartitionChoice - 1) * sizeof(PTE_MBR));
    dsk->firsts = ReadDWord(sector, static_cast<WORD>(fsio::mbr::kPartitionFirstSector + at));
    const BYTE chosen_type = fsio::fat_type_of_partition(sector[fsio::mbr::kPartitionFsDesc + at]);
    if (chosen_type == 0) {
      FSerrno = CE_UNSUPPORTED_FS;
      return CE_UNSUPPORTED_FS;
    }
    dsk->type = chosen_type;
    fsio::gVolumeLimit = fsio::partition_end_at(sector, static_cast<WORD>(fsio::gPartitionChoice - 1));
    if (fsio::gVolumeLimit == 0) {
      FSerrno = CE_BAD_PARTITION;
      return CE_BAD_PARTITION;
    }
    return CE_GOOD;
  }
#endif
  if (layout != 0) {
    dsk->firsts = 0;
    dsk->type = layout;
    fsio::gVolumeLimit = fsio::card_end();
    return CE_GOOD;
  }
  dsk->firsts = ReadDWord(sector, fsio::mbr::kPartitionFirstSector);
  const BYTE type = fsio::fat_type_of_partition(sector[fsio::mbr::kPartitionFsDesc]);
  if (type == 0) {
    FSerrno = CE_UNSUPPORTED_FS;
    return CE_UNSUPPORTED_FS;
  }
  dsk->type = type;
  fsio::gVolumeLimit = fsio::partition_end(sector);
  if (fsio::gVolumeLimit == 0) {
    FSerrno = CE_BAD_PARTITION;
    return CE_BAD_PARTITION;
  }
  return CE_GOOD;
}

namespace fsio {

BYTE load_boot_sector(DISK* dsk, DWORD* root_cluster, bool held) {
  BYTE* sector = dsk->buffer;
  gVolumeRefusal = VolumeRefusal::none;
  gBootBackupInUse = 0;
  // A FAT32 boot sector that fails is replaced by its backups: first the one
  // it names itself, then sector 6 of the volume; each at most once. One
  // that cannot be read at all (a torn or worn sector) names no backup: on a
  // partition typed FAT32 sector 6 is tried, as PCs do.
  bool tried_named_backup = false;
  bool tried_sector_six = false;
  DWORD at = dsk->firsts;
  if (!held && !fsio::cache::read_raw(at, sector)) {
    if (dsk->type != fsio::kFat32) return CE_BAD_SECTOR_READ;
    tried_named_backup = true;
    tried_sector_six = true;
    at = dsk->firsts + 6;
    if (!fsio::cache::read_raw(at, sector)) return CE_BAD_SECTOR_READ;
  }
  BYTE result = CE_GOOD;
  for (;;) {
    result = fsio::read_geometry(dsk, sector, root_cluster);

    const bool fat32_check = dsk->type == fsio::kFat32 ||
                             (result != CE_GOOD && fsio::bpb::fat32_boot_signature(sector[fsio::bpb::kBootSig32]));
    if (!fat32_check) break;
    if (!fsio::fat32_sector_passes(sector)) {
      if (result == CE_GOOD) gVolumeRefusal = VolumeRefusal::fat32_check_failed;
      result = CE_NOT_FORMATTED;
    }
    if (result == CE_GOOD) break;

    DWORD backup;
    if (!tried_named_backup) {
      tried_named_backup = true;
      backup = dsk->firsts + ReadWord(sector, fsio::bpb::kBackupBoot32);
    } else if (!tried_sector_six) {
      tried_sector_six = true;
      backup = dsk->firsts + 6;
    } else {
      break;
    }
    at = backup;
    if (!fsio::cache::read_raw(backup, sector)) return CE_BAD_SECTOR_READ;
  }
  // Mounted from a backup: the boot sector itself is left as it is (the
  // repair is the user's choice), and the tools can say so.
  if (result == CE_GOOD) {
    gVolumeRefusal = VolumeRefusal::none;
    if (at != dsk->firsts) gBootBackupInUse = at;
  }
  return result;
}

}  // namespace fsio

BYTE fsio::LoadBootSector(DISK* dsk) { return fsio::boot_sector_into_disk(dsk, false); }

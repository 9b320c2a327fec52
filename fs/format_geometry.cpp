// Choice of FAT type, cluster size and FAT size for a new volume, and the
// cylinder/head/sector packing of partition-table addresses (for FSformat
// and FSCreateMBR: a build without them has none of this).
#include "format.hpp"
#include "options.hpp"

#if FSIO_HAS_FORMAT

namespace fsio {
namespace {

// The layout of a new volume.
constexpr DWORD kFatCopies = 2;
constexpr DWORD kReservedSectors = 8;        // FAT12/16: the boot sector and spare sectors
constexpr DWORD kFat32ReservedSectors = 32;  // FAT32: boot sector, FSInfo, the backup at 6, spares
constexpr DWORD kRootEntries = 512;          // FAT12/16 fixed root area: 32 sectors

// The FAT size. F sectors of FAT hold an entry for each cluster the rest of
// the volume makes, and the two reserved entries, when
//   (n - system - kFatCopies * F) / spc + 2 <= F * entries_per_sector,
// that is, when F >= (n - system + 2 * spc) / (entries_per_sector * spc + kFatCopies).
// FAT12/16 count `system` as the one boot sector and the root area, 33
// sectors, though the layout reserves 8: the FAT comes out at most a sector
// large, never small. FAT32 takes the FAT16 divisor halved (its entries are
// twice as wide), 128 * spc + 1, over n less its reserved sectors. The result
// is checked against the cluster count in finish_geometry either way.
constexpr DWORD kReservedFatEntries = 2;
constexpr DWORD kClassicSystemSectors = 1 + static_cast<DWORD>(root_area_sectors(kRootEntries));
constexpr DWORD kFat12EntriesPerSector = kSectorBytes * 2 / 3;  // 1.5 bytes an entry
constexpr DWORD kFat16EntriesPerSector = kSectorBytes / 2;
static_assert(kClassicSystemSectors == 33 && kFat12EntriesPerSector == 341 && kFat16EntriesPerSector == 256);

// The cut points of the cluster size. They are not derived from a formula:
// they fix the layout a card of a given size gets, so that a card formatted
// again comes out as it did before (tests pin the geometries on each side).
// FAT12: one-sector clusters below 4136 sectors, 15 sectors short of the
// 4151 where one-sector clusters would pass the FAT12 cluster maximum; two
// from there on.
constexpr DWORD kFat12TwoSectorClustersFrom = 4136;
// FAT16: the cluster size doubles until the sectors less an allowance for
// the system area, halved as often, fall below a limit a few clusters short
// of the FAT16 maximum.
constexpr DWORD kFat16SystemAllowance = 536;
constexpr DWORD kFat16HalvingLimit = 65518;
// FAT32: the cluster size doubles until the sectors, halved as often, fall
// below this limit.
constexpr DWORD kFat32HalvingLimit = 4177919;
static_assert(kFat16HalvingLimit < kFat16MaxClusters && kFat12TwoSectorClustersFrom < kFat16MinSectors);

// Numerator and divisor of the FAT size of FAT12/16 for n sectors, spc sectors a cluster.
std::int64_t fat_size_numerator(DWORD n, DWORD spc) {
  return std::int64_t{n} + std::int64_t{kReservedFatEntries} * spc - kClassicSystemSectors;
}
DWORD fat_size_divisor(DWORD entries_per_sector, DWORD spc) { return entries_per_sector * spc + kFatCopies; }

DWORD ceil_div(std::uint64_t a, std::uint64_t b) { return static_cast<DWORD>((a + b - 1) / b); }

// Doubles the cluster size until the halved count falls below the limit.
DWORD halve_to_limit(DWORD count, DWORD limit) {
  DWORD spc = 1;
  while (count >= limit) {
    spc *= 2;
    count /= 2;
  }
  return spc;
}

BYTE fat_type_of(DWORD clusters) {
  if (clusters <= kFat12MaxClusters) return kFat12;
  if (clusters <= kFat16MaxClusters) return kFat16;
  return kFat32;
}

// FAT entries that `fat_sectors` sectors hold for the given FAT type.
std::uint64_t fat_capacity(BYTE type, DWORD fat_sectors) {
  std::uint64_t bytes = std::uint64_t{fat_sectors} * kSectorBytes;
  if (type == kFat12) return bytes * 2 / 3;
  if (type == kFat16) return bytes / 2;
  return bytes / 4;
}

// Fills in the derived fields and checks the result against what the mount
// will make of it.
VolumeGeometry finish_geometry(DWORD sectors, BYTE type, DWORD spc, std::uint64_t fat_numerator,
                               DWORD fat_divisor) {
  VolumeGeometry g{};
  g.type = type;
  g.partition_code = type == kFat12 ? kPartitionFat12 : type == kFat16 ? kPartitionFat16 : kPartitionFat32;
  g.sectors_per_cluster = spc;
  g.reserved_sectors = type == kFat32 ? kFat32ReservedSectors : kReservedSectors;
  g.root_entries = type == kFat32 ? 0 : kRootEntries;
  g.root_sectors = static_cast<DWORD>(root_area_sectors(g.root_entries));
  if (spc > kMaxSectorsPerCluster || fat_numerator < 1) return g;
  g.fat_sectors = ceil_div(fat_numerator, fat_divisor);
  std::uint64_t system = std::uint64_t{g.reserved_sectors} + std::uint64_t{kFatCopies} * g.fat_sectors + g.root_sectors;
  if (system + spc > sectors) return g;  // not even one data cluster
  g.clusters = static_cast<DWORD>((sectors - system) / spc);
  g.ok = fat_type_of(g.clusters) == type && fat_capacity(type, g.fat_sectors) >= std::uint64_t{g.clusters} + 2;
  return g;
}

VolumeGeometry fat12_geometry(DWORD n, DWORD spc) {
  const std::int64_t numerator = fat_size_numerator(n, spc);
  return finish_geometry(n, kFat12, spc, numerator < 1 ? 0 : static_cast<std::uint64_t>(numerator),
                         fat_size_divisor(kFat12EntriesPerSector, spc));
}

}  // namespace

VolumeGeometry choose_volume_geometry(DWORD n) {
  if (n < kFat16MinSectors) return fat12_geometry(n, n < kFat12TwoSectorClustersFrom ? 1 : 2);
  if (n < kFat32MinSectors) {
    DWORD spc = halve_to_limit(n - kFat16SystemAllowance, kFat16HalvingLimit);
    VolumeGeometry g = finish_geometry(n, kFat16, spc, static_cast<std::uint64_t>(fat_size_numerator(n, spc)),
                                       fat_size_divisor(kFat16EntriesPerSector, spc));
    // Just above the FAT16 threshold the FAT16 layout leaves fewer than 4085
    // clusters, which every reader (our mount included) takes for FAT12: such
    // partitions get the FAT12 layout with 2 sectors per cluster instead.
    if (!g.ok && g.clusters != 0 && g.clusters <= kFat12MaxClusters) return fat12_geometry(n, 2);
    return g;
  }
  DWORD spc = halve_to_limit(n, kFat32HalvingLimit);
  return finish_geometry(n, kFat32, spc, std::uint64_t{n} - kFat32ReservedSectors,
                         fat_size_divisor(kFat16EntriesPerSector, spc) / 2);
}

void pack_chs(DWORD lba, BYTE* out) {
  constexpr DWORD kPerCylinder = kHeads * kSectorsPerTrack;
  DWORD cylinder = lba / kPerCylinder;
  DWORD head = (lba % kPerCylinder) / kSectorsPerTrack;
  DWORD sector = (lba % kPerCylinder) % kSectorsPerTrack + 1;
  if (cylinder > 1023) {
    cylinder = 1023;
    head = 254;
    sector = 63;
  }
  out[0] = static_cast<BYTE>(head);
  out[1] = static_cast<BYTE>(sector | ((cylinder >> 8) << 6));
  out[2] = static_cast<BYTE>(cylinder);
}


}  // namespace fsio

#endif  // FSIO_HAS_FORMAT

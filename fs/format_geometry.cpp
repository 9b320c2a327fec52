// Choice of FAT type, cluster size and FAT size for a new volume, and the
// cylinder/head/sector packing of partition-table addresses.
#include "format.hpp"

namespace fsio {
namespace {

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
  g.reserved_sectors = type == kFat32 ? 32 : 8;
  g.root_entries = type == kFat32 ? 0 : 512;
  g.root_sectors = (g.root_entries * 32 + kSectorBytes - 1) / kSectorBytes;
  if (spc > kMaxSectorsPerCluster || fat_numerator < 1) return g;
  g.fat_sectors = ceil_div(fat_numerator, fat_divisor);
  std::uint64_t system = std::uint64_t{g.reserved_sectors} + 2ull * g.fat_sectors + g.root_sectors;
  if (system + spc > sectors) return g;  // not even one data cluster
  g.clusters = static_cast<DWORD>((sectors - system) / spc);
  g.ok = fat_type_of(g.clusters) == type && fat_capacity(type, g.fat_sectors) >= std::uint64_t{g.clusters} + 2;
  return g;
}

VolumeGeometry fat12_geometry(DWORD n, DWORD spc) {
  std::int64_t numerator = std::int64_t{n} + 2 * std::int64_t{spc} - 33;
  return finish_geometry(n, kFat12, spc, numerator < 1 ? 0 : static_cast<std::uint64_t>(numerator),
                         341 * spc + 2);
}

}  // namespace

VolumeGeometry choose_volume_geometry(DWORD n) {
  if (n < kFat16MinSectors) return fat12_geometry(n, n < 4136 ? 1 : 2);
  if (n < kFat32MinSectors) {
    DWORD spc = halve_to_limit(n - 536, 65518);
    VolumeGeometry g = finish_geometry(n, kFat16, spc, std::uint64_t{n} + 2 * spc - 33, 256 * spc + 2);
    // Just above the FAT16 threshold the FAT16 layout leaves fewer than 4085
    // clusters, which every reader (our mount included) takes for FAT12: such
    // partitions get the FAT12 layout with 2 sectors per cluster instead.
    if (!g.ok && g.clusters != 0 && g.clusters <= kFat12MaxClusters) return fat12_geometry(n, 2);
    return g;
  }
  DWORD spc = halve_to_limit(n, 4177919);
  return finish_geometry(n, kFat32, spc, std::uint64_t{n} - 32, 128 * spc + 1);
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

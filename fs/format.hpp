// Geometry of a new FAT volume, shared by FSformat (mode 1) and FSCreateMBR,
// and reachable by tests.
#pragma once

#include "layout.hpp"

namespace fsio {

// Partition type codes written into the partition table.
inline constexpr BYTE kPartitionFat12 = 0x01;
inline constexpr BYTE kPartitionFat16 = 0x06;
inline constexpr BYTE kPartitionFat32 = 0x0B;

// Partition sizes (in sectors) where the choice of FAT type changes.
inline constexpr DWORD kFat16MinSectors = 4153;
inline constexpr DWORD kFat32MinSectors = 4193632;

// Geometry every new partition table and boot sector records.
inline constexpr DWORD kSectorsPerTrack = 63;
inline constexpr DWORD kHeads = 255;

// Most sectors per cluster a new volume may use.
inline constexpr DWORD kMaxSectorsPerCluster = 128;

struct VolumeGeometry {
  bool ok;                     // false: no FAT volume fits this partition
  BYTE type;                   // kFat12, kFat16 or kFat32
  BYTE partition_code;         // kPartitionFat12/16/32
  DWORD sectors_per_cluster;   // 1 to 128
  DWORD reserved_sectors;      // 8 (FAT12/16) or 32 (FAT32)
  DWORD root_entries;          // 512 (FAT12/16) or 0 (FAT32)
  DWORD fat_sectors;           // sectors per FAT, for each of the two copies
  DWORD root_sectors;          // sectors of the fixed root region (0 on FAT32)
  DWORD clusters;              // data clusters, counted as the mount counts them
};

// Chooses FAT type, cluster size and FAT size for a partition of `sectors`
// sectors with two FATs. The result is always consistent: the cluster count
// gives back the same FAT type when the volume is mounted, the FAT has room
// for every cluster, and there is at least one data cluster; otherwise ok is
// false (partitions below 43 sectors, or too big for 128 sectors per cluster).
VolumeGeometry choose_volume_geometry(DWORD sectors);

// Packs sector number `lba` as a partition-table cylinder/head/sector address
// (255 heads, 63 sectors per track) into out[0..2]: head, then sector with the
// two high cylinder bits, then the low eight cylinder bits. Sectors beyond
// cylinder 1023 get the largest address, 1023/254/63.
void pack_chs(DWORD lba, BYTE* out);

}  // namespace fsio

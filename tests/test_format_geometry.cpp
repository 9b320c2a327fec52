// Choice of FAT type and geometry for new volumes, and partition-table
// cylinder/head/sector addresses. Pure arithmetic: no card involved.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "format.hpp"

namespace {

using fsio::choose_volume_geometry;
using fsio::VolumeGeometry;

struct GeometryCase {
  DWORD sectors;
  BYTE type;
  BYTE partition_code;
  DWORD sectors_per_cluster;
  DWORD fat_sectors;
};

class GeometryBoundary : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryBoundary, MatchesTable) {
  const GeometryCase& c = GetParam();
  VolumeGeometry g = choose_volume_geometry(c.sectors);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.type, c.type);
  EXPECT_EQ(g.partition_code, c.partition_code);
  EXPECT_EQ(g.sectors_per_cluster, c.sectors_per_cluster);
  EXPECT_EQ(g.fat_sectors, c.fat_sectors);
  if (g.type == fsio::kFat32) {
    EXPECT_EQ(g.reserved_sectors, 32u);
    EXPECT_EQ(g.root_entries, 0u);
  } else {
    EXPECT_EQ(g.reserved_sectors, 8u);
    EXPECT_EQ(g.root_entries, 512u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GeometryBoundary,
    ::testing::Values(GeometryCase{4135, fsio::kFat12, 0x01, 1, 12},  //
                      GeometryCase{4136, fsio::kFat12, 0x01, 2, 7},   //
                      GeometryCase{4152, fsio::kFat12, 0x01, 2, 7},
                      // 4153 to 4156 sectors would leave a FAT16 layout with fewer
                      // than 4085 clusters, which reads back as FAT12: FAT12 it is.
                      GeometryCase{4153, fsio::kFat12, 0x01, 2, 7},
                      GeometryCase{4156, fsio::kFat12, 0x01, 2, 7},
                      GeometryCase{4157, fsio::kFat16, 0x06, 1, 16},  // 4085 clusters
                      GeometryCase{66053, fsio::kFat16, 0x06, 1, 256},
                      GeometryCase{66054, fsio::kFat16, 0x06, 2, 129},
                      GeometryCase{3862528, fsio::kFat16, 0x06, 64, 236},
                      GeometryCase{4193631, fsio::kFat16, 0x06, 64, 256},
                      GeometryCase{4193632, fsio::kFat32, 0x0B, 2, 16318},
                      GeometryCase{15523840, fsio::kFat32, 0x0B, 4, 30261},
                      GeometryCase{534773631, fsio::kFat32, 0x0B, 128, 32638}),
    [](const ::testing::TestParamInfo<GeometryCase>& param_info) { return "sectors" + std::to_string(param_info.param.sectors); });

// Every size a FAT12 or FAT16 partition can have, and FAT32 sizes across the
// whole range: the layout must read back as the same FAT type, the FAT must
// hold every cluster, and the system areas plus the clusters must fit.
void expect_consistent(DWORD n, const VolumeGeometry& g) {
  std::uint64_t system = std::uint64_t{g.reserved_sectors} + 2ull * g.fat_sectors +
                         (std::uint64_t{g.root_entries} * 32 + 511) / 512;
  ASSERT_LE(system, n) << n;
  std::uint64_t clusters = (n - system) / g.sectors_per_cluster;
  ASSERT_GE(clusters, 1u) << n;
  BYTE mounted_type = clusters < 4085 ? fsio::kFat12 : clusters < 65525 ? fsio::kFat16 : fsio::kFat32;
  ASSERT_EQ(mounted_type, g.type) << n;
  std::uint64_t fat_bytes = std::uint64_t{g.fat_sectors} * 512;
  std::uint64_t entries = g.type == fsio::kFat12 ? fat_bytes * 2 / 3 : g.type == fsio::kFat16 ? fat_bytes / 2 : fat_bytes / 4;
  ASSERT_GE(entries, clusters + 2) << n;
  ASSERT_LE(g.sectors_per_cluster, 128u) << n;
}

TEST(VolumeGeometry, EverySizeIsConsistent) {
  for (DWORD n = 43; n < fsio::kFat32MinSectors + 1000; ++n) {
    VolumeGeometry g = choose_volume_geometry(n);
    ASSERT_TRUE(g.ok) << n;
    expect_consistent(n, g);
  }
  for (std::uint64_t n = fsio::kFat32MinSectors; n < 534773632ull; n += 99991) {
    VolumeGeometry g = choose_volume_geometry(static_cast<DWORD>(n));
    ASSERT_TRUE(g.ok) << n;
    expect_consistent(static_cast<DWORD>(n), g);
  }
}

TEST(VolumeGeometry, RefusesPartitionsWithoutRoomOrTooBig) {
  // Below 43 sectors the boot sector, two FATs and the root leave no cluster;
  // above 534773631 sectors FAT32 would need more than 128 sectors per cluster.
  for (DWORD n : {0u, 1u, 31u, 32u, 33u, 42u, 534773632u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(choose_volume_geometry(n).ok) << n;
  }
  EXPECT_TRUE(choose_volume_geometry(43).ok);
  EXPECT_EQ(choose_volume_geometry(43).clusters, 1u);
}

TEST(PartitionChs, PacksHeadSectorCylinder) {
  struct Case {
    DWORD lba;
    std::array<BYTE, 3> bytes;
  };
  const Case cases[] = {
      {0, {0x00, 0x01, 0x00}},
      {62, {0x00, 0x3F, 0x00}},
      {63, {0x01, 0x01, 0x00}},                       // head 1, sector 1
      {16064, {0xFE, 0x3F, 0x00}},                    // last sector of cylinder 0
      {16065, {0x00, 0x01, 0x01}},                    // cylinder 1
      {256 * 16065 + 2 * 63 + 4, {0x02, 0x45, 0x00}},  // cylinder 256: bit 8 beside the sector
      {1024 * 16065 - 1, {0xFE, 0xFF, 0xFF}},         // last addressable sector
      {1024 * 16065, {0xFE, 0xFF, 0xFF}},             // beyond: the largest address
      {0xFFFFFFFF, {0xFE, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::array<BYTE, 3> out{};
    fsio::pack_chs(c.lba, out.data());
    EXPECT_EQ(out, c.bytes) << c.lba;
  }
}

}  // namespace

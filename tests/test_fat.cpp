// FAT entry access through the FAT buffer, its write-back to every FAT copy,
// cluster-to-sector mapping, and the write-back of the data buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "FSIO_internal.hpp"
#include "fat_image.hpp"
#include "host_board.hpp"

using fsio::test::Fat;
using fsio::test::Volume;

namespace {

Volume& mount(Fat fat, std::uint8_t copies = 2) {
  Volume& v = fsio::test::mount_volume({.fat = fat, .fat_copies = copies});
  EXPECT_TRUE(fsio::test::mounted()) << int{FSerrno};
  v.card().control().reset_counters();  // the mount's own traffic is not counted
  return v;
}

std::uint64_t sectors_written() { return host::card()->control().counters.sectors_written; }

// Cluster 341 of FAT12 starts in byte 511 of the first FAT sector (high half)
// and ends in byte 0 of the second.
TEST(Fat12, EntryAcrossSectorBoundary) {
  Volume& v = mount(Fat::fat12);
  v.set_fat_entry(340, 0x456);
  v.set_fat_entry(341, 0xABC);
  v.set_fat_entry(342, 0x789);

  EXPECT_EQ(ReadFAT(&gDiskData, 341), 0xABCu);
  EXPECT_EQ(gLastFATSectorRead, v.fat_sector + 1);

  // Writing from an unbuffered first sector: the first half reaches every copy
  // at once, the second stays dirty in the buffer.
  gLastFATSectorRead = fsio::kNoSector;
  ASSERT_EQ(WriteFAT(&gDiskData, 341, 0x123, FALSE), 0u);
  EXPECT_EQ(gLastFATSectorRead, v.fat_sector + 1);
  EXPECT_EQ(gNeedFATWrite, TRUE);
  for (int copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(v.read(v.fat_sector + copy * v.fat_sectors)[511], 0x34) << copy;      // 341's low nibble, 340's top
    EXPECT_EQ(v.read(v.fat_sector + 1 + copy * v.fat_sectors)[0], 0xAB) << copy;   // not yet written
  }
  EXPECT_EQ(sectors_written(), 2u);

  ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  for (int copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(v.fat_entry(340, copy), 0x456u);
    EXPECT_EQ(v.fat_entry(341, copy), 0x123u);
    EXPECT_EQ(v.fat_entry(342, copy), 0x789u);
  }
  EXPECT_EQ(ReadFAT(&gDiskData, 341), 0x123u);
}

TEST(Fat12, NeighboursShareAByte) {
  Volume& v = mount(Fat::fat12);
  ASSERT_EQ(WriteFAT(&gDiskData, 2, 0xABC, FALSE), 0u);
  ASSERT_EQ(WriteFAT(&gDiskData, 3, 0x123, FALSE), 0u);
  ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  const auto fat = v.read(v.fat_sector);
  EXPECT_EQ(fat[3], 0xBC);
  EXPECT_EQ(fat[4], 0x3A);
  EXPECT_EQ(fat[5], 0x12);
  EXPECT_EQ(ReadFAT(&gDiskData, 2), 0xABCu);
  EXPECT_EQ(ReadFAT(&gDiskData, 3), 0x123u);
}

// Stored values and what ReadFAT returns: end of chain is clamped to one value
// per type; the bad-cluster mark and free entries come back as stored.
TEST(FatEntries, ReadClampsEndOfChain) {
  struct Case {
    Fat fat;
    std::uint32_t stored;
    DWORD read;
  } cases[] = {
      {Fat::fat12, 0xFFF, 0xFF8},        {Fat::fat12, 0xFF7, 0xFF7},        {Fat::fat12, 0, 0},
      {Fat::fat16, 0xFFFF, 0xFFF8},      {Fat::fat16, 0xFFF7, 0xFFF7},      {Fat::fat16, 0, 0},
      {Fat::fat16, 0x1234, 0x1234},      {Fat::fat32, 0x0FFFFFFF, 0x0FFFFFF8},
      {Fat::fat32, 0x10000005, 0x0FFFFFF8},  // a high bit set reads as end of chain
      {Fat::fat32, 0x0FFFFFF7, 0x0FFFFFF7}, {Fat::fat32, 0x00012345, 0x00012345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.fat) << " stored " << std::hex << c.stored);
    Volume& v = mount(c.fat);
    v.set_fat_entry(100, c.stored);
    EXPECT_EQ(ReadFAT(&gDiskData, 100), c.read);
  }
}

TEST(FatEntries, Fat32WriteMasksHighBits) {
  Volume& v = mount(Fat::fat32);
  ASSERT_EQ(WriteFAT(&gDiskData, 10, 0xFFFFFFFF, FALSE), 0u);
  ASSERT_EQ(WriteFAT(&gDiskData, 11, 0xF0000123, FALSE), 0u);
  ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  EXPECT_EQ(v.fat_entry(10), 0x0FFFFFFFu);
  EXPECT_EQ(v.fat_entry(11), 0x00000123u);
  EXPECT_EQ(ReadFAT(&gDiskData, 10), 0x0FFFFFF8u);
}

TEST(FatEntries, Fat16Cluster256IsInTheSecondSector) {
  Volume& v = mount(Fat::fat16);
  ASSERT_EQ(WriteFAT(&gDiskData, 256, 0xBEEF, FALSE), 0u);
  EXPECT_EQ(gLastFATSectorRead, v.fat_sector + 1);
  ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  const auto s = v.read(v.fat_sector + 1);
  EXPECT_EQ(s[0], 0xEF);
  EXPECT_EQ(s[1], 0xBE);
}

// Changes collect in the buffer; moving to another FAT sector writes the dirty
// one to every copy first, and a forced write-back writes every copy too.
TEST(FatBuffer, WriteBackOnlyWhenNeededAndToEveryCopy) {
  Volume& v = mount(Fat::fat16, 3);
  ASSERT_EQ(WriteFAT(&gDiskData, 10, 11, FALSE), 0u);
  ASSERT_EQ(WriteFAT(&gDiskData, 11, 0xFFF8, FALSE), 0u);
  EXPECT_EQ(sectors_written(), 0u);
  EXPECT_EQ(v.fat_entry(10), 0u);

  EXPECT_EQ(ReadFAT(&gDiskData, 300), 0u);  // another FAT sector
  EXPECT_EQ(sectors_written(), 3u);
  EXPECT_EQ(gNeedFATWrite, FALSE);
  for (int copy = 0; copy < 3; ++copy) {
    EXPECT_EQ(v.fat_entry(10, copy), 11u);
    EXPECT_EQ(v.fat_entry(11, copy), 0xFFF8u);
  }

  ASSERT_EQ(WriteFAT(&gDiskData, 300, 5, FALSE), 0u);
  ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  EXPECT_EQ(sectors_written(), 6u);
  for (int copy = 0; copy < 3; ++copy) EXPECT_EQ(v.fat_entry(300, copy), 5u);
}

TEST(FatBuffer, ForcedWriteBackWithNothingLoadedWritesNothing) {
  mount(Fat::fat16);
  gNeedFATWrite = TRUE;  // even if flagged: there is no sector to write
  EXPECT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  EXPECT_EQ(gNeedFATWrite, FALSE);
  EXPECT_EQ(sectors_written(), 0u);
}

// The forced write-back goes to the buffered sector of every copy: sector 37
// with two FATs of 100 sectors writes 37 and 137.
TEST(FatBuffer, ForcedWriteBackTargets) {
  Volume& v = fsio::test::build_volume({.fat = Fat::fat16});
  (void)v;
  ZAVO_SDSPI_InitIO();
  ASSERT_EQ(ZAVO_SDSPI_MediaInitialize()->errorCode, MEDIA_NO_ERROR);
  DISK d{};
  d.type = fsio::kFat16;
  d.fat = 30;
  d.fatsize = 100;
  d.fatcopy = 2;
  d.maxcls = 40000;
  // A hand-made volume: the write fence is opened over it.
  fsio::gMountedFirst = 0;
  fsio::gMountedEnd = 400;
  std::memset(gFATBuffer, 0x5A, 512);
  gLastFATSectorRead = 37;
  gNeedFATWrite = TRUE;
  ASSERT_EQ(WriteFAT(&d, 0, 0, TRUE), 0u);
  BYTE s[512];
  for (std::uint64_t lba : {37u, 137u}) {
    ASSERT_TRUE(host::card()->read_sector(lba, s));
    EXPECT_EQ(s[100], 0x5A) << lba;
  }
  EXPECT_EQ(host::card()->control().counters.sectors_written, 2u);
}

// A failed write-back keeps the changes in the buffer and fails every access to
// another FAT sector until the card takes it.
TEST(FatBuffer, FailedWriteBackKeepsChanges) {
  Volume& v = mount(Fat::fat16);
  ASSERT_EQ(WriteFAT(&gDiskData, 10, 0x1234, FALSE), 0u);
  v.card().control().fail_write_sector = v.fat_sector + v.fat_sectors;  // second copy
  EXPECT_EQ(ReadFAT(&gDiskData, 300), 0xFFFFu);
  EXPECT_EQ(WriteFAT(&gDiskData, 300, 1, FALSE), 0xFFFFu);
  EXPECT_EQ(gNeedFATWrite, TRUE);
  EXPECT_EQ(gLastFATSectorRead, v.fat_sector);
  EXPECT_EQ(ReadFAT(&gDiskData, 10), 0x1234u);  // same sector: still served

  v.card().control().clear_faults();
  EXPECT_EQ(ReadFAT(&gDiskData, 300), 0u);
  EXPECT_EQ(v.fat_entry(10, 0), 0x1234u);
  EXPECT_EQ(v.fat_entry(10, 1), 0x1234u);
}

TEST(FatBuffer, FailedLoadLeavesNoSector) {
  struct Case {
    Fat fat;
    DWORD cluster;
    DWORD fail;
    DWORD after;  // FAT12 341: the half in the first sector was already written
  } cases[] = {{Fat::fat12, 341, 0xFFFF, 0x007}, {Fat::fat16, 5, 0xFFFF, 0}, {Fat::fat32, 5, 0x0FFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fat));
    Volume& v = mount(c.fat);
    // FAT12 341: the first half loads, the second sector fails.
    v.card().control().fail_read_sector = c.fat == Fat::fat12 ? v.fat_sector + 1 : v.fat_sector;
    EXPECT_EQ(ReadFAT(&gDiskData, c.cluster), c.fail);
    EXPECT_EQ(gLastFATSectorRead, fsio::kNoSector);
    EXPECT_EQ(WriteFAT(&gDiskData, c.cluster, 7, FALSE), c.fail);
    EXPECT_EQ(gLastFATSectorRead, fsio::kNoSector);
    v.card().control().clear_faults();
    EXPECT_EQ(ReadFAT(&gDiskData, c.cluster), c.after);
  }
}

// A cluster number from a damaged entry is never looked up or changed in
// whatever lies behind the FAT.
TEST(FatEntries, ClusterOutsideVolumeIsRefused) {
  for (Fat fat : {Fat::fat12, Fat::fat16, Fat::fat32}) {
    SCOPED_TRACE(int(fat));
    Volume& v = mount(fat);
    const DWORD fail = fsio::cluster_fail_value(gDiskData.type);
    EXPECT_EQ(ReadFAT(&gDiskData, v.clusters + 2), fail);
    EXPECT_EQ(WriteFAT(&gDiskData, v.clusters + 2, 0, FALSE), fail);
    EXPECT_EQ(WriteFAT(&gDiskData, 0x0FFFFFF0, 0, FALSE), fail);
    EXPECT_EQ(ReadFAT(&gDiskData, v.clusters + 1), 0u);  // the last cluster is fine
    EXPECT_EQ(gNeedFATWrite, FALSE);
  }
}

TEST(FatEntries, UnknownTypeFails) {
  mount(Fat::fat16);
  gDiskData.type = 4;
  EXPECT_EQ(ReadFAT(&gDiskData, 5), 0x0FFFFFFFu);
  EXPECT_EQ(WriteFAT(&gDiskData, 5, 1, FALSE), 0x0FFFFFFFu);
  EXPECT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0x0FFFFFFFu);
}

TEST(FatEntries, ReadAndWriteClearZeroedFlag) {
  mount(Fat::fat16);
  gBufferZeroed = TRUE;
  EXPECT_NE(ReadFAT(&gDiskData, 5), fsio::cluster_fail_value(gDiskData.type));
  EXPECT_EQ(gBufferZeroed, FALSE);
  gBufferZeroed = TRUE;
  EXPECT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  EXPECT_EQ(gBufferZeroed, FALSE);
}

TEST(Cluster2SectorMapping, ByType) {
  DISK d16{};
  d16.type = fsio::kFat16;
  d16.root = 500;
  d16.data = 532;
  d16.SecPerClus = 4;
  EXPECT_EQ(Cluster2Sector(&d16, 0), 500u);
  EXPECT_EQ(Cluster2Sector(&d16, 1), 501u);
  EXPECT_EQ(Cluster2Sector(&d16, 2), 532u);
  EXPECT_EQ(Cluster2Sector(&d16, 5), 544u);
  DISK d32{};
  d32.type = fsio::kFat32;
  d32.data = 8192;
  d32.SecPerClus = 8;
  EXPECT_EQ(Cluster2Sector(&d32, 2), 8192u);
  EXPECT_EQ(Cluster2Sector(&d32, 3), 8200u);
}

// flushData writes the owner's current sector and only a sector of the data
// area; a failure leaves the buffer dirty and owned.
TEST(DataBuffer, FlushWritesOwnersSector) {
  Volume& v = fsio::test::mount_volume({.fat = Fat::fat16, .sectors_per_cluster = 4});
  ASSERT_TRUE(fsio::test::mounted());
  FSFILE f{};
  f.dsk = &gDiskData;
  f.ccls = 9;
  f.sec = 2;
  std::memset(gDataBuffer, 0xC3, 512);
  gBufferOwner = &f;
  gNeedDataWrite = TRUE;
  gLastDataSectorRead = 1234;

  EXPECT_EQ(flushData(), CE_GOOD);
  EXPECT_EQ(gNeedDataWrite, FALSE);
  EXPECT_EQ(gBufferOwner, &f);
  EXPECT_EQ(gLastDataSectorRead, 1234u);
  EXPECT_EQ(v.read(v.cluster_sector(9) + 2)[0], 0xC3);

  gDataBuffer[0] = 0x3C;
  gNeedDataWrite = TRUE;
  v.card().control().fail_write_sector = v.cluster_sector(9) + 2;
  EXPECT_EQ(flushData(), CE_WRITE_ERROR);
  EXPECT_EQ(gNeedDataWrite, TRUE);
  EXPECT_EQ(gBufferOwner, &f);
  EXPECT_EQ(gDataBuffer[0], 0x3C);
}

TEST(DataBuffer, FlushRefusesSectorsOutsideTheDataArea) {
  Volume& v = fsio::test::mount_volume({.fat = Fat::fat16, .sectors_per_cluster = 4});
  ASSERT_TRUE(fsio::test::mounted());
  const auto root_before = v.read(v.root_sector);
  FSFILE f{};
  f.dsk = &gDiskData;
  std::memset(gDataBuffer, 0xC3, 512);
  gNeedDataWrite = TRUE;
  v.card().control().reset_counters();
  struct {
    DWORD ccls;
    WORD sec;
  } cases[] = {{0, 0}, {1, 0}, {v.clusters + 2, 0}, {5, 4}};
  for (const auto& c : cases) {
    f.ccls = c.ccls;
    f.sec = c.sec;
    gBufferOwner = &f;
    EXPECT_EQ(flushData(), CE_WRITE_ERROR) << c.ccls << "/" << c.sec;
  }
  gBufferOwner = nullptr;
  EXPECT_EQ(flushData(), CE_WRITE_ERROR);
  EXPECT_EQ(gNeedDataWrite, TRUE);
  EXPECT_EQ(sectors_written(), 0u);
  EXPECT_EQ(v.read(v.root_sector), root_before);
  // Pending bytes without an owner were set up by hand to see them refused;
  // the buffer's records are put back in order for the end-of-test check.
  gNeedDataWrite = FALSE;
}

}  // namespace

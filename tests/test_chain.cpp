// Cluster chains: walking, finding free clusters, appending, first clusters,
// freeing and zeroing; every walk and scan ends on damaged FAT contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FSIO_internal.hpp"
#include "fat_image.hpp"
#include "fixture.hpp"
#include "host_board.hpp"

using fsio::test::Fat;
using fsio::test::Volume;

namespace {

class Chains : public testing::TestWithParam<Fat> {
 protected:
  void SetUp() override {
    v = &fsio::test::mount_volume({.fat = GetParam(), .sectors_per_cluster = 2});
    ASSERT_TRUE(fsio::test::mounted()) << int{FSerrno};
    v->card().control().reset_counters();
    file.dsk = &gDiskData;
  }
  FSFILE at(DWORD cluster) {
    FSFILE f = file;
    f.ccls = cluster;
    return f;
  }
  DWORD eoc() const { return fsio::last_cluster_limit(gDiskData.type); }
  DWORD fail() const { return fsio::cluster_fail_value(gDiskData.type); }
  std::uint64_t sectors_written() const { return v->card().control().counters.sectors_written; }
  // Every data cluster used, so that nothing is free.
  void fill_volume(std::uint32_t value) { v->fill_fat(2, v->last_cluster(), value); }

  Volume* v = nullptr;
  FSFILE file{};
};

INSTANTIATE_TEST_SUITE_P(Types, Chains, testing::Values(Fat::fat12, Fat::fat16, Fat::fat32),
                         fsio::test::fat_test_name);

TEST_P(Chains, WalkStepsAndStopsAtEndOfChain) {
  v->set_chain({5, 6, 9});
  struct {
    DWORD steps;
    BYTE result;
    DWORD ccls;
  } cases[] = {{1, CE_GOOD, 6}, {2, CE_GOOD, 9}, {3, fsio::kCeEndOfChain, eoc()}, {7, fsio::kCeEndOfChain, eoc()}};
  for (const auto& c : cases) {
    FSFILE f = at(5);
    EXPECT_EQ(FILEget_next_cluster(&f, c.steps), c.result) << c.steps;
    EXPECT_EQ(f.ccls, c.ccls) << c.steps;
  }
  FSFILE f = at(5);
  EXPECT_EQ(FILEget_next_cluster(&f, 0), CE_GOOD);  // no step asked, none made
  EXPECT_EQ(f.ccls, 5u);
}

// The last cluster of the volume is followed; a link past it, to the bad mark,
// or to the free/reserved entries 0 and 1 ends the walk as an invalid cluster.
TEST_P(Chains, WalkRefusesLinksOutsideTheVolume) {
  const DWORD last = v->last_cluster();
  v->set_fat_entry(10, last);
  v->set_fat_entry(last, eoc());
  FSFILE f = at(10);
  EXPECT_EQ(FILEget_next_cluster(&f, 1), CE_GOOD);
  EXPECT_EQ(f.ccls, last);

  for (DWORD bad : {last + 1, v->bad_cluster(), DWORD{0}, DWORD{1}}) {
    v->set_fat_entry(10, bad);
    gLastFATSectorRead = fsio::kNoSector;  // the entry changed behind the buffer
    f = at(10);
    EXPECT_EQ(FILEget_next_cluster(&f, 3), CE_INVALID_CLUSTER) << bad;
    EXPECT_EQ(f.ccls, bad);
  }
}

TEST_P(Chains, WalkReportsUnreadableFat) {
  v->set_chain({5, 6});
  v->card().control().fail_read_sector = v->fat_sector;
  FSFILE f = at(5);
  EXPECT_EQ(FILEget_next_cluster(&f, 1), CE_BAD_SECTOR_READ);
  EXPECT_EQ(f.ccls, fail());
}

// A chain that loops back on itself cannot hold a walk: each call makes at
// most the steps it was asked for.
TEST_P(Chains, WalkOnALoopEnds) {
  v->set_chain({5, 6});
  v->set_fat_entry(6, 5);
  FSFILE f = at(5);
  EXPECT_EQ(FILEget_next_cluster(&f, 1001), CE_GOOD);
  EXPECT_EQ(f.ccls, 6u);
}

TEST_P(Chains, FreeClusterScan) {
  v->fill_fat(2, 600, eoc());
  FSFILE f = at(0);
  EXPECT_EQ(FATfindEmptyCluster(&f), 601u);  // from 0: starts at 2
  f = at(500);
  EXPECT_EQ(FATfindEmptyCluster(&f), 601u);

  // Wraps from the last cluster to 2.
  v->set_fat_entry(3, 0);
  v->fill_fat(601, v->last_cluster(), eoc());
  gLastFATSectorRead = fsio::kNoSector;
  f = at(500);
  EXPECT_EQ(FATfindEmptyCluster(&f), 3u);
  f = at(eoc());  // a current cluster that is no cluster starts at 2
  EXPECT_EQ(FATfindEmptyCluster(&f), 3u);
  EXPECT_EQ(sectors_written(), 0u);  // the scan marks nothing
}

// A full volume, also with bad-cluster marks anywhere, ends the scan with 0;
// a bad mark is passed over like a used cluster, so a free cluster behind it
// is still found.
TEST_P(Chains, FreeClusterScanEndsOnFullVolume) {
  fill_volume(eoc());
  v->set_fat_entry(700, v->bad_cluster());
  v->set_fat_entry(20, v->bad_cluster());
  FSFILE f = at(500);
  EXPECT_EQ(FATfindEmptyCluster(&f), 0u);
  f = at(2);
  EXPECT_EQ(FATfindEmptyCluster(&f), 0u);

  v->set_fat_entry(900, 0);
  gLastFATSectorRead = fsio::kNoSector;
  f = at(500);
  EXPECT_EQ(FATfindEmptyCluster(&f), 900u);
}

// A search without a current cluster finds what first fit from cluster 2
// finds, however clusters were taken and freed since the mount, without
// reading the full part of the FAT again.
TEST_P(Chains, NewChainsStartAtTheLowestFreeCluster) {
  v->fill_fat(2, 600, eoc());
  auto take = [&](DWORD expected) {
    FSFILE f = at(0);
    const DWORD c = FATfindEmptyCluster(&f);
    EXPECT_EQ(c, expected);
    ASSERT_EQ(WriteFAT(&gDiskData, c, eoc(), FALSE), 0u);
  };
  take(601);
  take(602);
  ASSERT_EQ(WriteFAT(&gDiskData, 10, 0, FALSE), 0u);
  take(10);
  take(603);
  ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  v->set_chain({30, 31});  // a chain on the card, freed through the library
  gLastFATSectorRead = fsio::kNoSector;
  ASSERT_EQ(FAT_erase_cluster_chain(30, &gDiskData), TRUE);
  take(30);
  take(31);
  take(604);

  // The FAT sectors of the full part are not read again.
  const std::uint64_t reads = v->card().control().counters.sectors_read;
  FSFILE f = at(0);
  EXPECT_EQ(FATfindEmptyCluster(&f), 605u);
  EXPECT_EQ(v->card().control().counters.sectors_read, reads);
}

// On FAT12 a free cluster whose entry spans two FAT sectors is handed out
// last, and the search never moves past it while it stays free.
TEST(ChainsFat12, LowestFreeClusterStopsAtASpanningEntry) {
  Volume& v = fsio::test::mount_volume({.fat = Fat::fat12, .sectors_per_cluster = 1});
  ASSERT_TRUE(fsio::test::mounted());
  constexpr DWORD kSpanning = 341;  // entry at bytes 511 and 512 of the FAT
  ASSERT_GT(v.last_cluster(), 400u);
  const DWORD eoc = fsio::last_cluster_limit(fsio::kFat12);
  v.fill_fat(2, 400, eoc);
  v.set_fat_entry(kSpanning, 0);
  FSFILE f{};
  f.dsk = &gDiskData;
  EXPECT_EQ(FATfindEmptyCluster(&f), 401u);
  ASSERT_EQ(WriteFAT(&gDiskData, 401, eoc, FALSE), 0u);
  ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  v.fill_fat(402, v.last_cluster(), eoc);
  gLastFATSectorRead = fsio::kNoSector;
  f.ccls = 0;
  EXPECT_EQ(FATfindEmptyCluster(&f), kSpanning);
}

TEST_P(Chains, FreeClusterScanReportsUnreadableFatAsNone) {
  v->card().control().fail_read_sector = v->fat_sector;
  FSFILE f = at(2);
  EXPECT_EQ(FATfindEmptyCluster(&f), 0u);
}

TEST_P(Chains, AppendLinksAndMarksInTheBufferOnly) {
  v->set_chain({5, 6, 7});
  FSFILE f = at(7);
  ASSERT_EQ(FILEallocate_new_cluster(&f, 0), CE_GOOD);
  EXPECT_EQ(f.ccls, 8u);
  EXPECT_EQ(ReadFAT(&gDiskData, 8), eoc());
  EXPECT_EQ(ReadFAT(&gDiskData, 7), 8u);
  EXPECT_EQ(sectors_written(), 0u);
  EXPECT_EQ(v->fat_entry(7), v->end_of_chain());

  ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
  for (int copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(v->fat_entry(7, copy), 8u);
    EXPECT_EQ(v->fat_entry(8, copy), v->end_of_chain());
  }
}

// The quick append of a growing file takes a cluster only where the general
// append would take that same one, and leaves the same bytes in the FAT
// buffer; everywhere else it changes nothing and leaves the work to the
// general append.
TEST_P(Chains, QuickAppendOnlyWhereTheGeneralAppendWouldTakeTheNextCluster) {
  // The first cluster whose entry begins a FAT sector, less one.
  const std::uint32_t edge = GetParam() == Fat::fat32 ? 127 : 255;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> chain;  // the file's chain; appended to at its last cluster
    std::uint32_t used;                // a cluster of another chain (0: none)
    std::uint32_t held;                // whose entry lies in the FAT sector held
    bool quick;
  };
  const Case cases[] = {
      {"next cluster free", {5}, 0, 5, true},
      {"next cluster in use", {5}, 6, 5, false},
      {"FAT sector not held", {5}, 0, v->last_cluster(), false},
      // The sector held has the next cluster's entry, not the last one's;
      // at the last one's place in it, an end of chain and a free entry.
      {"next entry in the next FAT sector", {edge - 1, edge}, 2 * edge + 1, edge + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v = &fsio::test::mount_volume({.fat = GetParam(), .sectors_per_cluster = 2});
    v->set_chain(c.chain);
    if (c.used != 0) v->set_fat_entry(c.used, v->end_of_chain());
    // A first change elsewhere (it marks a FAT32 volume's FSInfo counts),
    // then the FAT sector held is the wanted one or another.
    ASSERT_EQ(WriteFAT(&gDiskData, 100, eoc(), FALSE), 0u);
    ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
    (void)ReadFAT(&gDiskData, c.held);
    std::vector<std::uint8_t> before(gFATBuffer, gFATBuffer + 512);
    const BYTE pending = gNeedFATWrite;

    FSFILE f = at(c.chain.back());
    const bool quick = fsio::append_following_cluster(&f);
    if (GetParam() == Fat::fat12 || !c.quick) {
      EXPECT_FALSE(quick);
      EXPECT_EQ(f.ccls, c.chain.back());
      EXPECT_EQ(std::vector<std::uint8_t>(gFATBuffer, gFATBuffer + 512), before);
      EXPECT_EQ(gNeedFATWrite, pending);
      continue;
    }
    ASSERT_TRUE(quick);
    const std::uint32_t next = c.chain.back() + 1;
    EXPECT_EQ(f.ccls, next);
    std::vector<std::uint8_t> quick_bytes(gFATBuffer, gFATBuffer + 512);
    // The general append from the same state.
    std::memcpy(gFATBuffer, before.data(), before.size());
    FSFILE g = at(c.chain.back());
    ASSERT_EQ(FILEallocate_new_cluster(&g, 0), CE_GOOD);
    EXPECT_EQ(g.ccls, next);
    EXPECT_EQ(std::vector<std::uint8_t>(gFATBuffer, gFATBuffer + 512), quick_bytes);
    ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
    EXPECT_EQ(v->fat_entry(c.chain.back()), next);
    EXPECT_EQ(v->fat_entry(next), v->end_of_chain());
  }
}

// A walk takes the links to the next cluster on the card in the FAT sector
// held in one stride, and stops where ReadFAT one by one would see anything
// else: a jump, the end of the sector held, the end of the volume.
TEST_P(Chains, LinksInLineStopWhereTheFatSaysAnythingElse) {
  const std::uint32_t per_sector = GetParam() == Fat::fat32 ? 128 : 256;
  const std::uint32_t last = v->last_cluster();
  struct Case {
    const char* name;
    std::vector<std::uint32_t> chain;
    std::uint32_t from, most, expected;
  };
  const Case cases[] = {
      {"to a jump", {5, 6, 7, 9}, 5, 100, 2},
      {"no further than asked", {5, 6, 7, 8}, 5, 2, 2},
      {"to the end of the chain", {5, 6, 7}, 5, 100, 2},
      {"to the end of the sector held", {per_sector - 2, per_sector - 1, per_sector, per_sector + 1}, per_sector - 2,
       100, 2},
      // The last data cluster links past the volume.
      {"to the end of the volume", {last - 1, last, last + 1}, last - 1, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v = &fsio::test::mount_volume({.fat = GetParam(), .sectors_per_cluster = 2});
    v->set_chain(c.chain);
    (void)ReadFAT(&gDiskData, c.from);
    const std::uint32_t expected = GetParam() == Fat::fat12 ? 0 : c.expected;
    EXPECT_EQ(fsio::links_in_line(&gDiskData, c.from, c.most), expected);
    // Another FAT sector held: nothing is taken from the buffer.
    (void)ReadFAT(&gDiskData, c.from < 1000 ? last : 2);
    EXPECT_EQ(fsio::links_in_line(&gDiskData, c.from, c.most), 0u);
  }
}

// A damaged FAT that shows the chain's last cluster as free: the new cluster
// is another one, so the chain never links to itself.
TEST_P(Chains, AppendNeverLinksAClusterToItself) {
  v->set_chain({5, 6});
  v->set_fat_entry(7, 0);
  v->fill_fat(8, 20, eoc());
  FSFILE f = at(7);
  ASSERT_EQ(FILEallocate_new_cluster(&f, 0), CE_GOOD);
  EXPECT_EQ(f.ccls, 21u);
  EXPECT_EQ(ReadFAT(&gDiskData, 7), 21u);
}

// Mode 0 leaves the new cluster's contents; mode 1 zeroes them.
TEST_P(Chains, AppendModes) {
  v->set_chain({5});
  v->write(v->cluster_sector(6), std::vector<std::uint8_t>(512, 0xEE));
  v->write(v->cluster_sector(6) + 1, std::vector<std::uint8_t>(512, 0xEE));
  v->write(v->cluster_sector(7) + 1, std::vector<std::uint8_t>(512, 0xEE));
  FSFILE f = at(5);
  ASSERT_EQ(FILEallocate_new_cluster(&f, 0), CE_GOOD);
  ASSERT_EQ(f.ccls, 6u);
  EXPECT_EQ(v->read(v->cluster_sector(6) + 1)[0], 0xEE);
  ASSERT_EQ(FILEallocate_new_cluster(&f, 1), CE_GOOD);
  ASSERT_EQ(f.ccls, 7u);
  EXPECT_EQ(v->read(v->cluster_sector(7) + 1), std::vector<std::uint8_t>(512, 0));
}

TEST_P(Chains, AppendOnFullVolumeChangesNothing) {
  fill_volume(eoc());
  FSFILE f = at(5);
  EXPECT_EQ(FILEallocate_new_cluster(&f, 0), CE_DISK_FULL);
  EXPECT_EQ(f.ccls, 5u);
  EXPECT_EQ(gNeedFATWrite, FALSE);
}

// Linking from entry 0 or 1 (a file without clusters) would overwrite the
// FAT's reserved entries: refused before anything is marked.
TEST_P(Chains, AppendNeedsADataCluster) {
  for (DWORD ccls : {DWORD{0}, DWORD{1}, v->last_cluster() + 1}) {
    FSFILE f = at(ccls);
    EXPECT_EQ(FILEallocate_new_cluster(&f, 0), CE_WRITE_ERROR) << ccls;
    EXPECT_EQ(f.ccls, ccls);
  }
  EXPECT_EQ(gNeedFATWrite, FALSE);
}

TEST_P(Chains, AppendReportsFatWriteFailure) {
  v->set_chain({5});
  v->fill_fat(6, 300, eoc());  // the free cluster lies in the next FAT12/16/32 sectors as well
  v->card().control().fail_read_sector = v->fat_sector;
  FSFILE f = at(5);
  // Reading the FAT fails: nothing found, reported as a full disk.
  EXPECT_EQ(FILEallocate_new_cluster(&f, 0), CE_DISK_FULL);
  EXPECT_EQ(f.ccls, 5u);
}

TEST_P(Chains, HeadClusterIsMarkedAndZeroed) {
  v->fill_fat(2, 40, eoc());
  v->write(v->cluster_sector(41), std::vector<std::uint8_t>(512, 0xEE));
  FSFILE f = at(0);
  DWORD cluster = 0;
  ASSERT_EQ(FILECreateHeadCluster(&f, &cluster), CE_GOOD);
  EXPECT_EQ(cluster, 41u);
  EXPECT_EQ(f.ccls, 0u);
  EXPECT_EQ(ReadFAT(&gDiskData, 41), eoc());
  EXPECT_EQ(v->read(v->cluster_sector(41)), std::vector<std::uint8_t>(512, 0));

  fill_volume(eoc());
  gLastFATSectorRead = fsio::kNoSector;
  gNeedFATWrite = FALSE;
  EXPECT_EQ(FILECreateHeadCluster(&f, &cluster), CE_DISK_FULL);
}

TEST_P(Chains, FreeChainToItsEnd) {
  v->set_chain({5, 6, 9});
  v->set_chain({7, 8});
  EXPECT_EQ(FAT_erase_cluster_chain(5, &gDiskData), TRUE);
  EXPECT_EQ(gNeedFATWrite, FALSE);
  for (int copy = 0; copy < 2; ++copy) {
    for (std::uint32_t c : {5u, 6u, 9u}) EXPECT_EQ(v->fat_entry(c, copy), 0u) << c;
    EXPECT_EQ(v->fat_entry(7, copy), 8u);
  }
}

TEST_P(Chains, FreeNothing) {
  v->set_chain({6});
  for (DWORD start : {DWORD{0}, DWORD{1}, v->last_cluster() + 1}) {
    EXPECT_EQ(FAT_erase_cluster_chain(start, &gDiskData), TRUE) << start;
  }
  EXPECT_EQ(sectors_written(), 0u);  // no FAT sector was even loaded
  EXPECT_EQ(FAT_erase_cluster_chain(5, &gDiskData), TRUE);  // entry 5 is free
  for (int copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(v->fat_entry(5, copy), 0u);
    EXPECT_EQ(v->fat_entry(6, copy), v->end_of_chain());
  }
}

// Damaged chains: a loop ends when it comes back to a freed entry; a link past
// the volume ends the chain after freeing the cluster that holds it; a cluster
// marked bad keeps its mark.
TEST_P(Chains, FreeDamagedChainsEnds) {
  v->set_chain({5, 6, 7});
  v->set_fat_entry(7, 5);
  EXPECT_EQ(FAT_erase_cluster_chain(5, &gDiskData), TRUE);
  for (std::uint32_t c : {5u, 6u, 7u}) EXPECT_EQ(v->fat_entry(c), 0u);

  v->set_chain({10, 11});
  v->set_fat_entry(11, v->last_cluster() + 1);
  v->set_fat_entry(v->last_cluster(), 0x123);  // must not be touched
  gLastFATSectorRead = fsio::kNoSector;
  EXPECT_EQ(FAT_erase_cluster_chain(10, &gDiskData), TRUE);
  EXPECT_EQ(v->fat_entry(10), 0u);
  EXPECT_EQ(v->fat_entry(11), 0u);
  EXPECT_EQ(v->fat_entry(v->last_cluster()), 0x123u);

  v->set_chain({20, 21});
  v->set_fat_entry(21, v->bad_cluster());
  gLastFATSectorRead = fsio::kNoSector;
  EXPECT_EQ(FAT_erase_cluster_chain(20, &gDiskData), TRUE);
  EXPECT_EQ(v->fat_entry(20), 0u);
  EXPECT_EQ(v->fat_entry(21), v->bad_cluster());
}

TEST_P(Chains, FreeReportsFailureAfterWritingBackTheFreedPart) {
  // Entry 400 lies in another FAT sector than entry 5 on every type.
  v->set_chain({5, 400, 401});
  const std::uint32_t width_x2 = GetParam() == Fat::fat12 ? 3 : GetParam() == Fat::fat16 ? 4 : 8;
  v->card().control().fail_read_sector = v->fat_sector + 400 * width_x2 / 2 / 512;
  EXPECT_EQ(FAT_erase_cluster_chain(5, &gDiskData), FALSE);
  EXPECT_EQ(v->fat_entry(5, 0), 0u);
  EXPECT_EQ(v->fat_entry(5, 1), 0u);
  EXPECT_EQ(v->fat_entry(400, 0), 401u);
}

TEST_P(Chains, EraseClusterWritesZerosOnce) {
  Volume& w = fsio::test::mount_volume({.fat = GetParam(), .sectors_per_cluster = 8});
  ASSERT_TRUE(fsio::test::mounted());
  for (std::uint32_t s = 0; s < 8; ++s) w.write(w.cluster_sector(12) + s, std::vector<std::uint8_t>(512, 0xEE));
  std::memset(gDataBuffer, 0x77, 512);
  gLastDataSectorRead = 4321;
  w.card().control().reset_counters();

  ASSERT_EQ(EraseCluster(&gDiskData, 12), CE_GOOD);
  EXPECT_EQ(w.card().control().counters.sectors_written, 8u);
  for (std::uint32_t s = 0; s < 8; ++s) EXPECT_EQ(w.read(w.cluster_sector(12) + s), std::vector<std::uint8_t>(512, 0));
  EXPECT_EQ(gBufferZeroed, TRUE);
  EXPECT_EQ(gBufferOwner, nullptr);
  EXPECT_EQ(gLastDataSectorRead, fsio::kNoSector);  // the buffer holds no recorded sector now

  // Still zero: the next erase does not clear the buffer again (a marker byte
  // slipped in behind the flag's back shows it).
  gDataBuffer[5] = 0x01;
  ASSERT_EQ(EraseCluster(&gDiskData, 13), CE_GOOD);
  EXPECT_EQ(w.read(w.cluster_sector(13))[5], 0x01);
  // The marker broke the zeroed record on purpose; put it back in order for
  // the end-of-test check.
  gDataBuffer[5] = 0;
}

TEST_P(Chains, EraseClusterWritesBackPendingDataFirst) {
  v->set_chain({5});
  FSFILE owner = at(5);
  owner.sec = 1;
  std::memset(gDataBuffer, 0xAB, 512);
  gBufferOwner = &owner;
  gNeedDataWrite = TRUE;
  ASSERT_EQ(EraseCluster(&gDiskData, 6), CE_GOOD);
  EXPECT_EQ(v->read(v->cluster_sector(5) + 1), std::vector<std::uint8_t>(512, 0xAB));
  EXPECT_EQ(v->read(v->cluster_sector(6)), std::vector<std::uint8_t>(512, 0));
  EXPECT_EQ(gNeedDataWrite, FALSE);

  // Failed write-back: nothing else done.
  std::memset(gDataBuffer, 0xAB, 512);
  gBufferOwner = &owner;
  gNeedDataWrite = TRUE;
  gBufferZeroed = FALSE;
  v->card().control().fail_write_sector = v->cluster_sector(5) + 1;
  EXPECT_EQ(EraseCluster(&gDiskData, 7), CE_WRITE_ERROR);
  EXPECT_EQ(gNeedDataWrite, TRUE);
  EXPECT_EQ(gBufferOwner, &owner);
  EXPECT_EQ(gDataBuffer[0], 0xAB);
}

// FAT32 keeps a free count and a next-free hint in its FSInfo sector. The
// first allocation after a mount marks both unknown, before the FAT changes,
// and leaves every other byte of the sector as it was; a sector that is not
// a valid FSInfo, or whose counts are unknown already, is not written.
TEST(ChainsFat32, FirstAllocationMarksTheFsInfoCountsUnknown) {
  struct Case {
    const char* name;
    std::uint16_t named;  // the boot sector's FSInfo field
    std::uint16_t at;     // byte changed from the standard form (0: none)
    std::uint8_t value;
    bool marked;
    bool unreadable_at_mount = false;
  };
  const Case cases[] = {
      {"standard", 1, 0, 0, true},
      {"bytes in its reserved part", 1, 100, 0x5A, true},
      {"counts unknown already", 1, 491, 0xFF, false},  // 491: both counts 0xFFFFFFFF
      {"no lead signature", 1, 2, 0, false},
      {"none named", 0, 0, 0, false},
      {"unreadable at the mount", 1, 0, 0, true, true},
      {"unreadable at the mount, no signature", 1, 2, 0, false, true},
  };
  for (const Case& c : cases) {
    Volume& v = fsio::test::mount_volume({.fat = Fat::fat32});
    const bool unknown = c.at == 491;
    std::vector<std::uint8_t> info = fsio::test::fsinfo_sector(unknown ? 0xFFFFFFFF : 1234, unknown ? 0xFFFFFFFF : 7);
    if (c.at != 0) info[c.at] = c.value;
    const std::uint32_t sector = v.first_sector + 1;
    v.write(sector, info);
    const auto before = v.read(sector);
    v.patch16(v.first_sector, 48, c.named);
    if (c.unreadable_at_mount) v.card().control().fail_read_sector = sector;
    ASSERT_EQ(FSInit(), 1) << c.name;
    v.card().control().clear_faults();
    v.card().control().record_writes = true;
    v.card().control().written_sectors.clear();

    FSFILE* f = FSfopen("A.TXT", "w");
    ASSERT_NE(f, nullptr) << c.name;
    ASSERT_EQ(FSfwrite("bytes", 1, 5, f), 5u) << c.name;
    ASSERT_EQ(FSfclose(f), 0) << c.name;

    // With the everyday calls the close writes the true counts back, and the
    // new chain starts at the hint: only the order below is the same.
    if (!fsio::options::kExtraCalls) {
      std::vector<std::uint8_t> expected = before;
      if (c.marked) {
        for (int i = 488; i < 496; ++i) expected[i] = 0xFF;
      }
      EXPECT_EQ(v.read(sector), expected) << c.name;
      EXPECT_EQ(v.fat_entry(v.root_cluster + 1), v.end_of_chain()) << c.name;
    }
    // The mark reaches the card before any change of the FAT does.
    const auto& order = v.card().control().written_sectors;
    const auto fsinfo_at = std::find(order.begin(), order.end(), sector);
    const auto fat_at = std::find_if(order.begin(), order.end(), [&](std::uint64_t s) {
      return s >= v.fat_sector && s < v.fat_sector + std::uint64_t{v.fat_sectors} * v.fat_copies;
    });
    EXPECT_EQ(fsinfo_at != order.end(), c.marked) << c.name;
    EXPECT_TRUE(fat_at != order.end()) << c.name;
    if (c.marked) {
      EXPECT_LT(fsinfo_at - order.begin(), fat_at - order.begin()) << c.name;
    }
    v.card().control().record_writes = false;
  }
}

// Cluster 0 or 1 would be the root area on FAT12/16 (and the FATs on FAT32).
TEST_P(Chains, EraseClusterOnlyInTheDataArea) {
  const auto root = v->read(GetParam() == Fat::fat32 ? v->cluster_sector(2) : v->root_sector);
  for (DWORD c : {DWORD{0}, DWORD{1}, v->last_cluster() + 1}) {
    EXPECT_EQ(EraseCluster(&gDiskData, c), CE_WRITE_ERROR) << c;
  }
  EXPECT_EQ(sectors_written(), 0u);
  EXPECT_EQ(v->read(GetParam() == Fat::fat32 ? v->cluster_sector(2) : v->root_sector), root);
}

}  // namespace

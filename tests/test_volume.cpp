// Mounting FAT volumes: geometry, type by cluster count, refusals of damaged
// boot records, FAT32 backup boot sectors, and the state a mount leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "FSIO_internal.hpp"
#include "fat_image.hpp"
#include "host_board.hpp"

using fsio::test::Fat;
using fsio::test::Volume;
using fsio::test::VolumeOptions;

namespace {

struct MountCase {
  const char* name;
  VolumeOptions options;
};

void PrintTo(const MountCase& c, std::ostream* os) { *os << c.name; }

class MountGeometry : public testing::TestWithParam<MountCase> {};

TEST_P(MountGeometry, FillsDiskRootAndCurrentDirectory) {
  const Volume& v = fsio::test::mount_volume(GetParam().options);
  ASSERT_TRUE(fsio::test::mounted()) << "FSerrno " << int{FSerrno};
  EXPECT_EQ(FSerrno, CE_GOOD);

  const DISK& d = gDiskData;
  EXPECT_EQ(d.buffer, gDataBuffer);
  EXPECT_EQ(d.firsts, v.first_sector);
  EXPECT_EQ(d.fat, v.fat_sector);
  EXPECT_EQ(d.fatsize, v.fat_sectors);
  EXPECT_EQ(d.fatcopy, v.fat_copies);
  EXPECT_EQ(d.root, v.root_sector);
  EXPECT_EQ(d.data, v.data_sector);
  EXPECT_EQ(d.maxroot, v.root_entries);
  EXPECT_EQ(d.maxcls, v.clusters);
  EXPECT_EQ(d.SecPerClus, v.sectors_per_cluster);
  EXPECT_EQ(d.sectorSize, 512u);
  EXPECT_EQ(d.type, v.type_code());
  EXPECT_EQ(FatRootDirClusterValue, v.root_cluster);

  // The root is the current directory.
  EXPECT_EQ(cwdptr, &cwd);
  EXPECT_EQ(cwd.dsk, &gDiskData);
  EXPECT_EQ(std::string(cwd.name, 11), "\\          ");
  EXPECT_EQ(cwd.attributes, 0x10);
  EXPECT_EQ(cwd.entry, 0);
  EXPECT_EQ(cwd.dirclus, v.root_cluster);
  EXPECT_EQ(cwd.dirccls, v.root_cluster);

  // Slots free, the buffers hold no recorded sector.
  for (BYTE free_slot : gFileSlotOpen) EXPECT_EQ(free_slot, TRUE);
  EXPECT_EQ(gLastDataSectorRead, fsio::kNoSector);
  EXPECT_EQ(gLastFATSectorRead, fsio::kNoSector);
  EXPECT_EQ(gNeedFATWrite, FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, MountGeometry,
    testing::Values(MountCase{"Fat12Partition", {.fat = Fat::fat12}},
                    MountCase{"Fat12Sector0", {.fat = Fat::fat12, .mbr = false}},
                    MountCase{"Fat16Partition", {.fat = Fat::fat16, .sectors_per_cluster = 4, .fat_copies = 1}},
                    MountCase{"Fat16Sector0", {.fat = Fat::fat16, .mbr = false}},
                    MountCase{"Fat32Partition", {.fat = Fat::fat32, .root_cluster = 5}},
                    MountCase{"Fat32Sector0", {.fat = Fat::fat32, .mbr = false}},
                    // Root entries that do not fill the last root sector: the
                    // data area starts after that whole sector.
                    MountCase{"Fat16OddRootEntries", {.fat = Fat::fat16, .root_entries = 40}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The type comes from the layout where it decides (no 16-bit FAT size: FAT32,
// at any cluster count), otherwise from the cluster count; never from the
// partition code.
TEST(MountType, DecidedByLayoutThenClusterCount) {
  struct Case {
    std::uint8_t code;
    Fat built;
    std::uint32_t clusters;
    BYTE expected;
  } cases[] = {
      {0x06, Fat::fat12, 4084, 1},  {0x06, Fat::fat16, 4085, 2}, {0x01, Fat::fat16, 5000, 2},
      {0x0B, Fat::fat16, 65524, 2}, {0x06, Fat::fat32, 65525, 3}, {0x0E, Fat::fat12, 10, 1},
      // FAT32 below FAT16's limit, as mkfs.fat -F 32 makes it on small cards.
      {0x0C, Fat::fat32, 65524, 3}, {0x0C, Fat::fat32, 4085, 3},  {0x0B, Fat::fat32, 4084, 3},
      {0x06, Fat::fat32, 200, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code} << " clusters " << c.clusters);
    fsio::test::mount_volume({.fat = c.built, .clusters = c.clusters, .partition_code = c.code});
    ASSERT_TRUE(fsio::test::mounted()) << int{FSerrno};
    EXPECT_EQ(gDiskData.type, c.expected);
    EXPECT_EQ(gDiskData.maxcls, c.clusters);
  }
}

// A FAT32 volume with fewer clusters than FAT16 could address takes files in
// its cluster root and writes 32-bit FAT entries.
TEST(MountType, SmallFat32TakesFilesInItsRootCluster) {
  Volume& v = fsio::test::mount_volume({.fat = Fat::fat32, .clusters = 3000});
  ASSERT_TRUE(fsio::test::mounted()) << int{FSerrno};
  FSFILE* f = FSfopen("SMALL.TXT", "w");
  ASSERT_NE(f, nullptr) << int{FSerrno};
  const std::string text(1300, 's');
  ASSERT_EQ(FSfwrite(text.data(), 1, text.size(), f), text.size());
  ASSERT_EQ(FSfclose(f), 0);
  const std::uint32_t first = 3;  // the root holds cluster 2
  EXPECT_EQ(v.fat_entry(first), 4u);
  EXPECT_GE(v.fat_entry(first + 2) & 0x0FFFFFFF, 0x0FFFFFF8u);
  EXPECT_EQ(v.read_chain(first, 1300), text);
}

// A FAT12/16 layout with more clusters than FAT16 addresses fits no FAT
// type: refused, and the rule is on record for the tools.
TEST(MountType, Fat16LayoutBeyondFat16IsRefused) {
  fsio::test::build_volume({.fat = Fat::fat16, .clusters = 70000});
  EXPECT_EQ(FSInit(), 0);
  EXPECT_EQ(FSerrno, CE_NOT_FORMATTED);
  EXPECT_EQ(fsio::gVolumeRefusal, fsio::VolumeRefusal::fat16_layout_too_many_clusters);
  EXPECT_EQ(host::bus_stats().sectors_written, 0u);
}

// A damaged or foreign card, and the code the mount leaves.
struct RefusalCase {
  const char* name;
  VolumeOptions options;
  std::function<void(Volume&)> damage;
  BYTE expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MountRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(MountRefusal, FailsWithCode) {
  Volume& v = fsio::test::build_volume(GetParam().options);
  GetParam().damage(v);
  EXPECT_EQ(FSInit(), 0);
  EXPECT_EQ(FSerrno, GetParam().expected);
  EXPECT_EQ(gDiskData.mount, FALSE);
  EXPECT_EQ(FSerror(), GetParam().expected);
}

// Damages the primary boot sector and every backup of a FAT32 volume alike.
std::function<void(Volume&)> every_boot_copy(std::function<void(Volume&, std::uint32_t)> f) {
  return [f](Volume& v) {
    f(v, v.first_sector);
    if (v.fat == Fat::fat32) f(v, v.first_sector + 6);
  };
}

const VolumeOptions kFat16{.fat = Fat::fat16};
const VolumeOptions kFat32{.fat = Fat::fat32};

INSTANTIATE_TEST_SUITE_P(
    Cards, MountRefusal,
    testing::Values(
        RefusalCase{"NoCard", kFat16, [](Volume&) { host::detach_card(); }, CE_INIT_ERROR},
        RefusalCase{"Sector0Unreadable", kFat16, [](Volume& v) { v.card().control().fail_read_sector = 0; },
                    CE_BAD_SECTOR_READ},
        RefusalCase{"Sector0Unsigned", kFat16, [](Volume& v) { v.patch(0, 510, {0, 0}); }, CE_BAD_PARTITION},
        RefusalCase{"PartitionNtfs", kFat16, [](Volume& v) { v.patch(0, 450, {0x07}); }, CE_UNSUPPORTED_FS},
        RefusalCase{"PartitionLinux", kFat16, [](Volume& v) { v.patch(0, 450, {0x83}); }, CE_UNSUPPORTED_FS},
        RefusalCase{"BootSectorUnreadable", kFat16,
                    [](Volume& v) { v.card().control().fail_read_sector = v.first_sector; }, CE_BAD_SECTOR_READ},
        RefusalCase{"BootSectorUnsigned", kFat16, [](Volume& v) { v.patch(v.first_sector, 511, {0}); },
                    CE_NOT_FORMATTED},
        RefusalCase{"BytesPerSectorZero", kFat16, [](Volume& v) { v.patch16(v.first_sector, 11, 0); },
                    CE_UNSUPPORTED_SECTOR_SIZE},
        RefusalCase{"BytesPerSectorOdd", kFat16, [](Volume& v) { v.patch16(v.first_sector, 11, 511); },
                    CE_UNSUPPORTED_SECTOR_SIZE},
        RefusalCase{"BytesPerSector1024", kFat16, [](Volume& v) { v.patch16(v.first_sector, 11, 1024); },
                    CE_UNSUPPORTED_SECTOR_SIZE},
        // Damaged geometry: refused rather than divided by or used.
        RefusalCase{"ZeroSectorsPerCluster", kFat16, [](Volume& v) { v.patch(v.first_sector, 13, {0}); },
                    CE_NOT_FORMATTED},
        RefusalCase{"ZeroSectorsPerClusterFat32", kFat32,
                    every_boot_copy([](Volume& v, std::uint32_t s) { v.patch(s, 13, {0}); }), CE_NOT_FORMATTED},
        RefusalCase{"ZeroFatCopies", kFat16, [](Volume& v) { v.patch(v.first_sector, 16, {0}); },
                    CE_NOT_FORMATTED},
        RefusalCase{"ZeroFatSize", kFat16, [](Volume& v) { v.patch16(v.first_sector, 22, 0); }, CE_NOT_FORMATTED},
        RefusalCase{"ZeroFatSizeFat32", kFat32,
                    every_boot_copy([](Volume& v, std::uint32_t s) { v.patch32(s, 36, 0); }), CE_NOT_FORMATTED},
        RefusalCase{"ReservedLargerThanVolume", kFat16, [](Volume& v) { v.patch16(v.first_sector, 14, 0xFFFF); },
                    CE_NOT_FORMATTED},
        RefusalCase{"RootLargerThanVolume", VolumeOptions{.fat = Fat::fat12}, [](Volume& v) { v.patch16(v.first_sector, 17, 0xFFF0); },
                    CE_NOT_FORMATTED},
        RefusalCase{"FatsLargerThanVolume", kFat32,
                    every_boot_copy([](Volume& v, std::uint32_t s) { v.patch32(s, 36, 0x80000000); }),
                    CE_NOT_FORMATTED},
        RefusalCase{"TotalSectorsTooSmall", kFat16, [](Volume& v) { v.patch16(v.first_sector, 19, 20); },
                    CE_NOT_FORMATTED},
        RefusalCase{"VolumePastSector2To32", kFat16,
                    [](Volume& v) {
                      v.patch16(v.first_sector, 19, 0);
                      v.patch32(v.first_sector, 32, 0xFFFFFFF0);
                    },
                    CE_NOT_FORMATTED},
        RefusalCase{"FatTooSmallForClusters", kFat16, [](Volume& v) { v.patch16(v.first_sector, 22, 2); },
                    CE_NOT_FORMATTED},
        RefusalCase{"RootClusterZero", kFat32,
                    every_boot_copy([](Volume& v, std::uint32_t s) { v.patch32(s, 44, 0); }), CE_NOT_FORMATTED},
        RefusalCase{"RootClusterPastVolume", kFat32,
                    every_boot_copy([](Volume& v, std::uint32_t s) { v.patch32(s, 44, v.clusters + 2); }),
                    CE_NOT_FORMATTED},
        RefusalCase{"Fat32ReservedBytesSet", kFat32,
                    every_boot_copy([](Volume& v, std::uint32_t s) { v.patch(s, 60, {1}); }), CE_NOT_FORMATTED},
        RefusalCase{"Fat32TotSec16Set", kFat32,
                    every_boot_copy([](Volume& v, std::uint32_t s) { v.patch16(s, 19, 100); }), CE_NOT_FORMATTED},
        RefusalCase{"Fat32BackupUnreadable", kFat32,
                    [](Volume& v) {
                      v.patch(v.first_sector, 60, {1});
                      v.card().control().fail_read_sector = v.first_sector + 6;
                    },
                    CE_BAD_SECTOR_READ}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A FAT32 volume whose boot sector is damaged mounts from a backup: the one it
// names itself, else sector 6 of the volume.
TEST(MountBackup, Fat32UsesNamedBackupThenSectorSix) {
  struct Case {
    const char* name;
    std::uint16_t named;  // BootSec_BkBootSec of the primary
    bool zero_primary;    // zeroed (signature gone) or only a reserved byte set
    bool copy_at_named;
  } cases[] = {
      {"ZeroedPrimary", 6, true, false},
      {"ReservedByteSet", 6, false, false},
      {"NamedBackupElsewhere", 12, false, true},
      {"NamedBackupMissing", 12, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Volume& v = fsio::test::build_volume({.fat = Fat::fat32, .first_sector = 64, .root_cluster = 7});
    const auto good = v.read(v.first_sector);
    if (c.copy_at_named) v.write(v.first_sector + c.named, good);
    if (c.zero_primary) {
      v.write(v.first_sector, {});
    } else {
      auto bad = good;
      bad[52] = 0xEE;
      bad[50] = static_cast<std::uint8_t>(c.named);
      v.write(v.first_sector, bad);
    }
    ASSERT_EQ(FSInit(), 1) << int{FSerrno};
    EXPECT_EQ(gDiskData.type, 3);
    EXPECT_EQ(gDiskData.firsts, 64u);
    EXPECT_EQ(gDiskData.data, v.data_sector);
    EXPECT_EQ(gDiskData.maxcls, v.clusters);
    EXPECT_EQ(FatRootDirClusterValue, 7u);
  }
}

// A FAT32 boot sector that cannot be read, or that is blank, is replaced by
// sector 6 of the volume; the mount writes nothing to repair it, and the
// volume's files read back and take new ones.
TEST(MountBackup, Fat32BlankOrUnreadableBootSectorMountsFromSectorSix) {
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "zeroed");
    Volume& v = fsio::test::build_volume({.fat = Fat::fat32, .first_sector = 64});
    const std::string text(2000, 'b');
    v.add_file("BEFORE.TXT", text);
    if (unreadable) {
      v.card().control().fail_read_sector = v.first_sector;
    } else {
      v.write(v.first_sector, {});
    }
    v.card().control().record_writes = true;
    ASSERT_EQ(FSInit(), 1) << int{FSerrno};
    EXPECT_EQ(fsio::gBootBackupInUse, v.first_sector + 6);
    EXPECT_EQ(gDiskData.data, v.data_sector);
    FSFILE* f = FSfopen("BEFORE.TXT", "r");
    ASSERT_NE(f, nullptr);
    std::string back(2000, '\0');
    EXPECT_EQ(FSfread(back.data(), 1, back.size(), f), back.size());
    EXPECT_EQ(back, text);
    FSfclose(f);
    f = FSfopen("AFTER.TXT", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FSfwrite("after", 1, 5, f), 5u);
    EXPECT_EQ(FSfclose(f), 0);
    for (std::uint64_t s : v.card().control().written_sectors) EXPECT_NE(s, v.first_sector);
  }
  // A sound boot sector leaves no backup on record.
  fsio::test::mount_volume({.fat = Fat::fat32});
  EXPECT_EQ(fsio::gBootBackupInUse, 0u);
}

TEST(MountBackup, Fat32WithBothBackupsBadIsRefused) {
  Volume& v = fsio::test::build_volume({.fat = Fat::fat32});
  v.patch(v.first_sector, 66, {0x00});      // no boot signature at all
  v.patch(v.first_sector + 6, 52, {0x01});  // backup fails the check too
  EXPECT_EQ(FSInit(), 0);
  EXPECT_EQ(FSerrno, CE_NOT_FORMATTED);
}

// A mount (or a second mount) never writes bytes of a file left open from
// before into the volume: they belong to a volume that is gone.
TEST(MountState, RemountDropsPendingFileBytes) {
  Volume& v = fsio::test::mount_volume({.fat = Fat::fat16});
  ASSERT_TRUE(fsio::test::mounted());
  const std::uint32_t cluster = v.add_file("A.TXT", std::string(512, 'a'));
  FSFILE& f = gFileArray[0];
  f.dsk = &gDiskData;
  f.ccls = cluster;
  f.sec = 0;
  gFileSlotOpen[0] = FALSE;
  std::memset(gDataBuffer, 'X', 512);
  gBufferOwner = &f;
  gNeedDataWrite = TRUE;

  ASSERT_EQ(FSInit(), 1);
  EXPECT_EQ(gNeedDataWrite, FALSE);
  EXPECT_EQ(gBufferOwner, nullptr);
  EXPECT_EQ(gFileSlotOpen[0], TRUE);
  EXPECT_EQ(v.read_chain(cluster, 512), std::string(512, 'a'));
  EXPECT_EQ(host::bus_stats().sectors_written, 0u);
}

TEST(ByteHelpers, LittleEndianAtAnyIndex) {
  BYTE b[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(ReadByte(b, 3), 0x44);
  EXPECT_EQ(ReadWord(b, 1), 0x3322);
  EXPECT_EQ(ReadDWord(b, 3), 0x77665544u);
  BYTE s[8] = {};
  fsio::store_word(s, 1, 0xBEEF);
  fsio::store_dword(s, 3, 0x01020304);
  EXPECT_EQ(ReadWord(s, 1), 0xBEEF);
  EXPECT_EQ(ReadDWord(s, 3), 0x01020304u);
}

TEST(FileObject, CopyAndSelfCopy) {
  FSFILE a{};
  a.cluster = 77;
  a.seek = 1234;
  std::memcpy(a.name, "HELLO   TXT", 11);
  a.flags.write = 1;
  FSFILE b{};
  FileObjectCopy(&b, &a);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  FileObjectCopy(&a, &a);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace

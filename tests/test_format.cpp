// FSformat: new volumes in the first partition (mode 1), emptying an existing
// volume in place (mode 0), and the calls it refuses without writing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "SD-SPI.hpp"
#include "card_model.hpp"
#include "fat_image.hpp"
#include "format.hpp"
#include "host_board.hpp"

namespace {

using Sector = std::array<std::uint8_t, 512>;
using fsio::test::Fat;
using fsio::test::VolumeOptions;

// Reads straight from the card model, past the library's buffers, so each check sees only what
// actually reached the card.
Sector read_sector(sim::CardModel& card, std::uint64_t lba) {
  Sector s{};
  card.read_sector(lba, s.data());
  return s;
}

// True when every byte from `from` to the end is zero; when `from` equals the size it is true for
// any sector.
bool all_zero(const Sector& s, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] != 0) return false;
  }
  return true;
}

// A partition table with partition 0 at `first`, `count` sectors long, written
// through the back door.
void put_partition_table(sim::CardModel& card, DWORD first, DWORD count, BYTE code) {
  // Byte 450 is the type code of entry 0 in the table at 446, 454 its first sector and 458 its
  // sector count; 510 and 511 carry the boot signature.
  Sector s{};
  s[450] = code;
  fsio::store_dword(s.data(), 454, first);
  fsio::store_dword(s.data(), 458, count);
  s[510] = 0x55;
  s[511] = 0xAA;
  card.write_sector(0, s.data());
}

// A blank card with one partition of `count` sectors at 63. Cards report
// their capacity in whole 512 KiB units, so the card is rounded up to one.
sim::CardModel& partitioned_card(DWORD count, std::uint64_t card_sectors = 0) {
  host::reset_board();
  fsio::test::reset_library_state();
  // Example: a count of 4135 gives 63 + 4135 = 4198 sectors, which rounds up to 5120.
  if (card_sectors == 0) card_sectors = (63 + std::uint64_t{count} + 1023) / 1024 * 1024;
  sim::CardModel& card = host::attach_memory_card(sim::CardType::sdhc, card_sectors);
  // Type 0x06 is always written here; mode 1 replaces it with the code for the type it picks,
  // which NewVolume checks.
  put_partition_table(card, 63, count, 0x06);
  return card;
}

// The boot sector a new volume must carry, field by field.
Sector expected_boot_sector(DWORD first, DWORD n, BYTE type, BYTE spc, DWORD fat_sectors, const std::array<BYTE, 4>& serial,
                            const char* label11) {
  Sector b{};
  // A jump instruction, an eight-byte name field, then bytes per sector as 0x0200 little-endian at
  // offsets 11 and 12.
  const BYTE head[] = {0xEB, 0x3C, 0x90, 'D', 'O', 'R', 'V', ' ', 'F', 'A', 'T', 0x00, 0x02};
  std::memcpy(b.data(), head, sizeof head);
  // Offset 13 holds sectors per cluster, 14 the reserved sector count (32 on FAT32, 8 otherwise),
  // 16 the number of FAT copies and 17 to 18 the root entry count.
  b[13] = spc;
  b[14] = type == fsio::kFat32 ? 32 : 8;
  b[16] = 2;
  if (type != fsio::kFat32) b[18] = 0x02;  // 512 root entries
  // Media byte 0xF8, 63 sectors per track at 24, 255 heads at 26, the partition start as hidden
  // sectors at 28 and the total sector count at 32.
  b[21] = 0xF8;
  b[24] = 63;
  b[26] = 255;
  fsio::store_dword(b.data(), 28, first);
  fsio::store_dword(b.data(), 32, n);
  // FAT32 inserts 28 bytes of its own fields from offset 36, so the extended signature moves from
  // 38 to 66.
  const std::size_t sig = type == fsio::kFat32 ? 66 : 38;
  if (type == fsio::kFat32) {
    // FAT32 keeps the FAT size as a 32-bit value at 36, while FAT12 and FAT16 keep a 16-bit value
    // at 22.
    fsio::store_dword(b.data(), 36, fat_sectors);
    b[44] = 2;  // root cluster
    b[48] = 1;  // FSInfo sector
    b[50] = 6;  // backup boot sector
  } else {
    fsio::store_word(b.data(), 22, static_cast<WORD>(fat_sectors));
  }
  // 0x29 marks the extended fields: four serial bytes, the eleven-byte label and an eight-byte
  // type string follow in that order.
  b[sig] = 0x29;
  std::memcpy(&b[sig + 1], serial.data(), 4);
  std::memcpy(&b[sig + 5], label11 != nullptr ? label11 : "NO NAME    ", 11);
  const char* fs_type = type == fsio::kFat12 ? "FAT12   " : type == fsio::kFat16 ? "FAT16   " : "FAT32   ";
  std::memcpy(&b[sig + 16], fs_type, 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// The first sector of every FAT copy: entries 0 and 1, and on FAT32 the end
// of the root directory's chain.
Sector expected_first_fat_sector(BYTE type) {
  Sector s{};
  s[0] = 0xF8;
  s[1] = 0xFF;
  s[2] = 0xFF;
  // FAT12 packs entries 0 and 1 into three bytes, and FAT16 needs four.
  if (type != fsio::kFat12) s[3] = 0xFF;
  if (type == fsio::kFat32) {
    // FAT32 entries take four bytes each, so bytes 8 to 11 are entry 2, the root's cluster, which
    // is marked as the end of its chain.
    s[7] = 0x0C;
    s[8] = s[9] = s[10] = s[11] = 0xFF;
  }
  return s;
}

Sector expected_label_entry_sector(const char* label11) {
  Sector s{};
  std::memcpy(s.data(), label11, 11);
  // Attribute 0x08 marks a volume label; bytes 17, 19 and 23 carry the fixed values the format
  // writes there.
  s[11] = 0x08;
  s[17] = s[19] = s[23] = 0x11;
  return s;
}

class Format : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_board();
    fsio::test::reset_library_state();
  }
};

// ---- Mode 1 ------------------------------------------------------------------

struct NewVolumeCase {
  // The partition size, and what the format must produce for it: FAT type, partition code, sectors
  // per cluster and sectors per FAT.
  DWORD sectors;
  BYTE type;
  BYTE code;
  BYTE spc;
  DWORD fat_sectors;
};

class NewVolume : public ::testing::TestWithParam<NewVolumeCase> {
 protected:
  void SetUp() override {
    host::reset_board();
    fsio::test::reset_library_state();
  }
};

TEST_P(NewVolume, WritesBootSectorFatsAndRootThenMounts) {
  const NewVolumeCase& c = GetParam();
  sim::CardModel& card = partitioned_card(c.sectors);
  // Sectors of the new system area start dirty so that clearing shows.
  Sector junk;
  // Forty sectors of 0x5A from sector 63 cover the boot sector, the reserved sectors and the start
  // of the FAT, so the zero checks fail unless the format clears them.
  junk.fill(0x5A);
  for (DWORD s = 63; s < 63 + 40; ++s) card.write_sector(s, junk.data());

  // The serial 0x12345678 must appear little-endian as 78 56 34 12.
  ASSERT_EQ(FSformat(1, 0x12345678, nullptr), 0) << int{FSerrno};
  EXPECT_EQ(FSerrno, CE_GOOD);

  EXPECT_EQ(read_sector(card, 0)[450], c.code);
  EXPECT_EQ(read_sector(card, 63),
            expected_boot_sector(63, c.sectors, c.type, c.spc, c.fat_sectors, {0x78, 0x56, 0x34, 0x12}, nullptr));

  // The first FAT follows the reserved sectors: sector 71 on FAT12 and FAT16, and sector 95 on
  // FAT32.
  const DWORD reserved = c.type == fsio::kFat32 ? 32 : 8;
  const DWORD fat = 63 + reserved;
  for (DWORD copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(read_sector(card, fat + copy * c.fat_sectors), expected_first_fat_sector(c.type));
    for (DWORD s = 1; s < c.fat_sectors; ++s) {
      ASSERT_TRUE(all_zero(read_sector(card, fat + copy * c.fat_sectors + s))) << s;
    }
  }
  // The root follows both FAT copies; for 4135 sectors on FAT12 that is 71 + 2 * 12 = 95.
  const DWORD root = fat + 2 * c.fat_sectors;
  // A FAT12 or FAT16 root holds 512 entries of 32 bytes, which is 32 sectors; a FAT32 root is one
  // cluster.
  const DWORD root_sectors = c.type == fsio::kFat32 ? c.spc : 32;
  for (DWORD s = 0; s < root_sectors; ++s) EXPECT_TRUE(all_zero(read_sector(card, root + s))) << s;

  if (c.type == fsio::kFat32) {
    // The FSInfo sector the boot sector names is valid, counts unknown.
    Sector fsinfo = read_sector(card, 64);
    // Sector 64 is first + 1, the FSInfo sector named at boot offset 48; its free count and
    // next-free hint at 488 and 492 are both unknown.
    EXPECT_EQ(ReadDWord(fsinfo.data(), 0), 0x41615252u);
    EXPECT_EQ(ReadDWord(fsinfo.data(), 484), 0x61417272u);
    EXPECT_EQ(ReadDWord(fsinfo.data(), 488), 0xFFFFFFFFu);
    EXPECT_EQ(ReadDWord(fsinfo.data(), 492), 0xFFFFFFFFu);
    EXPECT_EQ(ReadDWord(fsinfo.data(), 508), 0xAA550000u);
    EXPECT_EQ(read_sector(card, 63 + 6), read_sector(card, 63));  // the backup boot sector
  }

  // The format leaves the buffers to be read afresh.
  EXPECT_EQ(gLastDataSectorRead, fsio::kNoSector);
  EXPECT_EQ(gLastFATSectorRead, fsio::kNoSector);
  EXPECT_EQ(gNeedFATWrite, FALSE);

  // Mounting the result checks that the library reads back the same geometry that was written.
  ASSERT_EQ(FSInit(), 1) << int{FSerrno};
  EXPECT_EQ(gDiskData.type, c.type);
  EXPECT_EQ(gDiskData.SecPerClus, c.spc);
  EXPECT_EQ(gDiskData.fatsize, c.fat_sectors);
  EXPECT_EQ(gDiskData.firsts, 63u);
  EXPECT_EQ(FatRootDirClusterValue, c.type == fsio::kFat32 ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NewVolume,
                         ::testing::Values(NewVolumeCase{4135, fsio::kFat12, 0x01, 1, 12},
                                           NewVolumeCase{4136, fsio::kFat12, 0x01, 2, 7},
                                           NewVolumeCase{4153, fsio::kFat12, 0x01, 2, 7},
                                           NewVolumeCase{4157, fsio::kFat16, 0x06, 1, 16},
                                           NewVolumeCase{66054, fsio::kFat16, 0x06, 2, 129},
                                           NewVolumeCase{3862528, fsio::kFat16, 0x06, 64, 236},
                                           NewVolumeCase{4193631, fsio::kFat16, 0x06, 64, 256},
                                           NewVolumeCase{4193632, fsio::kFat32, 0x0B, 2, 16318}),
                         [](const ::testing::TestParamInfo<NewVolumeCase>& param_info) {
                           return "sectors" + std::to_string(param_info.param.sectors);
                         });

struct SerialLabelCase {
  long serial;
  const char* label;
  std::array<BYTE, 4> serial_bytes;
  const char* label11;  // nullptr: no label
};

TEST_F(Format, SerialNumberAndLabel) {
  const SerialLabelCase cases[] = {
      {0x12345678, "VOL01", {0x78, 0x56, 0x34, 0x12}, "VOL01      "},
      {-1, "ABCDEFGHIJKLMN", {0xFF, 0x00, 0x00, 0x00}, "ABCDEFGHIJK"},
      {-256, nullptr, {0x00, 0xFF, 0x00, 0x00}, nullptr},
  };
  for (const SerialLabelCase& c : cases) {
    SCOPED_TRACE(c.serial);
    sim::CardModel& card = partitioned_card(4135);
    std::string label = c.label ? c.label : "";
    ASSERT_EQ(FSformat(1, c.serial, c.label ? label.data() : nullptr), 0);
    EXPECT_EQ(label, c.label ? c.label : "");  // the caller's string is left alone
    EXPECT_EQ(read_sector(card, 63), expected_boot_sector(63, 4135, fsio::kFat12, 1, 12, c.serial_bytes, c.label11));
    // 63 + 8 + 24 is the first root sector of this FAT12 volume; it holds a label entry only when
    // a label was given.
    Sector root0 = read_sector(card, 63 + 8 + 24);
    if (c.label11) {
      EXPECT_EQ(root0, expected_label_entry_sector(c.label11));
    } else {
      EXPECT_TRUE(all_zero(root0));
    }
  }
}

// ---- Mode 0 ------------------------------------------------------------------

struct ExistingVolumeCase {
  const char* name;
  VolumeOptions options;
  const char* label;  // nullptr: none
};

class ExistingVolume : public ::testing::TestWithParam<ExistingVolumeCase> {};

TEST_P(ExistingVolume, EmptiesInPlaceKeepingTheBootSector) {
  fsio::test::Volume& vol = fsio::test::build_volume(GetParam().options);
  // A 3000-byte file spans several clusters, and a subdirectory holds a second file, so emptying
  // must also clear chains and entries outside the root.
  vol.add_file("ONE.TXT", std::string(3000, 'x'));
  DWORD sub = vol.add_dir("SUB");
  vol.add_file("TWO.TXT", "two", sub);
  const Sector boot_before = read_sector(vol.card(), vol.first_sector);

  const char* label = GetParam().label;
  std::string label_arg = label ? label : "";
  ASSERT_EQ(FSformat(0, 0x55555555, label ? label_arg.data() : nullptr), 0) << int{FSerrno};

  // The boot sector stays as it was, but for a label field that must agree
  // with the root's label entry.
  const BYTE type = vol.type_code();
  Sector boot_expected = boot_before;
  char label11[12] = "NO NAME    ";
  if (label) std::snprintf(label11, sizeof label11, "%-11s", label);
  // The label field is at 43, or at 71 on FAT32 (the signature offset + 5); snprintf pads it to
  // eleven with spaces, and without a label NO NAME is written.
  std::memcpy(&boot_expected[type == fsio::kFat32 ? 71 : 43], label11, 11);
  EXPECT_EQ(read_sector(vol.card(), vol.first_sector), boot_expected);
  for (DWORD copy = 0; copy < vol.fat_copies; ++copy) {
    for (DWORD s = 0; s < vol.fat_sectors; ++s) {
      Sector expected{};
      if (s == 0) expected = expected_first_fat_sector(type);
      // When the root is not cluster 2, entry 2 stays free and the root's own entry is marked
      // instead; with 128 entries per sector, root 300 lands in FAT sector 2 at byte 44 * 4 = 176.
      if (type == fsio::kFat32 && vol.root_cluster != 2) {
        // Cluster 2 is free; the root's own cluster ends its chain.
        if (s == 0) std::memset(&expected[8], 0, 4);
        if (vol.root_cluster / 128 == s) fsio::store_dword(expected.data(), static_cast<WORD>(vol.root_cluster % 128 * 4), 0xFFFFFFFF);
      }
      ASSERT_EQ(read_sector(vol.card(), vol.fat_sector + copy * vol.fat_sectors + s), expected) << copy << " " << s;
    }
  }
  const DWORD root = type == fsio::kFat32 ? vol.cluster_sector(vol.root_cluster) : vol.root_sector;
  const DWORD root_sectors = type == fsio::kFat32 ? vol.sectors_per_cluster : vol.root_sectors;
  // Only the root's first sector may hold anything: the label entry, or nothing when no label was
  // given.
  if (label) {
    EXPECT_EQ(read_sector(vol.card(), root), expected_label_entry_sector(label11));
  } else {
    EXPECT_TRUE(all_zero(read_sector(vol.card(), root)));
  }
  for (DWORD s = 1; s < root_sectors; ++s) EXPECT_TRUE(all_zero(read_sector(vol.card(), root + s))) << s;
  if (type == fsio::kFat32) {
    // The backup boot sector follows the label; the FSInfo sector is valid.
    EXPECT_EQ(read_sector(vol.card(), vol.first_sector + 6), boot_expected);
    Sector fsinfo = read_sector(vol.card(), vol.first_sector + 1);
    EXPECT_EQ(ReadDWord(fsinfo.data(), 0), 0x41615252u);
    EXPECT_EQ(ReadDWord(fsinfo.data(), 488), 0xFFFFFFFFu);
  }

  ASSERT_EQ(FSInit(), 1) << int{FSerrno};
  EXPECT_EQ(FatRootDirClusterValue, vol.root_cluster);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ExistingVolume,
    ::testing::Values(ExistingVolumeCase{"fat16", {.fat = Fat::fat16}, nullptr},
                      ExistingVolumeCase{"fat12_in_sector0", {.fat = Fat::fat12, .mbr = false}, "EMPTIED"},
                      ExistingVolumeCase{"fat16_4_per_cluster", {.fat = Fat::fat16, .sectors_per_cluster = 4}, "X"},
                      ExistingVolumeCase{"fat32", {.fat = Fat::fat32}, "EMPTIED"},
                      ExistingVolumeCase{"fat32_root_elsewhere", {.fat = Fat::fat32, .root_cluster = 300}, nullptr}),
    [](const ::testing::TestParamInfo<ExistingVolumeCase>& param_info) { return std::string(param_info.param.name); });

// ---- Refusals ----------------------------------------------------------------

struct RefusalCase {
  const char* name;
  // mode is the first argument to FSformat; prepare builds the card state that must make FSformat
  // refuse.
  char mode;
  BYTE error;
  void (*prepare)();
};

void fat16_no_table() { fsio::test::build_volume({.fat = Fat::fat16, .mbr = false}); }
void fat32_no_table() { fsio::test::build_volume({.fat = Fat::fat32, .mbr = false}); }
void fat16_partition() { fsio::test::build_volume({.fat = Fat::fat16}); }
void no_signature() {
  sim::CardModel& card = partitioned_card(5000);
  Sector s = read_sector(card, 0);
  // Clearing byte 511 breaks the 0x55 0xAA signature of sector 0.
  s[511] = 0;
  card.write_sector(0, s.data());
}
void tiny_partition() { partitioned_card(42); }
// The card has 5120 sectors, but the partition ends at 63 + 6000 = 6063.
void partition_past_card_end() { partitioned_card(6000, 5120); }
void partition_too_big_for_fat32() { partitioned_card(534773632u); }
void partition_at_sector0() {
  sim::CardModel& card = partitioned_card(5000);
  put_partition_table(card, 0, 5000, 0x06);
}
void unformatted_partition() { partitioned_card(5000); }
// A second partition (entry 1, another system's type) beside the one at 63.
void add_second_partition(sim::CardModel& card, DWORD first, DWORD count) {
  Sector s{};
  card.read_sector(0, s.data());
  // Entry 1 starts at 462: its type is at 466, its first sector at 470 and its count at 474.
  s[466] = 0x83;
  fsio::store_dword(s.data(), 470, first);
  fsio::store_dword(s.data(), 474, count);
  card.write_sector(0, s.data());
}
// The second partition starts at sector 75, inside ours, which begins at 63.
void next_partition_inside() { add_second_partition(partitioned_card(8192), 63 + 12, 1000); }
// This partition covers sectors 1 to 63, so its last sector is our first.
void partition_reaching_into_ours() { add_second_partition(partitioned_card(8192), 1, 63); }
void fat32_root_cluster_out_of_range() {
  fsio::test::Volume& vol = fsio::test::build_volume({.fat = Fat::fat32, .backup_boot = 0});
  // Bytes 44 to 47 set the root cluster to 0x01000000, beyond the clusters of the volume.
  vol.patch(vol.first_sector, 44, {0x00, 0x00, 0x00, 0x01});
}
// A FAT size whose copies overflow 32-bit sector numbers.
void fat32_fat_size_wraps() {
  fsio::test::Volume& vol = fsio::test::build_volume({.fat = Fat::fat32, .backup_boot = 0});
  // Each FAT copy claims 0x80000000 sectors, so two copies push the sector number past 32 bits.
  vol.patch(vol.first_sector, 36, {0x00, 0x00, 0x00, 0x80});
}
void fat16_without_root() {
  fsio::test::Volume& vol = fsio::test::build_volume({.fat = Fat::fat16});
  // A root entry count of zero leaves a FAT16 volume with no root directory.
  vol.patch(vol.first_sector, 17, {0x00, 0x00});
}
void no_card() { host::detach_card(); }
void sector0_unreadable() {
  sim::CardModel& card = partitioned_card(5000);
  // Making sector 0 fail to read stops the format at the partition table.
  card.control().fail_read_sector = 0;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override {
    host::reset_board();
    fsio::test::reset_library_state();
  }
};

TEST_P(Refusal, FailsWithoutWritingAnything) {
  const RefusalCase& c = GetParam();
  c.prepare();
  // Counters are reset after prepare, so writes made while building the card do not count; no_card
  // has no card to check.
  if (host::card() != nullptr) host::card()->control().reset_counters();
  char label[] = "LABEL";
  // Serial 1 and the label are valid, so only the prepared condition can cause the refusal.
  EXPECT_EQ(FSformat(c.mode, 1, label), -1);
  EXPECT_EQ(FSerrno, c.error);
  if (host::card() != nullptr) {
    EXPECT_EQ(host::card()->control().counters.sectors_written, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(RefusalCase{"mode1_fat16_in_sector0", 1, CE_INVALID_ARGUMENT, fat16_no_table},
                      RefusalCase{"mode1_fat32_in_sector0", 1, CE_INVALID_ARGUMENT, fat32_no_table},
                      RefusalCase{"mode2", 2, CE_INVALID_ARGUMENT, fat16_partition},
                      RefusalCase{"mode_minus1", -1, CE_INVALID_ARGUMENT, fat16_partition},
                      RefusalCase{"no_signature", 0, CE_BAD_PARTITION, no_signature},
                      RefusalCase{"tiny_partition", 1, CE_BAD_PARTITION, tiny_partition},
                      RefusalCase{"partition_past_card_end", 1, CE_BAD_PARTITION, partition_past_card_end},
                      RefusalCase{"partition_too_big", 1, CE_BAD_PARTITION, partition_too_big_for_fat32},
                      RefusalCase{"partition_at_sector0_mode1", 1, CE_BAD_PARTITION, partition_at_sector0},
                      RefusalCase{"mode1_next_partition_inside", 1, CE_BAD_PARTITION, next_partition_inside},
                      RefusalCase{"mode1_partition_reaching_into_ours", 1, CE_BAD_PARTITION,
                                  partition_reaching_into_ours},
                      RefusalCase{"partition_at_sector0_mode0", 0, CE_BAD_PARTITION, partition_at_sector0},
                      RefusalCase{"mode0_unformatted", 0, CE_BADCACHEREAD, unformatted_partition},
                      RefusalCase{"mode0_root_cluster_out_of_range", 0, CE_BADCACHEREAD,
                                  fat32_root_cluster_out_of_range},
                      RefusalCase{"mode0_fat16_without_root", 0, CE_BADCACHEREAD, fat16_without_root},
                      RefusalCase{"mode0_fat_size_wraps", 0, CE_BADCACHEREAD, fat32_fat_size_wraps},
                      RefusalCase{"no_card", 1, CE_INIT_ERROR, no_card},
                      RefusalCase{"sector0_unreadable", 1, CE_BADCACHEREAD, sector0_unreadable}),
    [](const ::testing::TestParamInfo<RefusalCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(Format, ReportsAFailedWrite) {
  // Partition table, boot sector, a FAT sector of the second copy, the root.
  for (std::uint64_t bad : {0ull, 63ull, 63ull + 8 + 12 + 3, 63ull + 8 + 24 + 31}) {
    SCOPED_TRACE(bad);
    sim::CardModel& card = partitioned_card(4135);
    card.control().fail_write_sector = bad;
    EXPECT_EQ(FSformat(1, 0, nullptr), -1);
    EXPECT_EQ(FSerrno, CE_WRITE_ERROR);
  }
}


// ---- Files open across a format ----------------------------------------------

TEST_F(Format, OpenFileIsWrittenBackThenLosesItsAccess) {
  fsio::test::Volume& vol = fsio::test::mount_volume({.fat = Fat::fat16});
  ASSERT_TRUE(fsio::test::mounted());
  FSFILE* file = FSfopen("DATA.TXT", "w");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(FSfwrite("pending", 1, 7, file), 7u);
  // The seven bytes are pending in the buffer; the format must write them before it reuses that
  // buffer.
  ASSERT_EQ(gNeedDataWrite, TRUE);  // the bytes are still in the data buffer
  const DWORD cluster = file->cluster;

  ASSERT_EQ(FSformat(0, 0, nullptr), 0) << int{FSerrno};
  // The bytes reached their own sector before the format took the buffer...
  EXPECT_EQ(vol.read_chain(cluster, 7), "pending");
  EXPECT_EQ(gNeedDataWrite, FALSE);
  EXPECT_EQ(gBufferOwner, nullptr);

  // ...and nothing written through the old file reaches the new volume.
  vol.card().control().reset_counters();
  // The old handle lost its access: the write is refused, and the close returns 0 without writing
  // any sector.
  EXPECT_EQ(FSfwrite("more", 1, 4, file), 0u);
  EXPECT_EQ(FSfclose(file), 0);
  EXPECT_EQ(vol.card().control().counters.sectors_written, 0u);

  ASSERT_EQ(FSInit(), 1);
  SearchRec rec{};
  // Attribute mask 0x37 searches for any entry, yet nothing is found, since the format wrote no
  // label.
  EXPECT_EQ(FindFirst("*.*", 0x37, &rec), -1);
  EXPECT_EQ(FSerrno, CE_FILE_NOT_FOUND);
}

TEST_F(Format, RefusedFormatLeavesOpenFileIntact) {
  fsio::test::mount_volume({.fat = Fat::fat12});
  ASSERT_TRUE(fsio::test::mounted());
  FSFILE* file = FSfopen("KEEP.TXT", "w");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(FSfwrite("kept", 1, 4, file), 4u);

  // Mode 2 is refused before any state changes, so the pending bytes and the handle survive.
  EXPECT_EQ(FSformat(2, 0, nullptr), -1);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);

  ASSERT_EQ(FSfwrite("!", 1, 1, file), 1u);
  ASSERT_EQ(FSfclose(file), 0);
  ASSERT_EQ(FSInit(), 1);
  FSFILE* again = FSfopen("KEEP.TXT", "r");
  ASSERT_NE(again, nullptr);
  char text[8] = {};
  // Eight bytes are asked for, but only the five written are returned.
  EXPECT_EQ(FSfread(text, 1, sizeof text, again), 5u);
  EXPECT_STREQ(text, "kept!");
  FSfclose(again);
}

// ---- A new card, end to end --------------------------------------------------

class NewCard : public ::testing::TestWithParam<DWORD> {
 protected:
  void SetUp() override {
    host::reset_board();
    fsio::test::reset_library_state();
  }
};

// Partition table, format, mount, then files, directories and search on it.
TEST_P(NewCard, PartitionFormatMountAndUse) {
  const DWORD sectors = GetParam();
  // The card holds the 2048 sectors before the partition plus the partition, rounded up to whole
  // 1024-sector units.
  sim::CardModel& card = host::attach_memory_card(sim::CardType::sdhc, (2048 + std::uint64_t{sectors} + 1023) / 1024 * 1024);
  ZAVO_SDSPI_InitIO();
  ASSERT_EQ(ZAVO_SDSPI_MediaInitialize()->errorCode, MEDIA_NO_ERROR);
  // Sizes below kFat32MinSectors get their table from FSCreateMBR; the FAT32 size is written
  // directly with code 0x0B.
  if (sectors < fsio::kFat32MinSectors) {
    ASSERT_EQ(FSCreateMBR(2048, 2048 + sectors), 0);
  } else {
    put_partition_table(card, 2048, sectors, 0x0B);
  }
  char label[] = "NEWCARD";
  ASSERT_EQ(FSformat(1, 42, label), 0) << int{FSerrno};
  ASSERT_EQ(FSInit(), 1) << int{FSerrno};
  // The mounted type must match the geometry the library chooses for this size.
  EXPECT_EQ(gDiskData.type, fsio::choose_volume_geometry(sectors).type);

  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + i % 26);
  FSFILE* file = FSfopen("FILE1.TXT", "w");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(FSfwrite(data.data(), 1, data.size(), file), data.size());
  ASSERT_EQ(FSfclose(file), 0);

  char path[] = "ONE\\TWO";
  // One call to FSmkdir with a two-level path creates both ONE and TWO.
  ASSERT_EQ(FSmkdir(path), 0) << int{FSerrno};
  ASSERT_EQ(FSchdir(path), 0) << int{FSerrno};
  FSFILE* inner = FSfopen("INNER.TXT", "w");
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(FSfwrite("inside", 1, 6, inner), 6u);
  ASSERT_EQ(FSfclose(inner), 0);
  char root[] = "\\";
  ASSERT_EQ(FSchdir(root), 0);

  // The root lists the file and the directory; the label entry is not a match.
  SearchRec rec{};
  std::vector<std::string> names;
  // Only the file and the top directory are listed; the volume label entry does not match.
  for (int r = FindFirst("*.*", 0x37, &rec); r == 0; r = FindNext(&rec)) names.emplace_back(rec.filename);
  EXPECT_EQ(names, (std::vector<std::string>{"FILE1.TXT", "ONE"}));

  // Everything reads back after a fresh mount.
  ASSERT_EQ(FSInit(), 1);
  FSFILE* back = FSfopen("FILE1.TXT", "r");
  ASSERT_NE(back, nullptr);
  std::string read(data.size(), '\0');
  EXPECT_EQ(FSfread(read.data(), 1, read.size(), back), data.size());
  EXPECT_EQ(read, data);
  FSfclose(back);
  char inner_path[] = "\\ONE\\TWO";
  // The path starts at the root, so it resolves the same after the fresh mount reset the current
  // directory.
  ASSERT_EQ(FSchdir(inner_path), 0);
  ASSERT_EQ(FindFirst("INNER.TXT", 0x37, &rec), 0);
  EXPECT_EQ(rec.filesize, 6u);
}

INSTANTIATE_TEST_SUITE_P(Types, NewCard, ::testing::Values(4135u, 66054u, 4193632u),
                         [](const ::testing::TestParamInfo<DWORD>& param_info) {
                           return "sectors" + std::to_string(param_info.param);
                         });

}  // namespace

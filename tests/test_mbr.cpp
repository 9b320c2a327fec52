// FSCreateMBR: the partition table it writes and the calls it refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "SD-SPI.hpp"
#include "card_model.hpp"
#include "fat_image.hpp"
#include "host_board.hpp"

namespace {

using Sector = std::array<std::uint8_t, 512>;
// Room for the largest FAT16 partition; the memory card is sparse.
constexpr unsigned long kCardSectors = 4200000;

class CreateMbr : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_board();
    fsio::test::reset_library_state();
    card_ = &host::attach_memory_card(sim::CardType::sdhc, kCardSectors);
    // Sector 0 starts out full of rubbish, so every byte the call leaves zero shows.
    Sector junk;
    junk.fill(0xA5);
    card_->write_sector(0, junk.data());
    ZAVO_SDSPI_InitIO();
    ASSERT_EQ(ZAVO_SDSPI_MediaInitialize()->errorCode, MEDIA_NO_ERROR);
    card_->control().reset_counters();
  }

  Sector sector0() {
    Sector s{};
    card_->read_sector(0, s.data());
    return s;
  }

  sim::CardModel* card_ = nullptr;
};

struct MbrCase {
  unsigned long first;
  unsigned long total;
  std::uint8_t type;
  std::array<std::uint8_t, 3> first_chs;
  std::array<std::uint8_t, 3> last_chs;  // of sector total - 1, the partition's last as recorded
};

TEST_F(CreateMbr, WritesOnePartitionToTheEndOfTheMedium) {
  const MbrCase cases[] = {
      {63, 4215, 0x01, {0x01, 0x01, 0x00}, {0x42, 0x39, 0x00}},  // 4152 sectors
      // 4153 to 4156 sectors take a FAT12 volume (a FAT16 one would count as FAT12).
      {63, 4216, 0x01, {0x01, 0x01, 0x00}, {0x42, 0x3A, 0x00}},
      {63, 4220, 0x06, {0x01, 0x01, 0x00}, {0x42, 0x3E, 0x00}},  // 4157 sectors
      {19999, 20000, 0x01, {0x3E, 0x1D, 0x01}, {0x3E, 0x1D, 0x01}},  // a single sector
      {2048, 4193695, 0x06, {0x20, 0x21, 0x00}, {0x0B, 0x65, 0x05}},
  };
  for (const MbrCase& c : cases) {
    SCOPED_TRACE(c.total);
    ASSERT_EQ(FSCreateMBR(c.first, c.total), 0);
    Sector expected{};
    expected[446] = 0x00;
    std::memcpy(&expected[447], c.first_chs.data(), 3);
    expected[450] = c.type;
    std::memcpy(&expected[451], c.last_chs.data(), 3);
    fsio::store_dword(expected.data(), 454, static_cast<DWORD>(c.first));
    fsio::store_dword(expected.data(), 458, static_cast<DWORD>(c.total - c.first));
    expected[510] = 0x55;
    expected[511] = 0xAA;
    EXPECT_EQ(sector0(), expected);
  }
  // The data buffer holds the new record but no known sector and no owner.
  EXPECT_EQ(gLastDataSectorRead, fsio::kNoSector);
  EXPECT_EQ(gBufferOwner, nullptr);
  EXPECT_EQ(gBufferZeroed, FALSE);
}

TEST_F(CreateMbr, RefusesBadArgumentsWithoutWriting) {
  const struct {
    unsigned long first;
    unsigned long total;
  } cases[] = {
      {0, 100},        // the table itself would be the partition
      {1, 1},          // no room for any partition
      {0, 0},          //
      {5, 5},          // the partition would start at the end
      {6, 5},          //
      {63, 4193695},   // 4193632 sectors: a FAT32 partition
      {1, 0xFFFFFFFFul},
      {63, kCardSectors + 1},  // one sector more than the card has
  };
  Sector before = sector0();
  for (const auto& c : cases) {
    FSerrno = CE_GOOD;
    EXPECT_EQ(FSCreateMBR(c.first, c.total), -1) << c.first << " " << c.total;
    EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT) << c.first << " " << c.total;
  }
  EXPECT_EQ(card_->control().counters.sectors_written, 0u);
  EXPECT_EQ(sector0(), before);
  // Success leaves FSerrno as it was.
  FSerrno = CE_DIR_FULL;
  EXPECT_EQ(FSCreateMBR(63, 20000), 0);
  EXPECT_EQ(FSerrno, CE_DIR_FULL);
}

TEST_F(CreateMbr, ReportsAFailedWrite) {
  card_->control().fail_write_sector = 0;
  FSerrno = CE_GOOD;
  EXPECT_EQ(FSCreateMBR(63, 8000), -1);
  EXPECT_EQ(FSerrno, CE_WRITE_ERROR);
}

// A program's first call on a blank card: nothing has brought the card up yet.
TEST(CreateMbrFirstCall, BringsTheCardUpItself) {
  host::reset_board();
  fsio::test::reset_library_state();
  sim::CardModel& card = host::attach_memory_card(sim::CardType::sdsc, 20000);
  ASSERT_EQ(FSCreateMBR(63, 20000), 0);
  Sector s{};
  card.read_sector(0, s.data());
  EXPECT_EQ(ReadDWord(s.data(), 454), 63u);
  ASSERT_EQ(FSformat(1, 0x1234, nullptr), 0) << int{FSerrno};
  EXPECT_EQ(FSInit(), 1) << int{FSerrno};

  // A slot without a card: a clear code, and nothing to write to.
  host::reset_board();
  host::detach_card();
  FSerrno = CE_GOOD;
  EXPECT_EQ(FSCreateMBR(63, 20000), -1);
  EXPECT_EQ(FSerrno, CE_INIT_ERROR);
}

// Bytes a file has written but not yet sent to the card go to their own
// sector before the buffer is taken for the new table.
TEST(CreateMbrPending, WritesBackPendingFileDataFirst) {
  fsio::test::Volume& vol = fsio::test::mount_volume({.fat = fsio::test::Fat::fat16});
  ASSERT_TRUE(fsio::test::mounted());
  FSFILE* file = FSfopen("DATA.TXT", "w");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(FSfwrite("pending", 1, 7, file), 7u);
  ASSERT_EQ(gNeedDataWrite, TRUE);
  ASSERT_EQ(FSCreateMBR(32, ZAVO_SDSPI_ReadCapacity() + 1), 0);
  EXPECT_EQ(gNeedDataWrite, FALSE);
  EXPECT_EQ(vol.read_chain(file->cluster, 7), "pending");
}

}  // namespace

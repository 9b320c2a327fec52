// Exact sector transfers of a small workload, step by step, so that a change
// in the library's traffic shows up here. When a change lowers (or, for a
// good reason, raises) the traffic, update kExpected: a failure prints the
// measured line ready to paste. `./run bench` measures the full workloads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FSIO.hpp"
#include "fat_image.hpp"
#include "fixture.hpp"
#include "host_board.hpp"

namespace {

using fsio::test::Fat;

struct Expected {
  Fat fat;
  const char* step;
  std::uint64_t reads;
  std::uint64_t writes;
  // A line for builds with long names, where they differ (a removal looks
  // for a set in front of the entry, in the sector before when it opens one).
  bool long_names = false;
};

// Sector reads and writes at the card, per step of the workload below. An
// entry that opens a sector costs a read of the sector before it on creation
// and removal (long-name parts there would belong to it), and the entry's own
// sector is read again after it.
constexpr Expected kExpected[] = {
    {Fat::fat16, "write 8 KiB in 512-byte calls", 3, 20},
    {Fat::fat16, "read 8 KiB in 100-byte calls", 18, 0},
    {Fat::fat16, "mkdir, create 20, list, delete 20", 34, 47},
    {Fat::fat16, "16 overwrites of 512 bytes", 4, 16},
    {Fat::fat32, "write 8 KiB in 512-byte calls", 3, 20},
    {Fat::fat32, "read 8 KiB in 100-byte calls", 18, 0},
    {Fat::fat32, "mkdir, create 20, list, delete 20", 34, 47},
    {Fat::fat32, "16 overwrites of 512 bytes", 4, 16},
    {Fat::fat16, "mkdir, create 20, list, delete 20", 34, 47, true},
    {Fat::fat32, "mkdir, create 20, list, delete 20", 34, 47, true},
};

std::uint8_t byte_at(std::size_t i) { return static_cast<std::uint8_t>(i * 13 + (i >> 9)); }

class TransferCounts : public ::testing::TestWithParam<Fat> {
 protected:
  void SetUp() override {
    fsio::test::mount_volume({.fat = GetParam(), .sectors_per_cluster = 4});
    ASSERT_TRUE(fsio::test::mounted());
  }

  // Runs `step`, compares its transfers with the table.
  template <typename Step>
  void measure(const char* name, Step step) {
    const host::BusStats before = host::bus_stats();
    step();
    const host::BusStats after = host::bus_stats();
    const std::uint64_t reads = after.sectors_read - before.sectors_read;
    const std::uint64_t writes = after.sectors_written - before.sectors_written;
    const char* fat = GetParam() == Fat::fat16 ? "Fat::fat16" : "Fat::fat32";
    const std::string line = std::string("    {") + fat + ", \"" + name + "\", " + std::to_string(reads) + ", " +
                             std::to_string(writes) + "},";
    bool own_line = false;
    for (const Expected& e : kExpected) {
      own_line = own_line || (e.fat == GetParam() && std::string(e.step) == name && e.long_names);
    }
    for (const Expected& e : kExpected) {
      if (e.fat != GetParam() || std::string(e.step) != name) continue;
      if (e.long_names != (own_line && fsio::options::kLongNames)) continue;
      EXPECT_TRUE(e.reads == reads && e.writes == writes) << "transfers changed; measured:\n" << line;
      return;
    }
    ADD_FAILURE() << "no expected line for this step; measured:\n" << line;
  }
};

TEST_P(TransferCounts, SmallWorkload) {
  std::vector<std::uint8_t> data(8192);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = byte_at(i);

  measure("write 8 KiB in 512-byte calls", [&] {
    FSFILE* f = FSfopen("DATA.BIN", "w");
    ASSERT_NE(f, nullptr);
    for (std::size_t at = 0; at < data.size(); at += 512) ASSERT_EQ(FSfwrite(&data[at], 1, 512, f), 512u);
    ASSERT_EQ(FSfclose(f), 0);
  });

  ASSERT_EQ(FSInit(), 1);
  std::vector<std::uint8_t> back(data.size());
  measure("read 8 KiB in 100-byte calls", [&] {
    FSFILE* f = FSfopen("DATA.BIN", "r");
    ASSERT_NE(f, nullptr);
    std::size_t got = 0;
    while (got < back.size()) {
      const std::size_t n = FSfread(&back[got], 1, std::min<std::size_t>(100, back.size() - got), f);
      ASSERT_GT(n, 0u);
      got += n;
    }
    ASSERT_EQ(FSfclose(f), 0);
  });
  EXPECT_EQ(back, data);

  ASSERT_EQ(FSInit(), 1);
  measure("mkdir, create 20, list, delete 20", [&] {
    char dir[] = "D";
    ASSERT_EQ(FSmkdir(dir), 0);
    ASSERT_EQ(FSchdir(dir), 0);
    char name[16];
    for (int i = 0; i < 20; ++i) {
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
      FSFILE* f = FSfopen(name, "w");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(FSfclose(f), 0);
    }
    SearchRec rec{};
    int found = 0;
    for (int r = FindFirst("F*.TXT", 0x2F, &rec); r == 0; r = FindNext(&rec)) ++found;
    EXPECT_EQ(found, 20);
    for (int i = 0; i < 20; ++i) {
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
      ASSERT_EQ(FSremove(name), 0);
    }
  });

  ASSERT_EQ(FSInit(), 1);
  measure("16 overwrites of 512 bytes", [&] {
    FSFILE* f = FSfopen("DATA.BIN", "r+");
    ASSERT_NE(f, nullptr);
    std::uint8_t block[512];
    for (int i = 0; i < 16; ++i) {
      const long offset = ((i * 7) % 16) * 512;
      std::fill(std::begin(block), std::end(block), static_cast<std::uint8_t>(i));
      ASSERT_EQ(FSfseek(f, offset, 0), 0);
      ASSERT_EQ(FSfwrite(block, 1, 512, f), 512u);
    }
    ASSERT_EQ(FSfclose(f), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Types, TransferCounts, ::testing::Values(Fat::fat16, Fat::fat32), fsio::test::fat_test_name);

}  // namespace

// Volumes made by mkfs.fat (dosfstools) mount with the geometry fsck.fat
// reports, and FAT changes made through the library are ones fsck.fat reads
// back as intended. Skipped when the tools are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "FSIO_internal.hpp"
#include "fat_image.hpp"
#include "host_board.hpp"
#include "outside_tools.hpp"

namespace fs = std::filesystem;

namespace {

bool have_tools() {
  return std::system("command -v mkfs.fat >/dev/null 2>&1 && command -v fsck.fat >/dev/null 2>&1") == 0;
}

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// What fsck.fat says about a volume, in sectors from the volume's start.
struct Report {
  std::uint32_t fat = 0, fat_sectors = 0, fats = 0, data = 0, clusters = 0, root = 0;
  std::uint32_t root_cluster = 0;
};

std::uint32_t number_after(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(std::stoul(m[1]));
}

Report fsck_report(const fs::path& volume) {
  const std::string out = run("fsck.fat -v -n '" + volume.string() + "' 2>&1", nullptr);
  Report r;
  r.fat = number_after(out, R"(First FAT starts at byte \d+ \(sector (\d+)\))");
  r.fats = number_after(out, R"((\d+) FATs,)");
  r.fat_sectors = number_after(out, R"(bytes per FAT \(= (\d+) sectors\))");
  r.data = number_after(out, R"(Data area starts at byte \d+ \(sector (\d+)\))");
  r.clusters = number_after(out, R"((\d+) data clusters)");
  r.root = number_after(out, R"(Root directory starts at byte \d+ \(sector (\d+)\))");
  r.root_cluster = number_after(out, R"(Root directory start at cluster (\d+))");
  return r;
}

struct Made {
  const char* name;
  const char* mkfs_args;
  std::uint64_t size_mib;
  BYTE type;
};

void PrintTo(const Made& made, std::ostream* os) { *os << made.name; }

class DosfsVolumes : public testing::TestWithParam<Made> {
 protected:
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "mkfs.fat / fsck.fat not installed";
    // A directory of its own per test: ctest -j runs the tests of one volume at once.
    dir = fs::path(FSIO_BINARY_DIR) / "tests" / "dosfs" /
          testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    volume = dir / "volume.img";
    fs::remove(volume);
    std::ofstream(volume).close();
    fs::resize_file(volume, GetParam().size_mib << 20);
    int status = 0;
    run(std::string("mkfs.fat ") + GetParam().mkfs_args + " '" + volume.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    report = fsck_report(volume);
  }
  void TearDown() override { host::detach_card(); }

  // Mounts a card image file and checks the geometry against fsck.fat's.
  void mount_and_compare(const fs::path& image, std::uint32_t first) {
    host::reset_board();
    fsio::test::reset_library_state();
    host::attach_image_card(sim::CardType::sdhc, image.string());
    ASSERT_EQ(FSInit(), 1) << "FSerrno " << int{FSerrno};
    EXPECT_EQ(gDiskData.type, GetParam().type);
    EXPECT_EQ(gDiskData.firsts, first);
    EXPECT_EQ(gDiskData.fat, first + report.fat);
    EXPECT_EQ(gDiskData.fatcopy, report.fats);
    EXPECT_EQ(gDiskData.fatsize, report.fat_sectors);
    EXPECT_EQ(gDiskData.data, first + report.data);
    EXPECT_EQ(gDiskData.maxcls, report.clusters);
    if (GetParam().type == fsio::kFat32) {
      EXPECT_EQ(FatRootDirClusterValue, report.root_cluster);
    } else {
      EXPECT_EQ(gDiskData.root, first + report.root);
      EXPECT_EQ(FatRootDirClusterValue, 0u);
    }
  }

  fs::path dir, volume;
  Report report;
};

TEST_P(DosfsVolumes, MountsWithoutPartitionTable) { mount_and_compare(volume, 0); }

TEST_P(DosfsVolumes, MountsFromPartitionTable) {
  constexpr std::uint32_t kFirst = 63;
  const fs::path card = dir / "card.img";
  fs::remove(card);
  std::ofstream(card).close();
  // The card states its capacity in whole 512 KiB units, and the mount keeps
  // the volume within it: the card is a MiB larger than the partition.
  fs::resize_file(card, (GetParam().size_mib + 1) << 20);
  int status = 0;
  run(std::string("mkfs.fat --mbr=n --offset=") + std::to_string(kFirst) + " " + GetParam().mkfs_args + " '" +
          card.string() + "' " + std::to_string(GetParam().size_mib * 1024) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  BYTE mbr[512] = {};
  mbr[446 + 4] = GetParam().type == fsio::kFat32 ? 0x0C : GetParam().type == fsio::kFat16 ? 0x06 : 0x01;
  fsio::store_dword(mbr, 446 + 8, kFirst);
  fsio::store_dword(mbr, 446 + 12, static_cast<DWORD>((GetParam().size_mib << 20) / 512));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  std::fstream out(card, std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(mbr), 512);
  out.close();
  mount_and_compare(card, kFirst);
}

// A chain built with the library (crossing a FAT sector, on FAT12 through the
// entry split between two sectors) is seen by fsck.fat as one lost chain of
// the right length; freed again, the volume is clean.
TEST_P(DosfsVolumes, ChainsRoundTripThroughFsck) {
  mount_and_compare(volume, 0);
  if (HasFatalFailure()) return;
  FSFILE f{};
  f.dsk = &gDiskData;
  f.ccls = 338;
  DWORD head = 0;
  ASSERT_EQ(FILECreateHeadCluster(&f, &head), CE_GOOD);
  f.ccls = head;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(FILEallocate_new_cluster(&f, 0), CE_GOOD) << i;
  ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);

  int status = 0;
  const std::string lost = run("fsck.fat -n -v '" + volume.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 1) << lost;
  EXPECT_EQ(lost.find("differ"), std::string::npos) << lost;  // every FAT copy alike

  // Walking the chain with the library gives the same clusters back.
  f.ccls = head;
  EXPECT_EQ(FILEget_next_cluster(&f, 300), CE_GOOD);
  EXPECT_EQ(FILEget_next_cluster(&f, 1), fsio::kCeEndOfChain);

  ASSERT_EQ(FAT_erase_cluster_chain(head, &gDiskData), TRUE);
  const std::string clean = run("fsck.fat -n '" + volume.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << clean;
}

// Files and a directory written through the library: fsck.fat finds nothing
// to mend and lists them, and mtools reads them back.
TEST_P(DosfsVolumes, FilesWrittenAreSeenByFsckAndMtools) {
  mount_and_compare(volume, 0);
  if (HasFatalFailure()) return;
  const std::string big(70000, 'b');
  char dir_name[] = "LOGS";
  ASSERT_EQ(FSmkdir(dir_name), 0) << int{FSerrno};
  FSFILE* f = FSfopen("BIG.BIN", "w");
  ASSERT_NE(f, nullptr) << int{FSerrno};
  ASSERT_EQ(FSfwrite(big.data(), 1, big.size(), f), big.size());
  ASSERT_EQ(FSfclose(f), 0);
  ASSERT_EQ(FSchdir(dir_name), 0);
  f = FSfopen("DAY1.TXT", "w");
  ASSERT_NE(f, nullptr) << int{FSerrno};
  ASSERT_EQ(FSfwrite("day one", 1, 7, f), 7u);
  ASSERT_EQ(FSfclose(f), 0);
  host::detach_card();

  int status = 0;
  const std::string fsck = run("fsck.fat -n -l '" + volume.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << fsck;
  for (const char* path : {"/BIG.BIN", "/LOGS", "/LOGS/DAY1.TXT"}) {
    EXPECT_NE(fsck.find(std::string("Checking file ") + path + "\n"), std::string::npos) << path << "\n" << fsck;
  }
  // The mtools of the test machines take the FAT type from the cluster count
  // alone: a FAT32 volume below 65,525 clusters is not one they can list.
  if (GetParam().type == fsio::kFat32 && report.clusters < 65525) return;
  const fsio::test::ToolImage image{volume.string(), 0};
  std::set<std::string> root, logs;
  for (const auto& e : fsio::test::mtools_list(image, "::/")) root.insert(e.short_name);
  for (const auto& e : fsio::test::mtools_list(image, "::/LOGS")) logs.insert(e.short_name);
  EXPECT_EQ(root, (std::set<std::string>{"BIG.BIN", "LOGS"}));
  EXPECT_EQ(logs, (std::set<std::string>{"DAY1.TXT"}));
  bool ok = false;
  EXPECT_TRUE(fsio::test::mtools_get(image, "::/BIG.BIN", &ok) == big);
  EXPECT_TRUE(ok);
}

// FAT32 below 65,525 clusters (mkfs.fat warns, and makes it): the layout says
// FAT32, as every other system reads it. 2 GiB with 32 KiB clusters is a
// common card formatted that way.
INSTANTIATE_TEST_SUITE_P(Mkfs, DosfsVolumes,
                         testing::Values(Made{"Fat12", "-F 12", 4, 1}, Made{"Fat16", "-F 16", 16, 2},
                                         Made{"Fat16Small", "-F 16 -r 64 -s 1", 8, 2},
                                         Made{"Fat32", "-F 32 -s 1", 40, 3},
                                         Made{"Fat32OneFat", "-F 32 -s 2 -f 1", 70, 3},
                                         Made{"Fat32FewClusters", "-F 32 -s 8", 40, 3},
                                         Made{"Fat32Card2GiB32KClusters", "-F 32 -s 64", 2048, 3}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

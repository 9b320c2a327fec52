// After a mix of file calls (creating, overwriting, appending, seeking to the
// end, filling the volume, removing, renaming), fsck.fat finds nothing to
// mend: chains match sizes, no cluster is lost or shared, both FATs agree.
// Skipped when dosfstools is not installed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_file_helpers.hpp"

using namespace ftest;

namespace {

bool have_fsck() { return std::system("command -v fsck.fat >/dev/null 2>&1") == 0; }

// fsck.fat's verdict on the card (a volume without partition table).
std::pair<int, std::string> fsck(sim::CardModel& card, const std::string& tag) {
  const auto path = std::filesystem::temp_directory_path() / ("fsio_file_" + tag + ".img");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::array<std::uint8_t, 512> sector{};
    card.read_sector(0, sector.data());
    // The test volumes carry no FSInfo sector (the library never reads or
    // writes it); the dump gets one that says "free count unknown".
    const bool fat32 = sector[82] == 'F' && sector[86] == '2';
    const std::uint16_t fsinfo = fat32 ? static_cast<std::uint16_t>(sector[48] | sector[49] << 8) : 0;
    for (std::uint64_t s = 0; s < card.sector_count(); ++s) {
      card.read_sector(s, sector.data());
      if (fsinfo != 0 && s == fsinfo) {
        sector.fill(0);
        const std::uint8_t head[] = {0x52, 0x52, 0x61, 0x41}, mid[] = {0x72, 0x72, 0x41, 0x61};
        std::memcpy(&sector[0], head, 4);
        std::memcpy(&sector[484], mid, 4);
        std::memset(&sector[488], 0xFF, 8);
        sector[510] = 0x55;
        sector[511] = 0xAA;
      }
      out.write(reinterpret_cast<const char*>(sector.data()), sector.size());
    }
  }
  std::string text;
  FILE* p = popen(("fsck.fat -n '" + path.string() + "' 2>&1").c_str(), "r");
  char buf[512];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
  const int rc = p != nullptr ? pclose(p) : -1;
  std::filesystem::remove(path);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, text};
}

class FileDosfs : public ::testing::TestWithParam<Fat> {};

TEST_P(FileDosfs, VolumeStaysCleanAfterFileCalls) {
  if (!have_fsck()) GTEST_SKIP() << "fsck.fat not installed";
  const Fat fat = GetParam();
  VolumeOptions options;
  options.fat = fat;
  options.mbr = false;
  options.sectors_per_cluster = 2;
  Volume& vol = mount(options);
  vol.add_file("NOCLUS.TXT", "");
  ASSERT_TRUE(remount());
  const std::size_t c = 1024;

  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{513}, 2 * c, 3 * c + 17}) {
    const std::string name = "S" + std::to_string(size) + ".BIN";
    ASSERT_TRUE(write_file(name.c_str(), pattern(size, static_cast<unsigned>(size)))) << name;
  }
  // Overwrite a long file with a short one; append across clusters.
  ASSERT_TRUE(write_file("S3089.BIN", "short"));
  FSFILE* f = FSfopen("S513.BIN", "a");
  ASSERT_NE(f, nullptr);
  const std::string more = pattern(2 * c, 7);
  ASSERT_EQ(FSfwrite(more.data(), 1, more.size(), f), more.size());
  ASSERT_EQ(FSfclose(f), 0);
  // Seek to the end of a file that fills its clusters, with write, and close.
  f = FSfopen("S2048.BIN", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfseek(f, 0, 2), 0);
  ASSERT_EQ(FSfclose(f), 0);
  // A file whose entry had no cluster gets one.
  f = FSfopen("NOCLUS.TXT", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfwrite("abc", 1, 3, f), 3u);
  ASSERT_EQ(FSfclose(f), 0);
  // Files emptied or created without bytes keep their first cluster, which
  // fsck.fat would take for a chain longer than the size: none is left.
  ASSERT_EQ(FSremove("S0.BIN"), 0);
  f = FSfopen("S1.BIN", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSrename("RENAMED.BIN", f), 0);
  ASSERT_EQ(FSattrib(f, 0x21), 0);
  ASSERT_EQ(FSfclose(f), 0);

  // Fill the volume until a write fails, then close (small volumes only).
  if (fat != Fat::fat32) {
    f = FSfopen("FILL.BIN", "w");
    ASSERT_NE(f, nullptr);
    const std::string chunk = pattern(3000, 8);
    while (FSfwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
    }
    EXPECT_EQ(FSerrno, CE_DISK_FULL);
    ASSERT_EQ(FSfclose(f), 0);
  }

  const auto [rc, text] = fsck(vol.card(), fat_name(fat));
  EXPECT_EQ(rc, 0) << text;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FileDosfs, ::testing::Values(Fat::fat12, Fat::fat16, Fat::fat32),
                         fat_test_name);

}  // namespace

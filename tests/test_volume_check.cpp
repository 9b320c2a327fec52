// The volume consistency checker: a clean volume passes with the right
// figures; each kind of damage and leftover built into a small image is found
// and named by path and cluster; hostile geometry ends the check without a
// read outside the card.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fat_image.hpp"
#include "host_board.hpp"
#include "volume_check.hpp"

using fsio::test::Fat;
using fsio::test::Volume;

namespace {

sim::VolumeCheck check(Volume& v, bool contents = false) {
  return sim::check_card(v.card(), {.contents = contents});
}

bool any_contains(const std::vector<std::string>& lines, const std::string& a, const std::string& b = "") {
  for (const auto& l : lines) {
    if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
  }
  return false;
}

class VolumeCheckTest : public ::testing::TestWithParam<Fat> {};

TEST_P(VolumeCheckTest, CleanVolumeWithFiguresAndContents) {
  Volume& v = fsio::test::build_volume({.fat = GetParam()});
  const std::string big(1300, 'x');
  v.add_file("A.TXT", "hello");
  v.add_file("EMPTY.TXT", "");
  const std::uint32_t d = v.add_dir("SUB");
  const std::uint32_t d2 = v.add_dir("DEEP", d);
  v.add_file("BIG.BIN", big, d2);

  const sim::VolumeCheck c = check(v, true);
  ASSERT_TRUE(c.clean()) << c.report();
  EXPECT_TRUE(c.leftovers.empty()) << c.report();
  EXPECT_EQ(c.fat_bits, GetParam() == Fat::fat12 ? 12 : GetParam() == Fat::fat16 ? 16 : 32);
  EXPECT_EQ(c.clusters, v.clusters);
  EXPECT_EQ(c.files, 3u);
  EXPECT_EQ(c.directories, 2u);
  EXPECT_EQ(c.lost, 0u);
  // A, SUB, DEEP, BIG (3 clusters), and the FAT32 root.
  EXPECT_EQ(c.used, 6u + (GetParam() == Fat::fat32 ? 1u : 0u));
  EXPECT_EQ(c.used + c.free + c.bad, c.clusters);
  ASSERT_NE(c.find("/SUB/DEEP/BIG.BIN"), nullptr);
  EXPECT_EQ(c.find("/SUB/DEEP/BIG.BIN")->contents, big);
  EXPECT_EQ(c.find("/A.TXT")->contents, "hello");
  EXPECT_EQ(c.find("/EMPTY.TXT")->first_cluster, 0u);
}

// Each case breaks a clean volume in one way; the checker must call it damage
// (or a leftover) and name the path and the cluster concerned.
struct Breakage {
  const char* what;
  std::function<void(Volume&, std::uint32_t file, std::uint32_t dir)> apply;
  bool is_damage;
  const char* path;   // expected in the message
  const char* detail; // expected in the message too
};

TEST_P(VolumeCheckTest, FindsEachBreakage) {
  const Breakage cases[] = {
      {"chain into a free cluster", [](Volume& v, auto f, auto) { v.set_fat_entry(f + 1, 0); }, true, "/F.BIN",
       "free"},
      {"entry names a free cluster", [](Volume& v, auto f, auto) { v.fill_fat(f, f + 2, 0); }, true,
       "/F.BIN", "first cluster"},
      {"loop", [](Volume& v, auto f, auto) { v.set_fat_entry(f + 2, f); }, true, "/F.BIN", "loops"},
      {"chain shorter than size", [](Volume& v, auto f, auto) { v.set_fat_entry(f + 1, v.end_of_chain()); }, true,
       "/F.BIN", "shorter"},
      {"link out of range", [](Volume& v, auto f, auto) { v.set_fat_entry(f, v.clusters + 5); }, true, "/F.BIN",
       "outside"},
      {"cluster in two chains",
       [](Volume& v, auto f, auto) {
         const std::uint32_t g = v.add_file("G.BIN", "g");
         v.set_fat_entry(g, f + 2);  // G's chain runs into F's last cluster
       },
       true, "/G.BIN", "also in the chain of /F.BIN"},
      {"directory naming cluster 0",
       [](Volume& v, auto, auto d) {
         // The root's entry of SUB (its second) records cluster 0.
         const std::uint32_t sector = v.fat == Fat::fat32 ? v.cluster_sector(v.root_cluster) : v.root_sector;
         v.patch(sector, 1 * 32 + 26, {0, 0});
         v.set_fat_entry(d, 0);
       },
       true, "/SUB", "cluster 0"},
      {"bad \"..\"", [](Volume& v, auto, auto d) { v.patch(v.cluster_sector(d), 32 + 26, {0x33, 0x00}); }, true,
       "/SUB", "\"..\""},
      {"no \".\"", [](Volume& v, auto, auto d) { v.write(v.cluster_sector(d), {}); }, true, "/SUB", "\".\""},
      {"lost clusters", [](Volume& v, auto, auto) { v.set_chain({300, 301}); }, false, "lost", "300, 301"},
      {"chain longer than size", [](Volume& v, auto f, auto) { v.set_chain({f, f + 1, f + 2, 400}); }, false,
       "/F.BIN", "longer"},
      {"second FAT copy behind",
       [](Volume& v, auto, auto) { v.patch(v.fat_sector + v.fat_sectors, 100, {0x12}); }, false, "FAT copy 2", "sector"},
  };
  for (const Breakage& b : cases) {
    SCOPED_TRACE(b.what);
    Volume& v = fsio::test::build_volume({.fat = GetParam()});
    const std::uint32_t f = v.add_file("F.BIN", std::string(1200, 'f'));  // three clusters
    const std::uint32_t d = v.add_dir("SUB");
    ASSERT_TRUE(check(v).clean());
    b.apply(v, f, d);
    const sim::VolumeCheck c = check(v);
    ASSERT_TRUE(c.mounted) << c.not_mounted_reason;
    if (b.is_damage) {
      EXPECT_TRUE(any_contains(c.damage, b.path, b.detail)) << c.report();
    } else {
      EXPECT_TRUE(c.damage.empty()) << c.report();
      EXPECT_TRUE(any_contains(c.leftovers, b.path, b.detail)) << c.report();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFats, VolumeCheckTest, ::testing::Values(Fat::fat12, Fat::fat16, Fat::fat32),
                         ::testing::PrintToStringParamName());

// Geometry that points outside the card, and a directory tree that names
// itself, end the check; no sector past the card is asked for.
TEST(VolumeCheck, HostileImagesStayBounded) {
  Volume& v = fsio::test::build_volume({.fat = Fat::fat16, .clusters = 5000});
  const std::uint32_t d = v.add_dir("SUB");
  // SUB holds an entry naming SUB's own cluster, and the root one naming the root area.
  {
    auto s = v.read(v.cluster_sector(d));
    const std::string name = fsio::test::short_name("SELF");
    std::copy(name.begin(), name.end(), s.begin() + 64);
    s[64 + 11] = 0x10;
    s[64 + 26] = static_cast<std::uint8_t>(d);
    s[64 + 27] = static_cast<std::uint8_t>(d >> 8);
    v.write(v.cluster_sector(d), s);
  }
  std::uint64_t highest = 0;
  const std::uint64_t sectors = v.card().sector_count();
  sim::SectorReader reader = [&](std::uint64_t sector, std::uint8_t* out) {
    highest = std::max(highest, sector);
    return v.card().read_sector(sector, out);
  };
  sim::VolumeCheck c = sim::check_volume(reader, sectors);
  ASSERT_TRUE(c.mounted);
  EXPECT_TRUE(any_contains(c.damage, "/SUB/SELF", "also in the chain of /SUB")) << c.report();
  EXPECT_LT(highest, sectors);

  // A total sector count past the card.
  v.patch(v.first_sector, 19, {0, 0});
  v.patch(v.first_sector, 32, {0xFF, 0xFF, 0xFF, 0x7F});
  c = sim::check_volume(reader, sectors);
  EXPECT_FALSE(c.mounted);
  EXPECT_NE(c.not_mounted_reason.find("past the card"), std::string::npos) << c.not_mounted_reason;
  EXPECT_LT(highest, sectors);

  // No FAT volume at all.
  host::attach_memory_card(sim::CardType::sdhc, 4096);
  EXPECT_FALSE(sim::check_card(*host::card()).mounted);
}

}  // namespace

// Long names (builds with FSIO_USE_LFN): creation with aliases, lookup by
// long name or alias without regard to case, search, rename, remove, the
// directory calls and getcwd, and sets other systems wrote, whole or broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "FSIO_internal.hpp"
#include "fixture.hpp"
#include "direntry_longname.hpp"

namespace {

using fsio::test::Fat;
using fsio::test::Volume;
using fsio::test::VolumeOptions;

#if FSIO_USE_LFN
// One search result: the long name the search reports, with the 8.3 alias it gives beside it.
struct Listed {
  std::string long_name;
  std::string short_name;
};
// Every entry of the current directory but "." and "..", as the search gives it.
std::vector<Listed> list(const char* pattern = "*") {
  std::vector<Listed> out;
  SearchRec rec{};
  // The mask takes read-only, hidden, system, directory and archive entries but not volume labels.
  // When the first search finds nothing, the list comes back empty.
  if (FindFirst(pattern, 0x37, &rec) != 0) return out;
  do {
    const std::string name = rec.longname;
    // Skipping the dot entries makes a subdirectory list the same way as the root.
    if (name != "." && name != "..") out.push_back(Listed{name, rec.filename});
  } while (FindNext(&rec) == 0);
  return out;
}
std::vector<std::string> long_names(const char* pattern = "*") {
  std::vector<std::string> out;
  for (const Listed& l : list(pattern)) out.push_back(l.long_name);
  return out;
}

// The file is closed even after a short write, and the call counts as done only if both the write
// and the close succeed.
bool write_file(const char* name, const std::string& bytes) {
  FSFILE* f = FSfopen(name, "w");
  if (f == nullptr) return false;
  const bool wrote = FSfwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return FSfclose(f) == 0 && wrote;
}

// The 32-byte entries of the root, from the card's back door.
std::vector<std::array<std::uint8_t, 32>> root_entries(const Volume& v, int count) {
  // A 512-byte sector holds 16 entries of 32 bytes, so only indices 0 to 15 show distinct entries.
  std::vector<std::array<std::uint8_t, 32>> out;
  for (int i = 0; i < count; ++i) {
    // (At most the first sector of the root: one cluster on FAT32.)
    const std::uint32_t lba = v.fat == Fat::fat32 ? v.cluster_sector(v.root_cluster) : v.root_sector;
    const auto sector = v.read(lba);
    std::array<std::uint8_t, 32> e{};
    std::memcpy(e.data(), sector.data() + (i % 16) * 32, 32);
    out.push_back(e);
  }
  return out;
}
#endif

// Each test runs on a freshly mounted volume of each FAT type. The volume pointer is used to read
// raw directory entries behind the library's back.
class LongNames : public testing::TestWithParam<Fat> {
 protected:
  void SetUp() override {
    if (!fsio::options::kLongNames) GTEST_SKIP() << "a build without long names";
    VolumeOptions o;
    o.fat = GetParam();
    v_ = &fsio::test::mount_volume(o);
    ASSERT_TRUE(fsio::test::mounted());
  }
  Volume* v_ = nullptr;
};

// (Only where the tests below exist: a build without long names has none.)
#if FSIO_USE_LFN
INSTANTIATE_TEST_SUITE_P(AllFats, LongNames, testing::Values(Fat::fat12, Fat::fat16, Fat::fat32),
                         fsio::test::fat_test_name);
#endif

#if FSIO_USE_LFN
// The list must come back in creation order. It covers names beyond ASCII, several dots, a leading
// dot, and two names that differ from others only in letter case.
TEST_P(LongNames, CreatedNamesListAndOpenByEveryNameTheyHave) {
  const std::vector<std::string> names = {"CMakeLists.txt", "Measurement log 2026-12-17.csv", "\xC3\x9C" "berblick.md",
                                          "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "readme.md", "LOUD.TXT",
                                          "a.b.c.d", ".hidden", "Readme.TXT"};
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(write_file(names[i].c_str(), "body " + names[i])) << names[i];
  EXPECT_EQ(long_names(), names);
  for (const std::string& n : names) {
    const auto got = fsio::test::read_whole_file(n.c_str());
    ASSERT_TRUE(got.has_value()) << n;
    EXPECT_EQ(*got, "body " + n);
  }
  // Without regard to case, also beyond ASCII; and by the alias.
  EXPECT_TRUE(fsio::test::read_whole_file("cmakelists.TXT").has_value());
  EXPECT_TRUE(fsio::test::read_whole_file("\xC3\xBC" "BERBLICK.MD").has_value());
  const std::vector<Listed> l = list();
  // The alias is the first six characters of the upper-cased base name, then "~1", then the
  // extension.
  EXPECT_EQ(l[0].short_name, "CMAKEL~1.TXT");
  EXPECT_EQ(*fsio::test::read_whole_file(l[0].short_name.c_str()), "body CMakeLists.txt");
  // Lower-case 8.3 names take no set: one entry with the lower-case flags.
  EXPECT_EQ(l[4].short_name, "README.MD");
  // A wildcard matches long names.
  EXPECT_EQ(long_names("Measurement*"), std::vector<std::string>{"Measurement log 2026-12-17.csv"});
  // The four are CMakeLists.txt, the non-ASCII .txt name, LOUD.TXT and Readme.TXT, so the
  // extension matches without regard to case.
  EXPECT_EQ(long_names("*.TXT").size(), 4u);
}

TEST_P(LongNames, LowerCaseShortNameIsOneEntryWithTheFlags) {
  ASSERT_TRUE(write_file("readme.md", "x"));
  ASSERT_TRUE(write_file("MAKEFILE", "x"));
  ASSERT_TRUE(write_file("notes.TXT", "x"));
  const auto e = root_entries(*v_, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[0].data()), 11), "README  MD ");
  // 0x18 sets the lower-case flags for both base and extension. In the next entries, 0x00 means
  // all upper case and 0x08 means a lower-case base only.
  EXPECT_EQ(e[0][12], 0x18);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[1].data()), 11), "MAKEFILE   ");
  EXPECT_EQ(e[1][12], 0x00);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[2].data()), 11), "NOTES   TXT");
  EXPECT_EQ(e[2][12], 0x08);
  // A first byte of 0 is the end-of-directory mark, so the three names took exactly three slots
  // and no long-name parts.
  EXPECT_EQ(e[3][0], 0x00);
  EXPECT_EQ(long_names(), (std::vector<std::string>{"readme.md", "MAKEFILE", "notes.TXT"}));
}

TEST_P(LongNames, RefusedNamesWriteNothing) {
  const std::string too_long(256, 'a');
  const std::string longest(255, 'b');
  // Reserved characters, a control byte, a trailing dot or space, the dot names, malformed byte
  // sequences, 256 characters and the empty name. Each must fail in both the file and the
  // directory call.
  const char* refused[] = {"a*b", "a?b", "a:b", "a<b", "a>b", "a|b", "a\"b", "a\x01" "b", "trailing.", "trailing ",
                           ".", "..", "\xC3", "\xC3\x28", "\xED\xA0\x80", "\xF4\x90\x80\x80", too_long.c_str(), ""};
  for (const char* name : refused) {
    EXPECT_EQ(FSfopen(name, "w"), nullptr) << fsio::test::name_part(name);
    EXPECT_EQ(FSerrno, CE_INVALID_FILENAME) << fsio::test::name_part(name);
    EXPECT_NE(FSmkdir(name), 0);
  }
  EXPECT_TRUE(long_names().empty());
  // 255 characters is the longest name accepted; one more is refused above.
  EXPECT_TRUE(write_file(longest.c_str(), "x"));
  EXPECT_EQ(long_names(), std::vector<std::string>{longest});
}

TEST_P(LongNames, AliasesStayUniqueWithoutRescanningTheDirectory) {
  std::vector<std::string> names;
  // All thirty names share their first six characters, so their aliases differ only in the number
  // after the tilde.
  for (int i = 0; i < 30; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Measurement log %04d.csv", i);
    names.push_back(name);
    ASSERT_TRUE(write_file(name, name)) << name << " " << int(FSerrno);
  }
  const std::vector<Listed> l = list();
  ASSERT_EQ(l.size(), names.size());
  std::vector<std::string> aliases;
  for (std::size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l[i].long_name, names[i]);
    aliases.push_back(l[i].short_name);
  }
  EXPECT_EQ(aliases[0], "MEASUR~1.CSV");
  // Aliases are numbered in creation order, so the fourth file gets ~4.
  EXPECT_EQ(aliases[3], "MEASUR~4.CSV");
  std::sort(aliases.begin(), aliases.end());
  // After sorting, unique finds no neighbouring duplicates, so every alias is distinct.
  EXPECT_EQ(std::unique(aliases.begin(), aliases.end()), aliases.end());
  for (const std::string& n : names) EXPECT_EQ(*fsio::test::read_whole_file(n.c_str()), n);
}

TEST_P(LongNames, RemoveAndRenameFreeEverySlot) {
  ASSERT_TRUE(write_file("first long name.txt", "1"));
  // This 45-character name needs four long-name parts at 13 characters each, plus its short entry.
  // The first name needs two parts plus one entry, so "last.txt" sits at slot 8.
  ASSERT_TRUE(write_file("A name of more than twenty-six characters.txt", "2"));
  ASSERT_TRUE(write_file("last.txt", "3"));
  EXPECT_EQ(FSremove("a NAME of more than twenty-six characters.TXT"), 0);
  EXPECT_EQ(long_names(), (std::vector<std::string>{"first long name.txt", "last.txt"}));
  int live_parts = 0;
  // Attribute 0x0F marks a long-name part, and 0xE5 in the first byte marks a freed slot.
  for (const auto& e : root_entries(*v_, 8)) live_parts += e[11] == 0x0F && e[0] != 0xE5;
  EXPECT_EQ(live_parts, 2) << "the two sets left";

  // Rename to a longer name (moves), to a shorter one (in place), to 8.3.
  FSFILE* f = FSfopen("first long name.txt", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FSrename("now a very much longer name than before.txt", f), 0);
  EXPECT_EQ(FSfclose(f), 0);
  EXPECT_EQ(*fsio::test::read_whole_file("now a very much longer name than before.txt"), "1");
  f = FSfopen("now a very much longer name than before.txt", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FSrename("Short one.txt", f), 0);
  // A lower-case 8.3 name needs no long-name parts, so this rename leaves the file with its short
  // entry alone.
  EXPECT_EQ(FSrename("plain.txt", f), 0);
  // "LAST.TXT" matches "last.txt" without regard to case, so the rename is refused.
  EXPECT_EQ(FSrename("LAST.TXT", f), -1);
  EXPECT_EQ(FSerrno, CE_FILENAME_EXISTS);
  EXPECT_EQ(FSfclose(f), 0);
  // (The move took the slots the removal freed, in front of "last.txt".)
  EXPECT_EQ(long_names(), (std::vector<std::string>{"plain.txt", "last.txt"}));
  live_parts = 0;
  for (const auto& e : root_entries(*v_, 16)) live_parts += e[11] == 0x0F && e[0] != 0xE5 && e[0] != 0;
  EXPECT_EQ(live_parts, 0);
}

TEST_P(LongNames, DirectoriesByLongNameAndGetcwd) {
  // One call creates every level of the path; ".git" starts with a dot, so it needs a long name.
  ASSERT_EQ(FSmkdir("Source files\\Long directory name\\.git"), 0);
  // The lookup ignores case, but getcwd below returns each name as it was created.
  ASSERT_EQ(FSchdir("source FILES\\long directory NAME"), 0);
  char path[128];
  ASSERT_NE(FSgetcwd(path, sizeof path), nullptr);
  EXPECT_STREQ(path, "\\Source files\\Long directory name");
  ASSERT_EQ(FSchdir(".git"), 0);
  ASSERT_TRUE(write_file("config file", "x"));
  ASSERT_NE(FSgetcwd(path, sizeof path), nullptr);
  EXPECT_STREQ(path, "\\Source files\\Long directory name\\.git");
  ASSERT_EQ(FSchdir("\\"), 0);
  // With a second argument of 1, the call removes the directory along with its subdirectory and
  // the file inside, as the empty list afterwards shows.
  EXPECT_EQ(FSrmdir("Source files", 1), 0);
  EXPECT_TRUE(long_names().empty());
}
#endif

}  // namespace

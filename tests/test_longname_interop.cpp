// Long names against the outside tools (builds with FSIO_USE_LFN): names
// mcopy writes are listed by the library as mdir shows them and open by those
// names; names the library writes are listed by mdir as written and pass
// fsck.fat -n, which checks every set's order and checksum. FAT12, 16, 32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "fixture.hpp"
#include "host_board.hpp"
#include "outside_tools.hpp"

namespace {

using fsio::test::ToolImage;
using fsio::test::ToolVolumeOptions;

#if FSIO_USE_LFN
// The names as mdir shows them: the long name, else the 8.3 name in the case
// its flags give. (mdir -b prints one path per entry.)
std::set<std::string> mdir_names(const ToolImage& image, const std::string& dir) {
  // Each name is passed to the shell in single quotes, so a directory such as "Source files"
  // reaches mdir as one argument.
  const fsio::test::ToolRun r = fsio::test::run_tool("mdir -b -i " + image.mtools_target() + " '" + dir + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  std::set<std::string> out;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    // A trailing slash marks a directory and is dropped, so the name after the last slash is kept:
    // "::/Source files/" gives "Source files". The size test leaves the bare "::/" alone, and the
    // next check then skips it.
    if (line.size() > 3 && line.back() == '/') line.pop_back();  // a directory
    const std::size_t slash = line.find_last_of('/');
    // Lines with no slash, or with nothing after the last one, carry no entry name and are
    // skipped.
    if (slash == std::string::npos || slash + 1 == line.size()) continue;
    out.insert(line.substr(slash + 1));
  }
  return out;
}

std::set<std::string> library_names() {
  std::set<std::string> out;
  SearchRec rec{};
  // 0x37 asks for every entry except the volume label (0x08). The long-name field is collected so
  // the set can be compared directly with what mdir prints.
  if (FindFirst("*", 0x37, &rec) != 0) return out;
  do {
    const std::string n = rec.longname;
    if (n != "." && n != "..") out.insert(n);
  } while (FindNext(&rec) == 0);
  return out;
}

// Each mount starts from a reset board and library state, so nothing cached from an earlier mount
// hides what the tools wrote in between.
bool mount_image(const ToolImage& image) {
  host::reset_board();
  fsio::test::reset_library_state();
  host::attach_image_card(sim::CardType::sdsc, image.path);
  return FSInit() != 0;
}
#endif

struct Layout {
  const char* name;
  ToolVolumeOptions options;
};
[[maybe_unused]] void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class LongNameInterop : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    // The fixture and instantiation exist in every build, but each case skips unless long names
    // are compiled in and the tools are present.
    if (!fsio::options::kLongNames) GTEST_SKIP() << "a build without long names";
    if (!fsio::test::outside_tools_available()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
    // mtools converts names from and to the locale's character set.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // One image per layout name, removed in TearDown only when the test passed, so a failing image
    // stays for inspection.
    image_ = fsio::test::make_tool_image(std::string(FSIO_BINARY_DIR) + "/lfn_interop_" + GetParam().name + ".img",
                                         GetParam().options);
  }
  void TearDown() override {
    host::detach_card();
    if (!HasFailure() && !image_.path.empty()) std::remove(image_.path.c_str());
  }
  ToolImage image_;
};

// (Only where the tests below exist: a build without long names has none.)
#if FSIO_USE_LFN
INSTANTIATE_TEST_SUITE_P(
    Layouts, LongNameInterop,
    ::testing::Values(Layout{"FAT12", {.fat = 12, .size_kib = 1440, .sectors_per_cluster = 1, .partition_table = false, .label = ""}},
                      Layout{"FAT16", {.fat = 16, .size_kib = 8192, .sectors_per_cluster = 1, .partition_table = false, .label = ""}},
                      Layout{"FAT32", {.fat = 32, .size_kib = 40 * 1024, .sectors_per_cluster = 1, .partition_table = false, .label = ""}}),
    [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.name); });
#endif

#if FSIO_USE_LFN
TEST_P(LongNameInterop, NamesMcopyWritesListAndOpenAsMdirShowsThem) {
  const std::vector<std::string> names = {
      "CMakeLists.txt", "Measurement log 2026-12-17.csv", "\xC3\x9C" "berblick.md",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "a name with spaces.and.several.dots", "readme.md", "Makefile",
      "notes.TXT", "README.TXT", std::string(200, 'L') + ".log"};
  for (const std::string& n : names) fsio::test::mtools_put(image_, "::/" + n, "bytes of " + n);
  fsio::test::mtools_mkdir(image_, "::/Source files");
  fsio::test::mtools_put(image_, "::/Source files/Inner long name.cpp", "inner");
  const std::set<std::string> shown = mdir_names(image_, "::/");
  ASSERT_TRUE(mount_image(image_));
  // The whole sets must match: a name missing on either side fails here, before any file is
  // opened.
  EXPECT_EQ(library_names(), shown);
  for (const std::string& n : names) {
    // Files are opened by their long names, including non-ASCII ones and a 200-character name.
    const auto got = fsio::test::read_whole_file(n.c_str());
    ASSERT_TRUE(got.has_value()) << n;
    EXPECT_EQ(*got, "bytes of " + n);
  }
  ASSERT_EQ(FSchdir("Source files"), 0);
  // The case differs from the stored "Inner long name.cpp", so this passes only if long-name
  // lookup ignores case.
  EXPECT_EQ(*fsio::test::read_whole_file("inner LONG name.CPP"), "inner");
  char cwd[64];
  ASSERT_NE(FSgetcwd(cwd, sizeof cwd), nullptr);
  // The working directory is reported by its long name, from the root.
  EXPECT_STREQ(cwd, "\\Source files");
}

TEST_P(LongNameInterop, NamesTheLibraryWritesAreWhatMdirListsAndFsckAccepts) {
  const std::vector<std::string> names = {"Library long name.txt", "\xC3\x9C" "n\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9.md",
                                          "lower.txt", "UPPER.TXT", "MiXeD.Txt", "Measurement log 0001.csv",
                                          "Measurement log 0002.csv", std::string(230, 'x') + ".bin", ".hidden"};
  ASSERT_TRUE(mount_image(image_));
  for (const std::string& n : names) {
    FSFILE* f = FSfopen(n.c_str(), "w");
    ASSERT_NE(f, nullptr) << n;
    const std::string body = "library " + n;
    ASSERT_EQ(FSfwrite(body.data(), 1, body.size(), f), body.size());
    ASSERT_EQ(FSfclose(f), 0);
  }
  // One call creates both levels; the check on "::/Long directory" later depends on this.
  ASSERT_EQ(FSmkdir("Long directory\\Deeper one"), 0);
  // A removal and a rename in between leave nothing behind.
  ASSERT_EQ(FSremove("Measurement log 0001.csv"), 0);
  FSFILE* f = FSfopen("lower.txt", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSrename("Renamed to a longer name.txt", f), 0);
  ASSERT_EQ(FSfclose(f), 0);
  // The card is taken out so the tools read the image as the library left it.
  host::detach_card();

  // The expected root is every name written, minus the removed file and the renamed one's old
  // name, plus its new name and the new top directory.
  std::set<std::string> want(names.begin(), names.end());
  want.erase("Measurement log 0001.csv");
  want.erase("lower.txt");
  want.insert("Renamed to a longer name.txt");
  want.insert("Long directory");
  EXPECT_EQ(mdir_names(image_, "::/"), want);
  EXPECT_EQ(mdir_names(image_, "::/Long directory"), std::set<std::string>{"Deeper one"});
  bool ok = false;
  EXPECT_EQ(fsio::test::mtools_get(image_, "::/UPPER.TXT", &ok), "library UPPER.TXT");
  EXPECT_EQ(fsio::test::mtools_get(image_, "::/" + names[1], &ok), "library " + names[1]);
  EXPECT_TRUE(ok);
  const fsio::test::ToolRun fsck = fsio::test::fsck_volume(image_);
  EXPECT_TRUE(fsio::test::fsck_clean(fsck)) << fsck.output;
}
#endif

}  // namespace

// The directory tree: path walking, the working-directory path, making and
// removing directories, on volumes built byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FSIO_internal.hpp"
#include "fat_image.hpp"
#include "host_board.hpp"
#include "test_dirtree_support.hpp"

using namespace dirtree_test;

namespace {

// Only the FAT type is chosen here; every other volume setting keeps the VolumeOptions default.
VolumeOptions options_for(Fat fat) {
  VolumeOptions o;
  o.fat = fat;
  return o;
}

// Uses EXPECT rather than ASSERT, so a failed mount is reported but the image is still returned to
// the test.
Volume& mount(const VolumeOptions& o) {
  Volume& v = fsio::test::mount_volume(o);
  EXPECT_TRUE(fsio::test::mounted()) << "FSerrno " << int{FSerrno};
  return v;
}

// \ONE\TWO\THREE, and beside TWO: SIB, LONGNAME, DIR.EXT, the file FILE.TXT
// and ARC, a directory whose attribute byte also has the archive bit.
struct Tree {
  std::uint32_t one, two, three, sib, longname, dirext, arc;
};

// FILE.TXT goes in between DIR.EXT and ARC, so a lookup of ARC has to pass over a file entry.
// Afterwards ARC's attribute byte (entry offset 11) is rewritten to 0x30, which is the directory
// bit together with the archive bit.
Tree build_tree(Volume& v) {
  Tree t{};
  t.one = v.add_dir("ONE");
  t.two = v.add_dir("TWO", t.one);
  t.three = v.add_dir("THREE", t.two);
  t.sib = v.add_dir("SIB", t.one);
  t.longname = v.add_dir("LONGNAME", t.one);
  t.dirext = v.add_dir("DIR.EXT", t.one);
  v.add_file("FILE.TXT", "text", t.one);
  t.arc = v.add_dir("ARC", t.one);
  const EntryAt arc = find_entry(v, t.one, short_name("ARC"));
  v.patch(arc.lba, static_cast<std::uint16_t>(arc.offset + 11), {0x30});
  return t;
}

// Each test mounts a fresh volume of the parameter's FAT type and builds the tree again, so no
// test sees another's changes.
class DirTree : public testing::TestWithParam<Fat> {
 protected:
  void SetUp() override {
    v_ = &mount(options_for(GetParam()));
    tree_ = build_tree(*v_);
  }
  Volume& v() { return *v_; }
  Volume* v_ = nullptr;
  Tree tree_{};
};

INSTANTIATE_TEST_SUITE_P(AllFats, DirTree, testing::Values(Fat::fat12, Fat::fat16, Fat::fat32),
                         fat_test_name);

// ---- Path walking -------------------------------------------------------------

struct WalkCase {
  const char* from;
  const char* path;
  int result;
  CETYPE error;
  const char* lands;  // the current directory afterwards
};

// Without long names, a component longer than 8 characters is cut to 8, so "LONGNAMEXY" finds
// LONGNAME and the walk succeeds. With long names the same text is looked up whole, is not found,
// and the walk fails.
TEST_P(DirTree, PathSyntax) {
  // With long names a component is a name as it stands: never cut to 8.3,
  // and a name that is no 8.3 name is looked up, not refused.
  constexpr bool kLong = fsio::options::kLongNames;
  const int missing = kLong ? -1 : 0;
  const CETYPE not_found = kLong ? CE_DIR_NOT_FOUND : CE_GOOD;
  const CETYPE refused_83 = kLong ? CE_DIR_NOT_FOUND : CE_INVALID_ARGUMENT;
  const CETYPE bad_83 = kLong ? CE_DIR_NOT_FOUND : CE_INVALID_FILENAME;
  const WalkCase cases[] = {
      {"\\", "ONE\\TWO\\THREE", 0, CE_GOOD, "\\ONE\\TWO\\THREE"},
      {"\\", ".\\ONE\\TWO\\THREE", 0, CE_GOOD, "\\ONE\\TWO\\THREE"},
      {"\\", ".\\ONE\\TWO\\THREE\\", 0, CE_GOOD, "\\ONE\\TWO\\THREE"},
      {"\\", "ONE\\\\\\TWO\\THREE\\\\", 0, CE_GOOD, "\\ONE\\TWO\\THREE"},
      {"\\ONE\\TWO", "\\", 0, CE_GOOD, "\\"},
      {"\\ONE\\TWO", "\\ONE\\SIB", 0, CE_GOOD, "\\ONE\\SIB"},
      {"\\ONE", "TWO", 0, CE_GOOD, "\\ONE\\TWO"},
      {"\\ONE", "\\ONE", 0, CE_GOOD, "\\ONE"},
      {"\\ONE", ".", 0, CE_GOOD, "\\ONE"},
      {"\\ONE\\TWO", "..\\SIB", 0, CE_GOOD, "\\ONE\\SIB"},
      {"\\ONE\\TWO", "..SIB", 0, CE_GOOD, "\\ONE\\SIB"},
      {"\\ONE\\TWO\\THREE", "...", 0, CE_GOOD, "\\ONE\\TWO"},
      {"\\ONE\\TWO\\THREE", "..\\..\\..", 0, CE_GOOD, "\\"},
      {"\\ONE", ".\\.\\TWO\\.", 0, CE_GOOD, "\\ONE\\TWO"},
      {"\\", "one\\two\\Three", 0, CE_GOOD, "\\ONE\\TWO\\THREE"},
      {"\\ONE", "LONGNAMEXY", missing, not_found, kLong ? "\\ONE" : "\\ONE\\LONGNAME"},
      {"\\ONE", "LONGNAMEXYZABCDEFGHIJ\\..\\TWO", missing, not_found, kLong ? "\\ONE" : "\\ONE\\TWO"},
      {"\\ONE", "dir.ext", 0, CE_GOOD, "\\ONE\\DIR.EXT"},
      // Refusals: the current directory stays where it was.
      {"\\ONE", "", -1, CE_INVALID_ARGUMENT, "\\ONE"},
      {"\\ONE", "\\\\ONE", -1, CE_INVALID_ARGUMENT, "\\ONE"},
      {"\\", "..", -1, CE_INVALID_ARGUMENT, "\\"},
      {"\\ONE", "\\..", -1, CE_INVALID_ARGUMENT, "\\ONE"},
      {"\\ONE\\TWO", "..\\..\\..", -1, CE_INVALID_ARGUMENT, "\\ONE\\TWO"},
      {"\\ONE", ".X", -1, refused_83, "\\ONE"},
      {"\\ONE", "TWO\\.X", -1, refused_83, "\\ONE"},
      {"\\ONE", "FILE.TXT", -1, CE_INVALID_ARGUMENT, "\\ONE"},
      // A directory with the archive bit as well is a directory.
      {"\\ONE", "ARC", 0, CE_GOOD, "\\ONE\\ARC"},
      {"\\ONE", "NOPE", -1, CE_DIR_NOT_FOUND, "\\ONE"},
      {"\\", "ONE\\NOPE\\THREE", -1, CE_DIR_NOT_FOUND, "\\"},
      {"\\ONE", "TWO\\NOPE", -1, CE_DIR_NOT_FOUND, "\\ONE"},
      {"\\ONE", "A B", -1, bad_83, "\\ONE"},
      {"\\ONE", "A.B.C", -1, bad_83, "\\ONE"},
      {"\\ONE", "A:B", -1, CE_INVALID_FILENAME, "\\ONE"},
      {"\\ONE", "TWO/THREE", -1, CE_INVALID_FILENAME, "\\ONE"},
  };
  // For each case the walk starts from a known directory. A byte copy of cwd is taken first, so a
  // failed walk can be shown to have left every byte of cwd untouched, not only its path.
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(std::string("from ") + c.from + " path \"" + c.path + "\"");
    ASSERT_EQ(change_dir(c.from), 0);
    FSFILE before;
    std::memcpy(&before, &cwd, sizeof cwd);
    EXPECT_EQ(change_dir(c.path), c.result);
    EXPECT_EQ(FSerrno, c.error);
    if (c.result != 0) {
      EXPECT_EQ(std::memcmp(&before, &cwd, sizeof cwd), 0) << "cwd changed by a failed walk";
    }
    // The path is checked after failures as well as successes; a refused walk must report the
    // directory it started in.
    EXPECT_EQ(cwd_path(), c.lands);
  }
}

// Straight after "..", cwd already holds the parent's cluster, but its name is still the ".."
// entry's name. Only when the path is asked for is the real name, TWO, written in.
TEST_P(DirTree, DotDotLeavesPlaceholderUntilThePathIsAskedFor) {
  ASSERT_EQ(change_dir("\\ONE\\TWO\\THREE"), 0);
  ASSERT_EQ(change_dir(".."), 0);
  EXPECT_EQ(cwd_name(), "..         ");
  EXPECT_EQ(cwd.dirclus, tree_.two);
  EXPECT_EQ(cwd_path(), "\\ONE\\TWO");
  EXPECT_EQ(cwd_name(), "TWO        ");

  // One level below the root, ".." reaches the root and its name.
  ASSERT_EQ(change_dir("\\ONE"), 0);
  ASSERT_EQ(change_dir(".."), 0);
  // At the first level, ".." leads to the root. There the name becomes the root's "\" padded to 11
  // characters.
  EXPECT_EQ(cwd_name(), "\\          ");
  EXPECT_EQ(cwd.dirclus, FatRootDirClusterValue);
}

// One step of the climb: from THREE to TWO with TWO's name, on to ONE, then
// to the root with the root's name.
TEST_P(DirTree, GetPreviousEntryClimbsOneLevelWithTheParentsName) {
  ASSERT_EQ(change_dir("\\ONE\\TWO\\THREE"), 0);
  FSFILE probe;
  FileObjectCopy(&probe, &cwd);
  const struct {
    std::uint32_t cluster;
    const char* name;
  } steps[] = {{tree_.two, "TWO        "}, {tree_.one, "ONE        "}, {FatRootDirClusterValue, "\\          "}};
  // Before each call the current cluster is reset to the directory's first cluster, so that every
  // GetPreviousEntry call scans its directory from the start.
  for (const auto& step : steps) {
    probe.dirccls = probe.dirclus;
    ASSERT_EQ(GetPreviousEntry(&probe), 0) << step.name;
    EXPECT_EQ(probe.dirclus, step.cluster) << step.name;
    EXPECT_EQ(probe.dirccls, step.cluster) << step.name;
    EXPECT_EQ(std::string(probe.name, 11), step.name);
  }
}

TEST_P(DirTree, UnreadableDotDotEntryFailsAndKeepsTheDirectory) {
  ASSERT_EQ(change_dir("\\ONE\\TWO\\THREE"), 0);
  FSFILE before;
  std::memcpy(&before, &cwd, sizeof cwd);
  // The failing sector is THREE's first one, which holds its ".." entry at byte 32. The climb
  // cannot read where it has to go.
  host::card()->control().fail_read_sector = v().cluster_sector(tree_.three);
  EXPECT_EQ(change_dir(".."), -1);
  EXPECT_EQ(FSerrno, CE_BADCACHEREAD);
  EXPECT_EQ(std::memcmp(&before, &cwd, sizeof cwd), 0);

  // A ".." entry naming a cluster past the volume is no way up either.
  host::card()->control().fail_read_sector.reset();
  // Now the ".." slot (entry 1, byte 32) points one cluster past the last one. This must fail with
  // the same error as the unreadable sector and leave cwd untouched.
  patch_cluster(v(), {v().cluster_sector(tree_.three), 32, true}, v().last_cluster() + 1);
  EXPECT_EQ(change_dir(".."), -1);
  EXPECT_EQ(FSerrno, CE_BADCACHEREAD);
  EXPECT_EQ(std::memcmp(&before, &cwd, sizeof cwd), 0);
}

// A directory entry pointing at the reserved clusters or past the volume is
// damage: entering it would make later scans and writes land on the FAT.
TEST_P(DirTree, DirectoryEntryOutsideTheDataAreaIsNotEntered) {
  const EntryAt sib = find_entry(v(), tree_.one, short_name("SIB"));
  // Cluster 1 is reserved and last_cluster() + 1 lies beyond the volume. Neither a walk into SIB
  // nor a make_dir under it may write anything.
  for (std::uint32_t bad : {1u, v().last_cluster() + 1}) {
    SCOPED_TRACE(bad);
    patch_cluster(v(), sib, bad);
    ASSERT_EQ(change_dir("\\"), 0);
    const std::uint64_t writes = card_writes();
    EXPECT_EQ(change_dir("ONE\\SIB"), -1);
    EXPECT_EQ(FSerrno, CE_INVALID_CLUSTER);
    EXPECT_EQ(cwd_path(), "\\");
    EXPECT_EQ(make_dir("ONE\\SIB\\NEW"), -1);
    EXPECT_EQ(FSerrno, CE_INVALID_CLUSTER);
    EXPECT_EQ(card_writes(), writes);
  }
}

// The ".." of ONE is made to hold the root's own cluster instead of 0. Going up must still land on
// the root with the root's name, and later walks must still resolve paths normally.
TEST(DirTreeFat32, DotDotHoldingTheRootClusterMeansTheRoot) {
  Volume& v = mount(options_for(Fat::fat32));
  const std::uint32_t one = v.add_dir("ONE");
  v.add_dir("TWO", one);
  // Some systems store the root's own cluster in ".." of a first-level directory.
  patch_cluster(v, {v.cluster_sector(one), 32, true}, v.root_cluster);
  ASSERT_EQ(change_dir("\\ONE"), 0);
  ASSERT_EQ(change_dir(".."), 0);
  EXPECT_EQ(cwd.dirclus, v.root_cluster);
  EXPECT_EQ(cwd_name(), "\\          ");
  ASSERT_EQ(change_dir("\\ONE\\TWO"), 0);
  EXPECT_EQ(cwd_path(), "\\ONE\\TWO");
}

// ---- Working-directory path ---------------------------------------------------

TEST_P(DirTree, GetcwdBudgetsCutThePathAndStayInsideTheBuffer) {
  // numchars counts the terminator. With 15, all 14 characters of "\ONE\TWO\THREE" fit; 14 keeps
  // 13 characters; 1 leaves only the terminator. No byte at or past numchars may be written.
  ASSERT_EQ(change_dir("\\ONE\\TWO\\THREE"), 0);
  struct Budget {
    int numchars;
    const char* text;
  };
  const Budget budgets[] = {{30, "\\ONE\\TWO\\THREE"}, {15, "\\ONE\\TWO\\THREE"}, {14, "\\ONE\\TWO\\THRE"},
                            {10, "\\ONE\\TWO\\"},        {7, "\\ONE\\T"},           {2, "\\"},
                            {1, ""}};
  for (const Budget& b : budgets) {
    SCOPED_TRACE(b.numchars);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(FSgetcwd(buffer, b.numchars), buffer);
    EXPECT_EQ(FSerrno, CE_GOOD);
    EXPECT_STREQ(buffer, b.text);
    for (int i = b.numchars; i < 64; ++i) ASSERT_EQ(buffer[i], '#') << "written at " << i;
  }

  // Without a buffer: the static one with a budget of 10.
  char* got = FSgetcwd(nullptr, 0);
  EXPECT_EQ(got, defaultArray);
  EXPECT_STREQ(got, "\\ONE\\TWO\\");

  // A budget of zero or less is refused before anything is written, so the first byte keeps its
  // '#'.
  for (int bad : {0, -1, -200}) {
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(FSgetcwd(buffer, bad), nullptr);
    EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
    EXPECT_EQ(buffer[0], '#');
  }

  ASSERT_EQ(change_dir("\\"), 0);
  char root[8];
  EXPECT_STREQ(FSgetcwd(root, 8), "\\");
  std::memset(root, '#', sizeof root);
  // On the root with a budget of 1, only the terminator is written and byte 1 is left alone.
  EXPECT_STREQ(FSgetcwd(root, 1), "");
  EXPECT_EQ(root[1], '#');

  ASSERT_EQ(change_dir("\\ONE\\DIR.EXT"), 0);
  EXPECT_EQ(cwd_path(), "\\ONE\\DIR.EXT");
}

// The budget is a signed 8-bit count: a bigger buffer is used up to 127
// characters, never beyond what the caller said it holds.
TEST(DirTreeGetcwd, LongPathInABigBufferIsCutAt126Characters) {
  // Fifteen levels of 9-character components ("\ABCDEFGA" and so on) make a 135-character path.
  // Given 300, FSgetcwd returns the first 126 characters plus the terminator and leaves byte 127
  // onward untouched.
  Volume& v = mount(options_for(Fat::fat16));
  std::uint32_t parent = 0;
  std::string path;
  for (int level = 0; level < 15; ++level) {
    parent = v.add_dir("ABCDEFG" + std::string(1, static_cast<char>('A' + level)), parent);
    path += "\\ABCDEFG" + std::string(1, static_cast<char>('A' + level));
  }
  ASSERT_EQ(change_dir(path), 0);
  ASSERT_EQ(path.size(), 135u);
  std::vector<char> buffer(300, '#');
  EXPECT_EQ(FSgetcwd(buffer.data(), 300), buffer.data());
  EXPECT_EQ(std::string(buffer.data()), path.substr(0, 126));
  for (std::size_t i = 127; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
}

// X1 (marked deleted with 0xE5), X2 (attribute 0x0F, the long-name value) and LABEL (attribute
// 0x08) all lie before TARGET in the root, and all three are patched to TARGET's cluster. When the
// climb looks for the entry naming that cluster, it must skip them and take TARGET's name.
TEST(DirTreeGetcwd, ClimbPassesOverDeletedLabelAndLongNameEntriesWithTheSameCluster) {
  Volume& v = mount(options_for(Fat::fat16));
  v.add_dir("X1");
  v.add_dir("X2");
  v.add_file("LABEL", "", 0, 0x08);
  const std::uint32_t target = v.add_dir("TARGET");
  v.add_dir("SUB", target);
  const EntryAt x1 = find_entry(v, 0, short_name("X1"));
  const EntryAt x2 = find_entry(v, 0, short_name("X2"));
  const EntryAt label = find_entry(v, 0, short_name("LABEL"));
  patch_cluster(v, x1, target);
  v.patch(x1.lba, x1.offset, {0xE5});
  patch_cluster(v, x2, target);
  v.patch(x2.lba, static_cast<std::uint16_t>(x2.offset + 11), {0x0F});
  patch_cluster(v, label, target);

  ASSERT_EQ(change_dir("\\TARGET\\SUB"), 0);
  EXPECT_EQ(cwd_path(), "\\TARGET\\SUB");
  ASSERT_EQ(change_dir(".."), 0);
  EXPECT_EQ(cwd_path(), "\\TARGET");
}

// B's ".." is patched to point at B itself, so climbing toward the root never ends on its own.
// FSgetcwd must stop and report CE_BAD_SECTOR_READ.
TEST(DirTreeGetcwd, LoopOfDotDotEntriesEndsWithAnError) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t a = v.add_dir("A");
  const std::uint32_t b = v.add_dir("B", a);
  patch_cluster(v, {v.cluster_sector(b), 32, true}, b);
  ASSERT_EQ(change_dir("\\A\\B"), 0);
  char buffer[32];
  EXPECT_EQ(FSgetcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(FSerrno, CE_BAD_SECTOR_READ);
}

// ---- Make directory -----------------------------------------------------------

TEST_P(DirTree, MakesWholePathsAndReturnsToTheCallersDirectory) {
  ASSERT_EQ(change_dir("\\"), 0);
  // The leading ".\" is accepted, and after building all three levels make_dir returns to the
  // caller's directory, the root.
  ASSERT_EQ(make_dir(".\\NEW1\\NEW2\\NEW3"), 0);
  EXPECT_EQ(FSerrno, CE_GOOD);
  EXPECT_EQ(cwd_path(), "\\");
  ASSERT_EQ(change_dir("NEW1\\NEW2\\NEW3"), 0);

  // Each ".." climbs within the path being made. SEVEN and EIGHT land under FIVE, then two steps
  // up lead back to FOUR for NINE, and TEN, ELEVEN and TWELVE land under NINE. So FOUR\FIVE\NINE
  // is never made.
  ASSERT_EQ(make_dir("FOUR\\FIVE\\SEVEN\\..\\EIGHT\\..\\..\\NINE\\TEN\\..\\ELEVEN\\..\\TWELVE"), 0);
  EXPECT_EQ(cwd_path(), "\\NEW1\\NEW2\\NEW3");
  for (const char* made : {"FOUR\\FIVE\\SEVEN", "FOUR\\FIVE\\EIGHT", "FOUR\\NINE\\TEN", "FOUR\\NINE\\ELEVEN",
                           "FOUR\\NINE\\TWELVE"}) {
    SCOPED_TRACE(made);
    EXPECT_EQ(change_dir(made), 0);
    EXPECT_EQ(change_dir("\\NEW1\\NEW2\\NEW3"), 0);
  }
  EXPECT_EQ(change_dir("FOUR\\FIVE\\NINE"), -1);

  // Existing paths, also through existing directories of the fixture: nothing changes.
  const std::uint64_t writes = card_writes();
  EXPECT_EQ(make_dir("FOUR\\FIVE\\SEVEN\\..\\EIGHT\\..\\..\\NINE\\TEN\\..\\ELEVEN\\..\\TWELVE"), 0);
  EXPECT_EQ(make_dir("\\ONE\\TWO\\THREE"), 0);
  EXPECT_EQ(make_dir("\\one\\..\\ONE\\sib"), 0);
  EXPECT_EQ(card_writes(), writes);
  EXPECT_EQ(cwd_path(), "\\NEW1\\NEW2\\NEW3");
}

// Each directory of a path takes the lowest free cluster, a hole below the
// others' included: the search for the next one may start from the directory
// just made only because everything below it is in use.
TEST_P(DirTree, EachNewDirectoryTakesTheLowestFreeCluster) {
  // c0 is the first free cluster. Marking c0 and c0 + 2 as used leaves a hole at c0 + 1, so P
  // takes c0 + 1, Q must skip c0 + 2 and take c0 + 3, and R takes c0 + 4. The volume is mounted
  // again after these direct FAT edits.
  std::uint32_t c0 = 2;
  while (v().fat_entry(c0) != 0) ++c0;
  v().set_fat_entry(c0, v().end_of_chain());
  v().set_fat_entry(c0 + 2, v().end_of_chain());
  ASSERT_EQ(FSInit(), TRUE);
  ASSERT_EQ(make_dir("\\P\\Q\\R"), 0);
  const std::uint32_t p = entry_cluster(v(), find_entry(v(), 0, short_name("P")));
  const std::uint32_t q = entry_cluster(v(), find_entry(v(), p, short_name("Q")));
  const std::uint32_t r = entry_cluster(v(), find_entry(v(), q, short_name("R")));
  EXPECT_EQ(p, c0 + 1);
  EXPECT_EQ(q, c0 + 3);
  EXPECT_EQ(r, c0 + 4);
}

TEST_P(DirTree, NewDirectoriesCarryDotAndDotDot) {
  ASSERT_EQ(make_dir("\\TOP\\SUB"), 0);
  const EntryAt top_at = find_entry(v(), 0, short_name("TOP"));
  ASSERT_TRUE(top_at.found);
  const std::uint32_t top = entry_cluster(v(), top_at);
  const EntryAt sub_at = find_entry(v(), top, short_name("SUB"));
  ASSERT_TRUE(sub_at.found);
  const std::uint32_t sub = entry_cluster(v(), sub_at);
  // The end-of-chain marks are on the card, not only in the FAT buffer.
  const std::uint32_t limit = fsio::last_cluster_limit(v().type_code());
  EXPECT_GE(v().fat_entry(top) & 0x0FFFFFFF, limit);
  EXPECT_GE(v().fat_entry(sub) & 0x0FFFFFFF, limit);

  struct Dir {
    std::uint32_t cluster;
    std::uint32_t parent_value;
    EntryAt own;
  };
  // TOP sits in the root, so its ".." holds 0, the root's value, on FAT32 as well. SUB's ".."
  // holds TOP's cluster.
  for (const Dir& d : {Dir{top, 0, top_at}, Dir{sub, top, sub_at}}) {
    SCOPED_TRACE(d.cluster);
    const auto own = v().read(d.own.lba);
    const auto s = v().read(v().cluster_sector(d.cluster));
    auto word = [&](int at) { return s[at] | (s[at + 1] << 8); };
    for (int e = 0; e < 2; ++e) {
      const int b = e * 32;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[b]), 11), e == 0 ? ".          " : "..         ");
      EXPECT_EQ(s[b + 11], 0x10);
      EXPECT_EQ(s[b + 12], 0);
      // Creation stamps as in the directory's own entry; access and write stamps 0.
      EXPECT_EQ(std::memcmp(&s[b + 13], &own[d.own.offset + 13], 5), 0);
      EXPECT_EQ(word(b + 18), 0);
      EXPECT_EQ(word(b + 22), 0);
      EXPECT_EQ(word(b + 24), 0);
      const std::uint32_t want = e == 0 ? d.cluster : d.parent_value;
      EXPECT_EQ(static_cast<std::uint32_t>(word(b + 26) | (word(b + 20) << 16)), want);
      EXPECT_EQ(s[b + 28] | s[b + 29] | s[b + 30] | s[b + 31], 0);
    }
    // The leaf ends at entry 2 and the rest of its sector is zero.
    if (d.cluster == sub) {
      for (int i = 64; i < 512; ++i) ASSERT_EQ(s[i], 0) << "byte " << i;
    }
  }
}

struct Refusal {
  const char* path;
  CETYPE error;
};

// Every refusal must be reported before anything is written, so the write count over the whole
// list must stay the same and cwd must remain \ONE.
TEST(DirTreeMkdir, RefusalsComeBeforeAnythingIsMade) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t one = v.add_dir("ONE");
  v.add_dir("TWO", one);
  ASSERT_EQ(change_dir("\\ONE"), 0);
  std::vector<Refusal> refusals = {
      {"\\", CE_INVALID_ARGUMENT},
      {".", CE_INVALID_ARGUMENT},             {"..", CE_INVALID_ARGUMENT},
      {".\\..\\.", CE_INVALID_ARGUMENT},      {"\\.", CE_INVALID_ARGUMENT},
      {"\\\\NEW", CE_INVALID_ARGUMENT},       {"\\..\\NEW", CE_INVALID_ARGUMENT},
      {"..X", CE_INVALID_ARGUMENT},
      {"", CE_INVALID_ARGUMENT},
  };
  // Without long names, over-long components get CE_INVALID_ARGUMENT and illegal characters get
  // CE_INVALID_FILENAME. With long names, only names that no entry may hold are refused.
  if (!fsio::options::kLongNames) {
    refusals.insert(refusals.end(), {
      {"ABCDEFGHI", CE_INVALID_ARGUMENT},     {"NEW\\A.BCDE", CE_INVALID_ARGUMENT},
      {"NEW\\NEWER\\ABCDEFGHIJ", CE_INVALID_ARGUMENT},
      {".X\\NEW", CE_INVALID_ARGUMENT},
      {"A B", CE_INVALID_FILENAME},
      {"NEW\\A.B.C", CE_INVALID_FILENAME},    {"NEW\\TWO\\X+Y", CE_INVALID_FILENAME},
      {"NEW\\.X", CE_INVALID_ARGUMENT},
      // A name part too long anywhere wins over a bad name before it; of two
      // bad names the first tells.
      {"A B\\ABCDEFGHI", CE_INVALID_ARGUMENT}, {"A B\\.X", CE_INVALID_FILENAME},
    });
  } else {
    // Names no entry may hold, anywhere in the path.
    refusals.insert(refusals.end(), {
      {"NEW\\A:B", CE_INVALID_FILENAME}, {"NEW\\NEWER\\TRAILING.", CE_INVALID_FILENAME},
      {"A|B\\NEW", CE_INVALID_FILENAME}, {"NEW\\TRAILING ", CE_INVALID_FILENAME},
    });
  }
  const std::uint64_t writes = card_writes();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string("\"") + r.path + "\"");
    EXPECT_EQ(make_dir(r.path), -1);
    EXPECT_EQ(FSerrno, r.error);
    EXPECT_EQ(cwd_path(), "\\ONE");
  }
  EXPECT_EQ(card_writes(), writes);

  // Write protection takes precedence: "ABCDEFGHIJ", which an 8.3 build would refuse as too long,
  // also reports CE_WRITE_PROTECTED.
  host::set_write_protect(true);
  EXPECT_EQ(make_dir("NEW"), -1);
  EXPECT_EQ(FSerrno, CE_WRITE_PROTECTED);
  EXPECT_EQ(make_dir("ABCDEFGHIJ"), -1);
  EXPECT_EQ(FSerrno, CE_WRITE_PROTECTED);
  host::set_write_protect(false);
  EXPECT_EQ(card_writes(), writes);
}

// Going above the root is only found out on the way: what came before stays.
TEST(DirTreeMkdir, DotDotAboveTheRootAfterANameFailsWhenReached) {
  // UP is made, ".." goes back to the root, and the second ".." would go above the root and fails.
  // UP stays on the card. "BACK\.." makes BACK and ends at the root, which is allowed.
  mount(options_for(Fat::fat16));
  EXPECT_EQ(make_dir("UP\\..\\.."), -1);
  EXPECT_EQ(FSerrno, CE_INVALID_FILENAME);
  EXPECT_EQ(make_dir("BACK\\.."), 0);
  EXPECT_EQ(cwd_path(), "\\");
  for (const char* made : {"\\UP", "\\BACK"}) EXPECT_EQ(change_dir(made), 0) << made;
}

// A name taken by a file, or by a directory the walker does not enter, must
// not get a second entry beside it.
TEST(DirTreeMkdir, NameOfAFileOrUnenterableDirectoryIsRefused) {
  // ARC's attribute becomes 0x18 and LBL's becomes 0x48. The walker will not enter either, yet
  // make_dir must still find the name taken, whether it is a whole path or the first component of
  // a longer one, and in any case.
  Volume& v = mount(options_for(Fat::fat16));
  v.add_file("FILE.TXT", "data");
  v.add_dir("ARC");
  const EntryAt arc = find_entry(v, 0, short_name("ARC"));
  // Directory and volume label at once: not a directory that can be entered.
  v.patch(arc.lba, static_cast<std::uint16_t>(arc.offset + 11), {0x18});
  // A label with a further bit: lookups pass it over, yet it holds the name.
  v.add_dir("LBL");
  const EntryAt lbl = find_entry(v, 0, short_name("LBL"));
  v.patch(lbl.lba, static_cast<std::uint16_t>(lbl.offset + 11), {0x48});
  const std::uint64_t writes = card_writes();
  for (const char* path : {"FILE.TXT", "file.txt\\SUB", "ARC", "\\arc\\SUB", "lbl", "LBL\\SUB"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(make_dir(path), -1);
    EXPECT_EQ(FSerrno, CE_FILENAME_EXISTS);
  }
  EXPECT_EQ(card_writes(), writes);
  EXPECT_EQ(count_entries(v, 0, short_name("FILE.TXT")), 1);
  EXPECT_EQ(count_entries(v, 0, short_name("ARC")), 1);
  EXPECT_EQ(count_entries(v, 0, short_name("LBL")), 1);
}

// The lookup takes an unreadable sector for the end of the directory; the name
// may stand behind it, so nothing may be made in a free slot before it.
TEST(DirTreeMkdir, UnreadableDirectorySectorRefusesTheCreation) {
  // "." and ".." plus 14 files fill ONE's first cluster, so TARGET goes into the second. Deleting
  // F0 then leaves a free slot in the first cluster, ahead of the unreadable one.
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t one = v.add_dir("ONE");
  for (int i = 0; i < 14; ++i) v.add_file("F" + std::to_string(i), "", one);
  v.add_dir("TARGET", one);
  // The first cluster's FAT entry names the second cluster of ONE's chain.
  const std::uint32_t second = v.fat_entry(one);
  ASSERT_TRUE(find_entry(v, second, short_name("TARGET")).found);
  const EntryAt f0 = find_entry(v, one, short_name("F0"));
  v.patch(f0.lba, f0.offset, {0xE5});
  const std::uint64_t writes = card_writes();
  host::card()->control().fail_read_sector = v.cluster_sector(second);
  EXPECT_EQ(make_dir("\\ONE\\TARGET\\SUB"), -1);
  EXPECT_EQ(FSerrno, CE_BADCACHEREAD);
  host::card()->control().fail_read_sector.reset();
  EXPECT_EQ(card_writes(), writes);
}

// With 16 root slots, ONE plus 15 files fill the fixed root. A new root entry cannot be made
// there, while ONE, being a subdirectory, can still take one.
TEST(DirTreeMkdir, FullFixedRootFailsWithTheCreationError) {
  VolumeOptions o = options_for(Fat::fat16);
  o.root_entries = 16;
  Volume& v = mount(o);
  const std::uint32_t one = v.add_dir("ONE");
  for (int i = 0; i < 15; ++i) v.add_file("F" + std::to_string(i), "");
  ASSERT_EQ(change_dir("\\ONE"), 0);
  EXPECT_EQ(make_dir("\\NEW"), -1);
  EXPECT_EQ(FSerrno, CE_DIR_FULL);
  // The failed make_dir still returns to \ONE.
  EXPECT_EQ(cwd.dirclus, one);
  EXPECT_EQ(make_dir("\\ONE\\NEW"), 0);
}

// Cluster 0, the reserved cluster 1 and the cluster past the last one are all refused before any
// sector is written.
TEST(DirTreeMkdir, DotEntriesAreNeverWrittenOutsideTheDataArea) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint64_t writes = card_writes();
  for (DWORD bad : {DWORD{0}, DWORD{1}, DWORD{v.last_cluster() + 1}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(writeDotEntries(&gDiskData, bad, 0), FALSE);
    EXPECT_EQ(FSerrno, CE_INVALID_CLUSTER);
  }
  EXPECT_EQ(card_writes(), writes);
}

// ---- Remove directory ---------------------------------------------------------

TEST_P(DirTree, RemovesAnEmptyDirectoryAndFreesItsCluster) {
  ASSERT_EQ(make_dir("\\ONE\\TWO\\THREE\\FOUR\\FIVE\\EIGHT"), 0);
  ASSERT_EQ(change_dir("\\ONE\\TWO\\THREE"), 0);
  ASSERT_EQ(change_dir("FOUR\\FIVE\\EIGHT"), 0);
  // EIGHT's cluster is noted before removal, so its FAT entry can be checked for 0 afterwards.
  const std::uint32_t eight = cwd.dirclus;
  ASSERT_EQ(change_dir("\\ONE\\TWO\\THREE"), 0);
  FSFILE before;
  std::memcpy(&before, &cwd, sizeof cwd);

  // With 0 for subdirectories, only an empty directory may go. The caller's cwd, THREE, must come
  // out byte for byte unchanged.
  EXPECT_EQ(remove_dir("\\ONE\\TWO\\THREE\\FOUR\\FIVE\\EIGHT", 0), 0);
  EXPECT_EQ(FSerrno, CE_GOOD);
  EXPECT_EQ(std::memcmp(&before, &cwd, sizeof cwd), 0);
  EXPECT_EQ(v().fat_entry(eight), 0u);
  EXPECT_EQ(change_dir("FOUR\\FIVE\\EIGHT"), -1);
  EXPECT_EQ(change_dir("FOUR\\FIVE"), 0);
}

TEST_P(DirTree, RemovesASubtreeWithFilesAtEveryLevel) {
  const std::uint32_t free_before = free_clusters(v());
  const std::uint32_t four = v().add_dir("FOUR", tree_.three);
  const std::uint32_t nine = v().add_dir("NINE", four);
  v().add_file("TOP.TXT", std::string(1500, 't'), nine);
  const std::uint32_t ten = v().add_dir("TEN", nine);
  const std::uint32_t eleven = v().add_dir("ELEVEN", nine);
  v().add_dir("TWELVE", nine);
  v().add_file("A.TXT", "a", ten);
  v().add_file("RO.TXT", std::string(700, 'r'), eleven, 0x21);
  const std::uint32_t deep = v().add_dir("DEEP", eleven);
  v().add_file("EMPTY", "", deep);
  v().add_file("B.BIN", std::string(2000, 'b'), v().add_dir("DEEPER", deep));
  v().add_file("AFTER.TXT", "z", nine);
  // Only FOUR is left after the removal, so exactly one cluster more than at the start is in use.
  // The multi-cluster files (1500, 700 and 2000 bytes) and the read-only RO.TXT (attribute 0x21)
  // must all be freed.
  const std::uint32_t four_only = free_before - 1;

  ASSERT_EQ(change_dir("\\ONE\\TWO\\THREE"), 0);
  EXPECT_EQ(remove_dir("FOUR\\NINE", 1), 0) << "FSerrno " << int{FSerrno};
  EXPECT_EQ(cwd_path(), "\\ONE\\TWO\\THREE");
  EXPECT_EQ(free_clusters(v()), four_only);
  EXPECT_EQ(change_dir("FOUR\\NINE"), -1);
  EXPECT_EQ(change_dir("FOUR"), 0);
}

// Entries marked 0xE5 do not count, so a non-recursive removal is allowed.
TEST(DirTreeRmdir, DirectoryOfDeletedEntriesCountsAsEmpty) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t d = v.add_dir("D");
  v.add_file("GONE1", "", d);
  v.add_file("GONE2", "", d);
  for (const char* n : {"GONE1", "GONE2"}) {
    const EntryAt at = find_entry(v, d, short_name(n));
    v.patch(at.lba, at.offset, {0xE5});
  }
  EXPECT_EQ(remove_dir("D", 0), 0);
  EXPECT_FALSE(find_entry(v, 0, short_name("D")).found);
}

struct RmdirRefusal {
  const char* from;
  const char* path;
  unsigned char subdirs;
  CETYPE error;
};

TEST(DirTreeRmdir, RefusalsChangeNothing) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t one = v.add_dir("ONE");
  const std::uint32_t two = v.add_dir("TWO", one);
  v.add_file("IN.TXT", "x", two);
  v.add_file("FILE.TXT", "x");
  // Removing the root, cwd itself, or a directory above cwd is CE_INVALID_ARGUMENT even when
  // recursion is allowed. A plain file, a missing name or the doubled "\\ONE" gives
  // CE_DIR_NOT_FOUND.
  const RmdirRefusal refusals[] = {
      {"\\", "\\", 0, CE_INVALID_ARGUMENT},
      {"\\ONE", "\\", 1, CE_INVALID_ARGUMENT},
      {"\\ONE", ".", 1, CE_INVALID_ARGUMENT},
      {"\\ONE", "..\\ONE", 1, CE_INVALID_ARGUMENT},
      {"\\ONE\\TWO", "\\ONE", 0, CE_DIR_NOT_EMPTY},
      // The current directory lies inside: refused before anything is erased.
      {"\\ONE\\TWO", "\\ONE", 1, CE_INVALID_ARGUMENT},
      {"\\", "ONE\\TWO", 0, CE_DIR_NOT_EMPTY},
      {"\\", "NOPE", 1, CE_DIR_NOT_FOUND},
      {"\\", "FILE.TXT", 1, CE_DIR_NOT_FOUND},
      {"\\", "\\\\ONE", 1, CE_DIR_NOT_FOUND},
  };
  const std::uint64_t writes = card_writes();
  for (const RmdirRefusal& r : refusals) {
    SCOPED_TRACE(std::string(r.from) + " " + r.path + " " + std::to_string(r.subdirs));
    ASSERT_EQ(change_dir(r.from), 0);
    FSFILE before;
    std::memcpy(&before, &cwd, sizeof cwd);
    EXPECT_EQ(remove_dir(r.path, r.subdirs), -1);
    EXPECT_EQ(FSerrno, r.error);
    EXPECT_EQ(std::memcmp(&before, &cwd, sizeof cwd), 0);
  }
  EXPECT_EQ(card_writes(), writes);
}

// Removing a tree under an open file would let its close write into clusters
// that are free again.
TEST(DirTreeRmdir, TreeHoldingAnOpenFileIsRefused) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t top = v.add_dir("TOP");
  v.add_dir("MID", top);
  ASSERT_EQ(change_dir("\\TOP\\MID"), 0);
  // The file stays open and written to while the removal is tried. The free count must not move
  // until the file is closed.
  FSFILE* f = FSfopen("OPEN.TXT", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfwrite("data", 1, 4, f), 4u);
  ASSERT_EQ(change_dir("\\"), 0);
  const std::uint32_t free_before = free_clusters(v);
  EXPECT_EQ(remove_dir("TOP", 1), -1);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
  EXPECT_EQ(free_clusters(v), free_before);
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(remove_dir("TOP", 1), 0) << "FSerrno " << int{FSerrno};
}

TEST(DirTreeRmdir, SubdirectoryWithFurtherAttributeBitsIsRemovedLikeAnyOther) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t d = v.add_dir("D");
  v.add_file("FIRST.TXT", "1", d);
  const std::uint32_t arc_cluster = v.add_dir("ARC", d);
  v.add_file("LAST.TXT", "2", d);
  const EntryAt arc = find_entry(v, d, short_name("ARC"));
  // ARC is rewritten to 0x30. Its cluster and D's must both be freed by the recursive removal.
  v.patch(arc.lba, static_cast<std::uint16_t>(arc.offset + 11), {0x30});
  EXPECT_EQ(remove_dir("D", 1), 0) << int{FSerrno};
  EXPECT_EQ(cwd_path(), "\\");
  EXPECT_FALSE(find_entry(v, 0, short_name("D")).found);
  EXPECT_EQ(v.fat_entry(arc_cluster), 0u);
  EXPECT_EQ(v.fat_entry(d), 0u);
}

// A damaged card can hold a directory entry that leads back up the tree or into
// another branch; following it would erase outside the subtree or never end.
TEST(DirTreeRmdir, EntriesLeadingOutOfTheSubtreeAreNotFollowed) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t top = v.add_dir("T");
  const std::uint32_t a = v.add_dir("A", top);
  const std::uint32_t other = v.add_dir("OTHER");
  v.add_file("KEEP.TXT", "keep", other);
  v.add_dir("LINK", a);
  const EntryAt link = find_entry(v, a, short_name("LINK"));
  // The same LINK entry is pointed in turn at T, at its own parent A, and at OTHER outside the
  // subtree. Each time the removal must fail before anything is freed, and OTHER and its file must
  // survive.
  for (std::uint32_t target : {top, a, other}) {
    SCOPED_TRACE(target);
    patch_cluster(v, link, target);
    EXPECT_EQ(remove_dir("\\T", 1), -1);
    EXPECT_EQ(FSerrno, CE_DIR_NOT_FOUND);
    EXPECT_TRUE(find_entry(v, 0, short_name("T")).found);
    EXPECT_TRUE(find_entry(v, other, short_name("KEEP.TXT")).found);
    EXPECT_NE(v.fat_entry(other), 0u);
  }
}

// With one sector per cluster, "." + ".." + 14 entries fill the cluster: the
// directory has no end marker and its scans end with the chain.
TEST(DirTreeRmdir, FullDirectoryEndsWithItsChain) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t free_before = free_clusters(v);
  const std::uint32_t full = v.add_dir("FULL");
  for (int i = 0; i < 14; ++i) v.add_dir("S" + std::to_string(i), full);
  const std::uint32_t gone = v.add_dir("GONE");
  for (int i = 0; i < 14; ++i) {
    v.add_file("F" + std::to_string(i), "", gone);
    const EntryAt at = find_entry(v, gone, short_name("F" + std::to_string(i)));
    v.patch(at.lba, at.offset, {0xE5});
  }
  // The last of the 16 slots begins with 'S', which proves that FULL's cluster has no free slot
  // and so no end marker. GONE is full of deleted entries in the same way.
  ASSERT_EQ(v.read(v.cluster_sector(full))[15 * 32], 'S');

  EXPECT_EQ(remove_dir("GONE", 0), 0) << "FSerrno " << int{FSerrno};
  EXPECT_EQ(remove_dir("FULL", 0), -1);
  EXPECT_EQ(FSerrno, CE_DIR_NOT_EMPTY);
  EXPECT_EQ(remove_dir("FULL", 1), 0) << "FSerrno " << int{FSerrno};
  EXPECT_EQ(free_clusters(v), free_before);
}

// Subdirectories whose entries fill more than one cluster, with further
// directories in their later clusters: the walk must come back up into the
// right cluster of each parent.
TEST_P(DirTree, RemovesASubtreeOfDirectoriesSpanningSeveralClusters) {
  const std::uint32_t free_before = free_clusters(v());
  // Sixteen 32-byte entries fit in a 512-byte sector. Five more files than that push MID into a
  // second cluster. D3, D10, D17 and so on (every i with i % 7 == 3) put directories into both
  // clusters.
  const std::uint32_t entries_per_cluster = v().sectors_per_cluster * 16;
  ASSERT_EQ(make_dir("\\BIG\\MID"), 0) << int{FSerrno};
  ASSERT_EQ(change_dir("\\BIG\\MID"), 0);
  for (std::uint32_t i = 0; i < entries_per_cluster + 5; ++i) {
    const std::string name = "F" + std::to_string(i);
    FSFILE* f = FSfopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr) << name << " " << int{FSerrno};
    ASSERT_EQ(FSfwrite(name.data(), 1, name.size(), f), name.size());
    ASSERT_EQ(FSfclose(f), 0);
    if (i % 7 == 3) {
      ASSERT_EQ(make_dir("D" + std::to_string(i) + "\\INNER"), 0) << i << " " << int{FSerrno};
    }
  }
  ASSERT_EQ(change_dir("\\"), 0);
  // LAST is made after MID has grown, so BIG holds a directory after the one that spans two
  // clusters.
  ASSERT_EQ(make_dir("BIG\\LAST"), 0);
  EXPECT_EQ(remove_dir("BIG", 1), 0) << "FSerrno " << int{FSerrno};
  EXPECT_EQ(change_dir("BIG"), -1);
  EXPECT_EQ(free_clusters(v()), free_before);
}

// Depth is bounded by nothing but the 16-bit level counter: 300 levels exceed
// any 8-bit count, and the walk keeps no per-level state.
TEST(DirTreeRmdir, RemovesATreeThreeHundredLevelsDeep) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t free_before = free_clusters(v);
  std::uint32_t parent = v.add_dir("DEEP");
  for (int level = 0; level < 300; ++level) {
    // F.TXT goes into levels 0, 50 and so on up to 250, so 6 files sit among 300 nested "L"
    // directories.
    if (level % 50 == 0) v.add_file("F.TXT", "f", parent);
    parent = v.add_dir("L", parent);
  }
  EXPECT_EQ(remove_dir("\\DEEP", 1), 0) << "FSerrno " << int{FSerrno};
  EXPECT_EQ(free_clusters(v), free_before);
}

TEST(DirTreeRmdir, Fat32SubdirectoriesAboveCluster65535AreFoundAgain) {
  Volume& v = mount(options_for(Fat::fat32));
  fill_fat_fast(v, 3, 65600);
  const std::uint32_t free_before = free_clusters(v);
  const std::uint32_t top = v.add_dir("TOP");
  // TOP lies above cluster 65535, so its number needs the high word at entry offset 20. Finding it
  // again depends on both halves.
  ASSERT_GT(top, 65535u);
  const std::uint32_t mid = v.add_dir("MID", top);
  v.add_file("M.TXT", "m", mid);
  v.add_dir("LOW", mid);
  v.add_dir("SIDE", top);
  EXPECT_EQ(remove_dir("TOP", 1), 0) << "FSerrno " << int{FSerrno};
  EXPECT_EQ(free_clusters(v), free_before);
}

TEST(DirTreeRmdir, EraseDirRemovesANamedEntryWithItsChain) {
  Volume& v = mount(options_for(Fat::fat16));
  const std::uint32_t d = v.add_dir("VICTIM");
  // eraseDir takes the name in its 11-character padded form.
  char name[] = "VICTIM     ";
  host::set_write_protect(true);
  // Under write protection the call fails and the entry is kept. After a real removal, a second
  // call finds nothing and fails.
  EXPECT_EQ(eraseDir(name), -1);
  host::set_write_protect(false);
  EXPECT_TRUE(find_entry(v, 0, short_name("VICTIM")).found);
  EXPECT_EQ(eraseDir(name), 0);
  EXPECT_FALSE(find_entry(v, 0, short_name("VICTIM")).found);
  EXPECT_EQ(v.fat_entry(d), 0u);
  EXPECT_EQ(eraseDir(name), -1);
  EXPECT_EQ(cwd_path(), "\\");
}

// ---- The directory steps of the demonstration, run twice on one card ----------

void write_file(const char* name, const std::string& text) {
  FSFILE* f = FSfopen(name, "w");
  ASSERT_NE(f, nullptr) << name << " FSerrno " << int{FSerrno};
  ASSERT_EQ(FSfwrite(text.data(), 1, text.size(), f), text.size());
  ASSERT_EQ(FSfclose(f), 0);
}

// FILE3.TXT is written in THREE with the cwd path, "\ONE\TWO\THREE" (14 characters), and a budget
// of 30. The search through FILE*.TXT in the root stops at the name whose fifth character is '2',
// so only FILE2.TXT is removed.
void run_directory_steps() {
  write_file("FILE1.TXT", "This is test string 1");
  write_file("FILE2.TXT", "This is test string 1");
  ASSERT_EQ(make_dir(".\\ONE\\TWO\\THREE"), 0);
  ASSERT_EQ(change_dir("ONE\\TWO\\THREE"), 0);
  ASSERT_EQ(make_dir("FOUR\\FIVE\\SIX"), 0);
  FSFILE* f = FSfopen("FILE3.TXT", "w");
  ASSERT_NE(f, nullptr);
  char path[30];
  ASSERT_EQ(FSgetcwd(path, 30), path);
  const std::size_t size = std::strlen(path);
  ASSERT_EQ(FSfwrite(path, size, 1, f), 1u);
  ASSERT_EQ(FSfclose(f), 0);
  ASSERT_EQ(make_dir("FOUR\\FIVE\\SEVEN\\..\\EIGHT\\..\\..\\NINE\\TEN\\..\\ELEVEN\\..\\TWELVE"), 0);
  ASSERT_EQ(remove_dir("\\ONE\\TWO\\THREE\\FOUR\\FIVE\\EIGHT", 0), 0);
  ASSERT_EQ(remove_dir("FOUR\\NINE", 1), 0);
  ASSERT_EQ(change_dir("\\"), 0);
  SearchRec rec{};
  ASSERT_EQ(FindFirst("FILE*.TXT", 0x33, &rec), 0);
  while (rec.filename[4] != '2') ASSERT_EQ(FindNext(&rec), 0);
  ASSERT_EQ(FSremove(rec.filename), 0);
}

// The second run finds every file and directory of the first already there. It must still succeed
// and end with the same tree: FILE1 kept, FILE2 gone, FILE3 rewritten, SIX and SEVEN present,
// EIGHT and NINE removed.
TEST_P(DirTree, DemonstrationDirectoryStepsLeaveTheExpectedTreeAndRunAgain) {
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(change_dir("\\"), 0);
    run_directory_steps();
    EXPECT_TRUE(find_entry(v(), 0, short_name("FILE1.TXT")).found);
    EXPECT_FALSE(find_entry(v(), 0, short_name("FILE2.TXT")).found);
    ASSERT_EQ(change_dir("\\ONE\\TWO\\THREE"), 0);
    const EntryAt file3 = find_entry(v(), cwd.dirclus, short_name("FILE3.TXT"));
    ASSERT_TRUE(file3.found);
    // FILE3.TXT is read back through its chain, 14 bytes: exactly the path that FSgetcwd gave.
    EXPECT_EQ(v().read_chain(entry_cluster(v(), file3), 14), "\\ONE\\TWO\\THREE");
    for (const char* there : {"FOUR\\FIVE\\SIX", "FOUR\\FIVE\\SEVEN"}) {
      EXPECT_EQ(change_dir(there), 0) << there;
      ASSERT_EQ(change_dir("\\ONE\\TWO\\THREE"), 0);
    }
    for (const char* gone : {"FOUR\\FIVE\\EIGHT", "FOUR\\NINE"}) EXPECT_EQ(change_dir(gone), -1) << gone;
  }
}

}  // namespace

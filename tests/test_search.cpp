// Wildcard search of the current directory with FindFirst/FindNext.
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

// Every match of a search, in order, as FindFirst and FindNext report them.
std::vector<std::string> list(const char* pattern, unsigned attr) {
  std::vector<std::string> names;
  SearchRec rec{};
  if (FindFirst(pattern, attr, &rec) != 0) return names;
  names.push_back(rec.filename);
  while (FindNext(&rec) == 0) names.push_back(rec.filename);
  EXPECT_EQ(FSerrno, CE_FILE_NOT_FOUND);
  return names;
}

class Search : public testing::TestWithParam<Fat> {
 protected:
  void SetUp() override {
    VolumeOptions o;
    o.fat = GetParam();
    v_ = &fsio::test::mount_volume(o);
    ASSERT_TRUE(fsio::test::mounted());
    Volume& v = *v_;
    v.add_file("FILE1.TXT", "one");
    v.add_file("FILE2.TXT", "two");
    sub_ = v.add_dir("FILEX.TXT");
    v.add_file("FILE3.TXT", "ro", 0, 0x21);
    v.add_file("FILE4.TXT", "sys", 0, 0x24);
    v.add_file("FILE", "bare");
    v.add_file("MYVOLUME", "", 0, 0x08);
    v.add_file("H.TXT", "hidden", 0, 0x22);
    v.add_file("DEL.TXT", "gone");
    const EntryAt del = find_entry(v, 0, short_name("DEL.TXT"));
    v.patch(del.lba, del.offset, {0xE5});
    v.add_file("A.TXT", std::string(600, 'a'), sub_);
    v.add_dir("SUB", sub_);
  }
  Volume* v_ = nullptr;
  std::uint32_t sub_ = 0;
};

INSTANTIATE_TEST_SUITE_P(AllFats, Search, testing::Values(Fat::fat12, Fat::fat16, Fat::fat32),
                         fat_test_name);

TEST_P(Search, PatternsAndMasks) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    unsigned attr;
    Names found;
  };
  const Case cases[] = {
      {"FILE*.TXT", 0x20, {"FILE1.TXT", "FILE2.TXT"}},
      {"FILE*.TXT", 0x33, {"FILE1.TXT", "FILE2.TXT", "FILEX.TXT", "FILE3.TXT"}},
      {"file?.txt", 0x3F, {"FILE1.TXT", "FILE2.TXT", "FILEX.TXT", "FILE3.TXT", "FILE4.TXT"}},
      {"FILE", 0x20, {"FILE"}},
      {"*.*", 0x3F,
       {"FILE1.TXT", "FILE2.TXT", "FILEX.TXT", "FILE3.TXT", "FILE4.TXT", "FILE", "MYVOLUME   ", "H.TXT"}},
      {"H.*", 0x20, {}},
      {"H.*", 0x122, {"H.TXT"}},  // bits above 0x20 play no part
      {"*.BIN", 0x3F, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.attr));
    EXPECT_EQ(list(c.pattern, c.attr), c.found);
  }

  // Another directory lists its own entries, "." and ".." included.
  ASSERT_EQ(change_dir("FILEX.TXT"), 0);
  EXPECT_EQ(list("*.*", 0x30), (Names{".", "..", "A.TXT", "SUB"}));
  EXPECT_EQ(list("*.*", 0x20), (Names{"A.TXT"}));
}

TEST_P(Search, RecordFieldsAndTheEndOfTheList) {
  const EntryAt file2 = find_entry(*v_, 0, short_name("FILE2.TXT"));
  // Write time 23:59:45, write date 2012-12-31.
  v_->patch(file2.lba, static_cast<std::uint16_t>(file2.offset + 22), {0x76, 0xBF, 0x9F, 0x41});

  SearchRec rec{};
  ASSERT_EQ(FindFirst("FILE*.TXT", 0x33, &rec), 0);
  EXPECT_EQ(FSerrno, CE_GOOD);
  EXPECT_STREQ(rec.filename, "FILE1.TXT");
  EXPECT_EQ(rec.filesize, 3u);
  EXPECT_EQ(rec.attributes, 0x20);
  EXPECT_EQ(rec.initialized, 1);
  EXPECT_STREQ(rec.searchname, "FILE*.TXT");
  EXPECT_EQ(rec.searchattr, 0x33);
  EXPECT_EQ(rec.cwdclus, cwd.dirclus);
  // The entry FindFirst opened does not stay the buffer's owner.
  EXPECT_EQ(gBufferOwner, nullptr);

  ASSERT_EQ(FindNext(&rec), 0);
  EXPECT_STREQ(rec.filename, "FILE2.TXT");
  EXPECT_EQ(rec.timestamp, 0x419FBF76u);
  ASSERT_EQ(FindNext(&rec), 0);
  EXPECT_STREQ(rec.filename, "FILEX.TXT");
  EXPECT_EQ(rec.attributes, 0x10);
  ASSERT_EQ(FindNext(&rec), 0);
  EXPECT_STREQ(rec.filename, "FILE3.TXT");

  const SearchRec last = rec;
  EXPECT_EQ(FindNext(&rec), -1);
  EXPECT_EQ(FSerrno, CE_FILE_NOT_FOUND);
  EXPECT_EQ(std::memcmp(&rec, &last, sizeof rec), 0);
  EXPECT_EQ(FindNext(&rec), -1);
  EXPECT_EQ(std::memcmp(&rec, &last, sizeof rec), 0);
}

TEST_P(Search, RefusedPatternsAndRecords) {
  SearchRec rec;
  std::memset(&rec, 0x5A, sizeof rec);
  const SearchRec untouched = rec;
  // (With long names, a pattern is refused only for characters no name holds.)
  const std::vector<const char*> refused = fsio::options::kLongNames
      ? std::vector<const char*>{"A\\B", "A:B", "", "A|*"}
      : std::vector<const char*>{"A\\B", "A B", "ABCDEFGHI.TXT", "ABCDEFGHI", "", ".TXT"};
  for (const char* bad : refused) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FindFirst(bad, 0x3F, &rec), -1);
    EXPECT_EQ(FSerrno, CE_INVALID_FILENAME);
    EXPECT_EQ(std::memcmp(&rec, &untouched, sizeof rec), 0);
  }

  // A pattern of 12 characters is kept whole.
  ASSERT_EQ(FindFirst("FILE1234.TX?", 0x3F, &rec), -1);
  EXPECT_EQ(FSerrno, CE_FILE_NOT_FOUND);
  EXPECT_STREQ(rec.searchname, "FILE1234.TX?");
  EXPECT_EQ(rec.initialized, 0);
  EXPECT_EQ(FindNext(&rec), -1);
  EXPECT_EQ(FSerrno, CE_NOT_INIT);

  // A search belongs to the directory it started in.
  ASSERT_EQ(FindFirst("*.*", 0x3F, &rec), 0);
  ASSERT_EQ(change_dir("FILEX.TXT"), 0);
  EXPECT_EQ(FindNext(&rec), -1);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
  ASSERT_EQ(change_dir(".."), 0);
  EXPECT_EQ(FindNext(&rec), 0);
  EXPECT_STREQ(rec.filename, "FILE2.TXT");

  // Past the last 16-bit entry index there is nothing more, and no wrap to 0.
  rec.entry = 0xFFFF;
  EXPECT_EQ(FindNext(&rec), -1);
  EXPECT_EQ(FSerrno, CE_FILE_NOT_FOUND);
}

// A search between two writes of an open file must not lose the pending bytes
// or leave the buffer to an object that no longer exists.
TEST_P(Search, OpenFileKeepsItsDataAcrossASearch) {
  FSFILE* f = FSfopen("NEW.TXT", "w");
  ASSERT_NE(f, nullptr);
  const std::string first(700, 'x');
  const std::string second(300, 'y');
  ASSERT_EQ(FSfwrite(first.data(), 1, first.size(), f), first.size());
  SearchRec rec{};
  ASSERT_EQ(FindFirst("FILE1.TXT", 0x20, &rec), 0);
  ASSERT_EQ(FSfwrite(second.data(), 1, second.size(), f), second.size());
  ASSERT_EQ(FSfclose(f), 0);

  f = FSfopen("NEW.TXT", "r");
  ASSERT_NE(f, nullptr);
  std::string back(1000, '\0');
  EXPECT_EQ(FSfread(back.data(), 1, back.size(), f), back.size());
  EXPECT_EQ(back, first + second);
  FSfclose(f);
}

// The directory's sector stays in the buffer from one FindNext to the next;
// what happens to it in between (a file written, a new entry, a failed write
// of the sector) must show in the listing exactly as it stands on the card.
TEST_P(Search, ListingFollowsTheCardBetweenCalls) {
  SearchRec rec{};
  ASSERT_EQ(FindFirst("*.TXT", 0x20, &rec), 0);
  EXPECT_STREQ(rec.filename, "FILE1.TXT");

  FSFILE* f = FSfopen("NEW.TXT", "w");
  ASSERT_NE(f, nullptr);
  const std::string data(700, 'n');
  ASSERT_EQ(FSfwrite(data.data(), 1, data.size(), f), data.size());
  ASSERT_EQ(FSfclose(f), 0);
  ASSERT_EQ(FindNext(&rec), 0);
  EXPECT_STREQ(rec.filename, "FILE2.TXT");

  // The entry is marked deleted in the buffer, but the card refuses the sector.
  const EntryAt at = find_entry(*v_, 0, short_name("NEW.TXT"));
  ASSERT_TRUE(at.found);
  host::card()->control().fail_write_sector = at.lba;
  EXPECT_EQ(FSremove("NEW.TXT"), -1);
  host::card()->control().clear_faults();
  ASSERT_EQ(FindNext(&rec), 0);
  EXPECT_STREQ(rec.filename, "NEW.TXT");

  f = FSfopen("LATE.TXT", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfclose(f), 0);
  ASSERT_EQ(FindNext(&rec), 0);
  EXPECT_STREQ(rec.filename, "LATE.TXT");
  EXPECT_EQ(FindNext(&rec), -1);
}

}  // namespace

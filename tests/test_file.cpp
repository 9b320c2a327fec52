// Opening, closing, removing, renaming and attributes through the public file
// calls, checked against the directory entries on the card.
#include "test_file_helpers.hpp"

using namespace ftest;

namespace {

constexpr const char* kOldText = "This is test string 1";

class FileApi : public ::testing::Test {
 protected:
  void SetUp() override { build(Fat::fat16); }
  void build(Fat fat, std::uint16_t root_entries = 512) {
    VolumeOptions options;
    options.fat = fat;
    options.root_entries = root_entries;
    options.card_sectors = 16384;
    vol_ = &fsio::test::build_volume(options);
    vol_->add_file("OLD.TXT", kOldText);
    vol_->add_dir("SUB");
    vol_->add_file("INNER.TXT", "inside", find_dir_cluster("SUB"));
    ASSERT_TRUE(remount());
    fsio::test::start_rtcc();
  }
  std::uint32_t find_dir_cluster(const char* name) { return find_entry(*vol_, name)->cluster(); }
  Volume* vol_ = nullptr;
};

// Every mode on an existing file, a missing file and a directory.
TEST_F(FileApi, OpenModes) {
  struct Case {
    const char* mode;
    const char* name;
    BYTE err;      // CE_GOOD: opened
    bool read = false, write = false;
    long at = 0;    // position after opening
    long size = 0;  // size of the opened object
  };
  const Case cases[] = {
      {"r", "OLD.TXT", CE_GOOD, true, false, 0, 21},   {"r+", "OLD.TXT", CE_GOOD, true, true, 0, 21},
      {"w", "OLD.TXT", CE_GOOD, false, true, 0, 0},    {"w+", "OLD.TXT", CE_GOOD, true, true, 0, 0},
      {"a", "OLD.TXT", CE_GOOD, false, true, 21, 21},  {"a+", "OLD.TXT", CE_GOOD, true, true, 21, 21},
      {"R", "OLD.TXT", CE_GOOD, true, false, 0, 21},   {"W", "OLD.TXT", CE_GOOD, false, true, 0, 0},
      {"A", "OLD.TXT", CE_GOOD, false, true, 21, 21},  {"rb", "OLD.TXT", CE_GOOD, true, false, 0, 21},
      {"x", "OLD.TXT", CE_INVALID_ARGUMENT},           {"", "OLD.TXT", CE_INVALID_ARGUMENT},
      {"r", "NEW.TXT", CE_FILE_NOT_FOUND},             {"r+", "NEW.TXT", CE_FILE_NOT_FOUND},
      {"x", "NEW.TXT", CE_FILE_NOT_FOUND},             {"w", "NEW.TXT", CE_GOOD, false, true, 0, 0},
      {"a+", "NEW.TXT", CE_GOOD, true, true, 0, 0},    {"w", "SUB", CE_INVALID_ARGUMENT},
      {"a", "SUB", CE_INVALID_ARGUMENT},               {"r+", "SUB", CE_GOOD, true, false, 0, 0},
      {"r", "BAD+NAME", fsio::options::kLongNames ? CE_FILE_NOT_FOUND : CE_INVALID_FILENAME},
      {"r", "BAD:NAME", CE_INVALID_FILENAME},
  };
  for (const Case& k : cases) {
    build(Fat::fat16);
    FSerrno = CE_BAD_FILE;
    FSFILE* f = FSfopen(k.name, k.mode);
    const std::string what = std::string(k.mode) + " " + k.name;
    EXPECT_EQ(FSerrno, k.err) << what;
    if (k.err != CE_GOOD) {
      EXPECT_EQ(f, nullptr) << what;
      EXPECT_EQ(gFileSlotOpen[0], TRUE) << what;
      EXPECT_EQ(contents("OLD.TXT").value_or(""), kOldText) << what;
      EXPECT_EQ(contents("INNER.TXT"), std::nullopt) << "not in the root";
      continue;
    }
    ASSERT_EQ(f, &gFileArray[0]) << what;
    EXPECT_EQ(bool(f->flags.read), k.read) << what;
    EXPECT_EQ(bool(f->flags.write), k.write) << what;
    EXPECT_EQ(FSftell(f), k.at) << what;
    EXPECT_EQ(f->size, static_cast<DWORD>(k.size)) << what;
    EXPECT_EQ(FSfclose(f), 0) << what;
    const auto entry = find_entry(*vol_, k.name);
    ASSERT_TRUE(entry.has_value()) << what;
    EXPECT_EQ(entry->size(), static_cast<DWORD>(k.size)) << what;
  }
}

// Mode w empties a file: the old chain goes back to the volume, the new entry
// is an ordinary empty file that owns no cluster, whatever the old one was.
TEST_F(FileApi, WriteModeRecreatesTheFile) {
  const std::string big = pattern(5000, 1);
  vol_->add_file("BIG.TXT", big, 0, 0x01 | 0x20);
  ASSERT_TRUE(remount());
  const std::uint32_t free_before = free_clusters(*vol_);
  FSFILE* f = FSfopen("BIG.TXT", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfclose(f), 0);
  const auto entry = find_entry(*vol_, "BIG.TXT");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->size(), 0u);
  EXPECT_EQ(entry->attr(), 0x20);
  EXPECT_EQ(entry->cluster(), 0u);
  EXPECT_EQ(free_clusters(*vol_), free_before + 10);
}

TEST_F(FileApi, CloseStampsWrittenFilesAndLeavesReadFilesAlone) {
  const Entry before = *find_entry(*vol_, "OLD.TXT");
  FSFILE* f = FSfopen("OLD.TXT", "r");
  ASSERT_NE(f, nullptr);
  const auto writes = sectors_written(*vol_);
  EXPECT_EQ(FSfclose(f), 0);
  EXPECT_EQ(sectors_written(*vol_), writes);
  EXPECT_EQ(gFileSlotOpen[0], TRUE);

  // Opened for appending and closed without a write: only the stamp changes.
  host::rtcc_set(0x10304200, 0x13061500);  // 2013-06-15 10:30:42
  f = FSfopen("OLD.TXT", "a");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfclose(f), 0);
  const Entry after = *find_entry(*vol_, "OLD.TXT");
  EXPECT_EQ(after.word(22), (10 << 11) | (30 << 5) | 21);
  EXPECT_EQ(after.word(24), ((2013 - 1980) << 9) | (6 << 5) | 15);
  EXPECT_EQ(after.size(), 21u);
  EXPECT_EQ(after.cluster(), before.cluster());
  EXPECT_EQ(after.attr(), before.attr());
  EXPECT_EQ(std::vector<std::uint8_t>(after.bytes.begin() + 13, after.bytes.begin() + 20),
            std::vector<std::uint8_t>(before.bytes.begin() + 13, before.bytes.begin() + 20))
      << "creation stamps stay";
}

// A closed slot, or one freed by a new mount, reaches the card no more.
TEST_F(FileApi, ClosedAndStaleObjectsAreRefused) {
  FSFILE* f = FSfopen("OLD.TXT", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfclose(f), 0);
  const auto image = snapshot(vol_->card());
  char c;
  EXPECT_EQ(FSfwrite("x", 1, 1, f), 0u);
  EXPECT_EQ(FSerrno, CE_FILENOTOPENED);
  EXPECT_EQ(FSfread(&c, 1, 1, f), 0u);
  EXPECT_EQ(FSerrno, CE_FILENOTOPENED);
  EXPECT_EQ(FSfseek(f, 0, 0), -1);
  EXPECT_EQ(FSerrno, CE_FILENOTOPENED);
  EXPECT_EQ(FSfclose(f), -1);
  EXPECT_EQ(FSerrno, CE_FILENOTOPENED);
  EXPECT_EQ(FSfclose(nullptr), -1);
  EXPECT_EQ(changed_sectors(image, snapshot(vol_->card())), std::vector<std::uint64_t>{});
}

// Bytes still pending from a file of an earlier mount, or of a volume that
// has since been formatted, never reach the card.
TEST_F(FileApi, PendingBytesOfAnEarlierMountNeverReachTheCard) {
  const std::string marker = "PENDING-BYTES-OF-AN-OLD-MOUNT";
  struct Case {
    const char* what;
    bool format;
  };
  for (const Case k : {Case{"new mount", false}, Case{"format", true}}) {
    build(Fat::fat16);
    FSFILE* f = FSfopen("OLD.TXT", "a");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FSfwrite(marker.data(), 1, marker.size(), f), marker.size());
    if (k.format) {
      char label[] = "NEWVOL";
      ASSERT_EQ(FSformat(0, 0x1234, label), 0) << k.what << " FSerrno " << int(FSerrno);
    }
    ASSERT_TRUE(remount()) << k.what;
    // Work that uses the data buffer and writes to the card.
    ASSERT_TRUE(write_file("NEXT.TXT", "next")) << k.what;
    ASSERT_TRUE(contents("NEXT.TXT").has_value()) << k.what;
    FSfclose(f);
    FSfwrite(marker.data(), 1, marker.size(), f);
    EXPECT_FALSE(card_holds(vol_->card(), marker)) << k.what;
    EXPECT_EQ(contents("OLD.TXT").value_or("<missing>"), k.format ? "<missing>" : kOldText) << k.what;
  }
}

// A file open for writing is open once; readers may share a file.
TEST_F(FileApi, ConflictingOpensAndRemovalOfOpenFiles) {
  FSFILE* reader = FSfopen("OLD.TXT", "r");
  ASSERT_NE(reader, nullptr);
  FSFILE* second = FSfopen("OLD.TXT", "r");
  EXPECT_NE(second, nullptr);
  for (const char* mode : {"w", "a", "r+"}) {
    EXPECT_EQ(FSfopen("OLD.TXT", mode), nullptr) << mode;
    EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT) << mode;
  }
  EXPECT_EQ(FSremove("OLD.TXT"), -1);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
  ASSERT_EQ(FSfclose(second), 0);
  ASSERT_EQ(FSfclose(reader), 0);

  FSFILE* writer = FSfopen("OLD.TXT", "a");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(FSfopen("OLD.TXT", "a"), nullptr);
  reader = FSfopen("old.txt", "r");
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(FSfclose(reader), 0);
  ASSERT_EQ(FSfclose(writer), 0);
  EXPECT_EQ(FSremove("OLD.TXT"), 0);
}

TEST_F(FileApi, Remove) {
  const std::string big = pattern(3000, 2);
  vol_->add_file("RO.TXT", big, 0, 0x21);
  ASSERT_TRUE(remount());
  const std::uint32_t free_before = free_clusters(*vol_);
  EXPECT_EQ(FSremove("ro.txt"), 0);
  EXPECT_EQ(FSerrno, CE_GOOD);
  EXPECT_EQ(FSfopen("RO.TXT", "r"), nullptr);
  EXPECT_EQ(FSerrno, CE_FILE_NOT_FOUND);
  EXPECT_EQ(free_clusters(*vol_), free_before + 6);

  struct Case {
    const char* name;
    BYTE err;
  };
  for (const Case k : {Case{"SUB", CE_DELETE_DIR}, Case{"NONE.TXT", CE_FILE_NOT_FOUND},
                       Case{"RO.TXT", CE_FILE_NOT_FOUND}, Case{"A:B.TXT", CE_INVALID_FILENAME},
                       Case{"A B.TXT", fsio::options::kLongNames ? CE_FILE_NOT_FOUND : CE_INVALID_FILENAME},
                       Case{"", CE_INVALID_FILENAME}}) {
    EXPECT_EQ(FSremove(k.name), -1) << k.name;
    EXPECT_EQ(FSerrno, k.err) << k.name;
  }
  EXPECT_EQ(contents("OLD.TXT").value_or(""), kOldText);
  EXPECT_TRUE(card_holds(vol_->card(), "INNER   TXT"));
}

TEST_F(FileApi, RenameChecksTheWholeDirectory) {
  vol_->add_file("TAKEN.TXT", "taken");
  vol_->add_file("GONE.TXT", "gone");
  vol_->add_file("LOWER.TXT", "lower");
  const Entry lower = *find_entry(*vol_, "LOWER.TXT");  // as another system may write it
  vol_->patch(lower.lba, lower.offset, {'l', 'o', 'w', 'e', 'r', ' ', ' ', ' ', 't', 'x', 't'});
  ASSERT_TRUE(remount());
  ASSERT_EQ(FSremove("GONE.TXT"), 0);
  FSFILE* f = FSfopen("OLD.TXT", "r");
  ASSERT_NE(f, nullptr);
  const std::uint32_t cluster = find_entry(*vol_, "OLD.TXT")->cluster();

  struct Case {
    const char* name;
    int result;
    BYTE err;
  };
  const std::vector<Case> cases = fsio::options::kLongNames ? std::vector<Case>{
      // With long names, names compare without regard to case (the entry's
      // own name in another case is a rename of it).
      {"TAKEN.TXT", -1, CE_FILENAME_EXISTS}, {"old.txt", 0, CE_GOOD},
      {"SUB", -1, CE_FILENAME_EXISTS},       {"BAD/NAME", -1, CE_INVALID_FILENAME},
      {"LOWER.TXT", -1, CE_FILENAME_EXISTS}, {"GONE.TXT", 0, CE_GOOD},
      {"lower.txt", -1, CE_FILENAME_EXISTS}, {"LOWEST.TXT", 0, CE_GOOD},
  } : std::vector<Case>{
      {"TAKEN.TXT", -1, CE_FILENAME_EXISTS}, {"old.txt", -1, CE_FILENAME_EXISTS},  // its own name
      {"SUB", -1, CE_FILENAME_EXISTS},       {"BAD/NAME", -1, CE_INVALID_FILENAME},
      {"GONE.TXT", 0, CE_GOOD},              // only a deleted entry carried it: 0xE5 differs
      {"LOWER.TXT", 0, CE_GOOD},             // the name check is byte for byte
  };
  const char* const last = fsio::options::kLongNames ? "LOWEST.TXT" : "LOWER.TXT";
  for (const Case& k : cases) {
    const std::string old_name(f->name, 11);
    EXPECT_EQ(FSrename(k.name, f), k.result) << k.name;
    EXPECT_EQ(FSerrno, k.err) << k.name;
    if (k.result != 0) {
      EXPECT_EQ(std::string(f->name, 11), old_name) << "the object keeps its name: " << k.name;
    }
  }
  EXPECT_EQ(std::string(f->name, 11), fsio::options::kLongNames ? "LOWEST  TXT" : "LOWER   TXT");
  ASSERT_EQ(FSfclose(f), 0);
  const auto entry = find_entry(*vol_, last);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->cluster(), cluster);
  EXPECT_EQ(entry->size(), 21u);
  EXPECT_EQ(FSfopen("OLD.TXT", "r"), nullptr);
  EXPECT_EQ(FSrename("X.TXT", nullptr), -1);
  EXPECT_EQ(FSerrno, CE_FILENOTOPENED);
}

// A fixed root directory with no free entry left: the scan ends with the
// root area, not with a read failure.
TEST_F(FileApi, RenameInAFullFixedRoot) {
  for (Fat fat : {Fat::fat12, Fat::fat16}) {
    build(fat, 16);
    for (int i = 0; i < 14; ++i) vol_->add_file("F" + std::to_string(i) + ".TXT", "x");
    ASSERT_TRUE(remount());
    EXPECT_EQ(FSfopen("MORE.TXT", "w"), nullptr);
    EXPECT_EQ(FSerrno, CE_DIR_FULL);
    FSFILE* f = FSfopen("OLD.TXT", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FSrename("F13.TXT", f), -1) << fat_name(fat);  // the very last entry
    EXPECT_EQ(FSerrno, CE_FILENAME_EXISTS);
    EXPECT_EQ(FSrename("NEW.TXT", f), 0) << fat_name(fat);
    EXPECT_EQ(FSerrno, CE_GOOD);
    ASSERT_EQ(FSfclose(f), 0);
    EXPECT_EQ(contents("NEW.TXT").value_or(""), kOldText);
  }
}

TEST_F(FileApi, Attributes) {
  FSFILE* f = FSfopen("OLD.TXT", "r");
  ASSERT_NE(f, nullptr);
  struct Case {
    unsigned char value;
    int result;
    BYTE stored;
  };
  const Case cases[] = {
      {0x21, 0, 0x21}, {0x10, -1, 0x21}, {0x08, -1, 0x21}, {0x40, -1, 0x21}, {0x80, -1, 0x21}, {0x07, 0, 0x07},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(FSattrib(f, k.value), k.result) << int(k.value);
    EXPECT_EQ(FSerrno, k.result == 0 ? CE_GOOD : CE_INVALID_ARGUMENT);
    EXPECT_EQ(find_entry(*vol_, "OLD.TXT")->attr(), k.stored) << int(k.value);
    EXPECT_EQ(f->attributes, k.stored);
  }
  ASSERT_EQ(FSfclose(f), 0);

  // A directory keeps its directory bit.
  FSFILE* d = FSfopen("SUB", "r");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(FSattrib(d, 0x02), 0);
  EXPECT_EQ(find_entry(*vol_, "SUB")->attr(), 0x12);
  ASSERT_EQ(FSfclose(d), 0);

  // A volume label is refused.
  const auto root = vol_->read(vol_->root_sector);
  int slot = 0;
  while (root[32 * slot] != 0) ++slot;
  vol_->patch(vol_->root_sector, static_cast<std::uint16_t>(32 * slot),
              {'L', 'A', 'B', 'E', 'L', ' ', ' ', ' ', ' ', ' ', ' ', 0x08});
  ASSERT_TRUE(remount());
  FSFILE label{};
  label.dsk = &gDiskData;
  label.entry = static_cast<WORD>(slot);
  EXPECT_EQ(FSattrib(&label, 0x01), -1);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
  EXPECT_EQ(vol_->read(vol_->root_sector)[32 * slot + 11], 0x08);
}

// With the write-protect switch on nothing on the card changes.
TEST_F(FileApi, WriteProtectedMediumRefusesEveryChange) {
  vol_->add_file("OTHER.TXT", "other");
  ASSERT_TRUE(remount());
  FSFILE* open_for_writing = FSfopen("OLD.TXT", "a");
  ASSERT_NE(open_for_writing, nullptr);
  ASSERT_EQ(FSfwrite("!", 1, 1, open_for_writing), 1u);
  // Bytes written before the switch went on reach the card at the next
  // write-back like any others.
  ASSERT_EQ(FSfseek(open_for_writing, 0, 2), 0);
  const auto image = snapshot(vol_->card());
  host::set_write_protect(true);

  EXPECT_EQ(FSfopen("NEW.TXT", "w"), nullptr);
  EXPECT_EQ(FSerrno, CE_WRITE_PROTECTED);
  EXPECT_EQ(FSfopen("OLD.TXT", "a+"), nullptr);
  EXPECT_EQ(FSerrno, CE_WRITE_PROTECTED);
  EXPECT_EQ(FSfwrite("!", 1, 1, open_for_writing), 0u);
  EXPECT_EQ(FSerrno, CE_WRITE_PROTECTED);
  EXPECT_EQ(FSfclose(open_for_writing), -1);
  EXPECT_EQ(FSerrno, CE_WRITE_PROTECTED);
  EXPECT_EQ(FSremove("OLD.TXT"), -1);
  EXPECT_EQ(FSerrno, CE_WRITE_PROTECTED);
  FSFILE* f = FSfopen("SUB", "r+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FSrename("OTHER", f), -1);
  EXPECT_EQ(FSerrno, CE_WRITE_PROTECTED);
  EXPECT_EQ(FSattrib(f, 0x01), -1);
  EXPECT_EQ(FSerrno, CE_WRITE_PROTECTED);
  ASSERT_EQ(FSfclose(f), 0);
  // r+ opens for reading only.
  f = FSfopen("OTHER.TXT", "r+");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->flags.write);
  EXPECT_EQ(FSfwrite("!", 1, 1, f), 0u);
  EXPECT_EQ(FSerrno, CE_READONLY);
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(changed_sectors(image, snapshot(vol_->card())), std::vector<std::uint64_t>{});

  // Once the switch is off the file that stayed open closes with its byte.
  host::set_write_protect(false);
  EXPECT_EQ(FSfclose(open_for_writing), 0);
  EXPECT_EQ(contents("OLD.TXT").value_or(""), std::string(kOldText) + "!");
}

}  // namespace

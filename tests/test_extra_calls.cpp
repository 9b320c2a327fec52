// The everyday calls (FSIO_USE_EXTRA_CALLS): free space and the FSInfo
// counts, the next-free hint, truncate, stat, label, time stamps, moves,
// unmount, partition choice and card set-up, on FAT12/16/32.
#include "test_file_helpers.hpp"

#include "format.hpp"

using namespace ftest;

#if FSIO_USE_EXTRA_CALLS

namespace {

// The FSInfo sector sits one sector after the volume's boot sector, so every read or write of it
// adds this to vol_->first_sector.
constexpr std::uint16_t kFsInfoAt = 1;  // the builder's FSInfo sector, from the boot sector

// Each test runs once per FAT type on a 140000-sector card holding OLD.TXT (1500 bytes), SUB,
// SUB\INNER.TXT and SUB\DEEP, mounted and with the clock started before the test body.
class Extra : public ::testing::TestWithParam<Fat> {
 protected:
  void SetUp() override {
    VolumeOptions options;
    options.fat = GetParam();
    options.card_sectors = 140000;
    vol_ = &fsio::test::build_volume(options);
    vol_->add_file("OLD.TXT", std::string(1500, 'o'));
    const std::uint32_t sub = vol_->add_dir("SUB");
    vol_->add_file("INNER.TXT", "inside", sub);
    vol_->add_dir("DEEP", sub);
    // On FAT32 both FSInfo fields are set to 0xFFFFFFFF before the mount, so the library starts
    // with no free count or hint it could trust and must find them itself.
    if (GetParam() == Fat::fat32) vol_->write(vol_->first_sector + kFsInfoAt, fsio::test::fsinfo_sector(0xFFFFFFFF, 0xFFFFFFFF));
    ASSERT_TRUE(remount());
    fsio::test::start_rtcc();
  }
  // Reads one little-endian 32-bit FSInfo field from the card; the top byte is widened first so
  // that shifting it by 24 cannot overflow a signed int.
  std::uint32_t fsinfo_field(std::uint16_t at) const {
    const auto s = vol_->read(vol_->first_sector + kFsInfoAt);
    return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | std::uint32_t{s[at + 3]} << 24;
  }
  // Asks FSgetfree for the free-cluster count and also checks that the reported cluster size
  // equals 512 bytes times sectors per cluster.
  std::uint32_t free_now() {
    std::uint32_t n = 0;
    std::uint32_t bytes = 0;
    EXPECT_EQ(FSgetfree(&n, &bytes), 0) << int(FSerrno);
    EXPECT_EQ(bytes, 512u * vol_->sectors_per_cluster);
    return n;
  }
  Volume* vol_ = nullptr;
};

// The count comes from one pass over the FAT, then follows every allocation
// and free without another read, and matches the FAT on the card.
TEST_P(Extra, FreeCountFollowsChanges) {
  const std::uint32_t at_start = free_now();
  EXPECT_EQ(at_start, fsio::test::free_clusters(*vol_));
  // The read counter is taken between two FSgetfree calls, so an unchanged counter shows the
  // second call answered from the count kept in memory.
  const auto reads = vol_->card().control().counters.sectors_read;
  EXPECT_EQ(free_now(), at_start);
  EXPECT_EQ(vol_->card().control().counters.sectors_read, reads) << "a known count reads nothing";

  // A file written, a nested directory made and a file removed all change the FAT before the count
  // is compared with a fresh scan of the card.
  ASSERT_TRUE(write_file("NEW.TXT", pattern(5000, 1)));
  ASSERT_EQ(FSmkdir("A\\B"), 0);
  ASSERT_EQ(FSremove("OLD.TXT"), 0);
  EXPECT_EQ(free_now(), fsio::test::free_clusters(*vol_));
  ASSERT_EQ(FSrmdir("A", 1), 0);
  EXPECT_EQ(free_now(), fsio::test::free_clusters(*vol_));
}

// FAT32: a trusted FSInfo count costs no read; the counts are marked unknown
// before the first change and written back true once the volume is quiet.
TEST_P(Extra, FsInfoKeptSafe) {
  if (GetParam() != Fat::fat32) GTEST_SKIP() << "FSInfo is FAT32's";
  const std::uint32_t truth = fsio::test::free_clusters(*vol_);
  // A true free count and a next-free hint of 40 make an FSInfo the library should trust, so the
  // first FSgetfree must cost no sector read.
  vol_->write(vol_->first_sector + kFsInfoAt, fsio::test::fsinfo_sector(truth, 40));
  ASSERT_TRUE(remount());
  const auto reads = vol_->card().control().counters.sectors_read;
  EXPECT_EQ(free_now(), truth);
  EXPECT_EQ(vol_->card().control().counters.sectors_read, reads);

  FSFILE* f = FSfopen("LOG.TXT", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfwrite(pattern(3000, 2).data(), 1, 3000, f), 3000u);
  // The count is already 0xFFFFFFFF while the file is still open, so a power loss mid-write leaves
  // a count that forces a recount rather than a wrong one.
  EXPECT_EQ(fsinfo_field(fsio::fsinfo::kFreeCount), 0xFFFFFFFFu) << "marked before the change";
  EXPECT_EQ(f->cluster, 40u) << "the new chain starts at the hint";
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(fsinfo_field(fsio::fsinfo::kFreeCount), fsio::test::free_clusters(*vol_));
  // A hint past the first cluster handed out (the growth after it need not move it).
  EXPECT_GT(fsinfo_field(fsio::fsinfo::kNextFree), 40u);
  // A 3000-byte file spans only a few clusters, so the hint must land just past 40, here within
  // 46.
  EXPECT_LE(fsinfo_field(fsio::fsinfo::kNextFree), 46u);
}

// A lying FSInfo (count past the volume, hint past its end) is not trusted.
TEST_P(Extra, LyingFsInfoIsRecounted) {
  if (GetParam() != Fat::fat32) GTEST_SKIP() << "FSInfo is FAT32's";
  const std::uint32_t truth = fsio::test::free_clusters(*vol_);
  // Two lies are tried: a free count larger than the volume's cluster total with a plausible hint,
  // then a plausible count with a hint past the last cluster.
  for (auto [count, next] : {std::pair{vol_->clusters + 5, 3u}, std::pair{100u, vol_->clusters + 9}}) {
    vol_->write(vol_->first_sector + kFsInfoAt, fsio::test::fsinfo_sector(count, next));
    ASSERT_TRUE(remount());
    EXPECT_EQ(free_now(), truth);
    // The lowest free cluster is found by scanning the FAT from cluster 2, the first data cluster,
    // so the new file's first cluster can be checked as a first fit.
    std::uint32_t lowest = 2;
    while (vol_->fat_entry(lowest) != 0) ++lowest;
    ASSERT_TRUE(write_file("X.TXT", "x"));
    EXPECT_EQ(find_entry(*vol_, "X.TXT")->cluster(), lowest) << "first fit, not the hint";
    ASSERT_EQ(FSremove("X.TXT"), 0);
  }
}

TEST_P(Extra, TruncateCutsAndExtends) {
  const std::string data = pattern(3000, 3);
  ASSERT_TRUE(write_file("T.TXT", data));
  const std::uint32_t free_full = free_now();
  FSFILE* f = FSfopen("T.TXT", "r+");
  ASSERT_NE(f, nullptr);
  // The position is set to 2000 before cutting to 700, so the test can see the position pulled
  // back to the new end.
  ASSERT_EQ(FSfseek(f, 2000, 0), 0);
  ASSERT_EQ(FSftruncate(f, 700), 0) << int(FSerrno);
  EXPECT_EQ(FSftell(f), 700) << "a position past the new end comes to it";
  EXPECT_EQ(find_entry(*vol_, "T.TXT")->size(), 700u) << "on the card at once";
  EXPECT_EQ(free_now(), fsio::test::free_clusters(*vol_));
  EXPECT_GT(free_now(), free_full);
  ASSERT_EQ(FSfseek(f, 100, 0), 0);
  // Extending from 700 to 2100 zero-fills the gap, so the file reads back as the first 700 bytes
  // followed by 1400 zero bytes.
  ASSERT_EQ(FSftruncate(f, 2100), 0) << int(FSerrno);
  EXPECT_EQ(FSftell(f), 100) << "an extension keeps the position";
  // A second truncate to the current size must also succeed and leave the file as it is.
  ASSERT_EQ(FSftruncate(f, 2100), 0);
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(contents("T.TXT"), data.substr(0, 700) + std::string(1400, '\0'));

  // Append mode still allows FSftruncate; cutting to 0 and writing "abc" must free the old chain,
  // which the free-count check then confirms.
  f = FSfopen("T.TXT", "a");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSftruncate(f, 0), 0);
  ASSERT_EQ(FSfwrite("abc", 1, 3, f), 3u);
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(contents("T.TXT"), "abc");
  EXPECT_EQ(free_now(), fsio::test::free_clusters(*vol_));

  f = FSfopen("T.TXT", "r");
  ASSERT_NE(f, nullptr);
  // A handle opened "r" is refused with CE_READONLY, and a null handle with CE_FILENOTOPENED.
  EXPECT_EQ(FSftruncate(f, 1), -1);
  EXPECT_EQ(FSerrno, CE_READONLY);
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(FSftruncate(nullptr, 1), -1);
  EXPECT_EQ(FSerrno, CE_FILENOTOPENED);
}

TEST_P(Extra, StatByPath) {
  FSSTAT st{};
  ASSERT_EQ(FSstat("OLD.TXT", &st), 0);
  EXPECT_EQ(st.size, 1500u);
  EXPECT_EQ(st.is_directory, 0);
  EXPECT_EQ(st.write_date, fsio::test::kBuilderDate);
  EXPECT_EQ(st.write_time, fsio::test::kBuilderTime);
  ASSERT_EQ(FSstat("\\SUB\\INNER.TXT", &st), 0);
  EXPECT_EQ(st.size, 6u);
  // A path through ".." and back, ending in a backslash, still resolves to the directory DEEP.
  ASSERT_EQ(FSstat("SUB\\DEEP\\..\\DEEP\\", &st), 0);
  EXPECT_EQ(st.is_directory, 1);
  ASSERT_EQ(FSstat("\\", &st), 0);
  EXPECT_EQ(st.is_directory, 1);
  ASSERT_EQ(FSchdir("SUB"), 0);
  ASSERT_EQ(FSstat("INNER.TXT", &st), 0) << "relative to the current directory";

  struct Case {
    const char* path;
    BYTE err;
  };
  // Each case pairs a bad path with the error FSstat must set: a missing file, a missing
  // directory, a forbidden character, "..", an empty path, and a file used as a directory.
  for (const Case& k : {Case{"NONE.TXT", CE_FILE_NOT_FOUND}, Case{"\\NODIR\\X.TXT", CE_DIR_NOT_FOUND},
                        Case{"BAD|NAME", CE_INVALID_FILENAME}, Case{"..", CE_INVALID_ARGUMENT},
                        Case{"", CE_INVALID_ARGUMENT}, Case{"\\OLD.TXT\\X", CE_INVALID_ARGUMENT}}) {
    EXPECT_EQ(FSstat(k.path, &st), -1) << k.path;
    EXPECT_EQ(FSerrno, k.err) << k.path;
  }
}

TEST_P(Extra, LabelBothPlaces) {
  char label[12];
  ASSERT_EQ(FSgetlabel(label), 0);
  // The label is given in mixed case and read back upper-cased.
  ASSERT_EQ(FSsetlabel("Logger 1"), 0) << int(FSerrno);
  ASSERT_EQ(FSgetlabel(label), 0);
  EXPECT_STREQ(label, "LOGGER 1");
  const auto boot = vol_->read(vol_->first_sector);
  // The volume label lies at byte 71 of a FAT32 boot sector and at byte 43 on FAT12/16, padded
  // with spaces to 11 bytes.
  const int at = GetParam() == Fat::fat32 ? 71 : 43;
  EXPECT_EQ(std::string(boot.begin() + at, boot.begin() + at + 11), "LOGGER 1   ");
  if (GetParam() == Fat::fat32) {
    // FAT32 keeps a backup boot sector at sector 6 of the volume, and the label must be written
    // there too.
    const auto backup = vol_->read(vol_->first_sector + 6);
    EXPECT_EQ(std::string(backup.begin() + at, backup.begin() + at + 11), "LOGGER 1   ");
  }
  ASSERT_EQ(FSsetlabel("DATA"), 0);
  ASSERT_EQ(FSgetlabel(label), 0);
  EXPECT_STREQ(label, "DATA");
  EXPECT_EQ(contents("OLD.TXT"), std::string(1500, 'o')) << "the label takes no file's slot";
  // An empty label is accepted and reads back empty.
  ASSERT_EQ(FSsetlabel(""), 0);
  ASSERT_EQ(FSgetlabel(label), 0);
  EXPECT_STREQ(label, "");
  // Twelve characters is one more than the 11 a label holds, and '*' is not a valid label
  // character; both are refused with CE_INVALID_ARGUMENT.
  EXPECT_EQ(FSsetlabel("TWELVE CHARS"), -1);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
  EXPECT_EQ(FSsetlabel("A*B"), -1);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
}

TEST_P(Extra, TimeStampsAndClock) {
  // FAT packs a date as (year-1980)<<9 | month<<5 | day and a time as hour<<11 | minute<<5, so
  // 2030-06-07 is 50<<9 | 6<<5 | 7 = 25799 and 08:00 is 8<<11 = 16384.
  const FSTIME modified{static_cast<std::uint16_t>((2030 - 1980) << 9 | 6 << 5 | 7), static_cast<std::uint16_t>(8 << 11)};
  const FSTIME created{static_cast<std::uint16_t>((2001 - 1980) << 9 | 1 << 5 | 2), 0};
  ASSERT_EQ(FSutime("SUB\\INNER.TXT", &modified, &created, &modified), 0) << int(FSerrno);
  FSSTAT st{};
  ASSERT_EQ(FSstat("SUB\\INNER.TXT", &st), 0);
  EXPECT_EQ(st.write_date, modified.date);
  EXPECT_EQ(st.write_time, modified.time);
  EXPECT_EQ(st.create_date, created.date);
  EXPECT_EQ(st.access_date, modified.date);
  ASSERT_EQ(FSutime("SUB", &modified, nullptr, nullptr), 0);
  ASSERT_EQ(FSstat("SUB", &st), 0);
  EXPECT_EQ(st.write_date, modified.date);
  // The root has no directory entry to stamp, so FSutime on "\\" fails.
  EXPECT_EQ(FSutime("\\", &modified, nullptr, nullptr), -1);
  EXPECT_EQ(FSutime("NONE", &modified, nullptr, nullptr), -1);
  EXPECT_EQ(FSerrno, CE_FILE_NOT_FOUND);

  // The clock callback fills every new stamp; here 2040-02-03 gives 60<<9 | 2<<5 | 3 = 30787 and
  // 04:05 gives 4<<11 | 5<<5 = 8352.
  FSsetclock([](std::uint16_t* date, std::uint16_t* time, std::uint8_t* tenths) {
    *date = static_cast<std::uint16_t>((2040 - 1980) << 9 | 2 << 5 | 3);
    *time = static_cast<std::uint16_t>(4 << 11 | 5 << 5);
    *tenths = 0;
  });
  ASSERT_TRUE(write_file("CLOCK.TXT", "t"));
  // The clock is reset with nullptr right after the write, so later tests do not get the fixed
  // stamps.
  FSsetclock(nullptr);
  ASSERT_EQ(FSstat("CLOCK.TXT", &st), 0);
  EXPECT_EQ(st.write_date, (2040 - 1980) << 9 | 2 << 5 | 3);
  EXPECT_EQ(st.create_time, 4 << 11 | 5 << 5);
}

TEST_P(Extra, MoveAcrossDirectories) {
  ASSERT_EQ(FSmove("OLD.TXT", "SUB\\DEEP\\MOVED.TXT"), 0) << int(FSerrno);
  EXPECT_FALSE(find_entry(*vol_, "OLD.TXT").has_value());
  ASSERT_EQ(FSchdir("SUB\\DEEP"), 0);
  EXPECT_EQ(contents("MOVED.TXT"), std::string(1500, 'o'));
  ASSERT_EQ(FSchdir("\\"), 0);

  // A directory: its ".." names the new parent.
  ASSERT_EQ(FSmkdir("TOP"), 0);
  // Moving a directory must rewrite its ".." entry; changing into TOP\DEEP2 and then into ".."
  // proves it by landing in \TOP.
  ASSERT_EQ(FSmove("SUB\\DEEP", "TOP\\DEEP2"), 0) << int(FSerrno);
  ASSERT_EQ(FSchdir("TOP\\DEEP2"), 0);
  EXPECT_EQ(contents("MOVED.TXT"), std::string(1500, 'o'));
  ASSERT_EQ(FSchdir(".."), 0);
  char cwd[64];
  ASSERT_NE(FSgetcwd(cwd, sizeof cwd), nullptr);
  EXPECT_STREQ(cwd, "\\TOP");
  ASSERT_EQ(FSchdir("\\"), 0);
  // Moving a directory onto the root is refused.
  ASSERT_EQ(FSmove("TOP", "\\"), -1);
  // Into the root, and a rename in place.
  ASSERT_EQ(FSmove("TOP\\DEEP2", "\\DEEP3"), 0);
  ASSERT_EQ(FSmove("DEEP3", "DEEP4"), 0);
  ASSERT_EQ(FSchdir("DEEP4\\.."), 0);

  struct Case {
    const char* from;
    const char* to;
    BYTE err;
  };
  ASSERT_EQ(FSmkdir("TOP\\IN"), 0);
  // These cases move a directory into its own subtree, onto a name that already exists, from a
  // missing source, and into a missing directory, each with its expected errno.
  for (const Case& k : {Case{"TOP", "TOP\\IN\\X", CE_INVALID_ARGUMENT}, Case{"TOP", "TOP\\X", CE_INVALID_ARGUMENT},
                        Case{"SUB", "TOP\\IN", CE_FILENAME_EXISTS}, Case{"NONE", "X", CE_FILE_NOT_FOUND},
                        Case{"SUB", "NODIR\\X", CE_DIR_NOT_FOUND}}) {
    EXPECT_EQ(FSmove(k.from, k.to), -1) << k.from << " -> " << k.to;
    EXPECT_EQ(FSerrno, k.err) << k.from << " -> " << k.to;
  }
  // If the file cannot be opened by its path, it is opened from inside SUB instead; either way the
  // test then holds an open handle on INNER.TXT.
  FSFILE* f = FSfopen("SUB\\INNER.TXT", "r");
  if (f == nullptr) {
    ASSERT_EQ(FSchdir("SUB"), 0);
    f = FSfopen("INNER.TXT", "r");
    ASSERT_EQ(FSchdir("\\"), 0);
  }
  ASSERT_NE(f, nullptr);
  // A file that is open cannot be moved; the move fails with CE_INVALID_ARGUMENT.
  EXPECT_EQ(FSmove("SUB\\INNER.TXT", "INNER.TXT"), -1) << "an open file stays";
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
  ASSERT_EQ(FSfclose(f), 0);
}

// With long names on, the everyday calls take them in every path: stat and
// time stamps by long name, a move across directories to a long name (its set
// in the new directory, nothing of the old left), a move within a directory
// to another long name, and moves to names FAT cannot hold refused.
TEST_P(Extra, LongNamesInPaths) {
  if (!fsio::options::kLongNames) GTEST_SKIP() << "long names are off in this build";
  ASSERT_TRUE(write_file("Measurement log.csv", "1,2\n"));
  FSSTAT st{};
  // Long names match without regard to case, so the differently cased path finds the same file.
  ASSERT_EQ(FSstat("measurement LOG.csv", &st), 0) << int(FSerrno);
  EXPECT_EQ(st.size, 4u);
  const FSTIME stamp{static_cast<std::uint16_t>((2031 - 1980) << 9 | 3 << 5 | 4), 0};
  ASSERT_EQ(FSutime("Measurement log.csv", &stamp, nullptr, nullptr), 0) << int(FSerrno);

  ASSERT_EQ(FSmkdir("Done today"), 0);
  ASSERT_EQ(FSmove("Measurement log.csv", "Done today\\Measurement log 2026-12-17.csv"), 0) << int(FSerrno);
  EXPECT_EQ(FSstat("Measurement log.csv", &st), -1);
  ASSERT_EQ(FSstat("Done today\\Measurement log 2026-12-17.csv", &st), 0) << int(FSerrno);
  EXPECT_EQ(st.write_date, stamp.date) << "a move keeps the entry's times";
  ASSERT_EQ(FSchdir("Done today"), 0);
  EXPECT_EQ(contents("Measurement log 2026-12-17.csv"), "1,2\n");
  SearchRec rec{};
  ASSERT_EQ(FindFirst("*.csv", 0x37, &rec), 0);
  EXPECT_STREQ(rec.longname, "Measurement log 2026-12-17.csv");
  // FindNext failing after the first match shows that only one long-name entry set is left in the
  // directory.
  EXPECT_NE(FindNext(&rec), 0) << "one entry, the old set gone";

  ASSERT_EQ(FSmove("Measurement log 2026-12-17.csv", "Überblick.md"), 0) << int(FSerrno);
  ASSERT_EQ(FindFirst("*", 0x27, &rec), 0);
  EXPECT_STREQ(rec.longname, "Überblick.md");
  EXPECT_NE(FindNext(&rec), 0);
  // Each target holds a character or form FAT cannot store, so every move is refused with
  // CE_INVALID_FILENAME.
  for (const char* bad : {"a|b.txt", "trailing.", "..\\what?"}) {
    EXPECT_EQ(FSmove("Überblick.md", bad), -1) << bad;
    EXPECT_EQ(FSerrno, CE_INVALID_FILENAME) << bad;
  }
  ASSERT_EQ(FSchdir("\\"), 0);
  // A move from a long name to a short one is read back through the upper-case short name.
  ASSERT_EQ(FSmove("Done today\\Überblick.md", "short.txt"), 0) << int(FSerrno);
  EXPECT_EQ(contents("SHORT.TXT"), "1,2\n");
}

TEST_P(Extra, UnmountEndsTheVolume) {
  FSFILE* f = FSfopen("U.TXT", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfwrite("pending", 1, 7, f), 7u);
  // While a volume is mounted, FSunmount(0) is refused; FSunmount(1) then ends the volume, after
  // which every call fails with CE_NOT_INIT.
  EXPECT_EQ(FSunmount(0), -1);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
  ASSERT_EQ(FSunmount(1), 0) << int(FSerrno);
  EXPECT_EQ(FSfopen("OLD.TXT", "r"), nullptr);
  EXPECT_EQ(FSerrno, CE_NOT_INIT);
  FSSTAT st{};
  EXPECT_EQ(FSstat("OLD.TXT", &st), -1);
  EXPECT_EQ(FSerrno, CE_NOT_INIT);
  EXPECT_EQ(FSunmount(0), -1);
  EXPECT_EQ(FSerrno, CE_NOT_INIT);
  ASSERT_TRUE(remount());
  // The bytes written before the unmount, with the file never closed, are on the card after the
  // remount, and on FAT32 the FSInfo count is written back true.
  EXPECT_EQ(contents("U.TXT"), "pending");
  if (GetParam() == Fat::fat32) {
    EXPECT_EQ(fsinfo_field(fsio::fsinfo::kFreeCount), fsio::test::free_clusters(*vol_));
  }
}

// Runs every Extra test on FAT12, FAT16 and FAT32, naming each run by its type.
INSTANTIATE_TEST_SUITE_P(Types, Extra, testing::Values(Fat::fat12, Fat::fat16, Fat::fat32), fat_test_name);

// Partition 2 of a card with two, chosen by FSmount; entries that name
// nothing are refused.
TEST(ExtraPartitions, MountsTheChosenEntry) {
  VolumeOptions options;
  options.fat = Fat::fat16;
  // The volume starts at sector 8192, leaving blank sectors in front of it for the extra partition
  // entry.
  options.first_sector = 8192;
  options.card_sectors = 40000;
  Volume& vol = fsio::test::build_volume(options);
  vol.add_file("SECOND.TXT", "two");
  // Entry 1 names the same volume again as partition 2; entry 0 moves to a
  // blank area before it.
  auto mbr = vol.read(0);
  // Copies partition entry 0 (MBR offset 446) into entry 1 (offset 462), so partition 2 points at
  // the real volume.
  for (int i = 0; i < 16; ++i) mbr[446 + 16 + i] = mbr[446 + i];
  mbr[446 + 4] = 0x06;
  // Entry 0 is then changed to start at sector 32, inside the blank area in front of the volume.
  mbr[446 + 8] = 0x20;  // first sector 32
  mbr[446 + 9] = mbr[446 + 10] = mbr[446 + 11] = 0;
  mbr[446 + 12] = 0x00;  // 8160 sectors
  mbr[446 + 13] = 0x1F;
  mbr[446 + 14] = mbr[446 + 15] = 0;
  vol.write(0, mbr);
  // FSmount returns 1 on success and 0 on failure.
  EXPECT_EQ(FSmount(2), 1) << int(FSerrno);
  EXPECT_EQ(contents("SECOND.TXT"), "two");
  // Entry 3 is empty and fails as an unsupported file system, while 5 is past the four MBR entries
  // and fails as an invalid argument.
  EXPECT_EQ(FSmount(3), 0);
  EXPECT_EQ(FSerrno, CE_UNSUPPORTED_FS);
  EXPECT_EQ(FSmount(5), 0);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
  EXPECT_EQ(FSmount(1), 0) << "partition 1 holds no volume";
  // Restores the global partition choice so that later tests mount the default partition.
  fsio::gPartitionChoice = 0;
}

// A blank card of any size gets a table FSformat(1) fills and FSInit mounts.
TEST(ExtraPartitions, CreateCardOfAnySize) {
  struct Case {
    std::uint64_t sectors;
    std::uint32_t start;
    BYTE type;
  };
  // Cards of 1 MiB, 64 MiB and 8 GiB, each paired with the partition start and FAT type the
  // library must pick.
  for (const Case& k : {Case{2048, 512, fsio::kFat12}, Case{64 * 2048, 8192, fsio::kFat16},
                        Case{16ull * 1024 * 1024, 8192, fsio::kFat32}}) {
    // Library state is reset and a fresh blank card is attached for each case, so no case sees the
    // one before.
    fsio::test::reset_library_state();
    sim::CardModel& card = host::attach_memory_card(sim::CardType::sdhc, k.sectors);
    host::reset_board();
    ASSERT_EQ(FScreatecard(), 0) << k.sectors << " " << int(FSerrno);
    std::array<std::uint8_t, 512> mbr{};
    card.read_sector(0, mbr.data());
    // Bytes 454–457 and 458–461 are the first sector and the sector count of MBR entry 0, stored
    // little-endian.
    const std::uint32_t start = mbr[454] | mbr[455] << 8 | mbr[456] << 16 | std::uint32_t{mbr[457]} << 24;
    const std::uint32_t count = mbr[458] | mbr[459] << 8 | mbr[460] << 16 | std::uint32_t{mbr[461]} << 24;
    EXPECT_EQ(start, k.start) << k.sectors;
    // The partition must run from its start to the last sector of the card.
    EXPECT_EQ(std::uint64_t{start} + count, k.sectors) << "to the card's end";
    ASSERT_EQ(FSformat(1, 0x1234, "CARD"), 0) << int(FSerrno);
    ASSERT_EQ(FSInit(), 1) << int(FSerrno);
    EXPECT_EQ(gDiskData.type, k.type);
    card.read_sector(0, mbr.data());
    if (k.type == fsio::kFat32) {
      // On FAT32 the type byte of entry 0 (MBR byte 450) must still hold the value FScreatecard
      // wrote after FSformat.
      EXPECT_EQ(mbr[450], 0x0C) << "LBA type kept";
    }
    // A card that already has a table is left alone; a second FScreatecard fails with
    // CE_INVALID_ARGUMENT.
    EXPECT_EQ(FScreatecard(), -1) << "a card that is not blank stays";
    EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
    ASSERT_TRUE(write_file("A.TXT", "card"));
    EXPECT_EQ(contents("A.TXT"), "card");
  }
}

}  // namespace

#else

// Builds without FSIO_USE_EXTRA_CALLS report one skipped test instead of none.
TEST(Extra, OptionOff) { GTEST_SKIP() << "built without FSIO_USE_EXTRA_CALLS"; }

#endif

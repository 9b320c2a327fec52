// The order in which changes reach the card: what a power cut or a failed
// write leaves behind, FSfflush, empty files without clusters, and the error
// codes of failed card accesses.
#include <gtest/gtest.h>

#include <string>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "fat_image.hpp"
#include "fixture.hpp"
#include "host_board.hpp"
#include "long_names.hpp"
#include "volume_check.hpp"

using fsio::test::Fat;
using fsio::test::Volume;

namespace {

std::string text(std::size_t n, char seed) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 19);
  return s;
}

std::string read_file(const char* name) { return fsio::test::read_whole_file(name).value_or("<missing>"); }

bool write_file(const char* name, const std::string& data) {
  FSFILE* f = FSfopen(name, "w");
  if (f == nullptr) return false;
  const bool ok = FSfwrite(data.data(), 1, data.size(), f) == data.size();
  return FSfclose(f) == 0 && ok;
}

// The power goes; the board and the library start again from power-up.
void power_cycle(sim::CardModel& card) {
  card.cut_power();
  card.control().power_cut_after_writes.reset();
  card.restore_power();
  host::reset_board();
  fsio::test::reset_library_state();
}

sim::VolumeCheck check(sim::CardModel& card) { return sim::check_card(card); }

class WriteOrder : public ::testing::TestWithParam<Fat> {
 protected:
  void SetUp() override {
    vol_ = &fsio::test::mount_volume({.fat = GetParam()});
    ASSERT_TRUE(fsio::test::mounted());
    card_ = &vol_->card();
  }
  std::uint64_t writes() const { return card_->control().counters.sectors_written; }
  Volume* vol_ = nullptr;
  sim::CardModel* card_ = nullptr;
};

// The old failure: a cut while a file was being created left its entry naming
// a cluster that the FAT still showed free, and the next file written after
// the remount was given the same cluster. At every cut point of a creation,
// the remounted card is used and must never hold two files on one cluster.
TEST_P(WriteOrder, CutInsideACreationNeverSharesAClusterLater) {
  const std::string first = text(3000, 'a');
  ASSERT_TRUE(write_file("KEEP.TXT", text(700, 'k')));
  // The start of the run, and how many writes the creation takes.
  const std::uint64_t start = writes();
  ASSERT_TRUE(write_file("NEW.TXT", first));
  const std::uint64_t total = writes() - start;
  ASSERT_EQ(FSremove("NEW.TXT"), 0);

  for (std::uint64_t cut = 1; cut <= total; ++cut) {
    SCOPED_TRACE("cut after write " + std::to_string(cut));
    Volume& v = fsio::test::mount_volume({.fat = GetParam()});
    ASSERT_TRUE(write_file("KEEP.TXT", text(700, 'k')));
    v.card().control().power_cut_after_writes = cut;
    write_file("NEW.TXT", first);
    power_cycle(v.card());
    ASSERT_EQ(FSInit(), TRUE);
    ASSERT_TRUE(check(v.card()).clean()) << check(v.card()).report();

    // Used again: a new file, then the half-made one removed, then another.
    ASSERT_TRUE(write_file("LATER.TXT", text(2000, 'l')));
    FSremove("NEW.TXT");
    ASSERT_TRUE(write_file("LAST.TXT", text(1500, 'z')));
    const sim::VolumeCheck after = check(v.card());
    EXPECT_TRUE(after.clean()) << after.report();
    EXPECT_EQ(read_file("KEEP.TXT"), text(700, 'k'));
    EXPECT_EQ(read_file("LATER.TXT"), text(2000, 'l'));
  }
}

// FSfflush puts everything written so far on the card and keeps the file open
// where it was: a cut after it loses nothing written before it.
TEST_P(WriteOrder, FlushMakesWrittenBytesSurviveACut) {
  FSFILE* f = FSfopen("LOG.TXT", "w");
  ASSERT_NE(f, nullptr);
  const std::string a = text(1300, 'a'), b = text(700, 'b');
  ASSERT_EQ(FSfwrite(a.data(), 1, a.size(), f), a.size());
  FSerrno = CE_BAD_FILE;
  ASSERT_EQ(FSfflush(f), 0);
  EXPECT_EQ(FSerrno, CE_GOOD);
  EXPECT_EQ(FSftell(f), 1300);
  // More bytes, not flushed, then the power goes.
  ASSERT_EQ(FSfwrite(b.data(), 1, b.size(), f), b.size());
  power_cycle(*card_);
  ASSERT_EQ(FSInit(), TRUE);
  EXPECT_EQ(read_file("LOG.TXT"), a);
  EXPECT_TRUE(check(*card_).clean()) << check(*card_).report();

  // Flushed and then closed: the same file as closing alone gives.
  f = FSfopen("LOG.TXT", "a");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfwrite(b.data(), 1, b.size(), f), b.size());
  ASSERT_EQ(FSfflush(f), 0);
  ASSERT_EQ(FSfwrite(b.data(), 1, b.size(), f), b.size());
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(read_file("LOG.TXT"), a + b + b);
  const sim::VolumeCheck c = check(*card_);
  EXPECT_TRUE(c.clean() && c.leftovers.empty()) << c.report();
}

// A file open only for reading, or a write-protected card: 0 and nothing
// written. Objects that are not open: -1 with CE_FILENOTOPENED.
TEST_P(WriteOrder, FlushWritesNothingForReadersAndRefusesClosedFiles) {
  ASSERT_TRUE(write_file("R.TXT", "read me"));
  FSFILE* f = FSfopen("R.TXT", "r");
  ASSERT_NE(f, nullptr);
  const std::uint64_t before = writes();
  EXPECT_EQ(FSfflush(f), 0);
  FSFILE* w = FSfopen("W.TXT", "w");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(FSfwrite("xyz", 1, 3, w), 3u);
  host::set_write_protect(true);
  EXPECT_EQ(FSfflush(w), 0);
  host::set_write_protect(false);
  EXPECT_EQ(writes(), before + 1);  // the new file's entry, made by the open
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(FSfflush(f), -1);
  EXPECT_EQ(FSerrno, CE_FILENOTOPENED);
  EXPECT_EQ(FSfflush(nullptr), -1);
  EXPECT_EQ(FSerrno, CE_FILENOTOPENED);
  ASSERT_EQ(FSfclose(w), 0);
  EXPECT_EQ(read_file("W.TXT"), "xyz");
}

// An empty file owns no cluster once closed: a new one never gets one, and
// one that has a cluster (as older versions made them) gives it back.
TEST_P(WriteOrder, EmptyFilesOwnNoCluster) {
  const std::uint32_t old_cluster = vol_->add_file("OLDEMPTY.TXT", "");
  // Give the entry a cluster of its own, as an empty file made with one.
  const std::uint32_t c = 100;
  vol_->set_fat_entry(c, vol_->end_of_chain());
  ASSERT_EQ(old_cluster, 0u);
  const std::uint32_t root_sector = GetParam() == Fat::fat32 ? vol_->cluster_sector(vol_->root_cluster) : vol_->root_sector;
  vol_->patch(root_sector, 26, {static_cast<std::uint8_t>(c), 0});
  power_cycle(*card_);
  ASSERT_EQ(FSInit(), TRUE);

  FSFILE* f = FSfopen("OLDEMPTY.TXT", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfclose(f), 0);
  ASSERT_TRUE(write_file("NEWEMPTY.TXT", ""));
  const sim::VolumeCheck check_after = check(*card_);
  EXPECT_TRUE(check_after.clean() && check_after.leftovers.empty()) << check_after.report();
  EXPECT_EQ(check_after.find("/OLDEMPTY.TXT")->first_cluster, 0u);
  EXPECT_EQ(check_after.find("/NEWEMPTY.TXT")->first_cluster, 0u);
  EXPECT_EQ(vol_->fat_entry(c), 0u);
}

// A failed FSmkdir leaves no entry: on a full volume, and when a write of the
// new directory fails.
TEST_P(WriteOrder, FailedMkdirLeavesNoEntry) {
  char name[] = "NEWDIR";
  // The dot entries' sector (the first free cluster) cannot be written.
  const std::uint32_t first_free = GetParam() == Fat::fat32 ? 3 : 2;
  card_->control().fail_write_sector = vol_->cluster_sector(first_free);
  EXPECT_EQ(FSmkdir(name), -1);
  EXPECT_EQ(FSerrno, CE_WRITE_ERROR);
  card_->control().clear_faults();
  EXPECT_NE(FSchdir(name), 0);

  // Every cluster in use (all-ones entries are end marks on every FAT type).
  for (std::uint32_t s = 0; s < vol_->fat_sectors * vol_->fat_copies; ++s) {
    vol_->write(vol_->fat_sector + s, std::vector<std::uint8_t>(512, 0xFF));
  }
  power_cycle(*card_);
  ASSERT_EQ(FSInit(), TRUE);
  EXPECT_EQ(FSmkdir(name), -1);
  EXPECT_EQ(FSerrno, CE_DISK_FULL);
  EXPECT_NE(FSchdir(name), 0);
  const sim::VolumeCheck c = check(*card_);
  EXPECT_TRUE(c.clean()) << c.report();
  EXPECT_EQ(c.directories, 0u);
}

// The last write-back of a freed chain is checked: when the second FAT copy
// cannot be written, the remove reports the failure.
TEST_P(WriteOrder, ChainFreeingReportsAFailedLastWriteBack) {
  ASSERT_TRUE(write_file("GONE.TXT", text(1500, 'g')));
  card_->control().fail_write_sector = vol_->fat_sector + vol_->fat_sectors;
  EXPECT_EQ(FSremove("GONE.TXT"), -1);
  EXPECT_EQ(FSerrno, CE_ERASE_FAIL);
  card_->control().clear_faults();
  EXPECT_TRUE(check(*card_).clean()) << check(*card_).report();
}

// A directory that cannot be read makes FSfopen report the read failure, not
// a full directory, and creates nothing.
TEST_P(WriteOrder, OpenReportsAFailedDirectoryRead) {
  const std::uint32_t root_sector = GetParam() == Fat::fat32 ? vol_->cluster_sector(vol_->root_cluster) : vol_->root_sector;
  card_->control().fail_read_sector = root_sector;
  const std::uint64_t before = writes();
  for (const char* mode : {"w", "a", "r"}) {
    FSerrno = CE_GOOD;
    EXPECT_EQ(FSfopen("MISSING.TXT", mode), nullptr) << mode;
    EXPECT_EQ(FSerrno, CE_BADCACHEREAD) << mode;
  }
  EXPECT_EQ(writes(), before);
}

// Sector `n` of the root directory (the builder's FAT32 root grows one
// cluster of one sector at a time).
std::uint32_t root_dir_sector(const Volume& v, std::uint32_t n) {
  if (v.fat != Fat::fat32) return v.root_sector + n;
  std::uint32_t c = v.root_cluster;
  for (std::uint32_t i = 0; i < n; ++i) c = v.fat_entry(c) & 0x0FFFFFFF;
  return v.cluster_sector(c);
}

// A file named by a PC with a long name whose two parts end the first sector
// of the root (slots 14 and 15) and whose alias opens the second (slot 16).
Volume& long_name_across_sectors(Fat fat) {
  Volume& v = fsio::test::build_volume({.fat = fat});
  v.add_file("OTHER.TXT", text(300, 'o'));
  fsio::test::pad_directory_to(v, 0, 1, 14);
  fsio::test::add_long_named_file(v, "Quarterly report.txt", "QUARTE~1.TXT", text(900, 'q'));
  return v;
}

// A remove or a rename of the alias erases the long-name parts in their own
// sector first, then changes the alias: a cut between the two leaves the
// file whole under its alias, never parts without an entry.
TEST_P(WriteOrder, LongNamePartsGoBeforeTheirAliasChanges) {
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "rename" : "remove");
    Volume& v = long_name_across_sectors(GetParam());
    const std::uint32_t parts = root_dir_sector(v, 0), alias = root_dir_sector(v, 1);
    ASSERT_EQ(FSInit(), TRUE);
    FSFILE* f = rename ? FSfopen("QUARTE~1.TXT", "r") : nullptr;
    v.card().control().record_writes = true;
    if (rename) {
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(FSrename("PLAIN.TXT", f), 0) << int{FSerrno};
      FSfclose(f);
    } else {
      ASSERT_EQ(FSremove("QUARTE~1.TXT"), 0) << int{FSerrno};
    }
    const auto& written = v.card().control().written_sectors;
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], parts);
    EXPECT_EQ(written[1], alias);
    EXPECT_EQ(v.read(parts)[14 * 32], 0xE5);
    EXPECT_EQ(v.read(parts)[15 * 32], 0xE5);
    const sim::VolumeCheck c = check(v.card());
    EXPECT_TRUE(c.clean()) << c.report();
    EXPECT_EQ(c.find("/PLAIN.TXT") != nullptr, rename);
    EXPECT_EQ(c.find("/QUARTE~1.TXT"), nullptr);

    // Cut after the first write: the alias alone, a whole file.
    Volume& w = long_name_across_sectors(GetParam());
    ASSERT_EQ(FSInit(), TRUE);
    f = rename ? FSfopen("QUARTE~1.TXT", "r") : nullptr;
    w.card().control().power_cut_after_writes = 1;
    if (rename) {
      FSrename("PLAIN.TXT", f);
    } else {
      FSremove("QUARTE~1.TXT");
    }
    power_cycle(w.card());
    ASSERT_EQ(FSInit(), TRUE);
    const sim::VolumeCheck cut = check(w.card());
    EXPECT_TRUE(cut.clean()) << cut.report();
    EXPECT_EQ(read_file("QUARTE~1.TXT"), text(900, 'q'));
  }
}

// Long-name parts that no entry owns (their alias erased by a system that
// left them) are erased before a new entry takes the slot after them, or
// they would claim it under a checksum that does not match.
TEST_P(WriteOrder, NewEntryAfterOrphanedPartsErasesThemFirst) {
  struct Case {
    const char* name;
    std::uint32_t first_part;  // slot of the first of two parts; the new entry goes right after them
  } cases[] = {{"InOneSector", 3}, {"AcrossSectors", 15}, {"EndingASector", 14}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Volume& v = fsio::test::build_volume({.fat = GetParam()});
    v.add_file("OTHER.TXT", text(300, 'o'));
    fsio::test::pad_directory_to(v, 0, 1, k.first_part);
    for (const auto& e : fsio::test::long_name_parts("Gone with its alias", fsio::test::short_name("GONEWI~1.TXT"))) {
      v.add_raw_entry(0, e.data());
    }
    ASSERT_FALSE(check(v.card()).clean()) << "the orphans count as damage";
    ASSERT_EQ(FSInit(), TRUE);
    ASSERT_TRUE(write_file("NEW.TXT", text(700, 'n')));
    const sim::VolumeCheck c = check(v.card());
    EXPECT_TRUE(c.clean()) << c.report();
    EXPECT_EQ(read_file("NEW.TXT"), text(700, 'n'));
  }
}

// "w" on an existing file rewrites its entry where it stands, in one write,
// before its chain is freed; a long name it carries stays with it.
TEST_P(WriteOrder, EmptyingAFileRewritesItsEntryBeforeFreeingTheChain) {
  Volume& v = long_name_across_sectors(GetParam());
  ASSERT_EQ(FSInit(), TRUE);
  v.card().control().record_writes = true;
  FSFILE* f = FSfopen("QUARTE~1.TXT", "w");
  ASSERT_NE(f, nullptr) << int{FSerrno};
  const auto& written = v.card().control().written_sectors;
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[0], root_dir_sector(v, 1));
  // Then only the FATs (and on FAT32 the FSInfo sector's free count).
  for (std::size_t i = 1; i < written.size(); ++i) {
    EXPECT_GT(written[i], v.first_sector);
    EXPECT_LT(written[i], v.fat_sector + v.fat_sectors * v.fat_copies);
  }
  EXPECT_EQ(f->entry, 16);
  ASSERT_EQ(FSfwrite("new", 1, 3, f), 3u);
  ASSERT_EQ(FSfclose(f), 0);
  const sim::VolumeCheck c = check(v.card());
  EXPECT_TRUE(c.clean()) << c.report();
  EXPECT_TRUE(c.leftovers.empty()) << c.report();
  EXPECT_EQ(read_file("QUARTE~1.TXT"), "new");
  EXPECT_EQ(v.read(root_dir_sector(v, 0))[14 * 32], 0x42);  // the long name stays
}

INSTANTIATE_TEST_SUITE_P(AllFats, WriteOrder, ::testing::Values(Fat::fat12, Fat::fat16, Fat::fat32),
                         ::testing::PrintToStringParamName());

}  // namespace

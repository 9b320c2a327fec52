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

INSTANTIATE_TEST_SUITE_P(AllFats, WriteOrder, ::testing::Values(Fat::fat12, Fat::fat16, Fat::fat32),
                         ::testing::PrintToStringParamName());

}  // namespace

// The file calls on a card that fails transfers and on damaged volumes: what
// was written is never lost, nothing outside a file's chain is read or
// written, and a failed call leaves an object that can be used again.
#include "test_file_helpers.hpp"

using namespace ftest;

namespace {

class FileFaults : public ::testing::Test {
 protected:
  void SetUp() override { vol_ = &mount(Fat::fat16); }
  sim::CardControl& control() { return vol_->card().control(); }
  // Sector of an object's current position.
  static std::uint64_t current_sector(const FSFILE* f) { return Cluster2Sector(f->dsk, f->ccls) + f->sec; }
  Volume* vol_ = nullptr;
};

// Closing writes pending data, then the FAT, then the entry; a failure of any
// of them leaves the file open so that a second close completes it.
TEST_F(FileFaults, FailedCloseKeepsTheFileOpenForARetry) {
  enum Target { data, fat, entry };
  for (Target target : {data, fat, entry}) {
    vol_ = &mount(Fat::fat16);
    const std::string bytes = pattern(1034, target);
    FSFILE* f = FSfopen("NEW.BIN", "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FSfwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    const std::uint32_t first = f->cluster;
    const std::uint64_t sector = target == data  ? current_sector(f)
                                 : target == fat ? vol_->fat_sector + first * 2 / 512
                                                 : find_entry(*vol_, "NEW.BIN")->lba;
    control().fail_write_sector = sector;
    EXPECT_EQ(FSfclose(f), -1) << target;
    EXPECT_EQ(FSerrno, CE_WRITE_ERROR) << target;
    EXPECT_EQ(gFileSlotOpen[0], FALSE) << target;
    EXPECT_EQ(find_entry(*vol_, "NEW.BIN")->size(), 0u) << target;
    control().clear_faults();
    EXPECT_EQ(FSfclose(f), 0) << target << " FSerrno " << int(FSerrno);
    EXPECT_EQ(gFileSlotOpen[0], TRUE) << target;

    ASSERT_TRUE(remount());
    EXPECT_TRUE(contents("NEW.BIN").value_or("") == bytes) << target;
    const auto links = chain(*vol_, find_entry(*vol_, "NEW.BIN")->cluster());
    EXPECT_EQ(links.size(), 3u) << target;
    for (std::uint32_t c : links) EXPECT_EQ(vol_->fat_entry(c, 0), vol_->fat_entry(c, 1)) << target;
  }
}

// A seek to the end of a file that fills its clusters appends one; a close
// cuts it off again. When the close then fails, the file stays open without
// that link: bytes written next must go into a cluster the chain gains anew.
TEST_F(FileFaults, WritingAfterAFailedCloseThatCutTheChain) {
  const std::size_t c = 512u * vol_->sectors_per_cluster;
  std::string bytes = pattern(2 * c, 1);
  ASSERT_TRUE(write_file("TWO.BIN", bytes));
  FSFILE* f = FSfopen("TWO.BIN", "a");
  ASSERT_NE(f, nullptr);
  const std::uint32_t first = f->cluster;
  control().fail_write_sector = vol_->fat_sector + first * 2 / 512;
  EXPECT_EQ(FSfclose(f), -1);
  EXPECT_EQ(FSerrno, CE_WRITE_ERROR);
  control().clear_faults();
  const std::string more = pattern(c + 100, 2);
  ASSERT_EQ(FSfwrite(more.data(), 1, more.size(), f), more.size());
  ASSERT_EQ(FSfclose(f), 0) << int(FSerrno);
  bytes += more;

  ASSERT_TRUE(remount());
  EXPECT_EQ(contents("TWO.BIN").value_or("<missing>"), bytes);
  const auto entry = find_entry(*vol_, "TWO.BIN");
  EXPECT_EQ(entry->size(), bytes.size());
  EXPECT_EQ(chain(*vol_, entry->cluster()).size(), 4u);
}

// A rewind whose write-back fails keeps the pending bytes with their file.
TEST_F(FileFaults, RewindWithAFailingWriteBack) {
  ASSERT_TRUE(write_file("OTHER.TXT", "other"));
  const std::string bytes = pattern(100, 1);
  FSFILE* f = FSfopen("NEW.BIN", "w");
  FSFILE* other = FSfopen("OTHER.TXT", "r");
  ASSERT_TRUE(f && other);
  ASSERT_EQ(FSfwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  control().fail_write_sector = current_sector(f);

  // Another file rewinds; the bytes stay pending with their owner.
  char c;
  ASSERT_EQ(FSfread(&c, 1, 1, other), 0u);
  FSrewind(other);
  EXPECT_EQ(FSerrno, CE_WRITE_ERROR);
  EXPECT_EQ(FSftell(other), 0);
  // The owner itself cannot move off the sector its bytes belong to.
  FSerrno = CE_GOOD;
  FSrewind(f);
  EXPECT_EQ(FSerrno, CE_WRITE_ERROR);
  EXPECT_EQ(FSftell(f), 100);
  EXPECT_EQ(gNeedDataWrite, TRUE);
  EXPECT_EQ(gBufferOwner, f);

  control().clear_faults();
  FSerrno = CE_BAD_FILE;
  FSrewind(f);
  EXPECT_EQ(FSerrno, CE_BAD_FILE) << "a rewind that works reports nothing";
  EXPECT_EQ(FSftell(f), 0);
  ASSERT_EQ(FSfread(&c, 1, 1, other), 1u);
  EXPECT_EQ(c, 'o');
  ASSERT_EQ(FSfclose(f), 0);
  ASSERT_EQ(FSfclose(other), 0);
  EXPECT_EQ(contents("NEW.BIN").value_or(""), bytes);
}

TEST_F(FileFaults, FailedSectorReadsLeaveTheObjectWhereItWas) {
  const std::string bytes = pattern(1536, 2);
  ASSERT_TRUE(write_file("DATA.BIN", bytes));
  const std::uint32_t first = find_entry(*vol_, "DATA.BIN")->cluster();
  control().fail_read_sector = vol_->cluster_sector(first + 1);

  FSFILE* f = FSfopen("DATA.BIN", "r+");
  ASSERT_NE(f, nullptr);
  std::string back(1000, '\0');
  EXPECT_EQ(FSfread(back.data(), 1, back.size(), f), 512u);
  EXPECT_EQ(FSerrno, CE_BAD_SECTOR_READ);
  EXPECT_EQ(FSftell(f), 512);
  EXPECT_EQ(FSfread(back.data(), 1, back.size(), f), 0u);
  EXPECT_EQ(FSerrno, CE_BAD_SECTOR_READ);
  // A write that must read the next sector stops there: the bytes of the
  // sector before are on the card and count as written.
  const std::string patch = pattern(600, 3);
  ASSERT_EQ(FSfseek(f, 100, 0), 0);
  EXPECT_EQ(FSfwrite(patch.data(), 1, patch.size(), f), 412u);
  EXPECT_EQ(FSerrno, CE_BADCACHEREAD);
  EXPECT_EQ(FSftell(f), 512);

  control().clear_faults();
  EXPECT_EQ(FSfwrite(patch.data() + 412, 1, patch.size() - 412, f), patch.size() - 412);
  std::string model = bytes;
  model.replace(100, patch.size(), patch);
  FSrewind(f);
  EXPECT_EQ(read_pieces(f, 1000), model);
  ASSERT_EQ(FSfclose(f), 0);
  ASSERT_TRUE(remount());
  EXPECT_EQ(contents("DATA.BIN").value_or(""), model);
}

// Small reads that go on into the next sector of the same cluster: when that
// sector cannot be read, the call counts the whole items copied from the
// sector before, the position stays at its end, and reading goes on from
// there once the card answers again.
TEST_F(FileFaults, SmallReadsOnIntoASectorThatCannotBeRead) {
  vol_ = &mount(Fat::fat16, 4);
  const std::string bytes = pattern(2048, 5);
  ASSERT_TRUE(write_file("DATA.BIN", bytes));
  const std::uint32_t first = find_entry(*vol_, "DATA.BIN")->cluster();
  control().fail_read_sector = vol_->cluster_sector(first) + 1;

  FSFILE* f = FSfopen("DATA.BIN", "r");
  ASSERT_NE(f, nullptr);
  std::string back(bytes.size(), '\0');
  ASSERT_EQ(FSfread(back.data(), 1, 500, f), 500u);
  // 100 bytes as 25 items of 4: 12 bytes are left in the first sector.
  EXPECT_EQ(FSfread(back.data() + 500, 4, 25, f), 3u);
  EXPECT_EQ(FSerrno, CE_BAD_SECTOR_READ);
  EXPECT_EQ(FSftell(f), 512);
  EXPECT_EQ(FSfread(back.data() + 512, 1, 100, f), 0u);
  EXPECT_EQ(FSerrno, CE_BAD_SECTOR_READ);
  EXPECT_EQ(FSftell(f), 512);

  control().clear_faults();
  back.replace(512, std::string::npos, read_pieces(f, 100));
  EXPECT_EQ(back, bytes);
  ASSERT_EQ(FSfclose(f), 0);
}

// Sector appends from the end of a cluster into a new one whose first sector
// the card will not write: the call still takes its bytes (they wait in the
// buffer), the next one reports the failed write-back and leaves the
// position at the end of that sector, and once the card answers again
// nothing is lost or written twice into the chain.
TEST_F(FileFaults, SectorAppendsIntoANewClusterTheCardWillNotWrite) {
  vol_ = &mount(Fat::fat16, 4);
  const std::string bytes = pattern(8 * 512, 6);
  FSFILE* f = FSfopen("NEW.BIN", "w");
  ASSERT_NE(f, nullptr);
  for (std::size_t at = 0; at < 2048; at += 512) ASSERT_EQ(FSfwrite(bytes.data() + at, 512, 1, f), 1u) << at;
  const std::uint32_t first = f->cluster;
  control().fail_write_sector = vol_->cluster_sector(first + 1);
  EXPECT_EQ(FSfwrite(bytes.data() + 2048, 512, 1, f), 1u);
  EXPECT_EQ(f->ccls, first + 1);
  FSerrno = CE_GOOD;
  EXPECT_EQ(FSfwrite(bytes.data() + 2560, 512, 1, f), 0u);
  EXPECT_EQ(FSerrno, CE_WRITE_ERROR);
  EXPECT_EQ(FSftell(f), 2560);

  control().clear_faults();
  for (std::size_t at = 2560; at < bytes.size(); at += 512) {
    ASSERT_EQ(FSfwrite(bytes.data() + at, 512, 1, f), 1u) << at;
  }
  ASSERT_EQ(FSfclose(f), 0);
  ASSERT_TRUE(remount());
  EXPECT_TRUE(contents("NEW.BIN").value_or("") == bytes);
  EXPECT_EQ(chain(*vol_, find_entry(*vol_, "NEW.BIN")->cluster()).size(), 2u);
}

// On a cross-linked card, removing one file frees clusters another still
// links to. An open file that had walked through them walks the FAT again:
// a seek from its start stops where its chain is now broken, as it would
// have without the walk before, and nothing is written into the freed
// cluster.
TEST_F(FileFaults, RemovingACrossLinkedFileEndsTheOpenFilesKnownRun) {
  const std::string bytes = pattern(4 * 512, 5);
  const std::uint32_t a = vol_->add_file("A.BIN", bytes);
  const std::uint32_t b = vol_->add_file("B.BIN", pattern(3 * 512, 6));
  vol_->set_chain({b, a + 2, a + 3});  // B's tail is A's
  ASSERT_TRUE(remount());
  FSFILE* f = FSfopen("A.BIN", "r+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_pieces(f, 512), bytes);
  ASSERT_EQ(FSremove("B.BIN"), 0);
  ASSERT_EQ(vol_->fat_entry(a + 2), 0u);
  const auto freed = vol_->read(vol_->cluster_sector(a + 3));
  FSrewind(f);
  EXPECT_EQ(FSfseek(f, 3 * 512 + 10, 0), -1);
  EXPECT_EQ(FSerrno, CE_COULD_NOT_GET_CLUSTER);
  const std::string patch = pattern(100, 7);
  FSfwrite(patch.data(), 1, patch.size(), f);
  FSfclose(f);
  EXPECT_EQ(vol_->read(vol_->cluster_sector(a + 3)), freed);
}

// A chain that breaks after its first cluster: reads, writes and seeks stop at
// the break and the card is not touched anywhere but the file's entry.
TEST_F(FileFaults, BrokenChainsAreNeverLeft) {
  for (Fat fat : {Fat::fat12, Fat::fat16}) {
    struct Case {
      const char* what;
      std::uint32_t link;
    };
    Volume& probe = mount(fat);
    const Case cases[] = {{"free", 0},
                          {"reserved", 1},
                          {"beyond the volume", probe.last_cluster() + 1},
                          {"bad cluster", probe.bad_cluster()},
                          {"end too early", probe.end_of_chain()}};
    for (const Case& k : cases) {
      const std::string what = std::string(fat_name(fat)) + " " + k.what;
      vol_ = &mount(fat);
      const std::string bytes = pattern(1536, 4);
      const std::uint32_t first = vol_->add_file("DATA.BIN", bytes);
      vol_->set_fat_entry(first, k.link);
      ASSERT_TRUE(remount());
      const auto image = snapshot(vol_->card());

      FSFILE* f = FSfopen("DATA.BIN", "r+");
      ASSERT_NE(f, nullptr) << what;
      std::string back(1536, '\0');
      EXPECT_EQ(FSfread(back.data(), 1, back.size(), f), 512u) << what;
      EXPECT_EQ(FSerrno, CE_COULD_NOT_GET_CLUSTER) << what;
      EXPECT_EQ(back.substr(0, 512), bytes.substr(0, 512)) << what;
      EXPECT_EQ(FSftell(f), 512) << what;
      EXPECT_EQ(FSfwrite("xyz", 1, 3, f), 0u) << what;
      EXPECT_EQ(FSerrno, CE_COULD_NOT_GET_CLUSTER) << what;
      EXPECT_EQ(FSfread(back.data(), 1, 1, f), 0u) << what;
      EXPECT_EQ(FSfseek(f, 600, 0), -1) << what;
      EXPECT_EQ(FSerrno, CE_COULD_NOT_GET_CLUSTER) << what;
      EXPECT_EQ(FSftell(f), 512) << what;
      // The part before the break stays usable.
      ASSERT_EQ(FSfseek(f, 10, 0), 0) << what;
      ASSERT_EQ(FSfwrite("xyz", 1, 3, f), 3u) << what;
      ASSERT_EQ(FSfclose(f), 0) << what;

      const Entry entry = *find_entry(*vol_, "DATA.BIN");
      EXPECT_EQ(entry.size(), 1536u) << what;
      const std::vector<std::uint64_t> expected = {entry.lba, vol_->cluster_sector(first)};
      EXPECT_EQ(changed_sectors(image, snapshot(vol_->card())), expected) << what;
    }
  }
}

// An empty file whose entry names no cluster, as other systems make them.
TEST_F(FileFaults, WritingAFileThatHasNoClusterYet) {
  for (Fat fat : {Fat::fat12, Fat::fat16, Fat::fat32}) {
    vol_ = &mount(fat);
    vol_->add_file("FIRST.TXT", "first");
    ASSERT_EQ(vol_->add_file("EMPTY.TXT", ""), 0u);
    ASSERT_TRUE(remount());
    const Entry before = *find_entry(*vol_, "EMPTY.TXT");
    const auto image = snapshot(vol_->card());

    // Reading it finds the end at once.
    FSFILE* f = FSfopen("EMPTY.TXT", "r");
    ASSERT_NE(f, nullptr);
    char c;
    EXPECT_EQ(FSfread(&c, 1, 1, f), 0u);
    EXPECT_EQ(FSerrno, fsio::kCeEndOfFile);
    ASSERT_EQ(FSfclose(f), 0);

    f = FSfopen("EMPTY.TXT", "r+");
    ASSERT_NE(f, nullptr);
    const std::string bytes = pattern(600, 5);
    ASSERT_EQ(FSfwrite(bytes.data(), 1, bytes.size(), f), bytes.size()) << fat_name(fat);
    ASSERT_EQ(FSfclose(f), 0);

    const Entry after = *find_entry(*vol_, "EMPTY.TXT");
    const auto links = chain(*vol_, after.cluster());
    ASSERT_EQ(links.size(), 2u) << fat_name(fat);
    EXPECT_EQ(after.size(), 600u);
    EXPECT_EQ(after.lba, before.lba);
    // Sectors written: the entry's, the FAT copies and the two new clusters.
    const auto now = snapshot(vol_->card());
    for (std::uint64_t lba : changed_sectors(image, now)) {
      const bool in_fat = lba >= vol_->fat_sector && lba < vol_->fat_sector + 2 * vol_->fat_sectors;
      const bool in_file = lba == vol_->cluster_sector(links[0]) || lba == vol_->cluster_sector(links[1]);
      EXPECT_TRUE(in_fat || in_file || lba == after.lba) << fat_name(fat) << " sector " << lba;
    }
    // In the entry's sector only the entry changed.
    for (std::uint16_t i = 0; i < 512; ++i) {
      if (i / 32 == after.offset / 32) continue;
      EXPECT_EQ(now[after.lba][i], image[after.lba][i]) << fat_name(fat) << " byte " << i;
    }
    ASSERT_TRUE(remount());
    EXPECT_EQ(contents("EMPTY.TXT").value_or(""), bytes) << fat_name(fat);
    EXPECT_EQ(contents("FIRST.TXT").value_or(""), "first") << fat_name(fat);
  }
}

// Small appends that run from one sector into the next: when the full
// sector cannot be written back, the call reports the bytes up to its end,
// which stay pending; the rest goes in after a retry, and past the end of
// the file the last sector holds zeros.
TEST_F(FileFaults, SmallAppendsAcrossASectorWhoseWriteBackFails) {
  struct Call {
    std::size_t size, n;
  };
  for (const Call call : {Call{1, 100}, Call{4, 25}}) {
    vol_ = &mount(Fat::fat16);
    const std::string bytes = pattern(700, 3);
    FSFILE* f = FSfopen("NEW.BIN", "w");
    ASSERT_NE(f, nullptr);
    for (std::size_t at = 0; at < 500; at += 100) ASSERT_EQ(FSfwrite(bytes.data() + at, 1, 100, f), 100u);
    const std::uint64_t first_sector = current_sector(f);
    control().fail_write_sector = first_sector;
    EXPECT_EQ(FSfwrite(bytes.data() + 500, call.size, call.n, f), 12 / call.size) << call.size;
    EXPECT_EQ(FSerrno, CE_WRITE_ERROR);
    EXPECT_EQ(FSftell(f), 512);
    control().clear_faults();
    ASSERT_EQ(FSfwrite(bytes.data() + 512, 1, 188, f), 188u) << call.size;
    EXPECT_EQ(current_sector(f), first_sector + 1);
    ASSERT_EQ(FSfclose(f), 0);

    ASSERT_TRUE(remount());
    EXPECT_TRUE(contents("NEW.BIN").value_or("") == bytes) << call.size;
    const auto image = snapshot(vol_->card());
    for (std::size_t i = 188; i < 512; ++i) ASSERT_EQ(image[first_sector + 1][i], 0) << i;
  }
}

}  // namespace

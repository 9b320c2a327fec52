// Reading, writing and seeking through the public file calls, on FAT12, FAT16
// and FAT32 volumes built in the test, checked on the card after a new mount.
#include "test_file_helpers.hpp"

using namespace ftest;

namespace {

struct Geometry {
  Fat fat;
  std::uint8_t spc;
};

std::string geometry_name(const ::testing::TestParamInfo<Geometry>& info) {
  return std::string(fat_name(info.param.fat)) + "_spc" + std::to_string(info.param.spc);
}

class FileRw : public ::testing::TestWithParam<Geometry> {
 protected:
  void SetUp() override {
    vol_ = &mount(GetParam().fat, GetParam().spc);
    cluster_bytes_ = 512u * GetParam().spc;
  }
  // The file's entry agrees with `data`: size, and a chain just long enough
  // (an empty file owns no cluster).
  void expect_on_card(const char* name, const std::string& data) {
    const auto entry = find_entry(*vol_, name);
    ASSERT_TRUE(entry.has_value()) << name;
    EXPECT_EQ(entry->size(), data.size()) << name;
    const std::size_t clusters = (data.size() + cluster_bytes_ - 1) / cluster_bytes_;
    EXPECT_EQ(chain(*vol_, entry->cluster()).size(), clusters) << name;
    EXPECT_EQ(vol_->read_chain(entry->cluster(), entry->size()), data) << name;
  }
  Volume* vol_ = nullptr;
  std::size_t cluster_bytes_ = 512;
};

// Files of sizes around sector and cluster boundaries, written in pieces of one
// size and read back in pieces of another.
TEST_P(FileRw, RoundTripsSurviveCloseAndNewMount) {
  const std::size_t c = cluster_bytes_;
  const std::vector<std::size_t> sizes = {0, 1, 511, 512, 513, c, c + 1, 3 * c + 17};
  const std::vector<std::pair<std::size_t, std::size_t>> pieces = {
      {1, 4096}, {7, 13}, {512, 1}, {1000, 512}, {70000, 777}};
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const std::string name = "F" + std::to_string(s) + "_" + std::to_string(p) + ".BIN";
      const std::string data = pattern(sizes[s], static_cast<unsigned>(files.size()));
      ASSERT_TRUE(write_file(name.c_str(), data, pieces[p].first)) << name << " FSerrno " << int(FSerrno);
      const auto back = contents(name.c_str(), pieces[p].second);
      ASSERT_TRUE(back.has_value()) << name;
      EXPECT_EQ(*back, data) << name;
      files.emplace_back(name, data);
    }
  }
  ASSERT_TRUE(remount());
  for (const auto& [name, data] : files) {
    EXPECT_EQ(contents(name.c_str(), 300).value_or("<missing>"), data) << name;
    expect_on_card(name.c_str(), data);
  }
}

TEST_P(FileRw, OverwriteInTheMiddleAndAppendPastTheEnd) {
  const std::size_t c = cluster_bytes_;
  std::string model = pattern(3 * c + 100, 1);
  ASSERT_TRUE(write_file("DATA.BIN", model));

  FSFILE* f = FSfopen("DATA.BIN", "r+");
  ASSERT_NE(f, nullptr);
  // Across a cluster boundary, inside the file: the size must not change.
  const std::string middle = pattern(10, 2);
  ASSERT_EQ(FSfseek(f, static_cast<long>(c - 5), 0), 0);
  ASSERT_EQ(FSfwrite(middle.data(), 1, middle.size(), f), middle.size());
  model.replace(c - 5, 10, middle);
  // From 5 bytes before the end to two clusters past it.
  const std::string tail = pattern(2 * c, 3);
  ASSERT_EQ(FSfseek(f, 5, 2), 0);
  ASSERT_EQ(FSfwrite(tail.data(), 1, tail.size(), f), tail.size());
  model.replace(model.size() - 5, 5, tail);
  EXPECT_EQ(FSftell(f), static_cast<long>(model.size()));
  // Read back through the same object.
  FSrewind(f);
  std::string back(model.size(), '\0');
  EXPECT_EQ(FSfread(back.data(), 1, back.size(), f), back.size());
  EXPECT_EQ(back, model);
  ASSERT_EQ(FSfclose(f), 0);

  ASSERT_TRUE(remount());
  EXPECT_EQ(contents("DATA.BIN").value_or(""), model);
  expect_on_card("DATA.BIN", model);
}

// A file that fills its clusters exactly: the end is the end of the last
// cluster, which the chain does not go past.
TEST_P(FileRw, SeekToTheEndOfAFileThatFillsWholeClusters) {
  const std::size_t c = cluster_bytes_;
  const std::string data = pattern(2 * c, 4);
  ASSERT_TRUE(write_file("FULL.BIN", data));
  const std::uint32_t first = find_entry(*vol_, "FULL.BIN")->cluster();

  // Without write: positioned at the end of the last sector; reading gives end of file.
  FSFILE* f = FSfopen("FULL.BIN", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfseek(f, 0, 2), 0);
  EXPECT_EQ(FSftell(f), static_cast<long>(2 * c));
  EXPECT_EQ(f->sec, GetParam().spc - 1);
  EXPECT_EQ(f->pos, 512);
  char byte = 0;
  EXPECT_EQ(FSfread(&byte, 1, 1, f), 0u);
  EXPECT_EQ(FSerrno, fsio::kCeEndOfFile);
  // Back from the end and read the last byte.
  ASSERT_EQ(FSfseek(f, 1, 2), 0);
  EXPECT_EQ(FSfread(&byte, 1, 1, f), 1u);
  EXPECT_EQ(byte, data.back());
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(chain(*vol_, first).size(), 2u);

  // With write: a cluster is appended at once, the size waits for bytes. A
  // close without bytes gives the cluster back.
  const std::uint32_t free_before = free_clusters(*vol_);
  f = FSfopen("FULL.BIN", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfseek(f, 0, 2), 0);
  EXPECT_EQ(f->pos, 0);
  EXPECT_NE(f->ccls, chain(*vol_, first).back());
  EXPECT_EQ(f->size, 2 * c);
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(find_entry(*vol_, "FULL.BIN")->size(), 2 * c);
  EXPECT_EQ(chain(*vol_, first).size(), 2u);
  EXPECT_EQ(free_clusters(*vol_), free_before);

  // Appending goes on in the appended cluster.
  f = FSfopen("FULL.BIN", "a");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FSftell(f), static_cast<long>(2 * c));
  const std::string more = pattern(c + 3, 5);
  ASSERT_EQ(FSfwrite(more.data(), 1, more.size(), f), more.size());
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(free_clusters(*vol_), free_before - 2);
  ASSERT_TRUE(remount());
  expect_on_card("FULL.BIN", data + more);
}

TEST_P(FileRw, ThreeFilesOpenAtOnceInterleaved) {
  const std::size_t total = 2 * cluster_bytes_ + 700;
  const std::string a = pattern(total, 10), b = pattern(total, 11), c = pattern(total, 12);
  FSFILE* fa = FSfopen("A.BIN", "w");
  FSFILE* fb = FSfopen("B.BIN", "w");
  FSFILE* fc = FSfopen("C.BIN", "w+");
  ASSERT_TRUE(fa && fb && fc);
  // A build configured for more open files fills the other records first.
  std::vector<FSFILE*> others;
  for (int i = 3; i < fsio::kFileSlots; ++i) {
    others.push_back(FSfopen(("X" + std::to_string(i) + ".BIN").c_str(), "w"));
    ASSERT_NE(others.back(), nullptr);
  }
  EXPECT_EQ(FSfopen("D.BIN", "w"), nullptr);
  EXPECT_EQ(FSerrno, CE_TOO_MANY_FILES_OPEN);
  for (FSFILE* other : others) ASSERT_EQ(FSfclose(other), 0);
  for (std::size_t at = 0; at < total; at += 100) {
    const std::size_t n = std::min<std::size_t>(100, total - at);
    ASSERT_EQ(FSfwrite(a.data() + at, 1, n, fa), n);
    ASSERT_EQ(FSfwrite(b.data() + at, 1, n, fb), n);
    ASSERT_EQ(FSfwrite(c.data() + at, 1, n, fc), n);
  }
  // Read C back while A and B go on being written.
  FSrewind(fc);
  std::string back;
  const std::string a2 = pattern(300, 13), b2 = pattern(300, 14);
  for (std::size_t i = 0; i < 3; ++i) {
    char piece[333];
    back.append(piece, FSfread(piece, 1, sizeof piece, fc));
    ASSERT_EQ(FSfwrite(a2.data() + 100 * i, 1, 100, fa), 100u);
    ASSERT_EQ(FSfwrite(b2.data() + 100 * i, 1, 100, fb), 100u);
  }
  back += read_pieces(fc, 512);
  EXPECT_EQ(back, c);
  // Closing B frees the middle slot, which the next open takes.
  ASSERT_EQ(FSfclose(fb), 0);
  FSFILE* fd = FSfopen("B.BIN", "r");
  EXPECT_EQ(fd, &gFileArray[1]);
  EXPECT_EQ(read_pieces(fd, 4096), b + b2);
  for (FSFILE* f : {fa, fc, fd}) ASSERT_EQ(FSfclose(f), 0);

  ASSERT_TRUE(remount());
  expect_on_card("A.BIN", a + a2);
  expect_on_card("B.BIN", b + b2);
  expect_on_card("C.BIN", c);
}

// Whole sectors travel between the caller and the card past the sector
// buffer; a reader of the same file must still see every byte a writer has
// written, whichever way either went.
TEST_P(FileRw, ReaderAndWriterOfOneFileSeeEachOthersBytes) {
  const std::string old = pattern(3 * 512, 20), fresh = pattern(1024, 21);
  ASSERT_TRUE(write_file("S.BIN", old, 512));
  FSFILE* w = FSfopen("S.BIN", "r+");
  FSFILE* r = FSfopen("S.BIN", "r");
  ASSERT_TRUE(w && r);
  // The buffer holds sector 0 for the reader when the writer replaces it whole.
  char head[10];
  ASSERT_EQ(FSfread(head, 1, sizeof head, r), sizeof head);
  ASSERT_EQ(FSfwrite(fresh.data(), 1, fresh.size(), w), fresh.size());
  EXPECT_EQ(std::string(head, sizeof head) + read_pieces(r, 700), old.substr(0, 10) + fresh.substr(10) + old.substr(1024));
  // Bytes pending in the buffer reach a reader that reads whole sectors.
  ASSERT_EQ(FSfseek(r, 0, 0), 0);
  ASSERT_EQ(FSfseek(w, 1, 0), 0);
  ASSERT_EQ(FSfwrite("XYZ", 1, 3, w), 3u);
  std::string whole(old.size(), '\0');
  ASSERT_EQ(FSfread(whole.data(), 1, whole.size(), r), whole.size());
  EXPECT_EQ(whole, fresh.substr(0, 1) + "XYZ" + fresh.substr(4) + old.substr(1024));
  for (FSFILE* f : {w, r}) ASSERT_EQ(FSfclose(f), 0);
}

// Runs of whole sectors go on through clusters that follow each other on the
// card and must stop where the chain jumps: a file made of two-cluster pieces
// is written, overwritten and read in calls that each span every piece.
TEST_P(FileRw, RunsStopWhereTheChainJumps) {
  const std::size_t c = cluster_bytes_;
  const std::string first = pattern(8 * c, 1);
  const std::string other = pattern(8 * c, 2);
  FSFILE* a = FSfopen("A.BIN", "w");
  FSFILE* b = FSfopen("B.BIN", "w");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (std::size_t at = 0; at < 8 * c; at += 2 * c) {
    ASSERT_EQ(FSfwrite(first.data() + at, 1, 2 * c, a), 2 * c);
    ASSERT_EQ(FSfwrite(other.data() + at, 1, 2 * c, b), 2 * c);
  }
  ASSERT_EQ(FSfclose(a), 0);
  ASSERT_EQ(FSfclose(b), 0);
  const auto entry = find_entry(*vol_, "A.BIN");
  ASSERT_TRUE(entry.has_value());
  const auto clusters = chain(*vol_, entry->cluster());
  ASSERT_EQ(clusters.size(), 8u);
  std::size_t jumps = 0;
  for (std::size_t i = 1; i < clusters.size(); ++i) jumps += clusters[i] != clusters[i - 1] + 1 ? 1 : 0;
  ASSERT_GE(jumps, 3u);  // the pieces are apart, or this test shows nothing

  // One call over every piece, from a sector boundary and from inside a sector.
  const std::string replaced = pattern(8 * c, 3);
  a = FSfopen("A.BIN", "r+");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(FSfwrite(replaced.data(), 1, 8 * c, a), 8 * c);
  std::string back(8 * c - 200, '\0');
  ASSERT_EQ(FSfseek(a, 100, 0), 0);
  ASSERT_EQ(FSfread(back.data(), 1, back.size(), a), back.size());
  EXPECT_EQ(back, replaced.substr(100, back.size()));
  ASSERT_EQ(FSfclose(a), 0);

  ASSERT_TRUE(remount());
  EXPECT_EQ(contents("A.BIN", 8 * c).value_or("<missing>"), replaced);
  expect_on_card("A.BIN", replaced);
  expect_on_card("B.BIN", other);
}

// Seeks take the links a chain is known to make to the next cluster in one
// stride and walk the FAT from where that run ends: a file in pieces of 3, 1
// and 2 clusters, with another file's pieces between them, is read and
// overwritten at positions that jump back and forth across the pieces, and
// grown past its end, while the other file is read beside it.
TEST_P(FileRw, SeeksFollowTheChainWhereItJumps) {
  const std::size_t c = cluster_bytes_;
  std::string a_data = pattern(6 * c, 4);
  const std::string b_data = pattern(6 * c, 5);
  FSFILE* a = FSfopen("A.BIN", "w");
  FSFILE* b = FSfopen("B.BIN", "w");
  ASSERT_TRUE(a && b);
  std::size_t at = 0;
  for (std::size_t piece : {3, 1, 2}) {
    ASSERT_EQ(FSfwrite(a_data.data() + at, 1, piece * c, a), piece * c);
    ASSERT_EQ(FSfwrite(b_data.data() + at, 1, piece * c, b), piece * c);
    at += piece * c;
  }
  ASSERT_EQ(FSfclose(a), 0);
  ASSERT_EQ(FSfclose(b), 0);
  ASSERT_GE(chain(*vol_, find_entry(*vol_, "A.BIN")->cluster()).size(), 6u);

  a = FSfopen("A.BIN", "r+");
  b = FSfopen("B.BIN", "r");
  ASSERT_TRUE(a && b);
  std::uint32_t x = 0x2545F491u;
  for (int step = 0; step < 80; ++step) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const std::size_t to = step % 9 == 8 ? a_data.size() : x % (a_data.size() + 1);
    ASSERT_EQ(FSfseek(a, static_cast<long>(to), 0), 0) << step;
    if (step % 3 == 0) {
      // Overwrite, or grow the file when the bytes reach past its end.
      const std::string bytes = pattern(1 + x % (c + 700), 10 + step);
      ASSERT_EQ(FSfwrite(bytes.data(), 1, bytes.size(), a), bytes.size()) << step;
      a_data.replace(to, std::min(bytes.size(), a_data.size() - to), bytes);
    } else {
      std::string back(1 + x % (c + 700), '\0');
      const std::size_t expect = std::min(back.size(), a_data.size() - to);
      ASSERT_EQ(FSfread(back.data(), 1, back.size(), a), expect) << step;
      ASSERT_EQ(back.substr(0, expect), a_data.substr(to, expect)) << step << " at " << to;
    }
    const std::size_t b_at = (x >> 8) % b_data.size();
    char one = 0;
    ASSERT_EQ(FSfseek(b, static_cast<long>(b_at), 0), 0);
    ASSERT_EQ(FSfread(&one, 1, 1, b), 1u);
    ASSERT_EQ(one, b_data[b_at]) << step;
  }
  ASSERT_EQ(FSfclose(a), 0);
  ASSERT_EQ(FSfclose(b), 0);
  ASSERT_TRUE(remount());
  expect_on_card("A.BIN", a_data);
  expect_on_card("B.BIN", b_data);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FileRw,
                         ::testing::Values(Geometry{Fat::fat12, 1}, Geometry{Fat::fat12, 4}, Geometry{Fat::fat16, 1},
                                           Geometry{Fat::fat16, 8}, Geometry{Fat::fat32, 1}, Geometry{Fat::fat32, 2}),
                         geometry_name);

class FileCalls : public ::testing::Test {
 protected:
  void SetUp() override { vol_ = &mount(Fat::fat16); }
  Volume* vol_ = nullptr;
};

TEST_F(FileCalls, ReadCountsItemsAndStopsAtTheEnd) {
  const std::string text = "This is test string 1";
  ASSERT_TRUE(write_file("FILE1.TXT", text));
  FSFILE* f = FSfopen("FILE1.TXT", "r");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  struct Case {
    std::size_t size, n, expect;
    long at_after;
    BYTE err;
  };
  const Case cases[] = {
      {1, 4, 4, 4, CE_GOOD},                     // items of one byte
      {4, 1, 1, 8, CE_GOOD},                     // one item of four
      {0, 9, 0, 8, CE_GOOD},                     // size 0: nothing read, no division
      {4, 0, 0, 8, CE_GOOD},                     // no items
      {4, 10, 3, 21, fsio::kCeEndOfFile},        // 13 bytes left: 3 whole items, position at the end
      {1, 1, 0, 21, fsio::kCeEndOfFile},         // at the end
  };
  for (const Case& k : cases) {
    FSerrno = CE_BAD_FILE;
    EXPECT_EQ(FSfread(buf, k.size, k.n, f), k.expect) << k.size << "x" << k.n;
    EXPECT_EQ(FSerrno, k.err) << k.size << "x" << k.n;
    EXPECT_EQ(FSftell(f), k.at_after);
  }
  EXPECT_EQ(FSfeof(f), 1);
  ASSERT_EQ(FSfclose(f), 0);
}

TEST_F(FileCalls, SeekOriginsAndRefusedTargets) {
  ASSERT_TRUE(write_file("FILE1.TXT", "This is test string 1"));
  FSFILE* f = FSfopen("FILE1.TXT", "r");
  ASSERT_NE(f, nullptr);
  struct Case {
    long offset;
    int whence;
    int result;
    long at;
  };
  const Case cases[] = {
      {1, 2, 0, 20}, {0, 2, 0, 21}, {10, 0, 0, 10}, {5, 1, 0, 15}, {-15, 1, 0, 0}, {7, 9, 0, 7},
      {22, 0, -1, 7}, {-1, 0, -1, 7}, {22, 2, -1, 7}, {-1, 2, -1, 7}, {15, 1, -1, 7},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(FSfseek(f, k.offset, k.whence), k.result) << k.offset << "/" << k.whence;
    EXPECT_EQ(FSerrno, k.result == 0 ? CE_GOOD : CE_INVALID_ARGUMENT);
    EXPECT_EQ(FSftell(f), k.at) << k.offset << "/" << k.whence;
  }
  char c = 0;
  ASSERT_EQ(FSfread(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, ' ');  // byte 7 of "This is test string 1"
  ASSERT_EQ(FSfclose(f), 0);
}

// The demonstration's first steps: write, seek back from the end, overwrite.
TEST_F(FileCalls, SeekClearsTheEndOfFileState) {
  FSFILE* f = FSfopen("FILE1.TXT", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfwrite("This is test string 1", 1, 21, f), 21u);
  EXPECT_EQ(FSftell(f), 21);
  ASSERT_EQ(FSfseek(f, 1, 2), 0);
  ASSERT_EQ(FSfwrite("2", 1, 1, f), 1u);
  EXPECT_EQ(f->size, 21u);
  // After a rewind, overwriting the start does not grow the file either.
  FSrewind(f);
  ASSERT_EQ(FSfwrite("T", 1, 1, f), 1u);
  EXPECT_EQ(f->size, 21u);
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(contents("FILE1.TXT").value_or(""), "This is test string 2");
}

TEST_F(FileCalls, AccessRightsAndFSerrnoOfWrites) {
  ASSERT_TRUE(write_file("R.TXT", "abc"));
  FSFILE* w = FSfopen("W.TXT", "w");
  ASSERT_NE(w, nullptr);
  char c;
  EXPECT_EQ(FSfread(&c, 1, 1, w), 0u);
  EXPECT_EQ(FSerrno, CE_WRITEONLY);
  // A successful write and a write of nothing leave FSerrno alone.
  FSerrno = CE_BAD_FILE;
  EXPECT_EQ(FSfwrite("x", 1, 1, w), 1u);
  EXPECT_EQ(FSfwrite("x", 1, 0, w), 0u);
  EXPECT_EQ(FSfwrite("x", 0, 5, w), 0u);
  EXPECT_EQ(FSerrno, CE_BAD_FILE);
  FSFILE* r = FSfopen("R.TXT", "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(FSfwrite("x", 1, 1, r), 0u);
  EXPECT_EQ(FSerrno, CE_READONLY);
  ASSERT_EQ(FSfclose(r), 0);
  ASSERT_EQ(FSfclose(w), 0);
  EXPECT_EQ(contents("R.TXT").value_or(""), "abc");
}

// One call may move more bytes than a 16-bit count holds.
TEST_F(FileCalls, RequestsAbove65535Bytes) {
  const std::string data = pattern(70001, 20);
  FSFILE* f = FSfopen("BIG.BIN", "w+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FSfwrite(data.data(), 1, data.size(), f), data.size());
  FSrewind(f);
  std::string back(data.size(), '\0');
  EXPECT_EQ(FSfread(back.data(), data.size(), 1, f), 1u);
  EXPECT_EQ(back, data);
  // An item count whose byte count does not fit in size_t is refused.
  EXPECT_EQ(FSfwrite(data.data(), static_cast<std::size_t>(-1), 2, f), 0u);
  EXPECT_EQ(FSerrno, CE_INVALID_ARGUMENT);
  ASSERT_EQ(FSfclose(f), 0);
  ASSERT_TRUE(remount());
  EXPECT_EQ(contents("BIG.BIN").value_or(""), data);
}

// Calls of one sector each step from cluster to cluster themselves: a full
// volume at a cluster's end leaves the position and size where they were,
// and a chain that breaks there stops a read at the end of the cluster, again
// on a retry.
TEST_F(FileCalls, SectorCallsAcrossClusterEnds) {
  for (Fat fat : {Fat::fat12, Fat::fat16}) {
    SCOPED_TRACE(testing::PrintToString(fat));
    Volume& vol = mount(fat, 4);
    vol.fill_fat(4, vol.last_cluster(), vol.end_of_chain());  // clusters 2 and 3 free
    ASSERT_TRUE(remount());
    const std::string bytes = pattern(8 * 512, 40);
    FSFILE* f = FSfopen("BIG.BIN", "w");
    ASSERT_NE(f, nullptr);
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
      ASSERT_EQ(FSfwrite(bytes.data() + at, 1, 512, f), 512u) << at;
    }
    FSerrno = CE_GOOD;
    EXPECT_EQ(FSfwrite(bytes.data(), 512, 1, f), 0u);
    EXPECT_EQ(FSerrno, CE_DISK_FULL);
    EXPECT_EQ(FSftell(f), 4096);
    EXPECT_EQ(f->size, 4096u);
    ASSERT_EQ(FSfclose(f), 0);
    ASSERT_TRUE(remount());
    EXPECT_TRUE(contents("BIG.BIN").value_or("") == bytes);

    // The link from the first cluster to the second now reads free.
    vol.set_fat_entry(find_entry(vol, "BIG.BIN")->cluster(), 0);
    ASSERT_TRUE(remount());
    f = FSfopen("BIG.BIN", "r");
    ASSERT_NE(f, nullptr);
    char sector[512];
    for (int i = 0; i < 4; ++i) ASSERT_EQ(FSfread(sector, 512, 1, f), 1u) << i;
    for (int retry = 0; retry < 2; ++retry) {
      FSerrno = CE_GOOD;
      EXPECT_EQ(FSfread(sector, 512, 1, f), 0u);
      EXPECT_EQ(FSerrno, CE_COULD_NOT_GET_CLUSTER);
      EXPECT_EQ(FSftell(f), 2048);
    }
    ASSERT_EQ(FSfclose(f), 0);
  }
}

// Small appends from the end of a cluster's last sector into the next
// cluster: they step on as larger calls do, and when no cluster is left the
// call changes nothing of the file (its bytes in the last sector are not
// counted) and the next smaller call still fits.
TEST_F(FileCalls, SmallAppendsAcrossClusterEnds) {
  for (Fat fat : {Fat::fat16, Fat::fat32}) {
    SCOPED_TRACE(testing::PrintToString(fat));
    Volume& vol = mount(fat, 4);
    // Two clusters free (a FAT32 root directory holds cluster 2).
    const std::uint32_t first_free = fat == Fat::fat32 ? 3 : 2;
    vol.fill_fat(first_free + 2, vol.last_cluster(), vol.end_of_chain());
    ASSERT_TRUE(remount());
    const std::string bytes = pattern(3 * 2048, 41);
    FSFILE* f = FSfopen("LOG.TXT", "w");
    ASSERT_NE(f, nullptr);
    // 2000 bytes, then calls of 100 that go on into the second cluster.
    ASSERT_EQ(FSfwrite(bytes.data(), 1, 2000, f), 2000u);
    for (std::size_t at = 2000; at < 4000; at += 100) ASSERT_EQ(FSfwrite(bytes.data() + at, 1, 100, f), 100u) << at;
    for (std::size_t at = 4000; at < 4050; at += 10) ASSERT_EQ(FSfwrite(bytes.data() + at, 1, 10, f), 10u) << at;
    FSerrno = CE_GOOD;
    EXPECT_EQ(FSfwrite(bytes.data() + 4050, 1, 100, f), 0u);
    EXPECT_EQ(FSerrno, CE_DISK_FULL);
    EXPECT_EQ(FSftell(f), 4050);
    EXPECT_EQ(f->size, 4050u);
    ASSERT_EQ(FSfwrite(bytes.data() + 4050, 1, 46, f), 46u);
    ASSERT_EQ(FSfclose(f), 0);
    ASSERT_TRUE(remount());
    EXPECT_TRUE(contents("LOG.TXT").value_or("") == bytes.substr(0, 4096));
    EXPECT_EQ(chain(vol, find_entry(vol, "LOG.TXT")->cluster()).size(), 2u);
  }
}

// A volume with only a few free clusters left.
TEST_F(FileCalls, DiskFullKeepsTheFileAsItWas) {
  VolumeOptions options;
  options.fat = Fat::fat16;
  Volume& vol = mount(options);
  const std::string keep = pattern(1500, 30);
  vol.add_file("KEEP.BIN", keep);
  ASSERT_TRUE(remount());
  // Leave exactly three clusters free.
  const std::uint32_t first_free = chain(vol, find_entry(vol, "KEEP.BIN")->cluster()).back() + 1;
  vol.fill_fat(first_free + 3, vol.last_cluster(), vol.end_of_chain());
  ASSERT_TRUE(remount());
  ASSERT_EQ(free_clusters(vol), 3u);

  FSFILE* f = FSfopen("BIG.BIN", "w");  // takes one cluster
  ASSERT_NE(f, nullptr);
  const std::string first = pattern(768, 31);  // into the second cluster
  ASSERT_EQ(FSfwrite(first.data(), 1, first.size(), f), first.size());
  // Needs two more clusters; one is left.
  const std::string second = pattern(1024, 32);
  FSerrno = CE_GOOD;
  EXPECT_EQ(FSfwrite(second.data(), 1, second.size(), f), 0u);
  EXPECT_EQ(FSerrno, CE_DISK_FULL);
  EXPECT_EQ(FSftell(f), 768);
  EXPECT_EQ(f->size, 768u);
  // The object is still usable where it was: a smaller write fits.
  const std::string third = pattern(200, 33);
  ASSERT_EQ(FSfwrite(third.data(), 1, third.size(), f), third.size());
  ASSERT_EQ(FSfclose(f), 0);

  // The cluster taken by the failed write goes back to the volume at the close.
  EXPECT_EQ(free_clusters(vol), 1u);
  ASSERT_TRUE(remount());
  EXPECT_TRUE(contents("BIG.BIN").value_or("") == first + third);
  EXPECT_TRUE(contents("KEEP.BIN").value_or("") == keep);
  EXPECT_EQ(find_entry(vol, "BIG.BIN")->size(), 968u);
  EXPECT_EQ(chain(vol, find_entry(vol, "BIG.BIN")->cluster()).size(), 2u);
  f = FSfopen("BIG.BIN", "a");
  ASSERT_NE(f, nullptr);
  const std::string fourth = pattern(500, 34);
  EXPECT_EQ(FSfwrite(fourth.data(), 1, fourth.size(), f), fourth.size());
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(free_clusters(vol), 0u);
  EXPECT_EQ(contents("BIG.BIN").value_or(""), first + third + fourth);
}

}  // namespace

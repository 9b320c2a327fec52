// Damaged and hostile cards: one row per kind of lie a card can tell (boot
// sector fields, FAT contents, directory entries, partition table). Each card
// goes through the same work: mount, walk the tree reading every file, write
// a file, make and remove a directory. Whatever the damage, every call either
// fails with a code or gives a correct result, nothing is written outside the
// volume, nothing of an untouched file is overwritten, and every call ends
// within a budget of sector transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "fat_image.hpp"
#include "options.hpp"
#include "host_board.hpp"

namespace {

using fsio::test::Fat;
using fsio::test::Volume;
using fsio::test::VolumeOptions;

// The untouched file every card carries: no row damages it, so when the
// mount succeeds with the geometry the card really has, it must read back
// exactly and none of its sectors may be written.
const std::string kKeep = std::string(1300, 'k') + "end";
const std::string kFile1 = std::string(1500, '1');
const std::string kNew = std::string(1100, 'n');

// Sector transfers the whole scenario may take (an honest run takes a few
// hundred); past it the card falls silent.
constexpr std::uint64_t kTransferBudget = 200000;

// What the card holds besides the damage: KEEP.TXT and FILE1.TXT in the root,
// DIR1 with SUB and B.TXT in it.
struct Layout {
  std::uint32_t keep = 0;   // first cluster of KEEP.TXT
  std::uint32_t file1 = 0;  // first cluster of FILE1.TXT
  std::uint32_t dir1 = 0;
  std::uint32_t sub = 0;
  std::uint32_t b = 0;
};

struct Place {
  std::uint32_t lba = 0;
  std::uint16_t offset = 0;
};

// Where the entry named `name` lies in directory `dir_cluster` (0: the root).
Place entry_of(Volume& v, std::uint32_t dir_cluster, const std::string& name) {
  const std::string name11 = fsio::test::short_name(name);
  std::vector<std::uint32_t> sectors;
  if (dir_cluster == 0 && v.fat != Fat::fat32) {
    for (std::uint32_t i = 0; i < v.root_sectors; ++i) sectors.push_back(v.root_sector + i);
  } else {
    const std::uint32_t c = dir_cluster == 0 ? v.root_cluster : dir_cluster;
    for (std::uint32_t i = 0; i < v.sectors_per_cluster; ++i) sectors.push_back(v.cluster_sector(c) + i);
  }
  for (std::uint32_t lba : sectors) {
    const auto s = v.read(lba);
    for (std::uint16_t off = 0; off < 512; off += 32) {
      if (std::memcmp(&s[off], name11.data(), 11) == 0) return {lba, off};
    }
  }
  throw std::runtime_error("entry not found: " + name);
}

// Boot sector fields are damaged in the FAT32 backup too, or the mount would
// simply use the backup.
void boot16(Volume& v, std::uint16_t off, std::uint16_t value) {
  v.patch16(v.first_sector, off, value);
  if (v.fat == Fat::fat32) v.patch16(v.first_sector + 6, off, value);
}
void boot32(Volume& v, std::uint16_t off, std::uint32_t value) {
  v.patch32(v.first_sector, off, value);
  if (v.fat == Fat::fat32) v.patch32(v.first_sector + 6, off, value);
}
void boot8(Volume& v, std::uint16_t off, std::uint8_t value) {
  v.patch(v.first_sector, off, {value});
  if (v.fat == Fat::fat32) v.patch(v.first_sector + 6, off, {value});
}
void set_entry_cluster(Volume& v, Place p, std::uint32_t cluster) {
  v.patch16(p.lba, p.offset + 20, static_cast<std::uint16_t>(cluster >> 16));
  v.patch16(p.lba, p.offset + 26, static_cast<std::uint16_t>(cluster));
}

// How the mount must come out.
enum class Mount {
  any,      // either refused with a code, or mounted
  mounts,   // mounted, with the geometry the card really has: KEEP.TXT reads back
  refused,  // refused with `code`
};

struct DamageCase {
  const char* name;
  VolumeOptions options;
  std::function<void(Volume&, const Layout&)> damage;
  Mount mount = Mount::any;
  BYTE code = CE_GOOD;
  // Checks after the scenario, through the back door (optional).
  std::function<void(Volume&, const Layout&)> after = nullptr;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

const VolumeOptions kFat12{.fat = Fat::fat12, .clusters = 300};
const VolumeOptions kFat16{.fat = Fat::fat16};
const VolumeOptions kFat32{.fat = Fat::fat32};

bool known_code(BYTE code) { return code <= CE_CHAIN_LOOP || code == fsio::kCeEndOfFile; }

// Result of a call that returns 0 or -1 agrees with FSerrno.
void check_status(int result, const char* call) {
  EXPECT_TRUE(result == 0 || result == -1) << call;
  if (result == 0) {
    EXPECT_EQ(FSerrno, CE_GOOD) << call;
  } else {
    EXPECT_NE(FSerrno, CE_GOOD) << call;
  }
  EXPECT_TRUE(known_code(FSerrno)) << call << " left " << int{FSerrno};
}

// Reads a whole file; nullopt when it cannot be read to its end.
std::optional<std::string> read_file(const char* name) {
  FSFILE* f = FSfopen(name, "r");
  EXPECT_EQ(f != nullptr, FSerrno == CE_GOOD) << name;
  if (f == nullptr) return std::nullopt;
  std::string out;
  char chunk[700];
  std::size_t got;
  bool ok = true;
  while ((got = FSfread(chunk, 1, sizeof chunk, f)) > 0) {
    out.append(chunk, got);
    if (got < sizeof chunk) break;
    if (out.size() > 100000) break;
  }
  if (FSerrno != CE_GOOD && FSerrno != fsio::kCeEndOfFile) ok = false;
  check_status(FSfclose(f), "FSfclose");
  if (!ok) return std::nullopt;
  return out;
}

// Lists the current directory and everything below it (a few levels), reading
// every file. Returns the files read, by path.
void walk(const std::string& path, int depth, std::vector<std::pair<std::string, std::string>>* files) {
  SearchRec rec{};
  std::vector<std::pair<std::string, unsigned>> entries;
  int r = FindFirst("*.*", 0x37, &rec);
  while (r == 0 && entries.size() < 40) {
    EXPECT_EQ(FSerrno, CE_GOOD);
    entries.emplace_back(rec.filename, rec.attributes);
    r = FindNext(&rec);
  }
  EXPECT_NE(FSerrno, CE_GOOD) << "a search that ends reports why";
  for (const auto& [name, attr] : entries) {
    if (attr & 0x10) {
      if (name == "." || name == ".." || depth >= 4) continue;
      std::string dir = name;
      if (FSchdir(dir.data()) != 0) continue;
      walk(path + name + "\\", depth + 1, files);
      char up[] = "..";
      if (FSchdir(up) != 0) return;
    } else if (auto contents = read_file(name.c_str())) {
      files->emplace_back(path + name, *contents);
    }
  }
}

class DamagedCard : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCard, FailsWithCodeOrWorksAndWritesOnlyItsVolume) {
  const DamageCase& c = GetParam();
  Volume& v = fsio::test::build_volume(c.options);
  Layout l;
  l.keep = v.add_file("KEEP.TXT", kKeep);
  l.file1 = v.add_file("FILE1.TXT", kFile1);
  l.dir1 = v.add_dir("DIR1");
  l.sub = v.add_dir("SUB", l.dir1);
  l.b = v.add_file("B.TXT", "bee", l.dir1);
  c.damage(v, l);

  sim::CardControl& control = v.card().control();
  control.record_writes = true;
  control.transfer_budget = kTransferBudget;
  // The volume as it really lies on the card: the builder's geometry.
  const std::uint64_t volume_first = v.first_sector;
  const std::uint64_t volume_end = std::uint64_t{v.first_sector} + v.total_sectors;
  std::set<std::uint64_t> keep_sectors;
  for (std::uint32_t i = 0; i < 3; ++i) {
    for (std::uint32_t s = 0; s < v.sectors_per_cluster; ++s) keep_sectors.insert(v.cluster_sector(l.keep + i) + s);
  }

  const int mounted = FSInit();
  EXPECT_EQ(mounted == 1, FSerrno == CE_GOOD);
  if (c.mount == Mount::refused) {
    EXPECT_EQ(mounted, 0);
    EXPECT_EQ(FSerrno, c.code);
  }
  if (c.mount == Mount::mounts) {
    ASSERT_EQ(mounted, 1) << int{FSerrno};
  }

  if (mounted == 1) {
    std::vector<std::pair<std::string, std::string>> files;
    walk("\\", 0, &files);
    // A file read to its end with success holds what was written, where the
    // damage left it alone.
    for (const auto& [path, contents] : files) {
      if (path == "\\KEEP.TXT") {
        EXPECT_EQ(contents, kKeep);
      }
      if (path == "\\DIR1\\B.TXT") {
        EXPECT_EQ(contents, "bee");
      }
    }
    if (c.mount == Mount::mounts) {
      const bool keep_read = std::any_of(files.begin(), files.end(), [](const auto& f) { return f.first == "\\KEEP.TXT"; });
      EXPECT_TRUE(keep_read) << "KEEP.TXT not found or not readable";
    }

    char root[] = "\\";
    FSchdir(root);
    FSFILE* f = FSfopen("NEW.TXT", "w");
    EXPECT_EQ(f != nullptr, FSerrno == CE_GOOD);
    if (f != nullptr) {
      FSerrno = CE_GOOD;
      const std::size_t put = FSfwrite(kNew.data(), 1, kNew.size(), f);
      EXPECT_EQ(put == kNew.size(), FSerrno == CE_GOOD);
      const int closed = FSfclose(f);
      check_status(closed, "FSfclose");
      if (put == kNew.size() && closed == 0) {
        const auto back = read_file("NEW.TXT");
        if (back || c.mount == Mount::mounts) {
          EXPECT_EQ(back, kNew);
        }
      }
    }
    char dir[] = "NEWDIR";
    const int made = FSmkdir(dir);
    check_status(made, "FSmkdir");
    if (made == 0) check_status(FSrmdir(dir, 1), "FSrmdir");
    if (c.mount == Mount::mounts) {
      EXPECT_EQ(read_file("KEEP.TXT"), kKeep);
    }
  } else {
    EXPECT_TRUE(known_code(FSerrno));
  }

  EXPECT_LT(control.counters.transfers, kTransferBudget) << "a call did not end";
  EXPECT_TRUE(control.protocol_errors.empty()) << control.protocol_errors.front();
  if (mounted != 1) {
    EXPECT_TRUE(control.written_sectors.empty()) << "a refused mount wrote";
  }
  for (std::uint64_t s : control.written_sectors) {
    ASSERT_TRUE(s >= volume_first + 1 && s < volume_end) << "sector " << s << " outside the volume";
    ASSERT_EQ(keep_sectors.count(s), 0u) << "sector " << s << " of KEEP.TXT overwritten";
  }
  if (c.after) c.after(v, l);
}

INSTANTIATE_TEST_SUITE_P(
    Lies, DamagedCard,
    testing::Values(
        // ---- Boot sector fields
        DamageCase{"BytesPerSector256", kFat16, [](Volume& v, const Layout&) { boot16(v, 11, 256); }, Mount::refused,
                   CE_UNSUPPORTED_SECTOR_SIZE},
        DamageCase{"SectorsPerClusterZero", kFat16, [](Volume& v, const Layout&) { boot8(v, 13, 0); },
                   Mount::refused, CE_NOT_FORMATTED},
        DamageCase{"SectorsPerClusterNotPowerOfTwo", kFat16, [](Volume& v, const Layout&) { boot8(v, 13, 3); },
                   Mount::refused, CE_NOT_FORMATTED},
        DamageCase{"ReservedZero", kFat16, [](Volume& v, const Layout&) { boot16(v, 14, 0); }, Mount::refused,
                   CE_NOT_FORMATTED},
        DamageCase{"ReservedZeroFat32", kFat32, [](Volume& v, const Layout&) { boot16(v, 14, 0); }, Mount::refused,
                   CE_NOT_FORMATTED},
        DamageCase{"FatCountZero", kFat16, [](Volume& v, const Layout&) { boot8(v, 16, 0); }, Mount::refused,
                   CE_NOT_FORMATTED},
        // A third FAT copy is legal FAT; here it moves the root, which the
        // card does not have there: any outcome, inside the volume.
        DamageCase{"FatCountThree", kFat16, [](Volume& v, const Layout&) { boot8(v, 16, 3); }},
        DamageCase{"FatCount255", kFat16, [](Volume& v, const Layout&) { boot8(v, 16, 255); }, Mount::refused,
                   CE_NOT_FORMATTED},
        DamageCase{"RootEntriesZero", kFat16, [](Volume& v, const Layout&) { boot16(v, 17, 0); }},
        DamageCase{"RootEntriesHuge", kFat12, [](Volume& v, const Layout&) { boot16(v, 17, 0xFFF0); },
                   Mount::refused, CE_NOT_FORMATTED},
        // Other systems ignore the root-entry count on FAT32; so do we.
        DamageCase{"Fat32RootEntriesSet", kFat32, [](Volume& v, const Layout&) { boot16(v, 17, 512); },
                   Mount::mounts},
        DamageCase{"TotalSectorsZero", kFat16,
                   [](Volume& v, const Layout&) {
                     boot16(v, 19, 0);
                     boot32(v, 32, 0);
                   },
                   Mount::refused, CE_NOT_FORMATTED},
        DamageCase{"TotalSectorsBeyondPartition", VolumeOptions{.fat = Fat::fat16, .card_sectors = 40000},
                   [](Volume& v, const Layout&) {
                     boot16(v, 19, 0);
                     boot32(v, 32, v.total_sectors + 5000);
                   },
                   Mount::refused, CE_BAD_PARTITION},
        DamageCase{"TotalSectorsBeyondCard", VolumeOptions{.fat = Fat::fat16, .mbr = false},
                   [](Volume& v, const Layout&) {
                     boot16(v, 19, 0);
                     boot32(v, 32, static_cast<std::uint32_t>(v.card().sector_count()) + 1);
                   },
                   Mount::refused, CE_BAD_PARTITION},
        DamageCase{"FatSizeZero", kFat16, [](Volume& v, const Layout&) { boot16(v, 22, 0); }, Mount::refused,
                   CE_NOT_FORMATTED},
        DamageCase{"FatSizeHuge", kFat32, [](Volume& v, const Layout&) { boot32(v, 36, 0x00FFFFFF); },
                   Mount::refused, CE_NOT_FORMATTED},
        DamageCase{"Fat32RootClusterZero", kFat32, [](Volume& v, const Layout&) { boot32(v, 44, 0); },
                   Mount::refused, CE_NOT_FORMATTED},
        DamageCase{"Fat32RootClusterOne", kFat32, [](Volume& v, const Layout&) { boot32(v, 44, 1); },
                   Mount::refused, CE_NOT_FORMATTED},
        DamageCase{"Fat32RootClusterHuge", kFat32, [](Volume& v, const Layout&) { boot32(v, 44, 0x0FFFFFF0); },
                   Mount::refused, CE_NOT_FORMATTED},
        DamageCase{"Fat32FsInfoBad", kFat32, [](Volume& v, const Layout&) { boot16(v, 48, 0xFFFF); },
                   Mount::mounts},
        DamageCase{"Fat32FsInfoOnFat", kFat32,
                   [](Volume& v, const Layout&) { boot16(v, 48, static_cast<std::uint16_t>(v.reserved_sectors)); },
                   Mount::mounts},
        // ---- FAT type and boot sector copies
        // The layout decides FAT32: a small FAT32 volume is not taken for FAT16.
        DamageCase{"Fat32LayoutFewClusters", VolumeOptions{.fat = Fat::fat32, .clusters = 3000},
                   [](Volume&, const Layout&) {}, Mount::mounts},
        // A 16-bit FAT size with more clusters than FAT16 addresses fits no type.
        DamageCase{"Fat16LayoutBeyondFat16", VolumeOptions{.fat = Fat::fat16, .clusters = 70000},
                   [](Volume&, const Layout&) {}, Mount::refused, CE_NOT_FORMATTED},
        DamageCase{"Fat32WithFatSize16", kFat32,
                   [](Volume& v, const Layout&) { boot16(v, 22, static_cast<std::uint16_t>(v.fat_sectors)); },
                   Mount::refused, CE_NOT_FORMATTED},
        // The backup in sector 6 stands in for a blank or unreadable boot sector.
        DamageCase{"Fat32BootSectorZeroed", kFat32, [](Volume& v, const Layout&) { v.write(v.first_sector, {}); },
                   Mount::mounts},
        DamageCase{"Fat32BootSectorUnreadable", kFat32,
                   [](Volume& v, const Layout&) { v.card().control().fail_read_sector = v.first_sector; },
                   Mount::mounts},
        // ---- FAT contents
        DamageCase{"ChainLoops", kFat16,
                   [](Volume& v, const Layout& l) { v.set_fat_entry(l.file1 + 2, l.file1); },
                   Mount::mounts,
                   CE_GOOD,
                   [](Volume& v, const Layout& l) {
                     // Whatever the write paths did, FILE1.TXT's own clusters
                     // were not handed back while it names them.
                     EXPECT_NE(v.fat_entry(l.file1), 0u);
                   }},
        // A size that says more than any chain could hold, and a chain that
        // leads back to its start: reads end with a code, not round and round.
        DamageCase{"HugeSizeChainBackToStart", kFat16,
                   [](Volume& v, const Layout& l) {
                     v.set_fat_entry(l.file1 + 2, l.file1);
                     v.patch32(entry_of(v, 0, "FILE1.TXT").lba, entry_of(v, 0, "FILE1.TXT").offset + 28, 0xFFFFFFFF);
                   },
                   Mount::mounts},
        DamageCase{"ChainLoopsIntoItself", kFat16,
                   [](Volume& v, const Layout& l) { v.set_fat_entry(l.file1 + 2, l.file1 + 2); }, Mount::mounts},
        DamageCase{"CrossLinkedChains", kFat16,
                   [](Volume& v, const Layout& l) { v.set_fat_entry(l.file1 + 1, l.b); }, Mount::mounts},
        DamageCase{"LinkToZero", kFat16, [](Volume& v, const Layout& l) { v.set_fat_entry(l.file1, 0); },
                   Mount::mounts},
        DamageCase{"LinkToOne", kFat12, [](Volume& v, const Layout& l) { v.set_fat_entry(l.file1, 1); },
                   Mount::mounts},
        DamageCase{"LinkBeyondVolume", kFat32,
                   [](Volume& v, const Layout& l) { v.set_fat_entry(l.file1 + 1, v.clusters + 10); }, Mount::mounts},
        DamageCase{"BadClusterInChain", kFat16,
                   [](Volume& v, const Layout& l) { v.set_fat_entry(l.file1 + 1, v.bad_cluster()); }, Mount::mounts},
        DamageCase{"DirectoryChainLoops", kFat32,
                   [](Volume& v, const Layout& l) { v.set_fat_entry(l.dir1, l.dir1); }, Mount::mounts},
        // ---- Directory entries
        DamageCase{"SizeBeyondChain", kFat16,
                   [](Volume& v, const Layout&) {
                     v.patch32(entry_of(v, 0, "FILE1.TXT").lba, entry_of(v, 0, "FILE1.TXT").offset + 28, 900000);
                   },
                   Mount::mounts},
        DamageCase{"ClusterZeroWithSize", kFat16,
                   [](Volume& v, const Layout&) { set_entry_cluster(v, entry_of(v, 0, "FILE1.TXT"), 0); },
                   Mount::mounts},
        DamageCase{"ClusterBeyondVolume", kFat32,
                   [](Volume& v, const Layout&) {
                     set_entry_cluster(v, entry_of(v, 0, "FILE1.TXT"), v.clusters + 100);
                     set_entry_cluster(v, entry_of(v, 0, "DIR1"), 0x0FFFFFF0);
                   },
                   Mount::mounts},
        DamageCase{"DotEntriesWrong", kFat16,
                   [](Volume& v, const Layout& l) {
                     set_entry_cluster(v, entry_of(v, l.dir1, "."), l.keep);
                     set_entry_cluster(v, entry_of(v, l.dir1, ".."), l.dir1);
                   },
                   Mount::mounts},
        DamageCase{"DirectoryNamesItselfAndAncestor", kFat32,
                   [](Volume& v, const Layout& l) {
                     set_entry_cluster(v, entry_of(v, l.dir1, "SUB"), l.dir1);
                     set_entry_cluster(v, entry_of(v, l.dir1, "B.TXT"), v.root_cluster);
                     v.patch(entry_of(v, l.dir1, "B.TXT").lba, entry_of(v, l.dir1, "B.TXT").offset + 11, {0x10});
                   },
                   Mount::mounts},
        DamageCase{"NamesOtherSystemsRefuse", kFat16,
                   [](Volume& v, const Layout&) {
                     const Place p = entry_of(v, 0, "FILE1.TXT");
                     v.patch(p.lba, p.offset, {'F', '*', 'l', 0x01, '?', ' ', '/', '\\', 'T', 0x7F, 'T'});
                   },
                   Mount::mounts},
        DamageCase{"DirectoryAndVolumeLabel", kFat16,
                   [](Volume& v, const Layout&) {
                     const Place p = entry_of(v, 0, "DIR1");
                     v.patch(p.lba, p.offset + 11, {0x18});
                   },
                   Mount::mounts},
        // ---- Partition tables
        DamageCase{"PartitionStartsBeyondCard", kFat16,
                   [](Volume& v, const Layout&) { v.patch32(0, 454, static_cast<std::uint32_t>(v.card().sector_count())); },
                   Mount::refused, CE_BAD_PARTITION},
        DamageCase{"PartitionLengthZero", kFat16, [](Volume& v, const Layout&) { v.patch32(0, 458, 0); },
                   Mount::refused, CE_BAD_PARTITION},
        DamageCase{"PartitionsOverlap", kFat16,
                   [](Volume& v, const Layout&) {
                     v.patch(0, 462 + 4, {0x06});
                     v.patch32(0, 462 + 8, v.first_sector + v.total_sectors / 2);
                     v.patch32(0, 462 + 12, v.total_sectors);
                   },
                   Mount::refused, CE_BAD_PARTITION},
        // Another system's partition that starts before ours and reaches its
        // first sector, or starts with it: none of the volume is ours alone.
        DamageCase{"PartitionReachesIntoOursFromBefore", kFat16,
                   [](Volume& v, const Layout&) {
                     v.patch(0, 462 + 4, {0x83});
                     v.patch32(0, 462 + 8, 1);
                     v.patch32(0, 462 + 12, v.first_sector);
                   },
                   Mount::refused, CE_BAD_PARTITION},
        DamageCase{"PartitionStartsWithOurs", kFat32,
                   [](Volume& v, const Layout&) {
                     v.patch(0, 478 + 4, {0x83});
                     v.patch32(0, 478 + 8, v.first_sector);
                     v.patch32(0, 478 + 12, 8);
                   },
                   Mount::refused, CE_BAD_PARTITION},
        DamageCase{"PartitionEndsWhereOursStarts", kFat16,
                   [](Volume& v, const Layout&) {
                     v.patch(0, 494 + 4, {0x83});
                     v.patch32(0, 494 + 8, 1);
                     v.patch32(0, 494 + 12, v.first_sector - 1);
                   },
                   Mount::mounts}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Directories that other systems mark hidden, system, read-only or archive
// (every card that has been in a Windows PC carries one of attribute 0x16)
// are entered, listed, walked and removed like any other; search masks still
// apply to them.
TEST(DirectoryAttributes, ExtraBitsAreStillDirectories) {
  for (std::uint8_t attr : {0x11, 0x12, 0x14, 0x16, 0x30, 0x37}) {
    SCOPED_TRACE(int{attr});
    Volume& v = fsio::test::build_volume({.fat = Fat::fat16});
    const std::uint32_t top = v.add_dir("SVI");
    const std::uint32_t inner = v.add_dir("INNER", top);
    v.add_file("DATA.BIN", "data", inner);
    v.add_file("F.TXT", "f", top);
    v.patch(entry_of(v, 0, "SVI").lba, entry_of(v, 0, "SVI").offset + 11, {attr});
    v.patch(entry_of(v, top, "INNER").lba, entry_of(v, top, "INNER").offset + 11, {attr});
    ASSERT_EQ(FSInit(), 1);

    // A search for directories with just the directory bit does not list it,
    // one that allows its bits does.
    SearchRec rec{};
    EXPECT_EQ(FindFirst("SVI", 0x10, &rec), -1);
    ASSERT_EQ(FindFirst("SVI", 0x37, &rec), 0);
    EXPECT_EQ(rec.attributes, attr);

    char path[] = "SVI\\INNER";
    ASSERT_EQ(FSchdir(path), 0) << int{FSerrno};
    EXPECT_EQ(read_file("DATA.BIN"), "data");
    char here[32];
    ASSERT_NE(FSgetcwd(here, sizeof here), nullptr);
    EXPECT_STREQ(here, "\\SVI\\INNER");
    char root[] = "\\";
    ASSERT_EQ(FSchdir(root), 0);
    char sub[] = "SVI\\NEW";
    EXPECT_EQ(FSmkdir(sub), 0) << int{FSerrno};

    char top_path[] = "SVI";
    EXPECT_EQ(FSrmdir(top_path, 0), -1);
    EXPECT_EQ(FSerrno, CE_DIR_NOT_EMPTY);
    ASSERT_EQ(FSrmdir(top_path, 1), 0) << int{FSerrno};
    EXPECT_EQ(FSchdir(top_path), -1);
    for (std::uint32_t c : {top, inner}) EXPECT_EQ(v.fat_entry(c), 0u) << "cluster " << c << " not freed";
  }
}

// A write in the middle of a file on a full volume overwrites what it can and
// then reports the items that reached the card, not 0.
TEST(PartialWrite, FullVolumeInTheMiddleCountsWhatWasWritten) {
  for (Fat fat : {Fat::fat12, Fat::fat16}) {
    SCOPED_TRACE(testing::PrintToString(fat));
    Volume& v = fsio::test::build_volume({.fat = fat, .clusters = fat == Fat::fat12 ? 300u : 0u});
    const std::uint32_t first = v.add_file("HALF.BIN", std::string(1024, 'o'));
    v.fill_fat(2, v.last_cluster(), v.end_of_chain());  // nothing free
    v.set_chain({first, first + 1});
    ASSERT_EQ(FSInit(), 1);
    FSFILE* f = FSfopen("HALF.BIN", "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FSfseek(f, 512, 0), 0);
    const std::string bytes(1000, 'x');
    FSerrno = CE_GOOD;
    const std::size_t put = FSfwrite(bytes.data(), 100, 10, f);
    EXPECT_EQ(FSerrno, CE_DISK_FULL);
    EXPECT_EQ(put, 5u);  // 512 bytes reached the card: five whole items
    EXPECT_EQ(FSftell(f), 1024);
    EXPECT_EQ(FSfclose(f), 0);
    EXPECT_EQ(v.read_chain(first, 1024), std::string(512, 'o') + std::string(512, 'x'));
  }
}

// Growing a file on a full volume with nothing written yet still returns 0
// and leaves the file as it was.
TEST(PartialWrite, FullVolumeBeforeTheFirstByteWritesNothing) {
  Volume& v = fsio::test::build_volume({.fat = Fat::fat12, .clusters = 300});
  const std::uint32_t first = v.add_file("FULL.BIN", std::string(512, 'o'));
  v.fill_fat(2, v.last_cluster(), v.end_of_chain());
  v.set_chain({first});
  ASSERT_EQ(FSInit(), 1);
  FSFILE* f = FSfopen("FULL.BIN", "r+");
  ASSERT_NE(f, nullptr);
  char skip[512];
  ASSERT_EQ(FSfread(skip, 1, sizeof skip, f), 512u);
  FSerrno = CE_GOOD;
  EXPECT_EQ(FSfwrite("abc", 1, 3, f), 0u);
  EXPECT_EQ(FSerrno, CE_DISK_FULL);
  EXPECT_EQ(FSftell(f), 512);
  EXPECT_EQ(FSfclose(f), 0);
}

// A seek past the end appends a cluster; when the chain beyond the end loops
// back into the file, closing cuts it off without freeing the file's clusters.
TEST(LoopingChain, CloseNeverFreesTheFilesOwnClusters) {
  Volume& v = fsio::test::build_volume({.fat = Fat::fat16});
  const std::uint32_t first = v.add_file("LOOP.BIN", std::string(1024, 'l'));
  const std::uint32_t extra = first + 2;
  v.set_chain({first, first + 1, extra});
  v.set_fat_entry(extra, first);  // the part beyond the end leads back to the start
  ASSERT_EQ(FSInit(), 1);
  FSFILE* f = FSfopen("LOOP.BIN", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FSfwrite("zz", 1, 2, f), 2u);
  ASSERT_EQ(FSfclose(f), 0) << int{FSerrno};
  EXPECT_EQ(v.fat_entry(first), first + 1);
  EXPECT_EQ(v.fat_entry(first + 1), v.end_of_chain());
  EXPECT_EQ(v.read_chain(first, 1024), "zz" + std::string(1022, 'l'));
}

// A file whose size says far more than its chain of three clusters holds and
// whose chain loops: a read gives the chain's bytes and ends with
// CE_CHAIN_LOOP (a link back to the first cluster at once, one into the middle
// within a few rounds), a seek past them fails with it, and neither goes on
// round the loop.
TEST(LoopingChain, ReadAndSeekEndWithACode) {
  struct Case {
    const char* what;
    std::uint32_t back_to;  // the third cluster links to this one of the chain
    std::size_t most;       // bytes a read may give before it stops
  };
  for (const Case& c : {Case{"to the start", 0, 1536}, Case{"to the middle", 1, 8 * 512}, Case{"to itself", 2, 8 * 512}}) {
    SCOPED_TRACE(c.what);
    Volume& v = fsio::test::build_volume({.fat = Fat::fat16});
    std::string bytes;
    for (char k : {'a', 'b', 'c'}) bytes += std::string(512, k);
    const std::uint32_t first = v.add_file("LOOP.BIN", bytes);
    v.set_fat_entry(first + 2, first + c.back_to);
    const Place p = entry_of(v, 0, "LOOP.BIN");
    v.patch32(p.lba, p.offset + 28, 0xFFFFFFFF);
    ASSERT_EQ(FSInit(), 1);
    v.card().control().reset_counters();
    FSFILE* f = FSfopen("LOOP.BIN", "r");
    ASSERT_NE(f, nullptr);
    std::vector<char> out(1 << 20);
    const std::size_t got = FSfread(out.data(), 1, out.size(), f);
    EXPECT_EQ(FSerrno, CE_CHAIN_LOOP);
    EXPECT_GE(got, bytes.size());
    EXPECT_LE(got, c.most);
    EXPECT_EQ(std::string(out.data(), bytes.size()), bytes);
    EXPECT_EQ(FSfread(out.data(), 1, 512, f), 0u);
    EXPECT_EQ(FSerrno, CE_CHAIN_LOOP);
    EXPECT_EQ(FSfseek(f, 1 << 20, 0), -1);
    EXPECT_EQ(FSerrno, CE_CHAIN_LOOP);
    ASSERT_EQ(FSfseek(f, 700, 0), 0);
    char one = 0;
    ASSERT_EQ(FSfread(&one, 1, 1, f), 1u);
    EXPECT_EQ(one, 'b');
    EXPECT_EQ(FSfclose(f), 0);
    EXPECT_LT(v.card().control().counters.sectors_read, 100u);
  }
}

// Names a PC wrote in its code page (bytes 0x80-0xFF, "CAF\x90.TXT" for
// "café.txt") are found, read, renamed and removed by the bytes the card
// holds; a name's first byte 0xE5 is kept as 0x05, so the entry is not taken
// for a removed one.
TEST(CodePageNames, FoundByTheirBytes) {
  if constexpr (fsio::options::kLongNames) {
    GTEST_SKIP() << "with long names a name is UTF-8: such an alias opens by the name a search shows for it";
  }
  Volume& v = fsio::test::build_volume({.fat = Fat::fat16});
  v.add_file("CAFX.TXT", "latte");
  const Place p = entry_of(v, 0, "CAFX.TXT");
  v.patch(p.lba, p.offset + 3, {0x90});
  ASSERT_EQ(FSInit(), 1);
  SearchRec rec{};
  ASSERT_EQ(FindFirst("*.TXT", 0x2F, &rec), 0);
  EXPECT_STREQ(rec.filename, "CAF\x90.TXT");
  FSFILE* f = FSfopen("caf\x90.txt", "r");
  ASSERT_NE(f, nullptr) << int{FSerrno};
  char back[8] = {};
  EXPECT_EQ(FSfread(back, 1, 5, f), 5u);
  EXPECT_STREQ(back, "latte");
  ASSERT_EQ(FSrename("\x82T\x90.TXT", f), 0) << int{FSerrno};
  ASSERT_EQ(FSfclose(f), 0);
  EXPECT_EQ(FSfopen("CAF\x90.TXT", "r"), nullptr);
  EXPECT_EQ(v.read(p.lba)[p.offset], 0x82);

  f = FSfopen("\xE5X.TXT", "w");
  ASSERT_NE(f, nullptr) << int{FSerrno};
  ASSERT_EQ(FSfwrite("e5", 1, 2, f), 2u);
  ASSERT_EQ(FSfclose(f), 0);
  const Place e5 = entry_of(v, 0, std::string("\x05X.TXT"));
  EXPECT_EQ(v.read(e5.lba)[e5.offset], 0x05);
  f = FSfopen("\xE5X.TXT", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, 2u);
  ASSERT_EQ(FSfclose(f), 0);

  EXPECT_EQ(FSremove("\x82T\x90.TXT"), 0) << int{FSerrno};
  EXPECT_EQ(FSremove("\xE5X.TXT"), 0) << int{FSerrno};
  EXPECT_NE(FindFirst("*.TXT", 0x2F, &rec), 0);
}

}  // namespace

namespace {

// A full volume: FSmkdir fails with CE_DISK_FULL and must leave no entry
// behind (an entry naming cluster 0 sends other systems into the root for
// ever).
TEST(FullVolume, MkdirLeavesNoEntry) {
  Volume& v = fsio::test::build_volume({.fat = Fat::fat12, .clusters = 300});
  v.fill_fat(2, v.last_cluster(), v.end_of_chain());
  ASSERT_EQ(FSInit(), 1);
  char dir[] = "NEWDIR";
  EXPECT_EQ(FSmkdir(dir), -1);
  EXPECT_EQ(FSerrno, CE_DISK_FULL);
  SearchRec rec{};
  EXPECT_EQ(FindFirst("NEWDIR", 0x37, &rec), -1) << "an entry was left behind";
}

}  // namespace

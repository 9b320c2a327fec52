// The power-loss sweep: every workload on FAT12, FAT16 and FAT32, cut after
// each of its sector writes. The table of results is printed at the end
// (./run powerloss). FSIO_SWEEP_STRIDE=n tries only every n-th cut point;
// FSIO_SWEEP_FSCK=n runs fsck.fat -n on every n-th cut point tried (0: never;
// default 25 where fsck.fat is installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "fat_image.hpp"
#include "long_names.hpp"
#include "outside_tools.hpp"
#include "power_sweep.hpp"

using fsio::test::Fat;
using fsio::test::Step;
using fsio::test::SweepRun;
using fsio::test::Volume;
using fsio::test::Workload;

namespace {

std::string pattern(std::size_t n, char seed) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 512) % 23);
  return s;
}

// Writes `data` in calls of `chunk` bytes; stops at the first short write.
void write_all(FSFILE* f, const std::string& data, std::size_t chunk) {
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::size_t n = std::min(chunk, data.size() - at);
    if (FSfwrite(data.data() + at, 1, n, f) != n) return;
  }
}

// Creates (or empties) a file, writes it and closes it, with checkpoints as
// a firmware engineer would expect: after the open and after the close.
void make_file(SweepRun& r, const char* name, const std::string& data, std::size_t chunk, Step open_kind = Step::normal) {
  FSFILE* f = FSfopen(name, "w");
  if (f == nullptr) return;
  r.checkpoint(open_kind);
  write_all(f, data, chunk);
  FSfclose(f);
  r.checkpoint();
}

// Files on every starting card: what must survive untouched.
void prepare_common(Volume& v) {
  v.add_file("OLD1.TXT", pattern(700, 'a'));
  v.add_file("OLD2.BIN", pattern(3000, 'A'));
  const std::uint32_t keep = v.add_dir("KEEP");
  v.add_file("K.TXT", pattern(100, '0'), keep);
}

// prepare_common, then a file with a long name as a PC writes it, whose two
// long-name parts end one sector of the root and whose 8.3 alias opens the
// next: changing it takes a write of each sector.
constexpr const char* kLongName = "Quarterly report.txt";
constexpr const char* kAlias = "QUARTE~1.TXT";
void prepare_long_name(Volume& v) {
  prepare_common(v);
  fsio::test::pad_directory_to(v, 0, 3, 14);
  fsio::test::add_long_named_file(v, kLongName, kAlias, pattern(1800, 'L'));
}

char kTree[] = "TREE";
char kNested[] = "A\\B\\C";
char kRoot[] = "\\";
char kGrow[] = "GROW";

// Long names: sets created, renamed to a longer name, removed, and a set too
// long for one sector that spans two sectors and two clusters.
void add_long_name_workloads(std::vector<Workload>& w) {
  w.push_back({"long name create", prepare_common,
               [](SweepRun& r) {
                 make_file(r, "Measurement log 0001.csv", pattern(100, 'm'), 512);
                 make_file(r, "Measurement log 0002.csv", pattern(1500, 'n'), 512);
               },
               "OLD1.TXT"});
  w.push_back({"long name rename longer", prepare_common,
               [](SweepRun& r) {
                 FSFILE* f = FSfopen("OLD2.BIN", "r");
                 if (f == nullptr) return;
                 FSrename("Old two, renamed to a longer name.bin", f);
                 // Loose: moving the entry to slots with room for its set
                 // erases it first (never two names for one chain), so a
                 // cut between leaves its clusters lost and the name gone.
                 r.checkpoint(Step::loose);
                 FSfclose(f);
               },
               "OLD1.TXT"});
  w.push_back({"long name remove", prepare_common,
               [](SweepRun& r) {
                 make_file(r, "A long name to remove.txt", pattern(2000, 'r'), 512);
                 FSremove("a LONG name to REMOVE.TXT");
                 r.checkpoint(Step::atomic);
               },
               "OLD1.TXT"});
  w.push_back({"long name across sectors and clusters",
               [](Volume& v) {
                 prepare_common(v);
                 v.add_dir("GROW");
               },
               [](SweepRun& r) {
                 if (FSchdir(kGrow) != 0) return;
                 // 240 characters: 19 parts and the alias, more than a sector
                 // (and a cluster of one sector) holds.
                 const std::string name = std::string(236, 'L') + ".txt";
                 make_file(r, name.c_str(), pattern(600, 'x'), 512);
                 FSremove(name.c_str());
                 r.checkpoint(Step::atomic);
                 FSchdir(kRoot);
               },
               "OLD1.TXT"});
}

std::vector<Workload> workloads() {
  std::vector<Workload> w;
  w.push_back({"create 512-byte calls", prepare_common,
               [](SweepRun& r) {
                 make_file(r, "F3000.TXT", pattern(3000, 'b'), 512);
                 make_file(r, "F10000.TXT", pattern(10000, 'c'), 512);
                 make_file(r, "F70000.TXT", pattern(70000, 'd'), 512);
               },
               "OLD1.TXT"});
  w.push_back({"create 100-byte calls", prepare_common,
               [](SweepRun& r) {
                 make_file(r, "S3000.TXT", pattern(3000, 'e'), 100);
                 make_file(r, "S1300.TXT", pattern(1300, 'f'), 100);
               },
               "OLD1.TXT"});
  w.push_back({"create 2-sector clusters", prepare_common,
               [](SweepRun& r) {
                 make_file(r, "C5000.TXT", pattern(5000, 'g'), 512);
                 make_file(r, "C1.TXT", "x", 512);
                 make_file(r, "EMPTY.TXT", "", 512);
               },
               "OLD1.TXT", 2});
  w.push_back({"append", prepare_common,
               [](SweepRun& r) {
                 FSFILE* f = FSfopen("OLD2.BIN", "a");
                 if (f == nullptr) return;
                 write_all(f, pattern(2500, 'h'), 512);
                 FSfclose(f);
                 r.checkpoint();
               },
               "OLD1.TXT"});
  w.push_back({"overwrite with seek", prepare_common,
               [](SweepRun& r) {
                 FSFILE* f = FSfopen("OLD2.BIN", "r+");
                 if (f == nullptr) return;
                 if (FSfseek(f, 400, 0) == 0) write_all(f, pattern(700, 'i'), 100);
                 if (FSfseek(f, 2990, 0) == 0) write_all(f, pattern(30, 'j'), 30);  // past the old end
                 FSfclose(f);
                 r.checkpoint();
               },
               "OLD1.TXT"});
  // The "w" open rewrites the entry in one write before the chain goes: the
  // open is all or nothing.
  w.push_back({"empty the file with w", prepare_common,
               [](SweepRun& r) {
                 make_file(r, "OLD2.BIN", pattern(600, 'k'), 512, Step::atomic);
                 make_file(r, "OLD2.BIN", "", 512, Step::atomic);
               },
               "OLD1.TXT"});
  w.push_back({"w on a 200 KiB file",
               [](Volume& v) {
                 prepare_common(v);
                 v.add_file("TRUNC.BIN", pattern(204800, 'T'));
               },
               [](SweepRun& r) { make_file(r, "TRUNC.BIN", pattern(1500, 'u'), 512, Step::atomic); },
               "OLD1.TXT"});
  w.push_back({"remove a long-named file", prepare_long_name,
               [](SweepRun& r) {
                 FSremove(kAlias);
                 r.checkpoint(Step::atomic);
                 make_file(r, "NEXT.TXT", pattern(300, 'v'), 512);
               },
               "OLD1.TXT"});
  w.push_back({"rename a long-named file", prepare_long_name,
               [](SweepRun& r) {
                 FSFILE* f = FSfopen(kAlias, "r");
                 if (f == nullptr) return;
                 FSrename("RENAMED.TXT", f);
                 r.checkpoint(Step::atomic);
                 FSfclose(f);
               },
               "OLD1.TXT"});
  // The format rewrites the whole FAT: on FAT32 a volume of 5000 clusters
  // (FAT32 by its layout) keeps the row short.
  w.push_back({"format", prepare_common,
               [](SweepRun& r) {
                 FSformat(0, 0x12345678, "FORMATTED");
                 r.checkpoint(Step::atomic);
               },
               "OLD1.TXT", 1, 5000});
  w.push_back({"nested path and file", prepare_common,
               [](SweepRun& r) {
                 if (FSmkdir(kNested) != 0) return;
                 r.checkpoint();
                 if (FSchdir(kNested) != 0) return;
                 make_file(r, "IN.TXT", pattern(900, 'l'), 512);
                 FSchdir(kRoot);
               },
               "OLD1.TXT"});
  w.push_back({"remove a subtree",
               [](Volume& v) {
                 prepare_common(v);
                 const std::uint32_t t = v.add_dir("TREE");
                 v.add_file("T1.TXT", pattern(1200, 'm'), t);
                 const std::uint32_t s = v.add_dir("SUB", t);
                 v.add_file("T2.TXT", pattern(600, 'n'), s);
                 v.add_file("T3.TXT", "", s);
               },
               [](SweepRun& r) {
                 FSrmdir(kTree, 1);
                 r.checkpoint();
               },
               "OLD1.TXT"});
  w.push_back({"remove", prepare_common,
               [](SweepRun& r) {
                 FSremove("OLD2.BIN");
                 r.checkpoint(Step::atomic);
               },
               "OLD1.TXT"});
  w.push_back({"rename", prepare_common,
               [](SweepRun& r) {
                 FSFILE* f = FSfopen("OLD2.BIN", "r");
                 if (f == nullptr) return;
                 FSrename("NEW2.BIN", f);
                 r.checkpoint(Step::atomic);
                 FSfclose(f);
               },
               "OLD1.TXT"});
  w.push_back({"attributes", prepare_common,
               [](SweepRun& r) {
                 FSFILE* f = FSfopen("OLD2.BIN", "r");
                 if (f == nullptr) return;
                 FSattrib(f, 0x21);
                 r.checkpoint(Step::atomic);
                 FSfclose(f);
               },
               "OLD1.TXT"});
  w.push_back({"grow a directory",
               [](Volume& v) {
                 prepare_common(v);
                 v.add_dir("GROW");
               },
               [](SweepRun& r) {
                 if (FSchdir(kGrow) != 0) return;
                 // 14 entries fill the first cluster after "." and ".."; the
                 // 15th and 16th go into a new one.
                 for (int i = 0; i < 16; ++i) {
                   char name[13];
                   std::snprintf(name, sizeof name, "G%d.TXT", i);
                   make_file(r, name, pattern(40, static_cast<char>('a' + i)), 512);
                 }
                 FSchdir(kRoot);
               },
               "OLD1.TXT"});
  w.push_back({"FAT12 entry across sectors",
               [](Volume& v) {
                 // Clusters 2..339 in use: the next file runs through 341,
                 // whose FAT12 entry lies across the first two FAT sectors.
                 v.add_file("OLD1.TXT", pattern(700, 'a'));
                 v.add_file("PAD.BIN", pattern(336 * 512, 'p'));
               },
               [](SweepRun& r) {
                 make_file(r, "CROSS.BIN", pattern(4000, 'q'), 512);
                 FSFILE* f = FSfopen("CROSS.BIN", "a");
                 if (f == nullptr) return;
                 write_all(f, pattern(1500, 'r'), 512);
                 FSfclose(f);
                 r.checkpoint();
                 FSremove("CROSS.BIN");
                 r.checkpoint(Step::atomic);
               },
               "OLD1.TXT"});
  w.push_back({"flush a long append", prepare_common,
               [](SweepRun& r) {
                 FSFILE* f = FSfopen("LOG.TXT", "w");
                 if (f == nullptr) return;
                 r.checkpoint();
                 for (int i = 0; i < 12; ++i) {
                   write_all(f, pattern(300, static_cast<char>('a' + i)), 300);
                   if (i % 3 == 2) {
                     FSfflush(f);
                     r.checkpoint();
                   }
                 }
                 FSfclose(f);
                 r.checkpoint();
               },
               "OLD1.TXT"});
  w.push_back({"demonstration sequence", nullptr,
               [](SweepRun& r) {
                 static char make_chain[] = ".\\ONE\\TWO\\THREE";
                 static char enter_chain[] = "ONE\\TWO\\THREE";
                 static char make_six[] = "FOUR\\FIVE\\SIX";
                 static char make_many[] = "FOUR\\FIVE\\SEVEN\\..\\EIGHT\\..\\..\\NINE\\TEN\\..\\ELEVEN\\..\\TWELVE";
                 static char remove_eight[] = "\\ONE\\TWO\\THREE\\FOUR\\FIVE\\EIGHT";
                 static char remove_nine[] = "FOUR\\NINE";
                 char text[] = "This is test string 1";
                 FSFILE* f = FSfopen("FILE1.TXT", "w");
                 if (f == nullptr) return;
                 r.checkpoint();
                 FSfwrite(text, 1, 21, f);
                 FSfseek(f, 1, 2);
                 FSfwrite("2", 1, 1, f);
                 FSfclose(f);
                 r.checkpoint();
                 make_file(r, "FILE2.TXT", text, 512);
                 if (FSmkdir(make_chain) != 0) return;
                 r.checkpoint();
                 if (FSchdir(enter_chain) != 0) return;
                 if (FSmkdir(make_six) != 0) return;
                 r.checkpoint();
                 char path[30];
                 if (FSgetcwd(path, 30) == nullptr) return;
                 make_file(r, "FILE3.TXT", std::string(path), 512);
                 if (FSmkdir(make_many) != 0) return;
                 r.checkpoint();
                 if (FSrmdir(remove_eight, 0) != 0) return;
                 r.checkpoint();
                 if (FSrmdir(remove_nine, 1) != 0) return;
                 r.checkpoint();
                 FSchdir(kRoot);
                 FSremove("FILE2.TXT");
                 r.checkpoint(Step::atomic);
               },
               "FILE1.TXT"});
#if FSIO_USE_EXTRA_CALLS
  // The everyday calls: a cut leaves the file as at its last close or at the
  // cut's new size (the chain may be longer than the size); a move leaves the
  // entry in the old directory, the new one, or both; a label the old or new.
  w.push_back({"truncate", prepare_common,
               [](SweepRun& r) {
                 FSFILE* f = FSfopen("OLD2.BIN", "r+");
                 if (f == nullptr) return;
                 r.checkpoint();
                 FSftruncate(f, 600);
                 r.checkpoint();
                 FSftruncate(f, 1700);
                 r.checkpoint();
                 FSfclose(f);
                 r.checkpoint();
               },
               "OLD1.TXT"});
  w.push_back({"move", prepare_common,
               [](SweepRun& r) {
                 FSmove("OLD2.BIN", "KEEP\\MOVED.BIN");
                 r.checkpoint(Step::loose);
               },
               "OLD1.TXT", 1, 0, {"/OLD2.BIN", "/KEEP/MOVED.BIN"}});
  w.push_back({"label", prepare_common,
               [](SweepRun& r) {
                 FSsetlabel("SWEEP");
                 r.checkpoint(Step::loose);
               },
               "OLD1.TXT"});
#endif
  if (fsio::options::kLongNames) add_long_name_workloads(w);
  return w;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::strtoull(v, nullptr, 10) : fallback;
}

std::vector<fsio::test::SweepResult>& results() {
  static std::vector<fsio::test::SweepResult> r;
  return r;
}

// Prints the table of every sweep run in this process when the tests end.
class PrintTable : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!results().empty()) std::cout << "\nPower-loss sweep\n" << fsio::test::sweep_table(results()) << std::flush;
  }
};
const auto* const kPrintTable = ::testing::AddGlobalTestEnvironment(new PrintTable);

struct Case {
  std::size_t workload;
  Fat fat;
};

class PowerLoss : public ::testing::TestWithParam<Case> {};

TEST_P(PowerLoss, EveryCutPointLeavesAUsableVolume) {
  const Workload w = workloads()[GetParam().workload];
  fsio::test::SweepOptions options;
  options.stride = std::max<std::uint64_t>(1, env_number("FSIO_SWEEP_STRIDE", 1));
  options.fsck_every = fsio::test::outside_tools_available() ? env_number("FSIO_SWEEP_FSCK", 25) : 0;
  const fsio::test::SweepResult r = fsio::test::run_sweep(w, GetParam().fat, options);
  results().push_back(r);
  EXPECT_TRUE(r.reference_problem.empty()) << r.reference_problem;
  EXPECT_GT(r.writes, 0u);
  EXPECT_EQ(r.mounts, r.cut_points);
  EXPECT_EQ(r.damaged, 0u);
  EXPECT_EQ(r.durability_failures, 0u);
  EXPECT_EQ(r.follow_up_damaged, 0u);
  for (std::size_t i = 0; i < r.failures.size() && i < 3; ++i) {
    ADD_FAILURE() << "cut after write " << r.failures[i].cut << " of " << r.writes << ": " << r.failures[i].detail;
  }
}

std::vector<Case> cases() {
  std::vector<Case> c;
  const std::size_t n = workloads().size();
  for (std::size_t i = 0; i < n; ++i) {
    for (Fat fat : {Fat::fat12, Fat::fat16, Fat::fat32}) c.push_back({i, fat});
  }
  return c;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = workloads()[info.param.workload].name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name + (info.param.fat == Fat::fat12 ? "_FAT12" : info.param.fat == Fat::fat16 ? "_FAT16" : "_FAT32");
}

INSTANTIATE_TEST_SUITE_P(Sweep, PowerLoss, ::testing::ValuesIn(cases()), case_name);

}  // namespace

// The workloads, the volumes they run on, and the checks after each one.
#include <fcntl.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// Without valgrind's header the bench runs without instruction counts.
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "FSIO.hpp"
#include "SD-SPI.hpp"
#include "fsio_types.hpp"
#include "bench.hpp"
#include "host_board.hpp"

namespace fsio::bench {

// ---------------------------------------------------------------- store

bool LayeredStore::read(std::uint64_t sector, std::uint8_t* out512) {
  // Reads past the card's end fail; inside it the overlay is searched before the base, and a
  // sector found in neither reads as zeros.
  if (sector >= sectors_) return false;
  if (auto it = overlay_.find(sector); it != overlay_.end()) {
    std::memcpy(out512, it->second.data(), sim::kSectorSize);
  } else if (auto b = base_->find(sector); b != base_->end()) {
    std::memcpy(out512, b->second.data(), sim::kSectorSize);
  } else {
    std::memset(out512, 0, sim::kSectorSize);
  }
  return true;
}

// The first write to a sector makes its overlay entry (value-initialised, then filled); the base
// is never modified, so any number of stores can share one base image.
bool LayeredStore::write(std::uint64_t sector, const std::uint8_t* in512) {
  if (sector >= sectors_) return false;
  std::memcpy(overlay_[sector].data(), in512, sim::kSectorSize);
  return true;
}

// The copy starts from the whole base, then each overlay sector replaces its base entry. An
// overlay sector of all zeros is erased from the merged map rather than stored, so it reads back
// as zeros instead of falling through to older base data.
std::shared_ptr<const SectorMap> LayeredStore::freeze() const {
  auto merged = std::make_shared<SectorMap>(*base_);
  for (const auto& [sector, data] : overlay_) {
    if (std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; })) {
      merged->erase(sector);
    } else {
      (*merged)[sector] = data;
    }
  }
  return merged;
}

// ---------------------------------------------------------------- volumes

namespace {

// Looks for an executable mkfs.fat in the usual system directories first; failing that, asks the
// shell whether it is on PATH and then returns the bare name for std::system to resolve. An empty
// string means it was not found.
std::string find_mkfs() {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = std::string(dir) + "mkfs.fat";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::system("command -v mkfs.fat >/dev/null 2>&1") == 0 ? "mkfs.fat" : "";
}

// The sectors of a sparse file that hold anything but zeros.
bool load_sparse(const std::string& path, SectorMap* out) {
  // Only the allocated stretches of the file are read: SEEK_DATA finds the next data, SEEK_HOLE
  // where it ends. Each stretch is read from its 512-byte boundary down, and sectors that still
  // hold only zeros are left out of the map. The loop ends when SEEK_DATA fails, which it does
  // past the last data.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  off_t data = ::lseek(fd, 0, SEEK_DATA);
  Sector buffer{};
  while (data >= 0 && data < end) {
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = end;
    for (off_t at = data / 512 * 512; at < hole; at += 512) {
      if (::pread(fd, buffer.data(), 512, at) != 512) break;
      if (std::any_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b != 0; })) {
        (*out)[static_cast<std::uint64_t>(at / 512)] = buffer;
      }
    }
    data = ::lseek(fd, hole, SEEK_DATA);
  }
  ::close(fd);
  return true;
}

}  // namespace

// FAT32 gives 512 MiB of 4 KiB clusters (524288 KiB, so 1048576 sectors); any other value gives
// FAT16 of 32 MiB with 2 KiB clusters (65536 sectors).
std::optional<Volume> make_volume(int fat_bits, std::string* error) {
  const std::string mkfs = find_mkfs();
  if (mkfs.empty()) {
    *error = "mkfs.fat not found (Debian package dosfstools)";
    return std::nullopt;
  }
  Volume v;
  const std::uint32_t size_kib = fat_bits == 32 ? 512 * 1024 : 32 * 1024;
  const int sectors_per_cluster = fat_bits == 32 ? 8 : 4;
  v.name = fat_bits == 32 ? "FAT32" : "FAT16";
  v.title = fat_bits == 32 ? "FAT32 512 MiB, 4 KiB clusters" : "FAT16 32 MiB, 2 KiB clusters";
  v.sectors = std::uint64_t{size_kib} * 2;
  char path[] = "/tmp/fsio_bench_XXXXXX";
  // mkstemp only reserves a unique name: the file is closed and removed at once so that mkfs.fat
  // -C can make it itself at the requested size.
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    *error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return std::nullopt;
  }
  ::close(fd);
  ::unlink(path);
  // Two FATs, 512-byte sectors and a fixed volume ID, so each run formats the same bytes; all
  // output of mkfs.fat is discarded.
  const std::string command = mkfs + " -F " + std::to_string(fat_bits) + " -s " +
                              std::to_string(sectors_per_cluster) + " -S 512 -f 2 -i 2545F491 -C " + path +
                              " " + std::to_string(size_kib) + " >/dev/null 2>&1";
  auto image = std::make_shared<SectorMap>();
  // The image is loaded only if mkfs.fat exited with 0; the temporary file is removed either way.
  const bool made = std::system(command.c_str()) == 0 && load_sparse(path, image.get());
  ::unlink(path);
  if (!made) {
    *error = "mkfs.fat failed: " + command;
    return std::nullopt;
  }
  v.image = image;
  return v;
}

// ---------------------------------------------------------------- measuring

namespace {

// The transfers and time of every phase under one card timing (instructions
// are measured per workload, not summed here).
Counts sum_phases(const std::vector<PhaseResult>& phases, Counts PhaseResult::*timing) {
  // The member pointer picks the plain or the realistic counts of every phase; instructions are
  // left at zero here.
  Counts t;
  for (const auto& p : phases) {
    const Counts& c = p.*timing;
    t.reads += c.reads;
    t.writes += c.writes;
    t.bus_bytes += c.bus_bytes;
    t.elapsed_ns += c.elapsed_ns;
  }
  return t;
}

}  // namespace

// Each total adds the phases of one card profile: one phase for most workloads, the named phases
// for W3 and W6.
Counts Result::plain_total() const { return sum_phases(phases, &PhaseResult::plain); }

Counts Result::realistic_total() const { return sum_phases(phases, &PhaseResult::realistic); }

namespace {

// Byte i of the pattern: i = 0 gives 0x5A, i = 1 gives 0x1F ^ 0x5A = 0x45.
constexpr std::uint32_t kMiB = 1024 * 1024;

// The byte pattern of the written files: position-dependent, never a run of zeros.
std::uint8_t pattern_byte(std::uint32_t i) { return static_cast<std::uint8_t>((i * 31u) ^ (i >> 9) ^ 0x5A); }

const std::vector<std::uint8_t>& pattern_1mib() {
  // Built once on first use and shared by every workload and check.
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(kMiB);
    for (std::uint32_t i = 0; i < kMiB; ++i) d[i] = pattern_byte(i);
    return d;
  }();
  return data;
}

// One run of one workload on one card: counts its phases and collects what
// the checks need.
struct Run {
  sim::CardModel* card = nullptr;
  std::string label;  // "FAT32/W1-512" for the callgrind dumps
  bool callgrind = false;
  // One entry per start/stop pair, in the order the phases ran; run_workloads matches the plain
  // and realistic runs by this index.
  std::vector<std::pair<std::string, Counts>> phases;
  std::string failure;

  std::string open_phase;
  Counts at_start;

  // The counters are snapshots taken here and subtracted in stop, so a phase counts only what
  // happened between the two calls. Under callgrind, collection is switched on only for the phase.
  void start(const std::string& phase = "") {
    open_phase = phase;
    const host::BusStats s = host::bus_stats();
    at_start.reads = s.sectors_read;
    at_start.writes = s.sectors_written;
    at_start.bus_bytes = s.bytes;
    at_start.elapsed_ns = s.elapsed_ns;
    if (callgrind) {
      CALLGRIND_START_INSTRUMENTATION;
      CALLGRIND_TOGGLE_COLLECT;
    }
  }

  void stop() {
    // Collection is switched off again before the dump, and the dump is named "volume/id/phase",
    // e.g. "FAT32/W3/list", or "FAT32/W1-512/" for an unnamed phase; read_callgrind_costs keys its
    // figures by this label.
    if (callgrind) {
      CALLGRIND_TOGGLE_COLLECT;
      const std::string dump = label + "/" + open_phase;
      CALLGRIND_DUMP_STATS_AT(dump.c_str());
      CALLGRIND_STOP_INSTRUMENTATION;
    }
    const host::BusStats s = host::bus_stats();
    Counts c;
    c.reads = s.sectors_read - at_start.reads;
    c.writes = s.sectors_written - at_start.writes;
    c.bus_bytes = s.bytes - at_start.bus_bytes;
    c.elapsed_ns = s.elapsed_ns - at_start.elapsed_ns;
    phases.emplace_back(open_phase, c);
  }

  void fail(const std::string& what) {
    // Only the first failure is kept, with FSerrno as it stood when that failure was reported.
    if (failure.empty()) failure = what + " (FSerrno " + std::to_string(FSerrno) + ")";
  }
};

// Remounts (unless the caller just did) and compares the file's bytes with `expected`.
void check_file(Run& run, const char* name, const std::vector<std::uint8_t>& expected, bool remount = true) {
  if (remount && FSInit() != 1) return run.fail("remount failed");
  FSFILE* f = FSfopen(name, "r");
  if (f == nullptr) return run.fail(std::string("cannot open ") + name + " after remount");
  // One byte more than expected is read for, so a file that is too long shows up as got > size
  // rather than passing.
  std::vector<std::uint8_t> back(expected.size() + 1);
  std::size_t got = 0;
  while (got < back.size()) {
    const std::size_t n = FSfread(back.data() + got, 1, std::min<std::size_t>(32768, back.size() - got), f);
    if (n == 0) break;
    got += n;
  }
  FSfclose(f);
  if (got != expected.size() || !std::equal(expected.begin(), expected.end(), back.begin())) {
    run.fail(std::string(name) + " does not read back as written");
  }
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (std::uint32_t{le16(p + 2)} << 16); }

// Every FAT copy holds the same bytes as the first.
void check_fat_copies(Run& run) {
  Sector boot{};
  // Sector 0 is read as the boot sector, as the volumes made by mkfs.fat have no partition table.
  // Offsets 14, 16, 22 and 36 hold the reserved sector count, the number of FATs, the 16-bit FAT
  // size (0 on FAT32) and the 32-bit FAT size.
  if (!run.card->read_sector(0, boot.data())) return run.fail("boot sector unreadable");
  const std::uint32_t reserved = le16(&boot[14]);
  const std::uint32_t copies = boot[16];
  const std::uint32_t fat_sectors = le16(&boot[22]) != 0 ? le16(&boot[22]) : le32(&boot[36]);
  Sector a{}, b{};
  for (std::uint32_t s = 0; s < fat_sectors; ++s) {
    // Copy c starts c FAT sizes after the first; each sector of every later copy is compared with
    // the same sector of the first, and the first difference ends the check.
    run.card->read_sector(reserved + s, a.data());
    for (std::uint32_t c = 1; c < copies; ++c) {
      run.card->read_sector(reserved + c * fat_sectors + s, b.data());
      if (a != b) return run.fail("FAT copy " + std::to_string(c + 1) + " differs at sector " + std::to_string(s));
    }
  }
}

bool write_file(Run& run, const char* name, const std::uint8_t* data, std::size_t size, std::size_t call) {
  FSFILE* f = FSfopen(name, "w");
  if (f == nullptr) {
    run.fail(std::string("cannot create ") + name);
    return false;
  }
  for (std::size_t at = 0; at < size; at += call) {
    // The last call carries the remainder: 1 MiB in 100-byte calls is 10485 calls of 100 bytes and
    // one of 76.
    const std::size_t n = std::min(call, size - at);
    if (FSfwrite(data + at, 1, n, f) != n) {
      run.fail("short write");
      FSfclose(f);
      return false;
    }
  }
  if (FSfclose(f) != 0) {
    run.fail("close failed");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- preparations

// A 1 MiB file DATA.BIN written in 32 KiB calls.
void prepare_data_file(Run& run) { write_file(run, "DATA.BIN", pattern_1mib().data(), kMiB, 32768); }

// A 64 MiB file BIG.BIN.
void prepare_big_file(Run& run) {
  // 64 writes of the same 1 MiB pattern make a 64 MiB file.
  FSFILE* f = FSfopen("BIG.BIN", "w");
  if (f == nullptr) return run.fail("cannot create BIG.BIN");
  for (int i = 0; i < 64; ++i) {
    if (FSfwrite(pattern_1mib().data(), 1, kMiB, f) != kMiB) {
      FSfclose(f);
      return run.fail("short write of BIG.BIN");
    }
  }
  if (FSfclose(f) != 0) run.fail("close of BIG.BIN failed");
}

std::string numbered_name(int i) {
  char name[16];
  // Four digits give 8.3 names F0000.TXT to F0998.TXT for the K workloads, unlike the three-digit
  // names of W3.
  std::snprintf(name, sizeof name, "F%04d.TXT", i);
  return name;
}

// Directory D holding files F0000.TXT .. F(n-1).TXT; files from `from` on are made here.
void prepare_directory(Run& run, int from, int n) {
  char dir[] = "D";
  // D is made only when starting from an empty volume; a later stretch builds on an image where D
  // already exists and holds files F0000 up to F(from-1).
  if (from == 0 && FSmkdir(dir) != 0) return run.fail("mkdir D");
  if (FSchdir(dir) != 0) return run.fail("chdir D");
  for (int i = from; i < n; ++i) {
    FSFILE* f = FSfopen(numbered_name(i).c_str(), "w");
    if (f == nullptr || FSfclose(f) != 0) return run.fail("create " + numbered_name(i));
  }
}

void prepare_deep_path(Run& run) {
  char path[] = "\\A\\B\\C\\D\\E";
  if (FSmkdir(path) != 0) return run.fail("mkdir five levels");
}

// ---------------------------------------------------------------- workloads

const char* kFiveLevels = "\\A\\B\\C\\D\\E";
constexpr char kW4Text[] = "fourteen bytes";
static_assert(sizeof kW4Text == 15);

// Only the write is measured; the read-back after a remount and the FAT comparison come after
// stop.
void w1(Run& run, std::size_t call) {
  run.start();
  write_file(run, "DATA.BIN", pattern_1mib().data(), kMiB, call);
  run.stop();
  check_file(run, "DATA.BIN", pattern_1mib());
  check_fat_copies(run);
}

void w2(Run& run, std::size_t call) {
  // The buffer is made before start, and the file comes from the "data" preparation, so only the
  // open, the reads and the close are counted.
  std::vector<std::uint8_t> back(kMiB);
  run.start();
  FSFILE* f = FSfopen("DATA.BIN", "r");
  std::size_t got = 0;
  if (f == nullptr) {
    run.fail("cannot open DATA.BIN");
  } else {
    while (got < kMiB) {
      const std::size_t n = FSfread(back.data() + got, 1, std::min(call, kMiB - got), f);
      if (n == 0) break;
      got += n;
    }
    FSfclose(f);
  }
  run.stop();
  if (got != kMiB || back != pattern_1mib()) run.fail("DATA.BIN read differs from what was written");
}

void w3(Run& run) {
  char dir[] = "D";
  std::vector<std::string> listed;
  // Four phases, each a separate entry: the chdir into D is counted with the creates.
  run.start("mkdir");
  if (FSmkdir(dir) != 0) run.fail("mkdir D");
  run.stop();
  run.start("create 200");
  if (FSchdir(dir) != 0) run.fail("chdir D");
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    FSFILE* f = FSfopen(name, "w");
    if (f == nullptr || FSfclose(f) != 0) run.fail(std::string("create ") + name);
  }
  run.stop();
  run.start("list");
  SearchRec rec{};
  // The names are kept in the order the search returns them and are checked after the last phase:
  // they must be F000.TXT to F199.TXT in creation order.
  for (int r = FindFirst("F*.TXT", 0x2F, &rec); r == 0; r = FindNext(&rec)) listed.emplace_back(rec.filename);
  run.stop();
  run.start("delete 200");
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    if (FSremove(name) != 0) run.fail(std::string("remove ") + name);
  }
  run.stop();
  if (listed.size() != 200) run.fail("the search returned " + std::to_string(listed.size()) + " names");
  for (std::size_t i = 0; i < listed.size() && i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03zu.TXT", i);
    if (listed[i] != name) {
      run.fail("search returned " + listed[i] + " in place of " + name);
      break;
    }
  }
  // After a remount the search must find nothing in D; a result of 0 means a file was found.
  if (FSInit() != 1 || FSchdir(dir) != 0) return run.fail("remount");
  if (FindFirst("*.*", 0x2F, &rec) == 0) run.fail(std::string("D not empty after the deletes: ") + rec.filename);
  check_fat_copies(run);
}

#if FSIO_USE_LFN
// W6, long names (a build with them only): 200 files of 100 bytes under long
// names in one directory, listed, read back by name, removed by name.
void w6(Run& run) {
  // Names from 1 to 200, e.g. "Measurement log 0001.csv", each too long for an 8.3 name.
  char dir[] = "Logs";
  auto name_of = [](int i) {
    char name[40];
    std::snprintf(name, sizeof name, "Measurement log %04d.csv", i);
    return std::string(name);
  };
  std::uint8_t body[100];
  for (std::uint32_t i = 0; i < sizeof body; ++i) body[i] = pattern_byte(i);
  run.start("mkdir");
  if (FSmkdir(dir) != 0) run.fail("mkdir Logs");
  run.stop();
  run.start("create 200");
  if (FSchdir(dir) != 0) run.fail("chdir Logs");
  for (int i = 1; i <= 200; ++i) {
    FSFILE* f = FSfopen(name_of(i).c_str(), "w");
    if (f == nullptr || FSfwrite(body, 1, sizeof body, f) != sizeof body || FSfclose(f) != 0) {
      run.fail("create " + name_of(i));
    }
  }
  run.stop();
  std::vector<std::string> listed;
  run.start("list");
  SearchRec rec{};
  for (int r = FindFirst("*", 0x2F, &rec); r == 0; r = FindNext(&rec)) listed.emplace_back(rec.longname);
  run.stop();
  run.start("open + read 200");
  for (int i = 1; i <= 200; ++i) {
    // The read asks for 101 bytes, so a count of exactly 100 shows the file holds no more than it
    // was written with.
    std::uint8_t back[sizeof body + 1];
    FSFILE* f = FSfopen(name_of(i).c_str(), "r");
    if (f == nullptr || FSfread(back, 1, sizeof back, f) != sizeof body || std::memcmp(back, body, sizeof body) != 0) {
      run.fail("read " + name_of(i));
    }
    if (f != nullptr) FSfclose(f);
  }
  run.stop();
  run.start("remove 200");
  for (int i = 1; i <= 200; ++i) {
    if (FSremove(name_of(i).c_str()) != 0) run.fail("remove " + name_of(i));
  }
  run.stop();
  if (listed.size() != 200) run.fail("the search returned " + std::to_string(listed.size()) + " names");
  for (std::size_t i = 0; i < listed.size() && i < 200; ++i) {
    if (listed[i] != name_of(static_cast<int>(i) + 1)) {
      run.fail("search returned " + listed[i] + " in place of " + name_of(static_cast<int>(i) + 1));
      break;
    }
  }
  if (FSInit() != 1 || FSchdir(dir) != 0) return run.fail("remount");
  // A match whose long name is "." is accepted, so only an entry other than that counts as a
  // leftover.
  if (FindFirst("*", 0x2F, &rec) == 0 && std::string(rec.longname) != ".") run.fail("Logs not empty after the removals");
  check_fat_copies(run);
}
#endif

void w4(Run& run) {
  char path[] = "\\ONE\\TWO\\THREE";
  char cwd[64] = {};
  run.start();
  if (FSmkdir(path) != 0) run.fail("mkdir \\ONE\\TWO\\THREE");
  if (FSchdir(path) != 0) run.fail("chdir \\ONE\\TWO\\THREE");
  if (FSgetcwd(cwd, sizeof cwd) == nullptr) run.fail("getcwd");
  FSFILE* f = FSfopen("FILE.TXT", "w");
  if (f == nullptr || FSfwrite(kW4Text, 1, 14, f) != 14 || FSfclose(f) != 0) run.fail("FILE.TXT");
  run.stop();
  if (std::strcmp(cwd, path) != 0) run.fail(std::string("getcwd gave ") + cwd);
  if (FSInit() != 1 || FSchdir(path) != 0) return run.fail("remount");
  // No remount here: the FSInit and chdir just above have already done it and left the current
  // directory at \ONE\TWO\THREE.
  check_file(run, "FILE.TXT", std::vector<std::uint8_t>(kW4Text, kW4Text + 14), false);
  check_fat_copies(run);
}

void w5(Run& run) {
  std::vector<std::uint8_t> expected = pattern_1mib();
  std::vector<std::uint8_t> block(512);
  std::uint32_t x = 0x2545F491;
  run.start();
  FSFILE* f = FSfopen("DATA.BIN", "r+");
  if (f == nullptr) run.fail("cannot open DATA.BIN r+");
  for (int i = 0; i < 1000 && f != nullptr; ++i) {
    // A xorshift generator from a fixed seed, so every run overwrites the same sequence of
    // offsets; x % 2048 picks one of the 2048 sectors of the 1 MiB file.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const std::uint32_t offset = (x % 2048) * 512;
    // Block i is filled with the low byte of i * 7 + 1 (1, 8, 15, ...). The expected copy gets
    // each block as well, so when an offset is hit twice the later block wins, as in the file.
    std::fill(block.begin(), block.end(), static_cast<std::uint8_t>(i * 7 + 1));
    if (FSfseek(f, static_cast<long>(offset), 0) != 0 || FSfwrite(block.data(), 1, 512, f) != 512) {
      run.fail("overwrite " + std::to_string(i));
      break;
    }
    std::copy(block.begin(), block.end(), expected.begin() + offset);
  }
  if (f != nullptr && FSfclose(f) != 0) run.fail("close");
  run.stop();
  check_file(run, "DATA.BIN", expected);
  check_fat_copies(run);
}

// The k-th create in D, which holds k-1 files.
void kth_create(Run& run, int k) {
  // The "dirN" preparation leaves D holding k-1 files, so K100 creates F0099.TXT after F0000 to
  // F0098; only the create and close are measured, and the file must be found after a remount.
  char dir[] = "D";
  if (FSchdir(dir) != 0) return run.fail("chdir D");
  const std::string name = numbered_name(k - 1);
  run.start();
  FSFILE* f = FSfopen(name.c_str(), "w");
  if (f == nullptr || FSfclose(f) != 0) run.fail("create " + name);
  run.stop();
  SearchRec rec{};
  if (FSInit() != 1 || FSchdir(dir) != 0 || FindFirst(name.c_str(), 0x2F, &rec) != 0) {
    run.fail(name + " not found after remount");
  }
  check_fat_copies(run);
}

void seek_to_end(Run& run) {
  // The open is outside the measured stretch: only the seek to the end is counted, and afterwards
  // the position must be 64 MiB.
  FSFILE* f = FSfopen("BIG.BIN", "r");
  if (f == nullptr) return run.fail("cannot open BIG.BIN");
  run.start();
  const int r = FSfseek(f, 0, 2);
  run.stop();
  if (r != 0 || FSftell(f) != 64L * kMiB) run.fail("seek to the end");
  FSfclose(f);
}

void deep_chdir(Run& run) {
  char path[32];
  // FSchdir is given a writable copy of the five-level path; the current directory must then read
  // back as the same path.
  std::strcpy(path, kFiveLevels);
  char cwd[64] = {};
  run.start();
  if (FSchdir(path) != 0) run.fail("chdir five levels");
  run.stop();
  if (FSgetcwd(cwd, sizeof cwd) == nullptr || std::strcmp(cwd, kFiveLevels) != 0) run.fail("cwd after chdir");
}

// The media driver alone, 1 MiB in the data area: one sector per command, or
// runs of 64 sectors (32 KiB) per multi-block command. What the file system
// could reach if it moved whole sectors in runs.
constexpr DWORD kDriverFirstSector = 600000;

// 1 MiB is 2048 sectors from sector 600000 on: single-block commands with run_sectors 1, or 32
// commands of 64 sectors with 64. The check reads through the card's back door after stop, so it
// adds nothing to the counts.
void driver_write(Run& run, DWORD run_sectors) {
  std::vector<std::uint8_t> data = pattern_1mib();
  run.start();
  for (DWORD s = 0; s < kMiB / 512; s += run_sectors) {
    if (ZAVO_SDSPI_MultiSectorWrite(kDriverFirstSector + s, data.data() + s * 512, run_sectors, 0) != TRUE) {
      run.fail("driver write at " + std::to_string(s));
      break;
    }
  }
  run.stop();
  Sector back{};
  for (DWORD s = 0; s < kMiB / 512; ++s) {
    run.card->read_sector(kDriverFirstSector + s, back.data());
    if (!std::equal(back.begin(), back.end(), data.begin() + s * 512)) return run.fail("driver data differs");
  }
}

void driver_read(Run& run, DWORD run_sectors) {
  // The pattern is put on the card through the back door before start, so only the driver's reads
  // are counted.
  for (DWORD s = 0; s < kMiB / 512; ++s) run.card->write_sector(kDriverFirstSector + s, &pattern_1mib()[s * 512]);
  std::vector<std::uint8_t> back(kMiB);
  run.start();
  for (DWORD s = 0; s < kMiB / 512; s += run_sectors) {
    if (ZAVO_SDSPI_MultiSectorRead(kDriverFirstSector + s, back.data() + s * 512, run_sectors) != TRUE) {
      run.fail("driver read at " + std::to_string(s));
      break;
    }
  }
  run.stop();
  if (back != pattern_1mib()) run.fail("driver read differs");
}

struct Workload {
  const char* id;
  const char* label;
  std::uint64_t payload_bytes;
  // Keys "data", "big", "path5" and "dirN" pick the preparation that Preparations::get runs.
  const char* prepared;  // key of the prepared volume, "" for a fresh one
  std::function<void(Run&)> body;
};

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> list = {
      {"W1-512", "write 1 MiB, 512-byte calls", kMiB, "", [](Run& r) { w1(r, 512); }},
      {"W1-100", "write 1 MiB, 100-byte calls", kMiB, "", [](Run& r) { w1(r, 100); }},
      {"W1-32K", "write 1 MiB, 32 KiB calls", kMiB, "", [](Run& r) { w1(r, 32768); }},
      {"W2-512", "read 1 MiB, 512-byte calls", kMiB, "data", [](Run& r) { w2(r, 512); }},
      {"W2-100", "read 1 MiB, 100-byte calls", kMiB, "data", [](Run& r) { w2(r, 100); }},
      {"W3", "mkdir, create 200, list, delete 200", 0, "", w3},
      {"W4", "mkdir 3 levels, chdir, getcwd, 14-byte file", 0, "", w4},
      {"W5", "1,000 random 512-byte overwrites", 1000 * 512, "data", w5},
#if FSIO_USE_LFN
      {"W6", "long names: mkdir, create 200, list, read 200, remove 200", 0, "", w6},
#endif
      {"K100", "100th create in a directory", 0, "dir99", [](Run& r) { kth_create(r, 100); }},
      {"K500", "500th create in a directory", 0, "dir499", [](Run& r) { kth_create(r, 500); }},
      {"K1000", "1,000th create in a directory", 0, "dir999", [](Run& r) { kth_create(r, 1000); }},
      {"SEEK64M", "seek to the end of a 64 MiB file", 0, "big", seek_to_end},
      {"PATH5", "chdir to a five-level path", 0, "path5", deep_chdir},
      {"DRV-W1", "driver: write 1 MiB, single-block", kMiB, "", [](Run& r) { driver_write(r, 1); }},
      {"DRV-W64", "driver: write 1 MiB, 64-block runs", kMiB, "", [](Run& r) { driver_write(r, 64); }},
      {"DRV-R1", "driver: read 1 MiB, single-block", kMiB, "", [](Run& r) { driver_read(r, 1); }},
      {"DRV-R64", "driver: read 1 MiB, 64-block runs", kMiB, "", [](Run& r) { driver_read(r, 64); }},
  };
  return list;
}

// The bare bus of the figures' bus model: a card that has programmed a block
// by the time the host polls for busy, so that a single-block write costs
// 525 bus bytes (one poll that finds the card ready) and a read 524. The
// card model's own default holds the output busy for a few bytes after every
// write, which would charge the bus for programming time the realistic
// profile already models.
sim::CardTiming bare_bus_timing() {
  // Only the three busy counts are changed; the other timing values keep their defaults.
  sim::CardTiming t;
  t.write_busy_bytes = 0;
  t.multi_write_busy_bytes = 0;
  t.stop_busy_bytes = 0;
  return t;
}

// Prepared volumes of one base volume, made once and shared by the runs.
class Preparations {
 public:
  explicit Preparations(const Volume& volume) : volume_(volume) {}

  // nullptr (and a note) when the preparation failed.
  std::shared_ptr<const SectorMap> get(const std::string& key, std::string* note) {
    // A failed preparation is kept as nullptr too, so it is not tried again for a later workload.
    if (key.empty()) return volume_.image;
    if (auto it = made_.find(key); it != made_.end()) return it->second;
    std::shared_ptr<const SectorMap> from = volume_.image;
    std::function<void(Run&)> step;
    if (key == "data") {
      step = prepare_data_file;
    } else if (key == "big") {
      step = prepare_big_file;
    } else if (key == "path5") {
      step = prepare_deep_path;
    } else if (key.rfind("dir", 0) == 0) {
      // A "dirN" image starts from the largest smaller "dirM" already made, not from the empty
      // volume. With dir99, dir499 and dir999 in list order, dir499 starts from dir99 and creates
      // files 99 to 498, and dir999 starts from dir499. A failed earlier image (nullptr) is passed
      // over.
      const int n = std::stoi(key.substr(3));
      int have = 0;
      for (const auto& [k, image] : made_) {
        if (k.rfind("dir", 0) == 0 && image && std::stoi(k.substr(3)) < n && std::stoi(k.substr(3)) > have) {
          have = std::stoi(k.substr(3));
          from = image;
        }
      }
      step = [have, n](Run& r) { prepare_directory(r, have, n); };
    }
    auto store = std::make_unique<LayeredStore>(volume_.sectors, from);
    // The raw pointer is kept because attach_card takes ownership of the store, and freeze is
    // called on it after the step.
    LayeredStore* raw = store.get();
    Run run;
    // The preparation runs on a card of its own, with no time limit; its writes land in the
    // overlay and are merged into a new image only if nothing failed.
    run.card = &host::attach_card(sim::CardType::sdhc, std::move(store));
    host::reset_board();
    host::set_time_limit_seconds(0);
    if (FSInit() != 1) {
      run.fail("mount");
    } else {
      step(run);
    }
    std::shared_ptr<const SectorMap> image;
    if (run.failure.empty()) {
      image = raw->freeze();
    } else {
      *note = "preparation failed: " + run.failure;
    }
    made_[key] = image;
    return image;
  }

 private:
  const Volume& volume_;
  std::map<std::string, std::shared_ptr<const SectorMap>> made_;
};

}  // namespace

std::vector<Result> run_workloads(const Volume& volume, const RunOptions& options) {
  Preparations prepared(volume);
  std::vector<Result> results;
  for (const Workload& w : workloads()) {
    if (!options.only.empty() && std::find(options.only.begin(), options.only.end(), w.id) == options.only.end()) {
      continue;
    }
    // The driver alone does not depend on the volume: measured once.
    if (std::string(w.id).rfind("DRV", 0) == 0 && volume.name != "FAT32") continue;
    Result result;
    result.id = w.id;
    result.label = w.label;
    result.volume = volume.name;
    result.payload_bytes = w.payload_bytes;
    // 80 MiB is the smallest volume for the 64 MiB file; the 32 MiB FAT16 volume skips SEEK64M.
    if (std::string(w.prepared) == "big" && volume.sectors * 512 < 80ull * kMiB) {
      result.skipped = true;
      result.note = "a 64 MiB file does not fit the volume";
      results.push_back(result);
      continue;
    }
    std::string note;
    const auto image = prepared.get(w.prepared, &note);
    if (!image) {
      result.skipped = true;
      result.note = note;
      results.push_back(result);
      continue;
    }
    const Profile profiles[] = {Profile::plain, Profile::realistic};
    for (Profile profile : profiles) {
      // Under callgrind only the instructions matter: one run is enough.
      if (options.callgrind_child && profile == Profile::realistic) break;
      Run run;
      run.label = volume.name + "/" + w.id;
      run.callgrind = options.callgrind_child;
      // Each profile gets a fresh store over the same image, so the plain and realistic runs start
      // from identical sectors and do not see each other's writes.
      run.card = &host::attach_card(sim::CardType::sdhc, std::make_unique<LayeredStore>(volume.sectors, image));
      host::reset_board();
      host::set_time_limit_seconds(0);
      run.card->control().timing = profile == Profile::realistic ? sim::realistic_card_timing() : bare_bus_timing();
      if (FSInit() != 1) {
        run.fail("mount");
      } else {
        w.body(run);
      }
      // A protocol error seen by the card model fails the workload even when the file system calls
      // all succeeded.
      if (!run.card->control().protocol_errors.empty()) run.fail("card: " + run.card->control().protocol_errors.front());
      if (!run.failure.empty()) {
        result.check_ok = false;
        if (result.note.empty()) result.note = run.failure;
      }
      // The plain run makes the phase entries and the realistic run fills in their second half by
      // index; a realistic phase with no plain counterpart is dropped.
      for (std::size_t i = 0; i < run.phases.size(); ++i) {
        if (profile == Profile::plain) {
          result.phases.push_back(PhaseResult{run.phases[i].first, run.phases[i].second, {}});
        } else if (i < result.phases.size()) {
          result.phases[i].realistic = run.phases[i].second;
        }
      }
    }
    results.push_back(result);
  }
  // The card of the last run stays attached until every workload is done, and is detached here.
  host::detach_card();
  return results;
}

}  // namespace fsio::bench

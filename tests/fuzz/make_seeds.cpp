// Writes the fuzz target's seed inputs into a directory: small volumes of
// every FAT type made by the library's own format, and the card images named
// on the command line (volumes made by other tools), each with a few scripts.
//   fs_fuzz_seed OUTDIR [IMAGE...]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "fs_script.hpp"
#include "memory_media.hpp"

using namespace fsio::fuzz;

namespace {

using Sectors = std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 512>>>;

// Scripts over the names of fs_script.cpp (0 FILE1.TXT, 1 A, 2 DIR1, 3 DIR1\SUB, 7 B.BIN, 8 DIR2\X\Y, 13 NEW.DAT).
const std::vector<std::vector<std::uint8_t>> kScripts = {
    {kWalk, kOpen, 0, 0, 4, kWrite, 0, 41, 7, kClose, 0, kMkdir, 8, kRmdir, 2, 1, kWalk},
    {kOpen, 1, 0, 1, kSeek, 1, 5, 0, kWrite, 1, 200, 3, kRename, 1, 13, kAttrib, 1, 0x23, kClose, 1, kRemove, 1,
     kFind, 15, 0x3F, kGetcwd, 40},
    {kFormat, 2, kMount, kMkdir, 3, kChdir, 3, kOpen, 2, 7, 2, kWrite, 2, 255, 255, kTell, 2, 1, kRead, 2, 100,
     kChdir, 5, kRmdir, 2, 0, kWalk},
    {kOpen, 0, 13, 2, kWrite, 0, 255, 255, kWrite, 0, 255, 255, kSeek, 0, 0, 0, kWrite, 0, 20, 0, kClose, 0, kWalk},
    // Names other systems gave long names (SYSTEM~1, LONGNAME.TXT on the
    // mtools seed): removed, renamed, emptied with "w", and a new entry after.
    {kRemove, 14, kOpen, 0, 12, 0, kRename, 0, 13, kClose, 0, kOpen, 1, 0, 2, kWrite, 1, 41, 7, kClose, 1, kOpen, 2,
     7, 2, kClose, 2, kWalk},
};

void emit(const std::string& dir, const std::string& name, std::uint32_t capacity, const Sectors& sectors) {
  for (std::size_t i = 0; i < kScripts.size(); ++i) {
    const auto bytes = make_input(capacity, sectors, kScripts[i]);
    const std::string path = dir + "/" + name + "-" + std::to_string(i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
}

Sectors nonzero_sectors(const MemoryCard& card) {
  Sectors out;
  for (std::uint32_t s = 0; s < card.sectors; ++s) {
    auto it = card.data.find(s);
    if (it == card.data.end()) continue;
    bool zero = true;
    for (auto b : it->second) zero = zero && b == 0;
    if (!zero) out.emplace_back(s, it->second);
  }
  return out;
}

void put_file(const char* name, std::size_t size, char fill) {
  FSFILE* f = FSfopen(name, "w");
  if (f == nullptr) return;
  std::string bytes(size, fill);
  FSfwrite(bytes.data(), 1, bytes.size(), f);
  FSfclose(f);
}

// A volume made by the library: partition table, format, a few files and
// directories.
bool library_volume(std::uint32_t capacity) {
  MemoryCard& card = memory_card();
  card.reset(capacity);
  char label[] = "SEED";
  if (FSCreateMBR(63, capacity < 4193632 + 63 ? capacity : 63 + 4193631) != 0) {
    // Too large for a FAT16 partition table: write entry 0 by hand.
    std::array<std::uint8_t, 512> mbr{};
    mbr[446 + 4] = 0x0C;
    mbr[454] = 63;
    const std::uint32_t n = capacity - 63;
    std::memcpy(&mbr[458], &n, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    card.data[0] = mbr;
  }
  if (FSformat(1, 0x5EED, label) != 0 || FSInit() != 1) return false;
  put_file("FILE1.TXT", 1000, 'a');
  put_file("A", 0, 0);
  char d1[] = "DIR1\\SUB";
  FSmkdir(d1);
  char sub[] = "DIR1\\SUB";
  FSchdir(sub);
  put_file("B.BIN", 3000, 'b');
  char root[] = "\\";
  FSchdir(root);
  return true;
}

// ---- Damaged variants of a library volume (its FAT16 one): partitions that
// overlap it from before and from inside, a chain that loops with a size no
// chain could hold, a directory that names its parent.

void store16(std::uint32_t lba, unsigned at, std::uint16_t v) {
  auto& s = memory_card().data[lba];
  s[at] = static_cast<std::uint8_t>(v);
  s[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void store32(std::uint32_t lba, unsigned at, std::uint32_t v) {
  store16(lba, at, static_cast<std::uint16_t>(v));
  store16(lba, at + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t load16(std::uint32_t lba, unsigned at) {
  const auto s = memory_card().read(lba);
  return static_cast<std::uint16_t>(s[at] | s[at + 1] << 8);
}

// Where the entry named name11 lies among `count` sectors from `first`.
bool entry_at(std::uint32_t first, std::uint32_t count, const char* name11, std::uint32_t* lba, unsigned* at) {
  for (std::uint32_t s = first; s < first + count; ++s) {
    const auto bytes = memory_card().read(s);
    for (unsigned o = 0; o < 512; o += 32) {
      if (std::memcmp(&bytes[o], name11, 11) == 0) {
        *lba = s;
        *at = o;
        return true;
      }
    }
  }
  return false;
}

// A second partition of another system's type in entry 1.
void second_partition(std::uint32_t first, std::uint32_t count) {
  memory_card().data[0][462 + 4] = 0x83;
  store32(0, 462 + 8, first);
  store32(0, 462 + 12, count);
}

void emit_damaged(const std::string& out, std::uint32_t capacity) {
  const DISK d = gDiskData;
  const std::uint32_t root_sectors = d.maxroot * 32u / 512u;
  const auto cluster_sector = [&](std::uint32_t c) { return d.data + (c - 2) * d.SecPerClus; };
  const auto pristine = memory_card().data;
  const auto variant = [&](const char* name, const std::function<bool()>& damage) {
    memory_card().data = pristine;
    if (damage()) emit(out, name, capacity, nonzero_sectors(memory_card()));
  };
  variant("lib-fat16-overlap-before", [&] {
    second_partition(1, d.firsts + 10);
    return true;
  });
  variant("lib-fat16-overlap-inside", [&] {
    second_partition(d.firsts + 100, 500);
    return true;
  });
  variant("lib-fat16-chain-loop", [&] {
    std::uint32_t lba;
    unsigned at;
    if (!entry_at(d.root, root_sectors, "FILE1   TXT", &lba, &at)) return false;
    const std::uint16_t first = load16(lba, at + 26);
    store32(lba, at + 28, 0xFFFFFFFF);
    for (unsigned copy = 0; copy < d.fatcopy; ++copy) store16(d.fat + copy * d.fatsize + first / 256, first % 256 * 2, first);
    return true;
  });
  variant("lib-fat16-dir-loop", [&] {
    std::uint32_t lba;
    unsigned at;
    if (!entry_at(d.root, root_sectors, "DIR1       ", &lba, &at)) return false;
    const std::uint16_t dir1 = load16(lba, at + 26);
    if (!entry_at(cluster_sector(dir1), d.SecPerClus, "SUB        ", &lba, &at)) return false;
    store16(lba, at + 26, dir1);
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [IMAGE...]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const struct {
    const char* name;
    std::uint32_t capacity;
  } sizes[] = {{"lib-fat12", 3000}, {"lib-fat16", 20000}, {"lib-fat32", 4193632 + 63 + 2048}};
  for (const auto& s : sizes) {
    if (!library_volume(s.capacity)) {
      std::fprintf(stderr, "%s: the library could not make the volume\n", s.name);
      return 1;
    }
    emit(out, s.name, s.capacity, nonzero_sectors(memory_card()));
    if (std::strcmp(s.name, "lib-fat16") == 0) emit_damaged(out, s.capacity);
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemoryCard& card = memory_card();
    card.reset(static_cast<std::uint32_t>(image.size() / 512));
    for (std::uint32_t s = 0; s < card.sectors; ++s) std::memcpy(card.data[s].data(), &image[s * 512u], 512);
    Sectors sectors = nonzero_sectors(card);
    if (sectors.size() > 64) std::fprintf(stderr, "%s: only the first 64 non-zero sectors are kept\n", argv[i]);
    std::string name = argv[i];
    name = "img-" + name.substr(name.find_last_of('/') + 1);
    emit(out, name, card.sectors, sectors);
  }
  return 0;
}

// The file workload that follows the demonstration: files of sizes around
// sector and cluster boundaries written in odd pieces, two files grown in
// turns (interleaved cluster chains), an append, everything read back after a
// fresh mount, a directory tree made, refused while full and removed, a file
// removed, and a search. Each file left on the card is listed as a manifest
// line so the test can check it from the PC.
#include "FSIO.hpp"
#include "fsio_types.hpp"
#include "lm3s6965_board.hpp"
#include "semihosting.hpp"

namespace lm3s6965 {
namespace {

BYTE g_chunk[1024];

// The byte at `offset` of the file with `seed`: a hash, so data landing a
// sector or a cluster off its place does not match by chance.
BYTE pattern(std::uint32_t seed, std::uint32_t offset) {
  return static_cast<BYTE>((offset * 0x9E3779B1u + seed * 0x85EBCA6Bu) >> 24);
}

struct FileCase {
  const char* name;
  std::uint32_t seed;
  std::uint32_t size;
  std::uint32_t chunk;  // bytes per FSfwrite / FSfread call
};

// Sizes around a sector and across every cluster size up to 32 KB.
constexpr FileCase kFiles[] = {
    {"ONE.BIN", 2, 1, 1},          {"SECTOR.BIN", 3, 512, 512},  {"SECTOR1.BIN", 4, 513, 100},
    {"ODD.BIN", 5, 70001, 333},    {"BIG.BIN", 6, 200000, 1024},
};
// Grown in turns, then ODD.BIN is written in two sessions (the second appends).
constexpr FileCase kTurnA = {"TURNA.BIN", 7, 50000, 1000};
constexpr FileCase kTurnB = {"TURNB.BIN", 8, 50000, 700};
constexpr std::uint32_t kOddFirstSession = 40000;

bool fail(const char* what, const char* name = nullptr) {
  write_text("workload: FAILED: ");
  write_text(what);
  if (name != nullptr) {
    write_text(" ");
    write_text(name);
  }
  write_text(", FSerrno ");
  write_decimal(FSerrno);
  write_text("\n");
  return false;
}

// Writes bytes [from, to) of the case's content in its chunk size.
bool write_range(FSFILE* f, const FileCase& c, std::uint32_t from, std::uint32_t to) {
  while (from < to) {
    std::uint32_t n = to - from < c.chunk ? to - from : c.chunk;
    if (n > sizeof g_chunk) n = sizeof g_chunk;
    for (std::uint32_t i = 0; i < n; ++i) g_chunk[i] = pattern(c.seed, from + i);
    if (FSfwrite(g_chunk, 1, n, f) != n) return fail("FSfwrite", c.name);
    from += n;
  }
  return true;
}

bool write_file(const FileCase& c, const char* mode, std::uint32_t from, std::uint32_t to) {
  FSFILE* f = FSfopen(c.name, mode);
  if (f == nullptr) return fail("FSfopen for writing", c.name);
  if (!write_range(f, c, from, to)) return false;
  if (FSfclose(f) != 0) return fail("FSfclose", c.name);
  return true;
}

bool write_in_turns(const FileCase& a, const FileCase& b) {
  FSFILE* fa = FSfopen(a.name, "w");
  FSFILE* fb = FSfopen(b.name, "w");
  if (fa == nullptr || fb == nullptr) return fail("FSfopen for writing in turns", a.name);
  std::uint32_t done_a = 0, done_b = 0;
  while (done_a < a.size || done_b < b.size) {
    const std::uint32_t next_a = done_a + a.chunk < a.size ? done_a + a.chunk : a.size;
    const std::uint32_t next_b = done_b + b.chunk < b.size ? done_b + b.chunk : b.size;
    if (!write_range(fa, a, done_a, next_a) || !write_range(fb, b, done_b, next_b)) return false;
    done_a = next_a;
    done_b = next_b;
  }
  if (FSfclose(fa) != 0 || FSfclose(fb) != 0) return fail("FSfclose after writing in turns", a.name);
  return true;
}

// Reads the file back in 700-byte pieces and compares every byte.
bool verify_file(const FileCase& c) {
  FSFILE* f = FSfopen(c.name, "r");
  if (f == nullptr) return fail("FSfopen for reading", c.name);
  constexpr std::uint32_t kPiece = 700;
  std::uint32_t offset = 0;
  bool good = true;
  for (;;) {
    const std::size_t got = FSfread(g_chunk, 1, kPiece, f);
    for (std::size_t i = 0; i < got && good; ++i) {
      if (g_chunk[i] != pattern(c.seed, offset + static_cast<std::uint32_t>(i))) {
        write_text("workload: byte ");
        write_decimal(offset + static_cast<std::uint32_t>(i));
        good = fail(" differs in", c.name);
      }
    }
    offset += static_cast<std::uint32_t>(got);
    if (got < kPiece || !good) break;
  }
  if (good && offset != c.size) good = fail("wrong length of", c.name);
  if (good && FSfeof(f) != 1) good = fail("FSfeof not at the end of", c.name);
  if (FSfclose(f) != 0 && good) good = fail("FSfclose after reading", c.name);
  return good;
}

void write_manifest(const FileCase& c) {
  write_text("manifest: \\WORK\\DATA\\");
  write_text(c.name);
  write_text(" seed ");
  write_decimal(c.seed);
  write_text(" size ");
  write_decimal(c.size);
  write_text("\n");
}

char gDataDir[] = "\\WORK\\DATA";
char gTmpTree[] = "\\WORK\\TMP\\SUB";
char gTmpSub[] = "\\WORK\\TMP\\SUB";
char gTmpTop[] = "\\WORK\\TMP";
char gRoot[] = "\\";

bool run_steps() {
  if (FSmkdir(gDataDir) != 0) return fail("FSmkdir", gDataDir);
  if (FSchdir(gDataDir) != 0) return fail("FSchdir", gDataDir);

  for (const FileCase& c : kFiles) {
    const bool split = c.seed == 5;  // ODD.BIN: written, closed, then appended to
    if (!write_file(c, "w", 0, split ? kOddFirstSession : c.size)) return false;
    if (split && !write_file(c, "a", kOddFirstSession, c.size)) return false;
  }
  if (!write_in_turns(kTurnA, kTurnB)) return false;
  write_text("workload: files written\n");

  // A fresh mount: everything below comes from the card, not from buffers.
  if (FSInit() != 1) return fail("FSInit after writing");
  if (FSchdir(gDataDir) != 0) return fail("FSchdir", gDataDir);
  for (const FileCase& c : kFiles) {
    if (!verify_file(c)) return false;
  }
  if (!verify_file(kTurnA) || !verify_file(kTurnB)) return false;
  write_text("workload: files read back and compared\n");

  // A tree with a file in it: refused while not empty, then removed whole.
  const FileCase inner = {"INNER.BIN", 9, 40000, 512};
  if (FSmkdir(gTmpTree) != 0) return fail("FSmkdir", gTmpTree);
  if (FSchdir(gTmpSub) != 0) return fail("FSchdir", gTmpSub);
  if (!write_file(inner, "w", 0, inner.size) || !verify_file(inner)) return false;
  if (FSchdir(gRoot) != 0) return fail("FSchdir", gRoot);
  if (FSrmdir(gTmpTop, 0) == 0 || FSerrno != CE_DIR_NOT_EMPTY) return fail("FSrmdir of a full tree not refused");
  if (FSrmdir(gTmpTop, 1) != 0) return fail("FSrmdir", gTmpTop);
  if (FSchdir(gTmpTop) == 0) return fail("removed directory still there", gTmpTop);

  if (FSchdir(gDataDir) != 0) return fail("FSchdir", gDataDir);
  if (FSremove("SECTOR.BIN") != 0) return fail("FSremove SECTOR.BIN");
  if (FSfopen("SECTOR.BIN", "r") != nullptr || FSerrno != CE_FILE_NOT_FOUND) return fail("removed file still there");
  write_text("workload: directories and removal done\n");

  // What is left: every case but SECTOR.BIN, each found once by a search.
  SearchRec rec;
  unsigned found = 0;
  for (int r = FindFirst("*.BIN", 0x27, &rec); r == 0; r = FindNext(&rec)) ++found;
  constexpr unsigned kLeft = sizeof kFiles / sizeof kFiles[0] - 1 + 2;
  if (found != kLeft) {
    write_text("workload: search found ");
    write_decimal(found);
    return fail(" files");
  }
  for (const FileCase& c : kFiles) {
    if (c.seed != 3) write_manifest(c);
  }
  write_manifest(kTurnA);
  write_manifest(kTurnB);
  return true;
}

}  // namespace

bool run_workload() {
  const std::uint32_t start = milliseconds();
  const bool passed = run_steps();
  write_text("workload: ");
  write_decimal(milliseconds() - start);
  write_text(" ms\n");
  return passed;
}

}  // namespace lm3s6965

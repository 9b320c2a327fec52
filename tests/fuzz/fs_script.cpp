/*
 * Runs one fuzz case against the shared memory card. run_input builds a sparse card from the
 * input's header and sector records, resets the library's global state and mounts. It then feeds
 * the remaining bytes to run_op one code byte at a time, for at most kMaxOps operations, and
 * closes whatever handles are left. Each run_op decodes its argument bytes through a Reader, calls
 * one file-system routine and checks the result against FSerrno. check_writes then confirms that
 * every new sector write falls in an allowed extent and that the call stayed within its transfer
 * budget. The file-scope State g carries handles, allowed extents and names seen between
 * operations; make_input builds the same layout for seeds.
 */
#include "fs_script.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "memory_media.hpp"

namespace fsio::fuzz {
namespace {

// Operations after the initial mount; the run_input loop counts op_index from 1 up to this.
inline constexpr std::size_t kMaxOps = 48;
// Caps the sector records read from the header's count byte and written by make_input.
inline constexpr std::size_t kMaxRecords = 64;
// Sector transfers one call may make. The costliest honest call (a format or
// a free-cluster search over the largest FAT allowed) stays far below it; a
// call past it is taken to be caught in a loop.
inline constexpr std::uint64_t kTransferBudget = 1'000'000;

// A half-open sector range [first, end); {0, 0} contains no sector, so any write checked against
// it fails.
struct Extent {
  std::uint32_t first;
  std::uint32_t end;
};

// The case being run, for the messages.
struct State {
  // 0 during the initial mount, then 1 to kMaxOps.
  std::size_t op_index = 0;
  int op = -1;
  // Replaced at each successful mount; a successful FSCreateMBR only appends, so writes to the
  // earlier volume still pass.
  std::vector<Extent> allowed;  // where the volume's writes may go
  bool sector0_allowed = false;  // during a format or a new partition table
  // Index into card.written of the first write not yet checked, so each write is judged exactly
  // once.
  std::size_t checked_writes = 0;
  // Transfer count the current call may reach; run_op sets it before each call.
  std::uint64_t budget_end = 0;
  // Three handle slots; null marks a free slot.
  FSFILE* files[3] = {};
  std::vector<std::string> found;  // names met by walks and searches
};
State g;

// Aborting makes the fuzzer keep the input that broke the rule.
[[noreturn]] void broken(const char* what, long detail = 0) {
  std::fprintf(stderr, "fuzz case broke a rule: %s (%ld) at operation %zu (code %d)\n", what, detail, g.op_index,
               g.op);
  std::abort();
}

void expect(bool ok, const char* what, long detail = 0) {
  if (!ok) broken(what, detail);
}

// Codes up to CE_CHAIN_LOOP count as known, plus the end-of-file code.
bool known_code(BYTE code) { return code <= CE_CHAIN_LOOP || code == kCeEndOfFile; }

// Little-endian 24-bit value; bytes 00 20 00 give 0x2000 = 8192.
std::uint32_t get24(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (std::uint32_t{p[2]} << 16); }
std::uint32_t get32(const std::array<std::uint8_t, 512>& s, int at) {
  // The top byte is widened before its shift into bit 31, which avoids signed overflow.
  return s[at] | (s[at + 1] << 8) | (s[at + 2] << 16) | (std::uint32_t{s[at + 3]} << 24);
}

// The volume as the card's sector 0 places it: the whole card when sector 0
// is a boot sector, partition entry 0 otherwise (cut at the card's end).
Extent volume_extent() {
  const MemoryCard& card = memory_card();
  const auto s = card.read(0);
  // A sector 0 without the boot signature yields an empty extent.
  if (s[510] != 0x55 || s[511] != 0xAA) return {0, 0};
  // Offsets 54 and 82 are the FAT12/16 and FAT32 type fields, each paired with the 0x29 extended
  // boot signature.
  const bool fat1 = std::memcmp(&s[54], "FAT1", 4) == 0 && s[38] == 0x29;
  const bool fat3 = std::memcmp(&s[82], "FAT3", 4) == 0 && s[66] == 0x29;
  if (fat1 || fat3) return {0, card.sectors};
  // Partition entry 0 starts at 446; its first sector is at +8 and its length at +12.
  const std::uint32_t first = get32(s, 454);
  // The sum is taken in 64 bits; first 63, length 8192 on a 4000-sector card gives {63, 4000}.
  const std::uint64_t end = std::uint64_t{first} + get32(s, 458);
  if (first == 0 || first >= card.sectors) return {0, 0};
  return {first, static_cast<std::uint32_t>(end > card.sectors ? card.sectors : end)};
}

void check_writes() {
  const MemoryCard& card = memory_card();
  for (; g.checked_writes < card.written.size(); ++g.checked_writes) {
    const std::uint32_t s = card.written[g.checked_writes];
    // Sector 0 passes only while a format or partition-table call has allowed it.
    bool inside = s == 0 && g.sector0_allowed;
    for (const Extent& e : g.allowed) inside = inside || (s >= e.first && s < e.end);
    expect(inside, "sector written outside the volume", static_cast<long>(s));
  }
  expect(card.transfers <= g.budget_end, "transfer budget spent: the call does not end",
         static_cast<long>(card.transfers));
}

// Result agrees with FSerrno: 0 with CE_GOOD, -1 with a failure code.
void check_status(int result) {
  expect(result == 0 || result == -1, "result neither 0 nor -1", result);
  expect((result == 0) == (FSerrno == CE_GOOD), "result and FSerrno disagree", FSerrno);
}

// Argument bytes of the current operation; past the end of the input they read 0.
struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  // Past the end, byte() returns 0 without advancing, so a truncated operation gets zero
  // arguments.
  std::uint8_t byte() { return p < end ? *p++ : 0; }
};

// Sixteen names, chosen by an argument byte's low four bits.
const char* const kNames[] = {
    "FILE1.TXT", "A",   "DIR1",  "DIR1\\SUB", "..",          "\\",       ".",          "B.BIN",
    "DIR2\\X\\Y", "SUB", "\\DIR1\\SUB\\..", "F.",  "LONGNAME.TXT", "NEW.DAT", "SYSTEM~1", "*.*",
};

std::string name_arg(std::uint8_t b) {
  // With bit 4 set and names found, the name comes from found; b = 0x13 with 5 found gives 19 % 5
  // = 4. Otherwise b = 0x13 gives kNames[3], "DIR1\SUB".
  if ((b & 0x10) && !g.found.empty()) return g.found[b % g.found.size()];
  return kNames[b & 15];
}

// Returns a reference, so open and close can store into the slot.
FSFILE*& slot_arg(std::uint8_t b) { return g.files[b % 3]; }

void remember(const char* name) {
  // At most 16 names are kept.
  if (g.found.size() < 16) g.found.emplace_back(name);
}

// The largest write, 255 * 53 + 255 = 13770 bytes, and the largest read, 255 * 61 = 15555 bytes,
// both fit.
std::uint8_t g_io[16384];

// Reads a whole file (up to a limit) by name.
void read_file(const char* name) {
  FSFILE* f = FSfopen(name, "r");
  expect((f != nullptr) == (FSerrno == CE_GOOD), "FSfopen result and FSerrno disagree", FSerrno);
  if (f == nullptr) return;
  // At most 16 reads of 1024 bytes per file.
  for (int i = 0; i < 16; ++i) {
    const std::size_t got = FSfread(g_io, 1, 1024, f);
    expect(got <= 1024, "FSfread read more than asked");
    if (got < 1024) {
      expect(FSerrno != CE_GOOD, "short FSfread with CE_GOOD");
      break;
    }
  }
  check_status(FSfclose(f));
}

// Lists the current directory and everything below it, reading every file.
void walk(int depth) {
  SearchRec rec;
  std::memset(&rec, 0, sizeof rec);
  std::vector<std::pair<std::string, unsigned>> entries;
  int r = FindFirst("*.*", 0x3F, &rec);
  // Entries are gathered first, at most 24, so no FSchdir runs between FindFirst and FindNext.
  while (r == 0 && entries.size() < 24) {
    expect(FSerrno == CE_GOOD, "FindFirst/FindNext 0 without CE_GOOD");
    expect(std::memchr(rec.filename, 0, sizeof rec.filename) != nullptr, "search name not terminated");
    entries.emplace_back(rec.filename, rec.attributes);
    r = FindNext(&rec);
  }
  // The loop may stop at 24 entries with r still 0.
  expect(r == 0 || FSerrno != CE_GOOD, "search failed with CE_GOOD");
  for (const auto& [name, attr] : entries) {
    remember(name.c_str());
    if (attr & 0x10) {
      // Dot entries are skipped, and the depth limit bounds a directory whose entry names its own
      // parent.
      if (name == "." || name == ".." || depth >= 4) continue;
      std::string path = name;
      if (FSchdir(path.data()) != 0) continue;
      walk(depth + 1);
      char up[] = "..";
      // If the walk cannot climb back up, the current directory is not where the rest of the loop
      // expects, so it stops.
      if (FSchdir(up) != 0) return;
    } else if (!(attr & 0x08)) {
      read_file(name.c_str());
    }
    check_writes();
  }
}

void run_op(std::uint8_t code, Reader& in) {
  MemoryCard& card = memory_card();
  g.op = code % kOpCount;
  // Each call gets its own budget of kTransferBudget transfers.
  g.budget_end = card.transfers + kTransferBudget;
  switch (g.op) {
    case kMount: {
      const int r = FSInit();
      expect(r == 0 || r == 1, "FSInit result", r);
      expect((r == 1) == (FSerrno == CE_GOOD), "FSInit result and FSerrno disagree", FSerrno);
      // Handles from before the mount are dropped, so none is used again.
      for (FSFILE*& f : g.files) f = nullptr;  // every slot is free again
      if (r == 1) g.allowed = {volume_extent()};
      break;
    }
    case kWalk:
      walk(0);
      break;
    case kOpen: {
      static const char* const kModes[] = {"r", "r+", "w", "w+", "a", "a+"};
      const std::uint8_t s = in.byte();
      const std::string name = name_arg(in.byte());
      // An occupied slot skips the open before the mode byte is read, so that byte becomes the
      // next code.
      if (slot_arg(s) != nullptr) break;  // keep our handles to open files only
      FSFILE* f = FSfopen(name.c_str(), kModes[in.byte() % 6]);
      expect((f != nullptr) == (FSerrno == CE_GOOD), "FSfopen result and FSerrno disagree", FSerrno);
      slot_arg(s) = f;
      break;
    }
    case kRead: {
      FSFILE* f = slot_arg(in.byte());
      // The read length runs from 0 to 15555.
      const std::size_t n = std::size_t{in.byte()} * 61;
      if (f == nullptr) break;
      const std::size_t got = FSfread(g_io, 1, n, f);
      expect(got <= n, "FSfread read more than asked");
      if (got < n) expect(FSerrno != CE_GOOD, "short FSfread with CE_GOOD");
      break;
    }
    case kWrite: {
      FSFILE* f = slot_arg(in.byte());
      const std::uint8_t a = in.byte();
      // a = 41, b = 7 gives 2180 one-byte items. a = 200, b = 3 gives 10603 bytes, so 1514 items
      // of 7, and the last 5 bytes are dropped.
      const std::size_t n = std::size_t{a} * 53 + in.byte();
      if (f == nullptr) break;
      std::memset(g_io, a, n);
      const std::size_t item = (a & 1) ? 1 : 7;  // whole items of 7 bytes too
      const std::size_t items = n / item;
      // Cleared so that a write of zero items, which may set nothing, reads as CE_GOOD.
      FSerrno = CE_GOOD;
      const std::size_t put = FSfwrite(g_io, item, items, f);
      expect(put <= items, "FSfwrite wrote more than asked");
      if (items == 0) {
        // Nothing to write: a stream opened for reading is still refused
        // (its permission is checked before the count), any other is not.
        expect(FSerrno == CE_GOOD || FSerrno == CE_READONLY, "FSfwrite of nothing failed", FSerrno);
      } else {
        expect((put == items) == (FSerrno == CE_GOOD), "FSfwrite count and FSerrno disagree", FSerrno);
      }
      break;
    }
    case kSeek: {
      FSFILE* f = slot_arg(in.byte());
      // The signed byte times 97 spans -12416 to 12319.
      const long offset = static_cast<std::int8_t>(in.byte()) * 97L;
      const int whence = in.byte() % 3;
      if (f == nullptr) break;
      check_status(FSfseek(f, offset, whence));
      break;
    }
    case kClose: {
      FSFILE*& f = slot_arg(in.byte());
      if (f == nullptr) break;
      const int r = FSfclose(f);
      check_status(r);
      // The slot is freed only on success; a handle that fails to close stays in its slot and is
      // closed again at the end of the run.
      if (r == 0) f = nullptr;
      break;
    }
    case kMkdir: {
      std::string path = name_arg(in.byte());
      check_status(FSmkdir(path.data()));
      break;
    }
    case kRmdir: {
      std::string path = name_arg(in.byte());
      check_status(FSrmdir(path.data(), in.byte() & 1));
      break;
    }
    case kChdir: {
      std::string path = name_arg(in.byte());
      check_status(FSchdir(path.data()));
      break;
    }
    case kRename: {
      FSFILE* f = slot_arg(in.byte());
      const std::string name = name_arg(in.byte());
      if (f == nullptr) break;
      check_status(FSrename(name.c_str(), f));
      break;
    }
    case kRemove: {
      const std::string name = name_arg(in.byte());
      check_status(FSremove(name.c_str()));
      break;
    }
    case kAttrib: {
      FSFILE* f = slot_arg(in.byte());
      const std::uint8_t attr = in.byte();
      if (f == nullptr) break;
      check_status(FSattrib(f, attr));
      break;
    }
    case kFormat: {
      const std::uint8_t a = in.byte();
      char label[] = "FUZZ";
      // Sector 0 may be written only when the format's first argument, the low bit of a, is 1.
      g.sector0_allowed = (a & 1) != 0;
      const int r = FSformat(static_cast<char>(a & 1), 0x1234 * a, (a & 2) ? label : nullptr);
      // Checked before sector0_allowed is cleared, so the format's own writes are judged while
      // allowed.
      check_writes();
      g.sector0_allowed = false;
      check_status(r);
      for (FSFILE*& f : g.files) f = nullptr;  // the format detached them
      break;
    }
    case kCreateMbr: {
      const std::uint8_t a = in.byte();
      g.sector0_allowed = true;
      // A successful FSCreateMBR must leave FSerrno exactly as it was.
      const BYTE before = FSerrno;
      // The partition starts at sector 1 to 256 and is given the whole card's size.
      const int r = FSCreateMBR(a + 1ul, card.sectors);
      check_writes();
      g.sector0_allowed = false;
      expect(r == 0 || r == -1, "FSCreateMBR result", r);
      if (r == 0) expect(FSerrno == before, "FSCreateMBR succeeded and changed FSerrno");
      if (r == -1) expect(FSerrno != CE_GOOD, "FSCreateMBR failed with CE_GOOD");
      // Writes of the volume mounted before still go to its old place.
      if (r == 0) g.allowed.push_back(volume_extent());
      break;
    }
    case kGetcwd: {
      char path[64];
      // The size runs from 1 to 63, always within path[64].
      const int size = 1 + in.byte() % 63;
      char* r = FSgetcwd(path, size);
      expect((r != nullptr) == (FSerrno == CE_GOOD), "FSgetcwd result and FSerrno disagree", FSerrno);
      // The returned path and its terminator must fit in size bytes.
      if (r != nullptr) expect(std::strlen(r) < static_cast<std::size_t>(size), "FSgetcwd overran its buffer");
      break;
    }
    case kTell: {
      FSFILE* f = slot_arg(in.byte());
      if (f == nullptr) break;
      expect(FSftell(f) >= 0 && FSerrno == CE_GOOD, "FSftell");
      const int eof = FSfeof(f);
      expect((eof == 0 || eof == 1) && FSerrno == CE_GOOD, "FSfeof");
      if (in.byte() & 1) FSrewind(f);
      break;
    }
    case kFind: {
      SearchRec rec;
      std::memset(&rec, 0, sizeof rec);
      const std::string pattern = name_arg(in.byte());
      int r = FindFirst(pattern.c_str(), in.byte() & 0x3F, &rec);
      // At most nine results: FindFirst and eight FindNext calls.
      for (int i = 0; i < 8 && r == 0; ++i) {
        expect(FSerrno == CE_GOOD, "search found with an error code");
        remember(rec.filename);
        r = FindNext(&rec);
      }
      expect(r == 0 || FSerrno != CE_GOOD, "search failed with CE_GOOD");
      break;
    }
    default:
      break;
  }
  expect(known_code(FSerrno), "FSerrno holds an unknown code", FSerrno);
  check_writes();
}

}  // namespace

void run_input(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeaderBytes] = {};
  // A short input is zero-padded, so a 3-byte input sets only the capacity.
  std::memcpy(header, data, size < kHeaderBytes ? size : kHeaderBytes);
  std::uint32_t capacity = get24(header);
  // A capacity of 0 becomes 8; anything above 2^23 becomes kMaxSectors.
  if (capacity < 8) capacity = 8;
  if (capacity > kMaxSectors) capacity = kMaxSectors;

  MemoryCard& card = memory_card();
  card.reset(capacity);
  std::size_t at = kHeaderBytes;
  // Records stop at the header's count, at 64, or when the input runs out, whichever comes first.
  const std::size_t records = header[6] < kMaxRecords ? header[6] : kMaxRecords;
  for (std::size_t i = 0; i < records && at + kRecordBytes <= size; ++i, at += kRecordBytes) {
    // The sector number is taken modulo the capacity, and a later record for the same sector
    // overwrites an earlier one.
    auto& sector = card.data[get24(data + at) % capacity];
    std::memcpy(sector.data(), data + at + 3, sector.size());
  }
  card.write_protect = (header[3] & 1) != 0;
  // 0 means no transfer fails; otherwise bytes 4 and 5 give the failing transfer's number.
  card.fail_transfer = (header[3] & 2) ? (header[4] | (header[5] << 8)) : 0;

  g = State{};
  // Taken from the card before the mount, so writes made during the first mount are judged against
  // the volume on the card.
  g.allowed = {volume_extent()};
  // Every run starts from a library that has never mounted.
  gDiskData = DISK{};
  gFileSlotOpen[0] = gFileSlotOpen[1] = gFileSlotOpen[2] = TRUE;
  fsio::cache::reset();
  FSerrno = CE_GOOD;

  // When the header alone is longer than the input, the reader starts empty.
  Reader in{data + (at < size ? at : size), data + size};
  // The volume is always mounted first, as firmware does.
  run_op(kMount, in);
  // The mount reads no bytes; each later operation begins with its code byte.
  for (g.op_index = 1; g.op_index <= kMaxOps && in.p < in.end; ++g.op_index) run_op(in.byte(), in);
  // Whatever the script left open is closed, as firmware would.
  for (FSFILE*& f : g.files) {
    if (f != nullptr) {
      // Set for the messages; each close also gets a fresh budget.
      g.op = kClose;
      g.budget_end = card.transfers + kTransferBudget;
      FSfclose(f);
      check_writes();
    }
  }
}

// Bytes 3 to 5 stay zero, so the card is writable and no transfer fails; sectors beyond the 64th
// are dropped.
std::vector<std::uint8_t> make_input(std::uint32_t capacity,
                                     const std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 512>>>& sectors,
                                     const std::vector<std::uint8_t>& script) {
  std::vector<std::uint8_t> out(kHeaderBytes, 0);
  out[0] = static_cast<std::uint8_t>(capacity);
  out[1] = static_cast<std::uint8_t>(capacity >> 8);
  out[2] = static_cast<std::uint8_t>(capacity >> 16);
  std::size_t count = 0;
  for (const auto& [lba, bytes] : sectors) {
    if (count == kMaxRecords) break;
    out.push_back(static_cast<std::uint8_t>(lba));
    out.push_back(static_cast<std::uint8_t>(lba >> 8));
    out.push_back(static_cast<std::uint8_t>(lba >> 16));
    out.insert(out.end(), bytes.begin(), bytes.end());
    ++count;
  }
  // The count byte is written after the loop, once the capped number is known.
  out[6] = static_cast<std::uint8_t>(count);
  out.insert(out.end(), script.begin(), script.end());
  return out;
}

}  // namespace fsio::fuzz

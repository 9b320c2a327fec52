// Directory layer: 8.3 names, 32-byte entries addressed by index, lookup,
// creation and deletion of entries, and the RTCC time stamps they carry.
#include <cstdint>
#include <cstring>

#include "cache.hpp"
#include "direntry.hpp"
#include "fat.hpp"
#include "direntry_longname.hpp"
#include "options.hpp"
#include "volume.hpp"
#include "fsio/port.hpp"

namespace fsio {
// Time stamps of the next entry written (CacheTime).
BYTE nextClusterIsLast = 0;
BYTE gTimeCrtMS = 0;
WORD gTimeCrtTime = 0;
WORD gTimeCrtDate = 0;
WORD gTimeAccDate = 0;
WORD gTimeWrtTime = 0;
WORD gTimeWrtDate = 0;
}  // namespace fsio


namespace fsio {
namespace {

using namespace dirent;

// The highest 16-bit index is never an entry: a scan that reaches it has met
// the end of the directory, so the index never wraps back to 0.
constexpr WORD kNameChars = dirent::kNameLength;

char fold_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
char fold_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

BYTE* entry_bytes(DIRENTRY e) { return reinterpret_cast<BYTE*>(e); }
DIRENTRY entry_in_buffer(const DISK* dsk, WORD index) {
  return reinterpret_cast<DIRENTRY>(dsk->buffer + (index % kDirEntriesPerSector) * kDirEntryBytes);
}

bool is_fat32(const DISK* dsk) { return dsk->type == kFat32; }

// The fixed root area of a FAT12/16 volume is the directory with cluster 0
// (FatRootDirClusterValue is 0 there). Every test for it is this one.
bool is_fixed_root(const DISK* dsk, DWORD cluster) { return !is_fat32(dsk) && cluster == 0; }

// Sector of the entry counted from the start of its cluster, or from the start
// of the fixed root area. Held wide: a root area longer than 256 sectors and
// cluster ordinals beyond 255 reach their own sectors.
DWORD sector_ordinal(const DISK* dsk, WORD index, bool fixed_root) {
  const DWORD ordinal = index / kDirEntriesPerSector;
  return fixed_root ? ordinal : ordinal % dsk->SecPerClus;
}

// The sector that holds an entry of directory cluster ccls, or kNoSector when
// it lies outside the directory: past the fixed root area, or in a cluster
// that is not part of the data region (a damaged chain).
DWORD entry_sector(DISK* dsk, DWORD ccls, WORD index, bool fixed_root) {
  if (dsk->SecPerClus == 0 || index == dirent::kIndexLimit) return kNoSector;
  if (fixed_root) {
    const DWORD sector = Cluster2Sector(dsk, 0) + sector_ordinal(dsk, index, true);
    return sector < dsk->data ? sector : kNoSector;
  }
  if (!is_data_cluster(dsk, ccls)) return kNoSector;
  return Cluster2Sector(dsk, ccls) + sector_ordinal(dsk, index, false);
}

bool slot_is_free(DIRENTRY e) {
  const BYTE first = entry_bytes(e)[kName];
  return first == kEmpty || first == kDeleted;
}

// Pattern test of one part (name 0..7 or extension 8..10) of the 11-character form.
bool part_matches(const char* pattern, const char* name, int from, int to) {
  if (pattern[from] == '*') return true;
  for (int i = from; i < to; ++i) {
    if (pattern[i] == '*') return true;
    if (pattern[i] == '?') continue;
    if (fold_lower(pattern[i]) != fold_lower(name[i])) return false;
  }
  return true;
}

bool entry_matches(const FSFILE* found, const FSFILE* wanted, BYTE mode, WORD filter) {
  const BYTE attr = static_cast<BYTE>(found->attributes & 0x3F);
  if (mode == 0) {
    if (attr == kAttrVolume) return false;
    return same_short_name(reinterpret_cast<const BYTE*>(found->name), wanted->name);
  }
  if (mode == 1) {
    if ((attr & filter) != 0 || attr == kAttrLongName) return false;
    if constexpr (options::kLongNames) {
      // A search of FindFirst/FindNext (a pattern in entry form otherwise).
      // The entry is still in the data buffer: its name as shown needs byte 12.
      if (lfn::gPattern != nullptr) return lfn::search_matches(entry_bytes(entry_in_buffer(found->dsk, found->entry)));
    }
    return part_matches(wanted->name, found->name, 0, 8) && part_matches(wanted->name, found->name, 8, 11);
  }
  return false;
}

int bcd(DWORD byte) { return static_cast<int>(((byte >> 4) & 0x0F) * 10 + (byte & 0x0F)); }

// Reads an RTCC register until two consecutive reads agree, so that a word
// caught while the RTCC updates it is never used.
template <typename Read>
DWORD stable_read(Read read) {
  for (;;) {
    const DWORD first = read();
    const DWORD second = read();
    if (first == second) return first;
  }
}

}  // namespace
}  // namespace fsio

// ---- Short names ------------------------------------------------------------

namespace fsio {
namespace {

// The characters no short name may hold, one bit per code below 0x80: control
// characters and the blank (0x05 stands for a name's leading 0xE5) and the
// listed punctuation. The wildcards are refused apart, where no pattern is
// allowed (mode 0). Bytes from 0x80 on are a PC's code-page letters (an
// accented letter in a name another system wrote): taken as they stand, never
// folded, so such a name is found by the bytes the card holds.
constexpr std::uint64_t refused_bits(unsigned half) {
  std::uint64_t bits = 0;
  for (unsigned code = half * 64; code < half * 64 + 64; ++code) {
    bool refused = code < 0x21 && code != 0x05;
    for (const char* p = "\"+,/:;<=>[\\]|"; *p != '\0'; ++p) refused = refused || code == static_cast<unsigned char>(*p);
    if (refused) bits |= std::uint64_t{1} << (code % 64);
  }
  return bits;
}
constexpr std::uint64_t kRefused[2] = {refused_bits(0), refused_bits(1)};
static_assert((kRefused[0] >> ' ' & 1) == 1 && (kRefused[0] >> 0x05 & 1) == 0 && (kRefused[1] >> ('|' - 64) & 1) == 1 &&
              (kRefused[0] >> '!' & 1) == 0 && (kRefused[1] >> ('~' - 64) & 1) == 0);

bool char_refused(unsigned char code, BYTE mode) {
  if (code < 0x80 && (kRefused[code / 64] >> (code % 64) & 1) != 0) return true;
  return mode == 0 && (code == '*' || code == '?');
}

}  // namespace

bool form_short_name(const char* name, std::size_t length, BYTE mode, bool exact, char* form) {
  std::memset(form, ' ', kNameChars);
  bool dot = false;
  std::size_t out = 0;    // where the next character goes
  std::size_t limit = 8;  // the end of the part being filled
  for (std::size_t i = 0; i < length; ++i) {
    char c = name[i];
    // Capital letters and digits, most of every name, need no check or fold.
    if (!plain_name_char(static_cast<unsigned char>(c))) [[unlikely]] {
      if (char_refused(static_cast<unsigned char>(c), mode)) return false;
      if (c == '.') {
        if (dot) return false;
        dot = true;
        out = 8;
        // An extension only after a name part of at most eight characters.
        limit = i <= 8 ? kNameChars : 8;
        continue;
      }
      c = fold_upper(c);
      // A first byte 0xE5 would read as a removed entry: the card holds it as 0x05.
      if (out == 0 && static_cast<unsigned char>(c) == dirent::kDeleted) c = 0x05;
    }
    if (out < limit) {
      form[out++] = c;
    } else if (exact) {
      return false;
    }
  }
  if (form[0] == ' ') form[0] = '_';
  return true;
}

}  // namespace fsio

BYTE fsio::ValidateChars(char* FileName, BYTE mode) {
  bool radix = false;
  for (char* at = FileName; *at != '\0'; ++at) {
    const char c = *at;
    if (fsio::char_refused(static_cast<unsigned char>(c), mode)) return 0;
    if (c == '.') {
      if (radix) return 0;
      radix = true;
    }
    *at = fsio::fold_upper(c);
  }
  return 1;
}

BYTE fsio::FormatFileName(const char* fileName, char* fN2, BYTE mode) {
  std::size_t length = 0;
  while (length <= 12 && fileName[length] != '\0') ++length;
  if (length == 0 || length > 12 || fileName[0] == '.' ||
      !fsio::form_short_name(fileName, length, mode, true, fN2)) {
    std::memset(fN2, ' ', fsio::kNameChars);
    return 0;
  }
  return 1;
}

BYTE fsio::FormatDirName(char* string, BYTE mode) {
  char form[fsio::kNameChars];
  if (!fsio::form_short_name(string, std::strlen(string), mode, false, form)) return 0;
  std::memcpy(string, form, sizeof form);
  string[fsio::kNameChars] = '\0';
  return 1;
}

// ---- Directory entry access ----------------------------------------------------

namespace fsio {

namespace {

// load_entry for an entry that opens a sector, or for a forced load.
[[gnu::noinline]] DirRead load_entry_sector(FILEOBJ fo, WORD index, bool forced, DIRENTRY* out) {
  DISK* dsk = fo->dsk;
  const bool fixed_root = is_fixed_root(dsk, fo->dirclus);
  DWORD ccls = 0;
  if (!fixed_root) {
    const DWORD last = last_cluster_limit(dsk->type);
    const DWORD ordinal = index / kDirEntriesPerSector;
    ccls = fo->dirccls;
    // A forced load takes every step from the cluster the object names;
    // otherwise only an entry that opens a later cluster steps once.
    DWORD steps = forced ? ordinal / dsk->SecPerClus : (ordinal % dsk->SecPerClus == 0 && ordinal != 0 ? 1 : 0);
    for (; steps > 0; --steps) {
      // A link to a cluster outside the data region is a damaged chain: the
      // directory ends there, without growing it.
      if (!is_data_cluster(dsk, ccls)) return DirRead::broken;
      ccls = ReadFAT(dsk, ccls);
      // A FAT that cannot be read is not the end of the chain: the directory
      // must not look full, or it would be grown at the wrong place.
      if (ccls == cluster_fail_value(dsk->type)) return DirRead::failed;
      if (ccls >= last) break;
    }
    if (ccls >= last) return DirRead::end;
  }
  const DWORD sector = entry_sector(dsk, ccls, index, fixed_root);
  if (sector == kNoSector) return fixed_root ? DirRead::end : DirRead::broken;
  fo->dirccls = ccls;
  if (!cache::load_directory(sector)) return DirRead::failed;
  *out = entry_in_buffer(dsk, index);
  return DirRead::entry;
}

}  // namespace

// Reads entry `index` of fo's directory into the data buffer. A forced read
// walks the chain from fo->dirccls (the caller sets it to the first cluster);
// otherwise an index inside the sector held is taken from the buffer, and the
// first index of a cluster steps one link on from fo->dirccls. fo->dirccls
// names the entry's cluster after a read. Written into its two callers: the
// common case, the next entry of the sector held, then costs no call.
[[gnu::always_inline]] inline DirRead load_entry(FILEOBJ fo, WORD index, bool forced, DIRENTRY* out) {
  *out = nullptr;
  DISK* dsk = fo->dsk;
  // Before a mount the volume has no buffer and no geometry.
  if (dsk == nullptr || dsk->buffer == nullptr || dsk->SecPerClus == 0) return DirRead::broken;
  if (index == dirent::kIndexLimit) return is_fixed_root(dsk, fo->dirclus) ? DirRead::end : DirRead::broken;
  if (!forced && index % kDirEntriesPerSector != 0) {
    *out = entry_in_buffer(dsk, index);
    return DirRead::entry;
  }
  return load_entry_sector(fo, index, forced, out);
}

DirRead dir_next(DirCursor& c, DIRENTRY* out) {
  if (c.started && c.index != dirent::kIndexLimit) ++c.index;
  const bool forced = c.walk;
  if (forced) c.dir->dirccls = c.dir->dirclus;
  c.started = true;
  c.walk = false;
  return load_entry(c.dir, c.index, forced, out);
}

}  // namespace fsio

DIRENTRY fsio::Cache_File_Entry(FILEOBJ fo, WORD* curEntry, BYTE ForceRead) {
  using namespace fsio;
  DIRENTRY e = nullptr;
  const DirRead r = load_entry(fo, *curEntry, ForceRead != FALSE, &e);
  // Callers of this routine learn the end of a cluster chain (a directory
  // that can grow) from nextClusterIsLast; the end of the fixed root area
  // does not set it.
  if (r == DirRead::end && !is_fixed_root(fo->dsk, fo->dirclus)) nextClusterIsLast = 1;
  return e;
}

BYTE fsio::Write_File_Entry(FILEOBJ fo, WORD* curEntry) {
  DISK* dsk = fo->dsk;
  if (dsk == nullptr || dsk->buffer == nullptr) return 0;
  const bool fixed_root = fsio::is_fixed_root(dsk, fo->dirclus) && fo->dirccls == fo->dirclus;
  const DWORD sector = fsio::entry_sector(dsk, fo->dirccls, *curEntry, fixed_root);
  if (sector == fsio::kNoSector) return 0;
  return fsio::cache::write(dsk, fsio::Area::directory, sector, dsk->buffer) ? 1 : 0;
}

DIRENTRY fsio::LoadDirAttrib(FILEOBJ fo, WORD* fHandle) {
  using namespace fsio;
  DirCursor scan(fo, *fHandle);
  DIRENTRY e = nullptr;
  // Long-name entries followed by a free slot describe nothing.
  while (dir_next(scan, &e) == DirRead::entry && !slot_is_free(e)) {
    *fHandle = scan.index;
    if (entry_bytes(e)[dirent::kAttr] != dirent::kAttrLongName) return e;
  }
  *fHandle = scan.index;
  return nullptr;
}

DWORD fsio::GetFullClusterNumber(DIRENTRY entry) {
  BYTE* p = fsio::entry_bytes(entry);
  return static_cast<DWORD>(fsio::load_word(p, fsio::dirent::kFstClusHi)) << 16 | fsio::load_word(p, fsio::dirent::kFstClusLo);
}

namespace fsio {
namespace {

// Fill_File_Object's decoding of entry `index`: 0 a live entry (fo now
// describes it), 1 a deleted one, 2 the end of the directory.
BYTE fill_from_entry(FILEOBJ fo, DIRENTRY e, WORD index) {
  BYTE* p = entry_bytes(e);
  if (p[dirent::kName] == dirent::kDeleted) return 1;
  if (p[dirent::kName] == dirent::kEmpty) return 2;

  for (int i = 0; i < kNameChars; ++i) fo->name[i] = fold_upper(static_cast<char>(p[i]));
  fo->entry = index;
  fo->size = load_dword(p, dirent::kFileSize);
  fo->cluster = GetFullClusterNumber(e);
  fo->chk = 0;
  fo->loopcls = 0;
  fo->attributes = p[dirent::kAttr];
  if (fo->attributes & dirent::kAttrDirectory) {
    fo->time = load_word(p, dirent::kCrtTime);
    fo->date = load_word(p, dirent::kCrtDate);
  } else {
    fo->time = load_word(p, dirent::kWrtTime);
    fo->date = load_word(p, dirent::kWrtDate);
  }
  return 0;
}

}  // namespace
}  // namespace fsio

BYTE fsio::Fill_File_Object(FILEOBJ fo, WORD* fHandle) {
  using namespace fsio;
  const WORD index = *fHandle;
  DIRENTRY e;
  if (index != 0 && index % kDirEntriesPerSector == 0) {
    fo->dirccls = fo->dirclus;
    e = Cache_File_Entry(fo, fHandle, TRUE);
  } else {
    e = Cache_File_Entry(fo, fHandle, FALSE);
  }
  if (e == nullptr) return 2;
  return fill_from_entry(fo, e, index);
}

// ---- Entry lookup -------------------------------------------------------------

namespace fsio {
namespace {

struct ScanKind {
  BYTE cmd;
  BYTE mode;
  bool as_filefind;
};

// The scan of FILEfind and find_entry. A failed read ends it with
// CE_BADCACHEREAD; as FILEfind (as_filefind) a scan that starts inside a
// sector (or at the very first entry) needs that sector and reports it
// unreadable whatever the reason, one that starts on a later sector's first
// entry ends there as if the directory ended, and one that stops later at a
// failed read reports not found. With free_slot it also leaves there, for a
// name not found, where a search for a free slot may start: the first free
// slot passed, or else the last entry in use read (every slot before it is in
// use; the search goes on from there and grows the directory where it ends).
// (The kind travels as one small record so that every caller passes all in
// registers and ends in a jump, adding no frame of its own.)
CETYPE scan_for_entry(FILEOBJ foDest, FILEOBJ foCompareTo, ScanKind kind, SlotHint* free_slot) {
  const WORD start = foDest->entry;
  const WORD filter = static_cast<WORD>(~foCompareTo->attributes);
  // The index stays at the limit until a slot is recorded. Every slot
  // recorded in the loop was just read free (known_free stays true); only
  // the end of the directory, recorded when none was, is not known free.
  if (free_slot != nullptr) *free_slot = SlotHint{dirent::kIndexLimit, true};
  // Long names: a lookup of the name the call gave, or (by_name false) of
  // an 8.3 name in entry form.
  bool by_name = false;
  if constexpr (options::kLongNames) {
    if (kind.mode == 0) {
      by_name = lfn::begin_lookup();
    } else {
      lfn::begin_read();
    }
  }
  DirCursor scan(foDest, start);
  for (bool first = true;; first = false) {
    DIRENTRY e = nullptr;
    const DirRead r = dir_next(scan, &e);
    if (r != DirRead::entry) {
      if (free_slot != nullptr && free_slot->index == dirent::kIndexLimit) *free_slot = SlotHint{foDest->entry, false};
      if constexpr (options::kLongNames) {
        if (free_slot != nullptr && by_name && r != DirRead::failed) {
          const lfn::Slots slots = lfn::finish_lookup(scan.index);
          *free_slot = SlotHint{slots.first, slots.known_free};
        }
      }
      if (!kind.as_filefind) return r == DirRead::failed ? CE_BADCACHEREAD : CE_FILE_NOT_FOUND;
      return first && (start == 0 || start % kDirEntriesPerSector != 0) ? CE_BADCACHEREAD : CE_FILE_NOT_FOUND;
    }
    if constexpr (options::kLongNames) {
      // Long names: each entry is read in with the set in front of it; a
      // name matches by its long name or, when it reads as one, by its alias.
      const BYTE* bytes = entry_bytes(e);
      if (bytes[dirent::kName] != dirent::kEmpty) {
        const lfn::Seen seen = kind.mode == 0 ? lfn::observe(bytes, scan.index) : lfn::read_set_at(bytes);
        if (seen == lfn::Seen::part) {
          foDest->entry = scan.index;
          continue;
        }
        // An alias with bytes beyond ASCII (a PC's code page) is found by
        // the name a search shows for it, each byte as the character of that
        // number: the name listed is the name that opens it.
        if (kind.mode == 0 && (seen == lfn::Seen::named ||
                               (by_name && !lfn::gWanted.short_form && !slot_is_free(e) && lfn::alias_spells(bytes)))) {
          (void)fill_from_entry(foDest, e, scan.index);
          return CE_GOOD;
        }
        if (kind.mode == 0 && !slot_is_free(e) &&
            !((!by_name || lfn::gWanted.short_form) && same_short_name(bytes, foCompareTo->name))) {
          foDest->entry = scan.index;
          continue;
        }
      }
    } else if (kind.mode == 0 && !slot_is_free(e) && !same_short_name(entry_bytes(e), foCompareTo->name)) {
      // A name that cannot match is passed over without decoding the rest of
      // its entry; the scan only keeps where it has come to.
      foDest->entry = scan.index;
      continue;
    }
    const BYTE state = fill_from_entry(foDest, e, scan.index);
    if (state == 2) {
      if (free_slot != nullptr && free_slot->index == dirent::kIndexLimit) free_slot->index = scan.index;
      if constexpr (options::kLongNames) {
        if (free_slot != nullptr && by_name) {
          const lfn::Slots slots = lfn::finish_lookup(scan.index);
          *free_slot = SlotHint{slots.first, slots.known_free};
        }
      }
      return CE_FILE_NOT_FOUND;
    }
    if (state == 1) {
      // A free slot: report its index in the destination's entry.
      if (kind.cmd == LOOK_FOR_EMPTY_ENTRY) {
        foDest->entry = scan.index;
        return CE_GOOD;
      }
      if (free_slot != nullptr && free_slot->index == dirent::kIndexLimit) free_slot->index = scan.index;
    } else if (entry_matches(foDest, foCompareTo, kind.mode, filter)) {
      return CE_GOOD;
    }
  }
}

}  // namespace

CETYPE find_entry(FILEOBJ foDest, FILEOBJ foCompareTo, BYTE cmd, BYTE mode) {
  return scan_for_entry(foDest, foCompareTo, ScanKind{cmd, mode, false}, nullptr);
}

CETYPE find_entry_or_slot(FILEOBJ foDest, FILEOBJ foCompareTo, SlotHint* free_slot) {
  return scan_for_entry(foDest, foCompareTo, ScanKind{LOOK_FOR_MATCHING_ENTRY, 0, false}, free_slot);
}

}  // namespace fsio

CETYPE fsio::FILEfind(FILEOBJ foDest, FILEOBJ foCompareTo, BYTE cmd, BYTE mode) {
  return fsio::scan_for_entry(foDest, foCompareTo, fsio::ScanKind{cmd, mode, true}, nullptr);
}

// An entry with first cluster 0 (an empty file, or a ".." entry naming the
// root) or with a cluster outside the volume has no first sector to load: the
// buffer is left without owner instead of being filled from a sector that is
// not the file's.
CETYPE fsio::FILEopen(FILEOBJ fo, WORD* fHandle, char type) {
  using namespace fsio;
  DISK* dsk = fo->dsk;
  if (!dsk->mount) return CE_NOT_INIT;
  CETYPE result = CE_GOOD;
  const WORD index = *fHandle;
  DirCursor at(fo, index);
  DIRENTRY e = nullptr;
  if (dir_next(at, &e) != DirRead::entry) {
    // Without the entry's sector the buffer holds something else: nothing in
    // it may be taken for the entry. (An entry opening a later sector is
    // reported as not found, as a lookup that ends there would.)
    return index == 0 || index % kDirEntriesPerSector != 0 ? CE_BADCACHEREAD : CE_FILE_NOT_FOUND;
  }
  if (fill_from_entry(fo, e, index) != 0) return CE_FILE_NOT_FOUND;

  fo->seek = 0;
  fo->ccls = fo->cluster;
  fo->sec = 0;
  fo->pos = 0;
  if (!cache::write_back()) return CE_WRITE_ERROR;

  if (is_data_cluster(dsk, fo->ccls)) {
    if (cache::load(fo, Cluster2Sector(dsk, fo->ccls), cache::Fill::reuse) != CE_GOOD) result = CE_BAD_SECTOR_READ;
  } else {
    cache::hand_off();
    if (fo->ccls != 0) result = CE_BAD_SECTOR_READ;
  }

  fo->flags.FileWriteEOF = 0;
  const bool writing = type == 'w' || type == 'a';
  fo->flags.write = writing ? 1 : 0;
  fo->flags.read = writing ? 0 : 1;
  return result;
}

// ---- Entry creation and deletion -------------------------------------------------

// A file's entry names no cluster until the file is written and closed (or
// flushed): until then a power cut can leave nothing that points at a cluster.
// A directory's entry is written last, when its zeroed cluster with "." and
// ".." and its end mark in every FAT copy are on the card; a failure before
// that leaves no entry behind.
namespace fsio {
namespace {

// Gives the directory its next cluster, zeroed, linked in every FAT copy
// before any entry is written into it. fo->dirccls is its last cluster.
CETYPE grow_directory(FILEOBJ fo) {
  DISK* dsk = fo->dsk;
  fo->ccls = fo->dirccls;
  const BYTE grown = FILEallocate_new_cluster(fo, 1);
  if (grown == CE_DISK_FULL) return CE_DIR_FULL;
  if (grown != CE_GOOD || WriteFAT(dsk, 0, 0, TRUE) == cluster_fail_value(dsk->type)) return CE_WRITE_ERROR;
  return CE_GOOD;
}

// Fills the free slot at *fHandle with a new entry naming `cluster` and writes
// it, stamped with a new reading of the clock or with the last one; or, with
// `like` (a move), carrying that entry's attributes, times, cluster and size
// under the new name.
BYTE write_new_entry(FILEOBJ fo, const char* name, WORD* fHandle, BYTE mode, DWORD cluster, bool read_clock,
                     const BYTE* like = nullptr) {
  // Long names: the parts of the set in sectors before the alias's go first;
  // those in its sector go with it, in one write.
  const bool with_set = options::kLongNames && lfn::gWanted.armed && lfn::gWanted.parts != 0;
  if constexpr (options::kLongNames) {
    fo->dirccls = fo->dirclus;
    if (with_set && !lfn::put_parts(fo, *fHandle, short_name_checksum(reinterpret_cast<const BYTE*>(name)), false)) {
      return CE_WRITE_ERROR;
    }
  }
  fo->dirccls = fo->dirclus;
  DIRENTRY e = nullptr;
  if (load_entry(fo, *fHandle, true, &e) != DirRead::entry) return CE_BADCACHEREAD;
  if (read_clock) CacheTime();
  BYTE* p = entry_bytes(e);
  std::memcpy(p + dirent::kName, name, kNameChars);
  p[dirent::kAttr] = mode == kMakeDirectory ? dirent::kAttrDirectory : dirent::kAttrArchive;
  p[dirent::kNtRes] = 0;
  if constexpr (options::kLongNames) {
    if (lfn::gWanted.armed) {
      p[dirent::kNtRes] = lfn::gWanted.case_bits;
      if (with_set) (void)lfn::put_parts(fo, *fHandle, short_name_checksum(p), true);
      lfn::gWanted.armed = false;
    }
  }
  dirent::store_first_cluster(p, cluster);
  store_dword(p, dirent::kFileSize, 0);

  p[dirent::kCrtTimeTenth] = gTimeCrtMS;
  store_word(p, dirent::kCrtTime, gTimeCrtTime);
  store_word(p, dirent::kCrtDate, gTimeCrtDate);
  store_word(p, dirent::kLstAccDate, gTimeAccDate);
  store_word(p, dirent::kWrtTime, gTimeWrtTime);
  store_word(p, dirent::kWrtDate, gTimeWrtDate);
  if (options::kLongNames && options::kExtraCalls && like != nullptr) {
    p[dirent::kAttr] = like[dirent::kAttr];
    std::memcpy(p + dirent::kCrtTimeTenth, like + dirent::kCrtTimeTenth, kDirEntryBytes - dirent::kCrtTimeTenth);
  }

  fo->size = 0;
  fo->time = gTimeCrtTime;
  fo->date = gTimeCrtDate;
  fo->attributes = p[dirent::kAttr];
  fo->entry = *fHandle;
  return Write_File_Entry(fo, fHandle) == 1 ? CE_GOOD : CE_WRITE_ERROR;
}

// Makes a directory's entry in the free slot *fHandle: its cluster is zeroed,
// given "." and "..", and marked in every FAT copy before the entry that
// names it is written. CE_GOOD, CE_DISK_FULL, CE_WRITE_ERROR,
// CE_BADCACHEREAD. (Not inline: its frame stays off the free-slot search's
// path below the creation.)
[[gnu::noinline]] CETYPE create_directory_entry(FILEOBJ fo, const char* name, WORD* fHandle) {
  DISK* dsk = fo->dsk;
  const DWORD fail = cluster_fail_value(dsk->type);
  // One reading of the clock for the entry and its "." and "..".
  CacheTime();
  const DWORD parent = fo->dirclus == FatRootDirClusterValue ? 0 : fo->dirclus;
  const DWORD cluster = FATfindEmptyCluster(fo);
  if (cluster == 0) return CE_DISK_FULL;
  // The cluster's sectors after the first are zeroed; the first is written
  // whole with "." and "..", last. (The search gives only data clusters.)
  if (!is_data_cluster(dsk, cluster) || cache::take_zeroed() == nullptr ||
      !cache::write_zeros(dsk, Cluster2Sector(dsk, cluster) + 1, dsk->SecPerClus - 1u)) {
    return CE_WRITE_ERROR;
  }
  if (!writeDotEntries(dsk, cluster, parent)) return CE_WRITE_ERROR;
  if (WriteFAT(dsk, cluster, last_cluster_limit(dsk->type), FALSE) == fail) return CE_WRITE_ERROR;
  if (WriteFAT(dsk, 0, 0, TRUE) == fail) {
    // The mark may have reached the first copy only: the cluster is left
    // marked (lost at worst), never free under a name.
    return CE_WRITE_ERROR;
  }
  // If this write fails the entry may still have landed: its cluster stays
  // allocated, so that an entry on the card never names a free cluster.
  const BYTE written = write_new_entry(fo, name, fHandle, kMakeDirectory, cluster, false);
  if (written == CE_GOOD) {
    fo->cluster = cluster;
    fo->chk = 0;
    fo->loopcls = 0;
  }
  return static_cast<CETYPE>(written);
}

// Written once for both kinds; each caller below has the kind fixed, so that
// a file's creation does not carry the directory's deeper calls.
[[gnu::always_inline]] inline CETYPE create_entry(FILEOBJ fo, WORD* fHandle, bool directory, bool search,
                                                  const BYTE* like = nullptr) {
  char name[kNameChars];
  std::memcpy(name, fo->name, sizeof name);
  if constexpr (options::kLongNames) {
    if (lfn::gWanted.armed) {
      // The lookup chose the alias and the slots: *fHandle is the set's
      // first; past the entries read they may need the directory to grow.
      // Parts that no entry owns right before the set go first, as before
      // any new entry.
      std::memcpy(name, lfn::gWanted.form, sizeof name);
      std::memcpy(fo->name, name, sizeof name);
      const WORD first = *fHandle;
      CETYPE made = search ? make_room(fo, first, static_cast<WORD>(first + lfn::gWanted.parts)) : CE_GOOD;
      if (made == CE_GOOD) made = erase_orphan_parts(fo, first);
      if (made != CE_GOOD) {
        lfn::gWanted.armed = false;
        return made;
      }
      *fHandle = static_cast<WORD>(first + lfn::gWanted.parts);
      if (options::kExtraCalls && like != nullptr) {
        return static_cast<CETYPE>(write_new_entry(fo, name, fHandle, 0, 0, false, like));
      }
      if (directory) return create_directory_entry(fo, name, fHandle);
      return static_cast<CETYPE>(write_new_entry(fo, name, fHandle, 0, 0, true));
    }
  }
  CETYPE result = search ? find_empty_slot(fo, fHandle) : CE_GOOD;
  if (result == CE_GOOD) result = erase_orphan_parts(fo, *fHandle);
  if (result != CE_GOOD) return result;
  if (directory) return create_directory_entry(fo, name, fHandle);
  return static_cast<CETYPE>(write_new_entry(fo, name, fHandle, 0, 0, true));
}

}  // namespace

CETYPE new_file_entry(FILEOBJ fo, WORD* fHandle, bool slot_free) {
  return create_entry(fo, fHandle, false, !slot_free);
}

CETYPE new_directory_entry(FILEOBJ fo, WORD* fHandle, bool slot_free) {
  return create_entry(fo, fHandle, true, !slot_free);
}

#if FSIO_USE_LFN && FSIO_USE_EXTRA_CALLS
CETYPE new_entry_like(FILEOBJ fo, WORD* fHandle, const BYTE* like, bool slot_free) {
  if (!lfn::gWanted.armed) {
    // An 8.3 name the lookup gave no set: the entry alone, in the first free slot.
    CETYPE result = slot_free ? CE_GOOD : find_empty_slot(fo, fHandle);
    if (result == CE_GOOD) result = erase_orphan_parts(fo, *fHandle);
    if (result != CE_GOOD) return result;
    return static_cast<CETYPE>(write_new_entry(fo, fo->name, fHandle, 0, 0, false, like));
  }
  return create_entry(fo, fHandle, false, !slot_free, like);
}
#endif

}  // namespace fsio

CETYPE fsio::CreateFileEntry(FILEOBJ fo, WORD* fHandle, BYTE mode) {
  *fHandle = 0;
  const CETYPE result = mode == fsio::kMakeDirectory ? fsio::new_directory_entry(fo, fHandle)
                                                     : fsio::new_file_entry(fo, fHandle);
  FSerrno = result;
  return result;
}

BYTE fsio::FindEmptyEntries(FILEOBJ fo, WORD* fHandle) { return fsio::find_empty_slot(fo, fHandle) == CE_GOOD ? 1 : 0; }

namespace fsio {

CETYPE find_empty_slot(FILEOBJ fo, WORD* fHandle) {
  DISK* dsk = fo->dsk;
  DirCursor scan(fo, *fHandle);
  for (bool first = true;; first = false) {
    DIRENTRY e = nullptr;
    const DirRead r = dir_next(scan, &e);
    if (r == DirRead::entry) {
      if (slot_is_free(e)) {
        *fHandle = scan.index;
        return CE_GOOD;
      }
      continue;
    }
    if (r == DirRead::failed) return CE_BADCACHEREAD;
    if (first) return CE_DIR_FULL;
    if (is_fixed_root(dsk, fo->dirccls)) {
      *fHandle = scan.index;
      return CE_DIR_FULL;
    }
    // Grown only when the chain has really ended, never after a failed read
    // or at a damaged link.
    if (r != DirRead::end) return CE_DIR_FULL;
    fo->ccls = fo->dirccls;
    const BYTE grown = FILEallocate_new_cluster(fo, 1);
    if (grown == CE_DISK_FULL) return CE_DIR_FULL;
    // The new cluster is zeroed; its link reaches every FAT copy before an
    // entry is written into it.
    if (grown != CE_GOOD || WriteFAT(dsk, 0, 0, TRUE) == cluster_fail_value(dsk->type)) return CE_WRITE_ERROR;
    *fHandle = scan.index;
    return CE_GOOD;
  }
}

// Long names: makes slots first .. last of fo's directory ready for a new
// set, when they lie at or past the end of its entries: the directory grows
// until it holds `last`, and the free slots from the end mark up to `first`
// are marked deleted, so that no end mark stands in front of the set.
CETYPE make_room(FILEOBJ fo, WORD first, WORD last) {
  for (int round = 0;; ++round) {
    DirCursor at(fo, last);
    DIRENTRY e = nullptr;
    const DirRead r = dir_next(at, &e);
    if (r == DirRead::entry) break;
    if (r == DirRead::failed) return CE_BADCACHEREAD;
    if (r != DirRead::end || round == 2 || is_fixed_root(fo->dsk, fo->dirclus)) return CE_DIR_FULL;
    // The chain's last cluster, which the new one is linked to.
    DISK* dsk = fo->dsk;
    DWORD cluster = fo->dirclus;
    for (DWORD steps = 0;; ++steps) {
      if (!is_data_cluster(dsk, cluster) || steps > dsk->maxcls) return CE_DIR_FULL;
      const DWORD next = ReadFAT(dsk, cluster);
      if (next == cluster_fail_value(dsk->type)) return CE_BADCACHEREAD;
      if (next >= last_cluster_limit(dsk->type)) break;
      cluster = next;
    }
    fo->dirccls = cluster;
    const CETYPE grown = grow_directory(fo);
    if (grown != CE_GOOD) return grown;
  }
  const WORD end = lfn::end_of_entries();
  if (end < first) {
    DirCursor gap(fo, end);
    for (WORD i = end; i < first; ++i) {
      DIRENTRY e = nullptr;
      if (dir_next(gap, &e) != DirRead::entry) return CE_BADCACHEREAD;
      entry_bytes(e)[dirent::kName] = dirent::kDeleted;
      if (i + 1 == first || (i + 1) % kDirEntriesPerSector == 0) {
        WORD w = i;
        if (Write_File_Entry(fo, &w) != 1) return CE_WRITE_ERROR;
      }
    }
  }
  return CE_GOOD;
}

}  // namespace fsio

BYTE fsio::PopulateEntries(FILEOBJ fo, char* name, WORD* fHandle, BYTE mode) {
  return fsio::write_new_entry(fo, name, fHandle, mode, 0, true);
}

// When the entry cannot be loaded again after its cluster was allocated, the
// cluster is given back (nothing refers to it) and the entry keeps cluster 0.
CETYPE fsio::CreateFirstCluster(FILEOBJ fo) {
  using namespace fsio;
  WORD index = fo->entry;
  DWORD cluster = 0;
  const CETYPE allocated = FILECreateHeadCluster(fo, &cluster);
  if (allocated != CE_GOOD) return allocated;
  DIRENTRY e = LoadDirAttrib(fo, &index);
  if (e == nullptr) {
    // The read failure is what the caller learns; should the cluster not be
    // given back too, it is lost space, never a cluster under two names.
    (void)FAT_erase_cluster_chain(cluster, fo->dsk);
    return CE_BADCACHEREAD;
  }
  BYTE* p = entry_bytes(e);
  dirent::store_first_cluster(p, cluster);
  return Write_File_Entry(fo, &index) == 1 ? CE_GOOD : CE_WRITE_ERROR;
}

namespace fsio {

BYTE short_name_checksum(const BYTE* name11) {
  BYTE sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

namespace {

constexpr WORD kMaxLongNameParts = 20;  // 255 characters, 13 per part
constexpr WORD kLfnChecksum = 13;
constexpr BYTE kLfnLastPart = 0x40;

bool is_long_name_part(const BYTE* p) {
  return p[dirent::kName] != dirent::kDeleted && p[dirent::kName] != dirent::kEmpty &&
         p[dirent::kAttr] == dirent::kAttrLongName;
}

WORD sector_of(WORD index) { return static_cast<WORD>(index / kDirEntriesPerSector); }

// The first of the entries [*from, index) before entry `index` that `belongs`
// accepts, walking back from it entry by entry (each read from the card: the
// one before may lie in the sector and the cluster before) and stopping after
// a part that carries the last-part mark. False when an entry cannot be read.
template <typename Belongs>
bool walk_back_parts(FILEOBJ fo, WORD index, WORD* from, Belongs belongs) {
  *from = index;
  DirCursor scan(fo, index);
  for (WORD order = 1; order <= kMaxLongNameParts && order <= index; ++order) {
    const WORD at = static_cast<WORD>(index - order);
    scan.seek(at);
    DIRENTRY e = nullptr;
    if (dir_next(scan, &e) != DirRead::entry) return false;
    const BYTE* p = entry_bytes(e);
    if (!is_long_name_part(p) || !belongs(p, order)) return true;
    *from = at;
    if ((p[0] & kLfnLastPart) != 0) return true;
  }
  return true;
}

// Marks deleted the entries [from, to) that lie in sectors before the one of
// entry `to`, one write per sector, the first sector first.
bool erase_parts_in_earlier_sectors(FILEOBJ fo, WORD from, WORD to) {
  DirCursor scan(fo, from);
  WORD at = from;
  while (at < to && sector_of(at) != sector_of(to)) {
    scan.seek(at);
    DIRENTRY e = nullptr;
    if (dir_next(scan, &e) != DirRead::entry) return false;
    const WORD end = static_cast<WORD>((sector_of(at) + 1) * kDirEntriesPerSector);
    for (WORD i = at; i < end && i < to; ++i) entry_bytes(entry_in_buffer(fo->dsk, i))[dirent::kName] = dirent::kDeleted;
    if (Write_File_Entry(fo, &at) != 1) return false;
    at = end;
  }
  return true;
}

// The entries [from, to) of the run of parts that stand in the sector of
// entry `to`, marked deleted in the buffer that holds that sector.
void mark_parts_in_entry_sector(const DISK* dsk, WORD from, WORD to) {
  const WORD first = static_cast<WORD>(sector_of(to) * kDirEntriesPerSector);
  for (WORD i = from > first ? from : first; i < to; ++i) {
    entry_bytes(entry_in_buffer(dsk, i))[dirent::kName] = dirent::kDeleted;
  }
}

// Entry `index` loaded again, walking the chain from the first cluster.
DIRENTRY reload_entry(FILEOBJ fo, WORD index) {
  fo->dirccls = fo->dirclus;
  DIRENTRY e = nullptr;
  return load_entry(fo, index, true, &e) == DirRead::entry ? e : nullptr;
}

}  // namespace

// Long-name entries stand in reverse order right before their short entry:
// the one just before it has order 1, and the last part carries 0x40. They go
// before the short entry changes, so that a cut between the writes leaves the
// short entry alone (a whole file under its short name), never parts that no
// entry owns: the parts in earlier sectors first, in their own writes, then
// those in the entry's sector in the caller's write of the entry.
DIRENTRY load_entry_without_long_name(FILEOBJ fo, WORD index, const BYTE* name11) {
  const BYTE sum = short_name_checksum(name11);
  WORD from = index;
  if (!walk_back_parts(fo, index, &from, [sum](const BYTE* p, WORD order) {
        return p[kLfnChecksum] == sum && (p[0] & 0x1F) == order;
      })) {
    return nullptr;
  }
  if (!erase_parts_in_earlier_sectors(fo, from, index)) return nullptr;
  DIRENTRY e = reload_entry(fo, index);
  if (e != nullptr) mark_parts_in_entry_sector(fo->dsk, from, index);
  return e;
}

// (Built with long names only: a third caller of the walk would change how
// the two above are compiled.)
#if FSIO_USE_LFN
WORD long_name_parts(FILEOBJ fo, WORD index, const BYTE* name11) {
  const BYTE sum = short_name_checksum(name11);
  WORD from = index;
  if (!walk_back_parts(fo, index, &from, [sum](const BYTE* p, WORD order) {
        return p[kLfnChecksum] == sum && (p[0] & 0x1F) == order;
      })) {
    return 0;
  }
  return static_cast<WORD>(index - from);
}
#endif

// Long-name parts right before a free slot belong to no entry (a system
// erased their short entry alone, or a cut did): a new entry placed there
// would be taken for their owner, under a checksum that does not match it.
// They are erased before the new entry is written.
CETYPE erase_orphan_parts(FILEOBJ fo, WORD slot) {
  WORD from = slot;
  if (!walk_back_parts(fo, slot, &from, [](const BYTE*, WORD) { return true; })) return CE_BADCACHEREAD;
  if (from == slot) return CE_GOOD;
  if (!erase_parts_in_earlier_sectors(fo, from, slot)) return CE_WRITE_ERROR;
  if (slot % kDirEntriesPerSector != 0) {
    if (reload_entry(fo, slot) == nullptr) return CE_BADCACHEREAD;
    mark_parts_in_entry_sector(fo->dsk, from, slot);
    WORD at = slot;
    if (Write_File_Entry(fo, &at) != 1) return CE_WRITE_ERROR;
  }
  return CE_GOOD;
}

}  // namespace fsio

// The chain is freed only when the entry names a cluster of the data region
// other than the root's: a damaged entry cannot make it free clusters that
// are not its own, nor the root directory.
CETYPE fsio::FILEerase(FILEOBJ fo, WORD* fHandle, BYTE EraseClusters) {
  using namespace fsio;
  DISK* dsk = fo->dsk;
  fo->dirccls = fo->dirclus;
  DIRENTRY e = Cache_File_Entry(fo, fHandle, TRUE);
  if (e == nullptr) {
    FSerrno = CE_ERASE_FAIL;
    return CE_BADCACHEREAD;
  }
  CETYPE result = CE_GOOD;
  if (slot_is_free(e)) {
    result = CE_FILE_NOT_FOUND;
  } else {
    // The entry's long name goes first: left behind, its parts would be
    // orphans that other systems report or show.
    BYTE name[11];
    std::memcpy(name, entry_bytes(e), sizeof name);
    e = load_entry_without_long_name(fo, *fHandle, name);
    if (e == nullptr) {
      result = CE_ERASE_FAIL;
    } else {
      entry_bytes(e)[dirent::kName] = dirent::kDeleted;
      const DWORD cluster = GetFullClusterNumber(e);
      if (Write_File_Entry(fo, fHandle) != 1) {
        result = CE_ERASE_FAIL;
      } else if (EraseClusters && cluster != FatRootDirClusterValue && is_data_cluster(dsk, cluster)) {
        if (!FAT_erase_cluster_chain(cluster, dsk)) result = CE_ERASE_FAIL;
      }
    }
  }
  FSerrno = result == CE_GOOD ? CE_GOOD : CE_ERASE_FAIL;
  return result;
}

// ---- Time stamps -------------------------------------------------------------------

void fsio::CacheTime(void) {
  using fsio::bcd;
  if constexpr (fsio::options::kExtraCalls) {
    // A clock of the program's own (FSsetclock) in place of the RTCC.
    if (fsio::gClock != nullptr) {
      std::uint16_t date = 0;
      std::uint16_t time = 0;
      std::uint8_t tenths = 0;
      fsio::gClock(&date, &time, &tenths);
      gTimeCrtDate = date;
      gTimeWrtDate = date;
      gTimeAccDate = date;
      gTimeCrtTime = time;
      gTimeWrtTime = time;
      gTimeCrtMS = tenths;
      return;
    }
  }
  const DWORD time = fsio::stable_read([] { return fsio_port_rtcc_time_word(); });
  const DWORD date = fsio::stable_read([] { return fsio_port_rtcc_date_word(); });

  const int year = bcd(date >> 24) + 20;  // years since 1980; the RTCC counts from 2000
  const int month = ((date >> 20) & 1 ? 10 : 0) + static_cast<int>((date >> 16) & 0x0F);
  const int day = bcd(date >> 8);
  const auto packed_date = static_cast<WORD>(year * 512 + month * 32 + day);
  gTimeCrtDate = packed_date;
  gTimeWrtDate = packed_date;
  gTimeAccDate = packed_date;

  const int hours = bcd(time >> 24);
  const int minutes = bcd(time >> 16);
  const int seconds = bcd(time >> 8);
  gTimeCrtMS = (seconds & 1) ? 100 : 0;
  const auto packed_time = static_cast<WORD>(hours * 2048 + minutes * 32 + seconds / 2);
  gTimeCrtTime = packed_time;
  gTimeWrtTime = packed_time;
}

// Wildcard search of the current directory: FindFirst and FindNext. The
// caller's SearchRec carries the pattern, the attribute mask and the position;
// the library keeps no search state of its own. A build without search
// (FSIO_USE_SEARCH 0) has none of this.
#include "FSIO.hpp"
#include "cache.hpp"
#include "direntry.hpp"
#include "dirtree.hpp"
#include "direntry_longname.hpp"
#include "lock.hpp"
#include "options.hpp"
#include "volume.hpp"

#include <cstring>

#if FSIO_HAS_SEARCH

namespace fsio {
namespace {

constexpr std::size_t kNameSize = dirent::kNameLength;
constexpr std::size_t kPatternMax = 12;
constexpr BYTE kPatternMode = 1;  // FormatFileName / FILEfind: wildcards allowed

// Sets up the scan object for a search of the current directory from `start`
// and makes gFileTemp its twin, as FILEfind expects.
void prepare_scan(FSFILE* scan, WORD start, WORD attributes) {
  scan->dsk = &gDiskData;
  scan->cluster = 0;
  scan->ccls = 0;
  scan->entry = start;
  scan->attributes = attributes;
  scan->dirclus = cwdptr->dirclus;
  scan->dirccls = cwdptr->dirclus;
  FileObjectCopy(&gFileTemp, scan);
}

// "NAME.EXT" from the 11-character form; a volume label keeps its 11
// characters, blanks included.
void fill_record(SearchRec* rec, const FSFILE* found) {
  const BYTE attr = static_cast<BYTE>(found->attributes & 0xFF);
  if (attr == dirent::kAttrVolume) {
    std::memcpy(rec->filename, found->name, kNameSize);
    rec->filename[kNameSize] = 0;
  } else {
    std::size_t out = 0;
    for (std::size_t i = 0; i < 8 && found->name[i] != ' '; ++i) rec->filename[out++] = found->name[i];
    if (found->name[8] != ' ' || found->name[9] != ' ' || found->name[10] != ' ') {
      rec->filename[out++] = '.';
      for (std::size_t i = 8; i < kNameSize && found->name[i] != ' '; ++i) {
        rec->filename[out++] = found->name[i];
      }
    }
    rec->filename[out] = 0;
  }
  rec->attributes = attr;
  rec->filesize = found->size;
  rec->timestamp = (static_cast<std::uint32_t>(found->date) << 16) | found->time;
  rec->entry = found->entry;
}

// Long names: the name of the entry the search has just found (its sector
// still in the data buffer), as PCs show it.
// (The record's long-name fields exist only in builds with long names.)
#if FSIO_USE_LFN
char* long_pattern(SearchRec* rec) { return rec->longpattern; }
constexpr std::size_t kLongPatternBytes = sizeof(SearchRec::longpattern);
void fill_long_name(SearchRec* rec, WORD index) {
  if (lfn::gHasLongName) {
    lfn::to_utf8(lfn::gUnits, lfn::gLength, rec->longname, sizeof rec->longname);
  } else {
    WORD shown[12];
    const BYTE* e = gDiskData.buffer + (index % kDirEntriesPerSector) * kDirEntryBytes;
    const int count = lfn::short_display(e, shown);
    lfn::to_utf8(shown, count, rec->longname, sizeof rec->longname);
  }
}
#else
char* long_pattern(SearchRec*) { return nullptr; }
constexpr std::size_t kLongPatternBytes = 1;
void fill_long_name(SearchRec*, WORD) {}
#endif

}  // namespace
}  // namespace fsio

int FindFirst(const char* fileName, unsigned int attr, SearchRec* rec) {
  fsio::CallLock lock;
  using namespace fsio;
  FSerrno = CE_GOOD;
  if (rec == nullptr) {
    FSerrno = CE_INVALID_ARGUMENT;
    return -1;
  }
  FSFILE scan{};
  if constexpr (options::kLongNames) {
    // Long patterns: matched against each long name and each 8.3 name.
    if (fileName == nullptr || !lfn::pattern_valid(fileName)) {
      FSerrno = CE_INVALID_FILENAME;
      return -1;
    }
  } else if (fileName == nullptr || !FormatFileName(fileName, scan.name, kPatternMode)) {
    FSerrno = CE_INVALID_FILENAME;
    return -1;
  }
  if (!tree::volume_mounted()) {
    FSerrno = CE_NOT_INIT;
    return -1;
  }
  rec->initialized = 0;
  // FormatFileName accepts at most 12 characters.
  std::size_t length = 0;
  for (; length < kPatternMax && fileName[length] != 0; ++length) rec->searchname[length] = fileName[length];
  rec->searchname[length] = 0;
  rec->searchattr = static_cast<unsigned char>(attr & 0xFF);
  rec->cwdclus = cwdptr->dirclus;
  if constexpr (options::kLongNames) {
    std::strcpy(long_pattern(rec), fileName);
    lfn::gPattern = long_pattern(rec);
  }

  prepare_scan(&scan, 0, static_cast<WORD>(attr));
  if (FILEfind(&scan, &gFileTemp, LOOK_FOR_MATCHING_ENTRY, 1) != CE_GOOD) {
    if constexpr (options::kLongNames) lfn::gPattern = nullptr;
    FSerrno = CE_FILE_NOT_FOUND;
    return -1;
  }
  if constexpr (options::kLongNames) {
    lfn::gPattern = nullptr;
    fill_long_name(rec, scan.entry);
  }
  WORD index = scan.entry;
  const CETYPE opened = FILEopen(&scan, &index, 'r');
  // The scan object ends with this call: the buffer must not name it as owner.
  cache::release(&scan);
  if (opened != CE_GOOD) {
    FSerrno = CE_BADCACHEREAD;
    return -1;
  }
  fill_record(rec, &scan);
  rec->initialized = 1;
  return 0;
}

int FindNext(SearchRec* rec) {
  fsio::CallLock lock;
  using namespace fsio;
  FSerrno = CE_GOOD;
  if (rec == nullptr) {
    FSerrno = CE_INVALID_ARGUMENT;
    return -1;
  }
  if (rec->initialized == 0) {
    FSerrno = CE_NOT_INIT;
    return -1;
  }
  if (rec->cwdclus != cwdptr->dirclus) {
    FSerrno = CE_INVALID_ARGUMENT;
    return -1;
  }
  if (!tree::volume_mounted()) {
    FSerrno = CE_NOT_INIT;
    return -1;
  }
  FSFILE scan{};
  // searchname is ours to read only up to its 13 bytes.
  char pattern[kPatternMax + 1];
  std::memcpy(pattern, rec->searchname, kPatternMax);
  pattern[kPatternMax] = 0;
  if constexpr (options::kLongNames) {
    // Long names: the whole pattern, kept in the record's own field.
    long_pattern(rec)[kLongPatternBytes - 1] = 0;
    if (!lfn::pattern_valid(long_pattern(rec))) {
      FSerrno = CE_INVALID_FILENAME;
      return -1;
    }
    lfn::gPattern = long_pattern(rec);
  } else if (!FormatFileName(pattern, scan.name, kPatternMode)) {
    FSerrno = CE_INVALID_FILENAME;
    return -1;
  }
  // Entry indexes are 16 bits: after the last one there is nothing to find,
  // and wrapping to 0 would list the directory again.
  if (rec->entry >= dirent::kIndexLimit) {
    FSerrno = CE_FILE_NOT_FOUND;
    return -1;
  }
  prepare_scan(&scan, static_cast<WORD>(rec->entry + 1), rec->searchattr);
  if (FILEfind(&scan, &gFileTemp, LOOK_FOR_MATCHING_ENTRY, 1) != CE_GOOD) {
    if constexpr (options::kLongNames) lfn::gPattern = nullptr;
    FSerrno = CE_FILE_NOT_FOUND;
    return -1;
  }
  if constexpr (options::kLongNames) {
    lfn::gPattern = nullptr;
    fill_long_name(rec, scan.entry);
  }
  fill_record(rec, &scan);
  return 0;
}

#endif  // FSIO_HAS_SEARCH

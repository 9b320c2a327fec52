// Directory entries (direntry.cpp): 8.3 names, entries by index and the
// directory cursor every scan uses, lookup, creation, erasure, time stamps.
#pragma once

#include <cstddef>

#include "state.hpp"

// Lookup commands of FILEfind.
enum { LOOK_FOR_EMPTY_ENTRY = 0, LOOK_FOR_MATCHING_ENTRY = 1 };

namespace fsio {
// Checksum of an 11-byte short name, as long-name entries carry it.
BYTE short_name_checksum(const BYTE* name11);
// What reading a directory entry found.
enum class DirRead : BYTE {
  entry,   // the entry, in the data buffer
  end,     // the directory ends before it: its cluster chain or the fixed root area ends
  failed,  // a card access failed (a FAT or sector read, or the write-back of pending data)
  broken,  // no entry there, though the directory has not ended: a chain that leaves the
           // data area, the last 16-bit index, or no mounted volume
};
// (load_entry, in direntry.cpp, reads entry `index` of fo's directory into
// the data buffer: the reading under dir_next and Cache_File_Entry.)

// A scan of a directory, entry by entry, through the data buffer. Entries of
// a sector already read are taken from the buffer; when something else takes
// the buffer during a scan (an erase, a load of another sector), seek() makes
// the next entry come from the card again.
struct DirCursor {
  FSFILE* dir;  // the directory: dirclus its first cluster, dirccls the cluster of `index`
  WORD index;   // the position of the entry last returned (before the first: the first to return)
  bool started = false;
  bool walk = true;  // the next read walks the chain from the first cluster
  DirCursor(FSFILE* d, WORD first) : dir(d), index(first) {}
  // The next entry returned is `at`: read walking the chain from the first
  // cluster, or (walk false) taken on from the sector and cluster the buffer
  // and dir->dirccls hold, when they are this directory's.
  void seek(WORD at, bool walk_chain = true) {
    index = at;
    started = false;
    walk = walk_chain;
  }
};
// Moves to the next entry (the first call: to the start) and reads it.
[[nodiscard]] DirRead dir_next(DirCursor& c, DIRENTRY* out);

// A capital letter or a digit: most of every name, and a character that
// entry form takes as it stands, without a check or a fold.
inline bool plain_name_char(unsigned char c) {
  return static_cast<unsigned char>(c - 'A') < 26 || static_cast<unsigned char>(c - '0') < 10;
}

// FILEfind's scan, telling a failed card access apart: CE_GOOD (foDest
// describes the entry found), CE_FILE_NOT_FOUND (the directory ended, or an
// end mark), CE_BADCACHEREAD (a card access failed before the scan could
// decide).
[[nodiscard]] CETYPE find_entry(FILEOBJ foDest, FILEOBJ foCompareTo, BYTE cmd, BYTE mode);
// Where a new entry may go after a lookup: `index`, and every slot before it
// is in use; with `known_free` the slot at `index` was read free (deleted, or
// the end mark), so it takes the entry without a search.
struct SlotHint {
  WORD index;
  bool known_free;
};
// find_entry of a name (LOOK_FOR_MATCHING_ENTRY, mode 0) that, when the name
// is missing, also leaves in *slot where a free slot for it is searched.
[[nodiscard]] CETYPE find_entry_or_slot(FILEOBJ foDest, FILEOBJ foCompareTo, SlotHint* slot);
// CreateFileEntry of a file (new_file_entry) or of a directory
// (new_directory_entry), with the search for a free slot starting at *fHandle
// rather than at 0: every slot before it is known to be in use. The status
// comes back; FSerrno is left to the public call. The entry goes into
// *fHandle itself, unsearched, when the caller knows that slot is free
// (`slot_free`: a lookup read it free, or entry 2 of a directory just made,
// which holds "." and ".." only).
[[nodiscard]] CETYPE new_file_entry(FILEOBJ fo, WORD* fHandle, bool slot_free = false);
// A move's new entry: new_file_entry of the name the last lookup took, with
// the attributes, times, cluster and size of the entry `like`. (Built with
// long names and the everyday calls.)
[[nodiscard]] CETYPE new_entry_like(FILEOBJ fo, WORD* fHandle, const BYTE* like, bool slot_free);
[[nodiscard]] CETYPE new_directory_entry(FILEOBJ fo, WORD* fHandle, bool slot_free = false);
// The `mode` of CreateFileEntry that makes a directory rather than a file.
constexpr BYTE kMakeDirectory = 0x12;

// The free-slot search of FindEmptyEntries, with the reason when there is
// none: CE_DIR_FULL (no room, no cluster to grow by), CE_BADCACHEREAD,
// CE_WRITE_ERROR (the new cluster cannot be zeroed or linked).
[[nodiscard]] CETYPE find_empty_slot(FILEOBJ fo, WORD* fHandle);
// Before a change to the short entry at `index` of fo's directory (its name
// `name11`): erases the long-name entries that belong to it and stand in
// earlier sectors, loads the entry again and marks deleted, in the buffer,
// those in its own sector, so that the caller's one write of the entry also
// erases them. The entry, or nullptr when a sector cannot be read or written.
[[nodiscard]] DIRENTRY load_entry_without_long_name(FILEOBJ fo, WORD index, const BYTE* name11);
// Erases the long-name parts that stand right before the free slot `slot`
// and would claim an entry written there. CE_GOOD, CE_BADCACHEREAD,
// CE_WRITE_ERROR.
[[nodiscard]] CETYPE erase_orphan_parts(FILEOBJ fo, WORD slot);
// How many long-name parts of the short entry at `index` (its name `name11`)
// stand right before it, by order number and checksum (0 when none, or a
// sector cannot be read).
[[nodiscard]] WORD long_name_parts(FILEOBJ fo, WORD index, const BYTE* name11);
// Long names: makes slots first .. last of fo's directory ready for a new set
// whose slots lie at or past the end of its entries (growing it). CE_GOOD,
// CE_DIR_FULL, CE_BADCACHEREAD, CE_WRITE_ERROR.
[[nodiscard]] CETYPE make_room(FILEOBJ fo, WORD first, WORD last);
}  // namespace fsio

// ---- Short names (direntry.cpp) ----------------------------------------------

namespace fsio {
// The 11-character entry form of the `length` characters at `name`, each
// checked and folded to upper case as ValidateChars does with `mode`. A name
// part longer than eight characters keeps its first eight and an extension
// longer than three its first three, which is what the entry's fields hold;
// the extension is taken only after a name part of at most eight, and an
// empty name part becomes "_". With `exact` a name part or an extension that
// would be cut refuses the name instead. False for a refused name (`form`
// then holds part of it). FormatFileName and FormatDirName are this, and the
// path walks form each component with it straight from the path.
bool form_short_name(const char* name, std::size_t length, BYTE mode, bool exact, char* form);
// The 11 name bytes of an entry against a name in entry form, letters
// compared without regard to case.
// (Inline: every lookup compares each entry it passes with it.)
inline bool same_short_name(const BYTE* stored, const char* wanted) {
  for (int i = 0; i < 11; ++i) {
    const char a = static_cast<char>(stored[i]);
    const char b = wanted[i];
    // Two bytes that differ count as the same only as the two cases of a letter.
    if (a != b && ((a ^ b) != 0x20 || (a | 0x20) < 'a' || (a | 0x20) > 'z')) return false;
  }
  return true;
}

BYTE ValidateChars(char* FileName, BYTE mode);
[[nodiscard]] BYTE FormatFileName(const char* fileName, char* fN2, BYTE mode);
[[nodiscard]] BYTE FormatDirName(char* string, BYTE mode);
}  // namespace fsio

// ---- Directory entries, lookup, creation, time stamps (direntry.cpp) --------

namespace fsio {
[[nodiscard]] DIRENTRY Cache_File_Entry(FILEOBJ fo, WORD* curEntry, BYTE ForceRead);
[[nodiscard]] BYTE Write_File_Entry(FILEOBJ fo, WORD* curEntry);
[[nodiscard]] DIRENTRY LoadDirAttrib(FILEOBJ fo, WORD* fHandle);
DWORD GetFullClusterNumber(DIRENTRY entry);
[[nodiscard]] BYTE Fill_File_Object(FILEOBJ fo, WORD* fHandle);
[[nodiscard]] CETYPE FILEfind(FILEOBJ foDest, FILEOBJ foCompareTo, BYTE cmd, BYTE mode);
[[nodiscard]] CETYPE FILEopen(FILEOBJ fo, WORD* fHandle, char type);
[[nodiscard]] CETYPE CreateFileEntry(FILEOBJ fo, WORD* fHandle, BYTE mode);
[[nodiscard]] BYTE FindEmptyEntries(FILEOBJ fo, WORD* fHandle);
[[nodiscard]] BYTE PopulateEntries(FILEOBJ fo, char* name, WORD* fHandle, BYTE mode);
[[nodiscard]] CETYPE CreateFirstCluster(FILEOBJ fo);
[[nodiscard]] CETYPE FILEerase(FILEOBJ fo, WORD* fHandle, BYTE EraseClusters);
void CacheTime(void);
// Writes "." and ".." into the first cluster of a new directory (zeroed
// already): dotAddress is the new directory's cluster, dotdotAddress its
// parent's. TRUE when on the card. (Defined with mkdir, dirtree_edit.cpp.)
[[nodiscard]] BYTE writeDotEntries(DISK* disk, DWORD dotAddress, DWORD dotdotAddress);
}  // namespace fsio

// The library's own code names these without the namespace.
using fsio::ValidateChars;
using fsio::FormatFileName;
using fsio::FormatDirName;
using fsio::Cache_File_Entry;
using fsio::Write_File_Entry;
using fsio::LoadDirAttrib;
using fsio::GetFullClusterNumber;
using fsio::Fill_File_Object;
using fsio::FILEfind;
using fsio::FILEopen;
using fsio::CreateFileEntry;
using fsio::FindEmptyEntries;
using fsio::PopulateEntries;
using fsio::CreateFirstCluster;
using fsio::FILEerase;
using fsio::CacheTime;
using fsio::writeDotEntries;

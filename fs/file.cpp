// The file calls that open, close and name files: FSfopen, FSfclose,
// FSfflush, FSremove, FSrename and FSattrib. Reading, writing and seeking are
// in file_io.cpp.
#include <cstring>

#include "lock.hpp"
#include "cache.hpp"
#include "direntry.hpp"
#include "fat.hpp"
#include "file.hpp"
#include "direntry_longname.hpp"
#include "options.hpp"
#include "volume.hpp"

namespace fsio {
// The file slots and the scratch object.
BYTE gFileSlotOpen[fsio::kFileSlots];
FSFILE gFileArray[fsio::kFileSlots];
FSFILE gFileTemp;
}  // namespace fsio

namespace fsio {

CETYPE check_writable(const FSFILE* fo) {
  if (!volume_mounted(fo)) return CE_NOT_INIT;
  return write_protected() ? CE_WRITE_PROTECTED : CE_GOOD;
}

namespace {

constexpr BYTE kRefusedAttributes = 0xD8;  // volume label, directory and the two unused bits
// Another open slot describes the same directory entry.
bool entry_open_elsewhere(const FSFILE* self, const FSFILE* probe) {
  for (int i = 0; i < kFileSlots; ++i) {
    const FSFILE* other = &gFileArray[i];
    if (other == self || gFileSlotOpen[i] != FALSE) continue;
    if (other->dsk == probe->dsk && other->dirclus == probe->dirclus && other->entry == probe->entry) {
      return true;
    }
  }
  return false;
}
// Whether the chain from `from` comes to `target` within one round of the
// volume (a FAT that cannot be read counts as yes).
bool chain_reaches(DISK* dsk, DWORD from, DWORD target) {
  DWORD c = from;
  for (DWORD steps = 0; steps <= dsk->maxcls; ++steps) {
    if (c == target) return true;
    if (!is_data_cluster(dsk, c)) return false;
    c = ReadFAT(dsk, c);
    if (c == cluster_fail_value(dsk->type)) return true;
  }
  return false;
}

// Hands back the clusters of a file's chain that lie wholly beyond its end (a
// cluster appended by a seek to the end, or by a write that then failed), so
// that the chain on the card matches the size in the entry. A file keeps at
// least its first cluster; a chain shorter than the size says is left alone.
// False when the FAT cannot be read or changed.
bool trim_chain(FSFILE* fo) {
  DISK* dsk = fo->dsk;
  if (!is_data_cluster(dsk, fo->cluster)) return true;
  const DWORD cluster_bytes = dsk->sectorSize * dsk->SecPerClus;
  const DWORD needed = fo->size == 0 ? 1 : (fo->size - 1) / cluster_bytes + 1;
  FSFILE walker;
  FileObjectCopy(&walker, fo);
  // A file written up to its end stands in its last cluster already: the walk
  // goes on from there rather than along the whole chain.
  DWORD at = current_cluster_ordinal(fo);
  if (at >= needed) {
    walker.ccls = fo->cluster;
    at = 0;
  }
  for (DWORD i = at + 1; i < needed; ++i) {
    // The walker stands at the start of each cluster it steps into.
    walker.seek = i * cluster_bytes;
    if (!step_cluster(&walker)) return true;
  }
  const DWORD fail = cluster_fail_value(dsk->type);
  const DWORD next = ReadFAT(dsk, walker.ccls);
  if (next == fail) return false;
  if (!is_data_cluster(dsk, next)) return true;
  // A damaged chain may lead from the part beyond the end back into the part
  // kept; every way back in passes the last cluster kept. Such a tail is cut
  // off but not freed, or freeing it would free the file's own clusters.
  const bool tail_loops_back = chain_reaches(dsk, next, walker.ccls);
  if (WriteFAT(dsk, walker.ccls, last_cluster_limit(dsk->type), FALSE) == fail) return false;
  // The chain now ends at the last cluster kept: no link on from it is known.
  if (link_known(fo, walker.ccls)) fo->chk = static_cast<WORD>(walker.ccls - fo->cluster);
  // A position at the start of the cluster just handed back moves to the end
  // of the last cluster kept, the same place in the file.
  if (fo->ccls != walker.ccls && fo->seek == fo->size && fo->size != 0 && fo->sec == 0 && fo->pos == 0) {
    fo->ccls = walker.ccls;
    fo->sec = static_cast<WORD>(dsk->SecPerClus - 1);
    fo->pos = static_cast<WORD>(dsk->sectorSize);
    cache::release(fo);
  }
  if (tail_loops_back) return WriteFAT(dsk, 0, 0, TRUE) != fail;
  return FAT_erase_cluster_chain(next, dsk) == TRUE;
}

// Brings a file open for writing onto the card as it stands: the FAT buffer
// to every FAT copy first, then the entry with the size, the write time, the
// attributes and `cluster` as first cluster, so that the entry never names a
// cluster whose marks are not on the card. The data buffer has been written
// back. CE_GOOD, CE_WRITE_ERROR or CE_BADCACHEREAD.
BYTE write_entry_back(FSFILE* fo, DWORD cluster) {
  DISK* dsk = fo->dsk;
  // The FAT buffer keeps its record on failure, so a retry writes the same
  // sector. A buffer without changes is on the card already.
  if (gNeedFATWrite && WriteFAT(dsk, 0, 0, TRUE) == cluster_fail_value(dsk->type)) return CE_WRITE_ERROR;
  WORD index = fo->entry;
  fo->dirccls = fo->dirclus;
  DIRENTRY entry = LoadDirAttrib(fo, &index);
  if (entry == nullptr) return CE_BADCACHEREAD;
  CacheTime();
  BYTE* bytes = reinterpret_cast<BYTE*>(entry);
  // Bytes 20..31 hold the first cluster, the write time and date and the
  // size. An entry that says all this already is on the card as it stands
  // (the buffer holds the card's bytes): a file closed unchanged within the
  // clock's two seconds costs no write.
  constexpr WORD kChanged = dirent::kFstClusHi;
  BYTE before[kDirEntryBytes - kChanged];
  std::memcpy(before, bytes + kChanged, sizeof before);
  const BYTE attr_before = bytes[dirent::kAttr];
  store_word(bytes, dirent::kWrtTime, gTimeWrtTime);
  store_word(bytes, dirent::kWrtDate, gTimeWrtDate);
  store_dword(bytes, dirent::kFileSize, fo->size);
  bytes[dirent::kAttr] = static_cast<BYTE>(fo->attributes & 0xFF);
  dirent::store_first_cluster(bytes, cluster);
  if (bytes[dirent::kAttr] == attr_before && std::memcmp(before, bytes + kChanged, sizeof before) == 0) return CE_GOOD;
  return Write_File_Entry(fo, &index) == TRUE ? CE_GOOD : CE_WRITE_ERROR;
}

// Opens for writing at position 0 the entry new_file_entry has just written.
// The object says already what reading the entry back would give (name,
// index, size 0, no cluster, attributes, time stamps, the entry's directory
// cluster); the data buffer keeps the directory sector, which matches the
// card, as a scan leaves it, so that a close with nothing written finds the
// entry without reading it again.
CETYPE open_created(FSFILE* fo) {
  fo->cluster = 0;
  forget_walk(fo);
  fo->seek = 0;
  fo->ccls = 0;
  fo->sec = 0;
  fo->pos = 0;
  fo->flags.FileWriteEOF = 0;
  fo->flags.write = 1;
  fo->flags.read = 0;
  return CE_GOOD;
}

// Empties an existing file and opens it for writing at position 0. Its entry
// is rewritten where it stands (size 0, no cluster, new time stamps), in one
// write of its sector, and only then is its old chain freed: a power cut
// leaves the old file whole, or the new empty one and lost clusters at
// worst, never no file of that name. Long-name parts before the entry stay:
// the short name they check is the same; with long names the entry keeps its
// lower-case flags too, so that the name reads as before.
CETYPE recreate_and_open(FSFILE* fo) {
  DISK* dsk = fo->dsk;
  const DWORD old_chain = fo->cluster;
  if constexpr (options::kLongNames) {
    WORD at = fo->entry;
    fo->dirccls = fo->dirclus;
    const DIRENTRY old = LoadDirAttrib(fo, &at);
    if (old == nullptr) return CE_BADCACHEREAD;
    lfn::gWanted.case_bits = static_cast<BYTE>(reinterpret_cast<const BYTE*>(old)[dirent::kNtRes] &
                                               (lfn::kLowerBase | lfn::kLowerExt));
    lfn::gWanted.parts = 0;
    lfn::gWanted.armed = true;
  }
  WORD handle = fo->entry;
  const BYTE written = PopulateEntries(fo, fo->name, &handle, 0);
  if (written != CE_GOOD) return static_cast<CETYPE>(written);
  // Nothing names the old chain now: a failure to free it leaves lost clusters.
  if (old_chain != FatRootDirClusterValue && is_data_cluster(dsk, old_chain) &&
      FAT_erase_cluster_chain(old_chain, dsk) != TRUE) {
    return CE_ERASE_FAIL;
  }
  return open_created(fo);
}

// Creates a new entry, in the first free slot from fo->entry on (that slot
// itself when `slot_free`), and opens it for writing at position 0.
CETYPE create_and_open(FSFILE* fo, bool slot_free) {
  WORD handle = fo->entry;
  CETYPE result = new_file_entry(fo, &handle, slot_free);
  if (result != CE_GOOD) return result;
  return open_created(fo);
}

// Takes a name given by the caller for a lookup: in entry form, or with long
// names as the name of the call (fo->name then holds its entry form when it
// reads as an 8.3 name).
bool take_file_name(const char* fileName, char* form) {
  if constexpr (options::kLongNames) {
    if (!lfn::take_name(fileName, std::strlen(fileName))) return false;
    std::memcpy(form, lfn::gWanted.form, dirent::kNameLength);
    return true;
  }
  return FormatFileName(fileName, form, 0) == 1;
}

// Prepares fo for a lookup of `name` (already in 11-character form) in the
// current directory and copies it into the search template.
void prepare_lookup(FSFILE* fo) {
  fo->dsk = &gDiskData;
  fo->cluster = 0;
  forget_walk(fo);
  fo->ccls = 0;
  fo->entry = 0;
  fo->attributes = dirent::kAttrArchive;
  fo->dirclus = cwdptr->dirclus;
  fo->dirccls = cwdptr->dirccls;
  FileObjectCopy(&gFileTemp, fo);
}

}  // namespace

#if FSIO_HAS_WRITE && FSIO_USE_LFN
// FSrename with long names, the new name taken (lfn::gWanted). One scan
// looks for the name among the other entries, notes the aliases near the new
// one and finds slots for its set. When the new set fits where the old one
// and the entry stand, the entry is renamed in place, sector by sector with
// the entry last; otherwise the old entry and its set are erased first and
// the entry is written anew in the free slots, so that no two entries ever
// name the file's clusters (a cut between leaves them lost, not shared).
CETYPE rename_with_long_name(FSFILE* fo) {
  const WORD index = fo->entry;
  const bool by_name = lfn::begin_lookup();
  DirCursor scan(fo, 0);
  WORD end = 0;
  for (bool first = true;; first = false) {
    DIRENTRY entry = nullptr;
    const DirRead r = dir_next(scan, &entry);
    if (r == DirRead::end && !first) {
      end = scan.index;
      break;
    }
    if (r != DirRead::entry) return CE_BADCACHEREAD;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(entry);
    if (bytes[0] == dirent::kEmpty) {
      end = scan.index;
      break;
    }
    const lfn::Seen seen = lfn::observe(bytes, scan.index);
    if (seen == lfn::Seen::part || scan.index == index || bytes[0] == dirent::kDeleted) continue;
    if (seen == lfn::Seen::named ||
        ((!by_name || lfn::gWanted.short_form) && same_short_name(bytes, lfn::gWanted.form))) {
      return CE_FILENAME_EXISTS;
    }
  }
  const lfn::Slots slots = lfn::finish_lookup(end);
  if (!lfn::gWanted.armed) return CE_DIR_FULL;
  lfn::gWanted.armed = false;
  const BYTE parts = lfn::gWanted.parts;

  WORD at = index;
  fo->dirccls = fo->dirclus;
  DIRENTRY entry = LoadDirAttrib(fo, &at);
  if (entry == nullptr || at != index) return CE_BADCACHEREAD;
  BYTE old[kDirEntryBytes];
  std::memcpy(old, reinterpret_cast<BYTE*>(entry), sizeof old);
  const WORD old_parts = long_name_parts(fo, index, old);
  BYTE alias[dirent::kNameLength];
  std::memcpy(alias, lfn::gWanted.form, sizeof alias);
  const BYTE sum = short_name_checksum(alias);

  WORD first = static_cast<WORD>(index - old_parts);
  WORD target = index;
  if (parts > old_parts) {
    // Moves: the old entry and its set go first (the parts in earlier
    // sectors, then the entry with those in its own sector, in one write).
    WORD at_old = index;
    DIRENTRY gone = load_entry_without_long_name(fo, index, old);
    if (gone == nullptr) return CE_WRITE_ERROR;
    reinterpret_cast<BYTE*>(gone)[dirent::kName] = dirent::kDeleted;
    if (Write_File_Entry(fo, &at_old) != TRUE) return CE_WRITE_ERROR;
    first = slots.first;
    target = static_cast<WORD>(slots.first + parts);
    if (!slots.known_free) {
      const CETYPE room = make_room(fo, first, target);
      if (room != CE_GOOD) return room;
    }
  }
  // From the first slot to the entry, sector by sector: slots the new set
  // does not use are freed, the parts and the entry written.
  DirCursor put(fo, first);
  for (WORD i = first;; ++i) {
    DIRENTRY e = nullptr;
    if (dir_next(put, &e) != DirRead::entry) return CE_BADCACHEREAD;
    BYTE* p = reinterpret_cast<BYTE*>(e);
    if (i == target) {
      std::memcpy(p, old, kDirEntryBytes);
      std::memcpy(p, alias, sizeof alias);
      p[dirent::kNtRes] = lfn::gWanted.case_bits;
    } else if (i + parts < target) {
      std::memset(p, 0, kDirEntryBytes);
      p[dirent::kName] = dirent::kDeleted;
    } else {
      lfn::fill_part(p, static_cast<BYTE>(target - i), sum);
    }
    if (i == target || (i + 1) % kDirEntriesPerSector == 0) {
      WORD w = i;
      if (Write_File_Entry(fo, &w) != TRUE) return CE_WRITE_ERROR;
    }
    if (i == target) break;
  }
  std::memcpy(fo->name, alias, sizeof alias);
  fo->entry = target;
  return CE_GOOD;
}
#endif  // FSIO_HAS_WRITE && FSIO_USE_LFN

}  // namespace fsio

using namespace fsio;

// ---- Opening and closing ----------------------------------------------------

FSFILE* FSfopen(const char* fileName, const char* mode) {
  fsio::CallLock lock;
  if (fileName == nullptr) {
    FSerrno = CE_INVALID_FILENAME;
    return nullptr;
  }
  if (mode == nullptr) {
    FSerrno = CE_INVALID_ARGUMENT;
    return nullptr;
  }
  int slot = -1;
  for (int i = 0; i < kFileSlots; ++i) {
    if (gFileSlotOpen[i] == TRUE) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    FSerrno = CE_TOO_MANY_FILES_OPEN;
    return nullptr;
  }
  FSFILE* fo = &gFileArray[slot];
  std::memset(fo, 0, sizeof(*fo));
  if (!take_file_name(fileName, fo->name)) {
    FSerrno = CE_INVALID_FILENAME;
    return nullptr;
  }
  if (gDiskData.mount != TRUE) {
    FSerrno = CE_NOT_INIT;
    return nullptr;
  }
  const char kind = mode[0];
  const bool plus = kind != '\0' && mode[1] == '+';
  const bool truncates = kind == 'w' || kind == 'W';
  const bool creates = truncates || kind == 'a' || kind == 'A';
  if constexpr (options::kReadOnly) {
    // A read-only build opens for reading only.
    if ((kind != 'r' && kind != 'R') || plus) {
      FSerrno = CE_WRITE_PROTECTED;
      return nullptr;
    }
  }
  if (creates && write_protected()) {
    FSerrno = CE_WRITE_PROTECTED;
    return nullptr;
  }
  gFileSlotOpen[slot] = FALSE;
  prepare_lookup(fo);

  CETYPE result = CE_GOOD;
  // For a missing name the lookup tells where a new entry may go, so that
  // creating it needs no second scan of the directory.
  SlotHint hint{};
  const CETYPE found = find_entry_or_slot(fo, &gFileTemp, &hint);
  if (found == CE_GOOD) {
    const bool is_dir = (fo->attributes & dirent::kAttrDirectory) != 0;
    const bool reads_only = (kind == 'r' || kind == 'R') && (!plus || is_dir || write_protected());
    if (kind != 'r' && kind != 'R' && !creates) {
      result = CE_INVALID_ARGUMENT;
    } else if (creates && is_dir) {
      result = CE_INVALID_ARGUMENT;
    } else if (!reads_only && entry_open_elsewhere(fo, fo)) {
      // A file open for writing is open exactly once: a second writer, or an
      // erase under another open object, would leave one of them with clusters
      // that no longer belong to the file.
      result = CE_INVALID_ARGUMENT;
    } else if (truncates || (creates && fo->size == 0)) {
      // "w", or "a" of an empty file: a new entry in place of the old. (One
      // place for both, so that the creation's calls are inlined here.)
      result = recreate_and_open(fo);
      if (result == CE_GOOD) {
        const CETYPE sought = seek_to(fo, fo->size);
        if (sought != CE_GOOD) result = truncates ? sought : CE_SEEK_ERROR;
      }
    } else if (kind == 'a' || kind == 'A') {
      WORD handle = fo->entry;
      result = FILEopen(fo, &handle, 'w');
      if (result == CE_GOOD) {
        if (seek_to(fo, fo->size) != CE_GOOD) {
          result = CE_SEEK_ERROR;
        } else {
          // Brings the FAT sector of the last cluster into the FAT buffer.
          // Whether it could be read is learnt by the first write, which
          // reads it again.
          (void)ReadFAT(fo->dsk, fo->ccls);
        }
      }
    } else {
      WORD handle = fo->entry;
      result = FILEopen(fo, &handle, 'r');
      if (result == CE_GOOD && plus && !is_dir) fo->flags.write = 1;
    }
    if (result == CE_GOOD && creates && plus) fo->flags.read = 1;
  } else if (found == CE_BADCACHEREAD) {
    // The directory could not be read to its end: the name may well exist.
    result = CE_BADCACHEREAD;
  } else {
    gFileTemp.entry = hint.index;
    FileObjectCopy(fo, &gFileTemp);
    if (creates) {
      result = create_and_open(fo, hint.known_free);
      if (result == CE_GOOD && seek_to(fo, fo->size) != CE_GOOD) result = CE_SEEK_ERROR;
      if (result == CE_GOOD && plus) fo->flags.read = 1;
    } else {
      result = CE_FILE_NOT_FOUND;
    }
  }
  if (result == CE_GOOD && write_protected()) fo->flags.write = 0;

  if (result != CE_GOOD) {
    fo->flags.write = 0;
    fo->flags.read = 0;
    gFileSlotOpen[slot] = TRUE;
    FSerrno = static_cast<BYTE>(result);
    return nullptr;
  }
  FSerrno = CE_GOOD;
  return fo;
}

int FSfclose(FSFILE* fo) {
  fsio::CallLock lock;
  FSerrno = CE_GOOD;
  if (fo == nullptr || !object_usable(fo)) {
    FSerrno = CE_FILENOTOPENED;
    return -1;
  }
  int result = 0;
  if (!options::kReadOnly && fo->flags.write) {
    // Each failure before the entry is on the card leaves the file open, so
    // that the close can be repeated without losing what was written.
    const CETYPE writable = check_writable(fo);
    if (writable != CE_GOOD) {
      FSerrno = writable;
      return -1;
    }
    if (!cache::write_back()) {
      FSerrno = CE_WRITE_ERROR;
      return -1;
    }
    DISK* dsk = fo->dsk;
    // An empty file owns no cluster: its entry records cluster 0 first, then
    // the chain is given back.
    const DWORD released = fo->size == 0 && is_data_cluster(dsk, fo->cluster) ? fo->cluster : 0;
    if (released == 0 && !trim_chain(fo)) {
      FSerrno = CE_WRITE_ERROR;
      return -1;
    }
    const BYTE written = write_entry_back(fo, released == 0 ? fo->cluster : 0);
    if (written != CE_GOOD) {
      FSerrno = written;
      return -1;
    }
    if (released != 0) {
      fo->cluster = 0;
      forget_walk(fo);
      fo->ccls = 0;
      fo->sec = 0;
      fo->pos = 0;
      cache::release(fo);
      // The entry no longer names the chain: a failure here leaves lost
      // clusters, and the close still ends.
      if (FAT_erase_cluster_chain(released, dsk) != TRUE) {
        FSerrno = CE_WRITE_ERROR;
        result = -1;
      }
    }
    fo->flags.write = 0;
    volume_quiet(fo);
  }
  const int slot = slot_of(fo);
  if (slot >= 0) gFileSlotOpen[slot] = TRUE;
  return result;
}

int FSfflush(FSFILE* fo) {
  fsio::CallLock lock;
  FSerrno = CE_GOOD;
  if (fo == nullptr || !object_usable(fo)) {
    FSerrno = CE_FILENOTOPENED;
    return -1;
  }
  if (options::kReadOnly || !fo->flags.write) return 0;
  if (!volume_mounted(fo)) {
    FSerrno = CE_NOT_INIT;
    return -1;
  }
  if (write_protected()) return 0;
  if (!cache::write_back()) {
    FSerrno = CE_WRITE_ERROR;
    return -1;
  }
  const BYTE written = write_entry_back(fo, fo->cluster);
  if (written != CE_GOOD) {
    FSerrno = written;
    return -1;
  }
  volume_quiet(fo);
  return 0;
}

// ---- Remove, rename, attributes -----------------------------------------------

#if FSIO_HAS_WRITE

int FSremove(const char* fileName) {
  fsio::CallLock lock;
  FSerrno = CE_GOOD;
  if (fileName == nullptr) {
    FSerrno = CE_INVALID_FILENAME;
    return -1;
  }
  if (gDiskData.mount != TRUE) {
    FSerrno = CE_NOT_INIT;
    return -1;
  }
  if (write_protected()) {
    FSerrno = CE_WRITE_PROTECTED;
    return -1;
  }
  FSFILE removed;
  FSFILE* fo = &removed;
  if (!take_file_name(fileName, fo->name)) {
    FSerrno = CE_INVALID_FILENAME;
    return -1;
  }
  prepare_lookup(fo);
  if (FILEfind(fo, &gFileTemp, LOOK_FOR_MATCHING_ENTRY, 0) != CE_GOOD) {
    FSerrno = CE_FILE_NOT_FOUND;
    return -1;
  }
  if (fo->attributes & dirent::kAttrDirectory) {
    FSerrno = CE_DELETE_DIR;
    return -1;
  }
  if (entry_open_elsewhere(nullptr, fo)) {
    // An open object would go on using clusters handed back to the volume.
    FSerrno = CE_INVALID_ARGUMENT;
    return -1;
  }
  WORD handle = fo->entry;
  if (FILEerase(fo, &handle, TRUE) != CE_GOOD) {
    FSerrno = CE_ERASE_FAIL;
    return -1;
  }
  volume_quiet(nullptr);
  return 0;
}

int FSrename(const char* fileName, FSFILE* fo) {
  fsio::CallLock lock;
  FSerrno = CE_GOOD;
  if (fo == nullptr) {
    FSerrno = CE_FILENOTOPENED;
    return -1;
  }
  // The object keeps its old name until the entry carries the new one.
  char new_name[dirent::kNameLength];
  if (fileName == nullptr || !take_file_name(fileName, new_name)) {
    FSerrno = CE_INVALID_FILENAME;
    return -1;
  }
  const CETYPE writable = check_writable(fo);
  if (writable != CE_GOOD) {
    FSerrno = writable;
    return -1;
  }
  if constexpr (options::kLongNames) {
    const CETYPE renamed = rename_with_long_name(fo);
    FSerrno = renamed;
    return renamed == CE_GOOD ? 0 : -1;
  }

  // Every entry up to the end of the directory is compared, byte for byte.
  DirCursor scan(fo, 0);
  DIRENTRY entry = nullptr;
  for (bool first = true;; first = false) {
    const DirRead r = dir_next(scan, &entry);
    if (r == DirRead::end && !first) break;
    if (r != DirRead::entry) {
      FSerrno = CE_BADCACHEREAD;
      return -1;
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(entry);
    if (bytes[0] == dirent::kEmpty) break;
    if (std::memcmp(bytes, new_name, sizeof(new_name)) == 0) {
      FSerrno = CE_FILENAME_EXISTS;
      return -1;
    }
  }

  WORD index = fo->entry;
  index = fo->entry;
  fo->dirccls = fo->dirclus;
  entry = LoadDirAttrib(fo, &index);
  if (entry == nullptr) {
    FSerrno = CE_BADCACHEREAD;
    return -1;
  }
  // The old long name no longer matches: it goes first, or other systems
  // would show it for the renamed entry or report it as an orphan; a cut
  // before the entry changes leaves the file under its old short name.
  BYTE old_name[dirent::kNameLength];
  std::memcpy(old_name, reinterpret_cast<BYTE*>(entry), sizeof(old_name));
  entry = load_entry_without_long_name(fo, index, old_name);
  if (entry == nullptr) {
    FSerrno = CE_WRITE_ERROR;
    return -1;
  }
  std::memcpy(reinterpret_cast<BYTE*>(entry), new_name, sizeof(new_name));
  if (Write_File_Entry(fo, &index) != TRUE) {
    FSerrno = CE_WRITE_ERROR;
    return -1;
  }
  std::memcpy(fo->name, new_name, sizeof(new_name));
  return 0;
}

int FSattrib(FSFILE* file, unsigned char attributes) {
  fsio::CallLock lock;
  FSerrno = CE_GOOD;
  if (file == nullptr) {
    FSerrno = CE_FILENOTOPENED;
    return -1;
  }
  if (attributes & kRefusedAttributes) {
    FSerrno = CE_INVALID_ARGUMENT;
    return -1;
  }
  const CETYPE writable = check_writable(file);
  if (writable != CE_GOOD) {
    FSerrno = writable;
    return -1;
  }
  WORD index = file->entry;
  file->dirccls = file->dirclus;
  DIRENTRY entry = LoadDirAttrib(file, &index);
  if (entry == nullptr) {
    FSerrno = CE_BADCACHEREAD;
    return -1;
  }
  BYTE* bytes = reinterpret_cast<BYTE*>(entry);
  if (bytes[dirent::kAttr] & dirent::kAttrVolume) {
    FSerrno = CE_INVALID_ARGUMENT;
    return -1;
  }
  // The entry itself says whether it is a directory; that bit is never changed.
  const BYTE value = static_cast<BYTE>(attributes | (bytes[dirent::kAttr] & dirent::kAttrDirectory));
  bytes[dirent::kAttr] = value;
  if (Write_File_Entry(file, &index) != TRUE) {
    FSerrno = CE_WRITE_ERROR;
    return -1;
  }
  file->attributes = value;
  return 0;
}

#endif  // FSIO_HAS_WRITE
#if FSIO_USE_EXTRA_CALLS
// ---- Truncate -------------------------------------------------------------------

namespace fsio {
namespace {
// Zeros that an extension writes, from flash.
constexpr BYTE kZeros[128] = {};
}  // namespace
}  // namespace fsio

int FSftruncate(FSFILE* fo, uint32_t length) {
  fsio::CallLock lock;
  FSerrno = CE_GOOD;
  if (fo == nullptr || !object_usable(fo) || slot_of(fo) < 0) {
    FSerrno = CE_FILENOTOPENED;
    return -1;
  }
  if (!fo->flags.write) {
    FSerrno = CE_READONLY;
    return -1;
  }
  const CETYPE writable = check_writable(fo);
  if (writable != CE_GOOD) {
    FSerrno = writable;
    return -1;
  }
  const DWORD position = fo->seek;
  if (length > fo->size) {
    // Zeros from the end on, as writes; the position comes back after.
    if (seek_to(fo, fo->size) != CE_GOOD) {
      FSerrno = CE_WRITE_ERROR;
      return -1;
    }
    while (fo->size < length) {
      const DWORD left = length - fo->size;
      const std::size_t chunk = left < sizeof kZeros ? left : sizeof kZeros;
      if (FSfwrite(kZeros, 1, chunk, fo) != chunk) {
        // FSfwrite left its reason in FSerrno; the file keeps what was added.
        (void)seek_to(fo, position);
        return -1;
      }
    }
    if (!cache::write_back()) {
      FSerrno = CE_WRITE_ERROR;
      return -1;
    }
    const BYTE written = write_entry_back(fo, fo->cluster);
    const CETYPE back = seek_to(fo, position);
    if (written != CE_GOOD || back != CE_GOOD) {
      FSerrno = written != CE_GOOD ? written : static_cast<BYTE>(back);
      return -1;
    }
    volume_quiet(fo);
    return 0;
  }
  if (length == fo->size) return 0;

  // A cut: the entry takes the new size first (its chain is then longer than
  // the size, which a power cut may leave), then the clusters past the end
  // go back to the volume.
  if (!cache::write_back()) {
    FSerrno = CE_WRITE_ERROR;
    return -1;
  }
  const DWORD old_size = fo->size;
  fo->size = length;
  if (position > length && seek_to(fo, length) != CE_GOOD) {
    fo->size = old_size;
    FSerrno = CE_WRITE_ERROR;
    return -1;
  }
  DISK* dsk = fo->dsk;
  // Cut to nothing: the entry records no cluster, then the chain goes, as a
  // close of an empty file does it.
  const DWORD released = length == 0 && is_data_cluster(dsk, fo->cluster) ? fo->cluster : 0;
  const BYTE written = write_entry_back(fo, released == 0 ? fo->cluster : 0);
  if (written != CE_GOOD) {
    FSerrno = written;
    return -1;
  }
  if (released != 0) {
    fo->cluster = 0;
    fo->chk = 0;
    fo->ccls = 0;
    fo->sec = 0;
    fo->pos = 0;
    cache::release(fo);
    if (FAT_erase_cluster_chain(released, dsk) != TRUE) {
      FSerrno = CE_WRITE_ERROR;
      return -1;
    }
  } else if (!trim_chain(fo)) {
    FSerrno = CE_WRITE_ERROR;
    return -1;
  }
  volume_quiet(fo);
  return 0;
}
#endif

// The everyday calls beside the original ones (FSIO_USE_EXTRA_CALLS): free
// space, stat, volume label, time stamps, moves, partition choice, unmount.
// FSftruncate lives with the other file calls (file.cpp), FScreatecard with
// the partition table (format.cpp).
#include "FSIO.hpp"

#if FSIO_USE_EXTRA_CALLS

#include <cstring>

#include "cache.hpp"
#include "direntry.hpp"
#include "direntry_longname.hpp"
#include "dirtree.hpp"
#include "fat.hpp"
#include "file.hpp"
#include "lock.hpp"
#include "volume.hpp"

namespace fsio {
namespace {

using namespace dirent;

// The directory part of a path being looked up (the walk reads a whole
// string); paths are as long as FSgetcwd gives them at most.
constexpr std::size_t kPathChars = 128;
char gPathPart[kPathChars];

int fail(BYTE code) {
  FSerrno = code;
  return -1;
}

bool mounted() { return gDiskData.mount == TRUE && tree::volume_mounted(); }

// The first byte of a slot that holds no entry.
bool slot_free(const BYTE* e) { return e[kName] == kEmpty || e[kName] == kDeleted; }

// What a path names: the directory holding its last component (`dir`, at
// entry 0) and that component in entry form; `root` when the path is the
// root itself (nothing but separators).
struct Target {
  FSFILE dir;
  char name[kNameLength];
  bool root;
  const char* last;         // the last component as the caller gave it
  std::size_t last_length;
};

// Makes the target's last component the name of the next lookup (with long
// names: any name a long-name set can hold, in UTF-8). False for a name no
// entry may hold.
bool take_last_name(Target* t) {
  if constexpr (options::kLongNames) {
    if (!lfn::take_name(t->last, t->last_length)) return false;
    std::memcpy(t->name, lfn::gWanted.form, kNameLength);
    return true;
  }
  if (t->last_length > 12) return false;
  char name[13];
  std::memcpy(name, t->last, t->last_length);
  name[t->last_length] = 0;
  return FormatFileName(name, t->name, 0) == 1;
}

// Splits `path` and walks to its directory, as FSchdir walks. A last
// component "." or ".." is refused (CE_INVALID_ARGUMENT): the entry of the
// directory it names lies elsewhere.
CETYPE resolve(const char* path, Target* t) {
  if (path == nullptr || path[0] == 0) return CE_INVALID_ARGUMENT;
  std::size_t length = std::strlen(path);
  if (length >= kPathChars) return CE_INVALID_ARGUMENT;
  while (length > 0 && path[length - 1] == tree::kSeparator) --length;
  FileObjectCopy(&t->dir, cwdptr);
  t->root = false;
  if (length == 0) {
    tree::set_root(&t->dir);
    t->dir.entry = 0;
    t->root = true;
    return CE_GOOD;
  }
  std::size_t start = length;
  while (start > 0 && path[start - 1] != tree::kSeparator) --start;
  const char* last = path + start;
  const std::size_t last_length = length - start;
  if ((last_length == 1 && last[0] == '.') || (last_length == 2 && last[0] == '.' && last[1] == '.')) {
    return CE_INVALID_ARGUMENT;
  }
  t->last = last;
  t->last_length = last_length;
  // Without long names the name is checked before the walk; with them it is
  // taken after it, as the walk's own lookups take names too.
  if (!options::kLongNames && !take_last_name(t)) return CE_INVALID_FILENAME;
  if (start > 0) {
    std::memcpy(gPathPart, path, start);
    gPathPart[start] = 0;
    const CETYPE walked = walk_path(&t->dir, gPathPart);
    if (walked != CE_GOOD) return walked;
  }
  if (options::kLongNames && !take_last_name(t)) return CE_INVALID_FILENAME;
  t->dir.dirccls = t->dir.dirclus;
  t->dir.entry = 0;
  return CE_GOOD;
}

// Looks up the target's name in its directory, as FSfopen does: CE_GOOD with
// `fo` describing the entry, CE_FILE_NOT_FOUND or CE_BADCACHEREAD. With
// `hint`, a missing name also leaves where a new entry of it goes, and `fo`
// ready for its creation.
CETYPE find_target(const Target& t, FSFILE* fo, SlotHint* hint = nullptr) {
  FileObjectCopy(fo, const_cast<FSFILE*>(&t.dir));
  std::memcpy(fo->name, t.name, kNameLength);
  fo->dsk = &gDiskData;
  fo->cluster = 0;
  fo->chk = 0;
  fo->ccls = 0;
  fo->entry = 0;
  fo->attributes = kAttrArchive;
  fo->dirccls = fo->dirclus;
  FileObjectCopy(&gFileTemp, fo);
  if (hint == nullptr) return find_entry(fo, &gFileTemp, LOOK_FOR_MATCHING_ENTRY, 0);
  const CETYPE found = find_entry_or_slot(fo, &gFileTemp, hint);
  if (found == CE_FILE_NOT_FOUND) {
    gFileTemp.entry = hint->index;
    FileObjectCopy(fo, &gFileTemp);
  }
  return found;
}

// What a call that changes the entry `path` names checks first: the volume
// mounted and writable, the path resolved to an entry other than the root,
// and that entry found (`fo`).
CETYPE entry_to_change(const char* path, Target* t, FSFILE* fo) {
  if (!mounted()) return CE_NOT_INIT;
  if (write_protected()) return CE_WRITE_PROTECTED;
  const CETYPE result = resolve(path, t);
  if (result != CE_GOOD) return result;
  if (t->root) return CE_INVALID_ARGUMENT;
  return find_target(*t, fo);
}

// The entry `fo` describes, in the data buffer (null when it cannot be read).
BYTE* load_target_entry(FSFILE* fo, WORD* index) {
  *index = fo->entry;
  fo->dirccls = fo->dirclus;
  DIRENTRY e = LoadDirAttrib(fo, index);
  return e == nullptr ? nullptr : reinterpret_cast<BYTE*>(e);
}

// An open file object describes this entry.
bool entry_is_open(const FSFILE* fo) {
  for (int i = 0; i < kFileSlots; ++i) {
    const FSFILE& other = gFileArray[i];
    if (gFileSlotOpen[i] == FALSE && other.dirclus == fo->dirclus && other.entry == fo->entry) return true;
  }
  return false;
}

// The characters a label may hold, as FSformat writes it into the boot
// sector and the root's label entry: letters (folded), digits, the blank
// and the punctuation short names allow.
bool label_char(char c) {
  if (plain_name_char(static_cast<unsigned char>(c)) || c == ' ') return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// The root's label entry: CE_GOOD with *index, CE_FILE_NOT_FOUND with *index
// the first free slot (or kIndexLimit), CE_BADCACHEREAD.
CETYPE find_label(FSFILE* root, WORD* index, WORD* free_slot) {
  tree::set_root(root);
  root->dsk = &gDiskData;
  *free_slot = kIndexLimit;
  DirCursor scan(root, 0);
  for (;;) {
    DIRENTRY e = nullptr;
    const DirRead r = dir_next(scan, &e);
    if (r == DirRead::end) return CE_FILE_NOT_FOUND;
    if (r != DirRead::entry) return CE_BADCACHEREAD;
    const BYTE* b = reinterpret_cast<const BYTE*>(e);
    if (slot_free(b)) {
      if (*free_slot == kIndexLimit) *free_slot = scan.index;
      if (b[kName] == kEmpty) return CE_FILE_NOT_FOUND;
      continue;
    }
    if (b[kAttr] != kAttrLongName && (b[kAttr] & kAttrVolume) != 0) {
      *index = scan.index;
      return CE_GOOD;
    }
  }
}

// The label field of a boot sector, at its offset for the volume's type;
// 0 when the sector carries none (no extended boot signature).
WORD boot_label_at(const BYTE* b, BYTE type) {
  const WORD sig = type == kFat32 ? bpb::kBootSig32 : bpb::kBootSig16;
  if (b[sig] != bpb::kExtBootSig) return 0;
  return type == kFat32 ? bpb::kVolLabel32 : bpb::kVolLabel16;
}

// Writes the label into the boot sector at `sector` of the volume (when it
// has a label field): the data buffer is taken for it.
bool write_boot_label(DWORD sector, const BYTE* label11) {
  DISK* dsk = &gDiskData;
  if (!cache::take_over()) return false;
  if (!cache::read_raw(sector, gDataBuffer)) return false;
  if (!has_signature(gDataBuffer)) return true;
  const WORD at = boot_label_at(gDataBuffer, dsk->type);
  if (at == 0 || std::memcmp(gDataBuffer + at, label11, kNameLength) == 0) return true;
  std::memcpy(gDataBuffer + at, label11, kNameLength);
  // A volume without a partition table has its boot sector in sector 0.
  return cache::write_raw(dsk->firsts, dsk->fat, sector, gDataBuffer, sector == 0 ? TRUE : FALSE);
}

// Whether the directory starting at `cluster` is `moved` or lies below it.
CETYPE inside_of(DWORD cluster, DWORD moved, bool* inside) {
  *inside = false;
  FSFILE probe;
  FileObjectCopy(&probe, cwdptr);
  tree::LoopGuard guard(cluster);
  while (cluster != FatRootDirClusterValue) {
    if (cluster == moved) {
      *inside = true;
      return CE_GOOD;
    }
    DWORD parent = 0;
    if (tree::parent_of(&probe, cluster, &parent) != tree::Read::entry) return CE_BADCACHEREAD;
    cluster = parent;
    if (!guard.step(cluster)) return CE_BADCACHEREAD;
  }
  return CE_GOOD;
}

}  // namespace
}  // namespace fsio

using namespace fsio;

int FSgetfree(uint32_t* free_clusters, uint32_t* cluster_bytes) {
  CallLock lock;
  FSerrno = CE_GOOD;
  if (!mounted()) return fail(CE_NOT_INIT);
  if (!count_free_clusters(&gDiskData)) return fail(CE_BAD_SECTOR_READ);
  if (free_clusters != nullptr) *free_clusters = gFreeClusters;
  if (cluster_bytes != nullptr) *cluster_bytes = static_cast<uint32_t>(gDiskData.SecPerClus) * kSectorBytes;
  return 0;
}

int FSstat(const char* path, FSSTAT* st) {
  CallLock lock;
  FSerrno = CE_GOOD;
  if (st == nullptr) return fail(CE_INVALID_ARGUMENT);
  if (!mounted()) return fail(CE_NOT_INIT);
  Target t;
  CETYPE result = resolve(path, &t);
  if (result != CE_GOOD) return fail(result);
  std::memset(st, 0, sizeof *st);
  if (t.root) {
    st->attributes = kAttrDirectory;
    st->is_directory = 1;
    st->first_cluster = FatRootDirClusterValue;
    return 0;
  }
  FSFILE fo;
  result = find_target(t, &fo);
  if (result != CE_GOOD) return fail(result);
  WORD index = 0;
  const BYTE* e = load_target_entry(&fo, &index);
  if (e == nullptr) return fail(CE_BADCACHEREAD);
  st->size = ReadDWord(const_cast<BYTE*>(e), kFileSize);
  st->first_cluster = GetFullClusterNumber(reinterpret_cast<DIRENTRY>(const_cast<BYTE*>(e)));
  st->attributes = e[kAttr];
  st->is_directory = is_directory(e[kAttr]) ? 1 : 0;
  st->create_tenths = e[kCrtTimeTenth];
  st->create_time = ReadWord(const_cast<BYTE*>(e), kCrtTime);
  st->create_date = ReadWord(const_cast<BYTE*>(e), kCrtDate);
  st->write_time = ReadWord(const_cast<BYTE*>(e), kWrtTime);
  st->write_date = ReadWord(const_cast<BYTE*>(e), kWrtDate);
  st->access_date = ReadWord(const_cast<BYTE*>(e), kLstAccDate);
  return 0;
}

int FSutime(const char* path, const FSTIME* modified, const FSTIME* created, const FSTIME* accessed) {
  CallLock lock;
  FSerrno = CE_GOOD;
  Target t;
  FSFILE fo;
  CETYPE result = entry_to_change(path, &t, &fo);
  if (result != CE_GOOD) return fail(result);
  WORD index = 0;
  BYTE* e = load_target_entry(&fo, &index);
  if (e == nullptr) return fail(CE_BADCACHEREAD);
  if (modified != nullptr) {
    store_word(e, kWrtDate, modified->date);
    store_word(e, kWrtTime, modified->time);
  }
  if (created != nullptr) {
    store_word(e, kCrtDate, created->date);
    store_word(e, kCrtTime, created->time);
    e[kCrtTimeTenth] = 0;
  }
  if (accessed != nullptr) store_word(e, kLstAccDate, accessed->date);
  if (Write_File_Entry(&fo, &index) != TRUE) return fail(CE_WRITE_ERROR);
  return 0;
}

void FSsetclock(FSclock clock) {
  CallLock lock;
  gClock = clock;
}

int FSgetlabel(char* label) {
  CallLock lock;
  FSerrno = CE_GOOD;
  if (label == nullptr) return fail(CE_INVALID_ARGUMENT);
  label[0] = 0;
  if (!mounted()) return fail(CE_NOT_INIT);
  FSFILE root;
  FileObjectCopy(&root, cwdptr);
  WORD index = 0;
  WORD free_slot = 0;
  const CETYPE found = find_label(&root, &index, &free_slot);
  if (found == CE_BADCACHEREAD) return fail(CE_BADCACHEREAD);
  BYTE name[kNameLength];
  if (found == CE_GOOD) {
    DIRENTRY e = nullptr;
    if (tree::read_entry(&root, index, &e) != tree::Read::entry) return fail(CE_BADCACHEREAD);
    std::memcpy(name, reinterpret_cast<const BYTE*>(e), kNameLength);
  } else {
    // No label entry: the boot sector's field, unless it says "no label".
    if (!cache::take_over() || !cache::read_raw(gDiskData.firsts, gDataBuffer)) return fail(CE_BADCACHEREAD);
    const WORD at = boot_label_at(gDataBuffer, gDiskData.type);
    if (at == 0 || std::memcmp(gDataBuffer + at, "NO NAME    ", kNameLength) == 0) return 0;
    std::memcpy(name, gDataBuffer + at, kNameLength);
  }
  int end = kNameLength;
  while (end > 0 && name[end - 1] == ' ') --end;
  std::memcpy(label, name, static_cast<std::size_t>(end));
  label[end] = 0;
  return 0;
}

int FSsetlabel(const char* label) {
  CallLock lock;
  FSerrno = CE_GOOD;
  if (!mounted()) return fail(CE_NOT_INIT);
  BYTE name[kNameLength];
  std::memset(name, ' ', sizeof name);
  std::size_t length = label == nullptr ? 0 : std::strlen(label);
  if (length > kNameLength) return fail(CE_INVALID_ARGUMENT);
  for (std::size_t i = 0; i < length; ++i) {
    char c = label[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!label_char(c)) return fail(CE_INVALID_ARGUMENT);
    name[i] = static_cast<BYTE>(c);
  }
  // Trailing blanks are padding; a label of blanks only is none.
  while (length > 0 && name[length - 1] == ' ') --length;
  if (write_protected()) return fail(CE_WRITE_PROTECTED);

  FSFILE root;
  FileObjectCopy(&root, cwdptr);
  WORD index = 0;
  WORD free_slot = 0;
  const CETYPE found = find_label(&root, &index, &free_slot);
  if (found == CE_BADCACHEREAD) return fail(CE_BADCACHEREAD);
  if (found == CE_GOOD || length != 0) {
    if (found != CE_GOOD) {
      // A new label entry: the first free slot, the root grown if need be.
      index = free_slot == dirent::kIndexLimit ? 0 : free_slot;
      root.dirccls = root.dirclus;
      const CETYPE slot = find_empty_slot(&root, &index);
      if (slot != CE_GOOD) return fail(slot);
    }
    root.dirccls = root.dirclus;
    DIRENTRY e = Cache_File_Entry(&root, &index, TRUE);
    if (e == nullptr) return fail(CE_BADCACHEREAD);
    BYTE* b = reinterpret_cast<BYTE*>(e);
    if (length == 0) {
      b[kName] = kDeleted;
    } else {
      if (found != CE_GOOD) {
        std::memset(b, 0, kDirEntryBytes);
        CacheTime();
        store_word(b, kWrtTime, gTimeWrtTime);
        store_word(b, kWrtDate, gTimeWrtDate);
      }
      std::memcpy(b, name, kNameLength);
      b[kAttr] = kAttrVolume;
    }
    if (Write_File_Entry(&root, &index) != TRUE) return fail(CE_WRITE_ERROR);
  }
  // Then the boot sector's field, and its FAT32 backup's.
  const BYTE* boot_label = length == 0 ? reinterpret_cast<const BYTE*>("NO NAME    ") : name;
  if (!write_boot_label(gDiskData.firsts, boot_label)) return fail(CE_WRITE_ERROR);
  if (gDiskData.type == kFat32 && cache::read_raw(gDiskData.firsts, gDataBuffer)) {
    const WORD backup = ReadWord(gDataBuffer, bpb::kBackupBoot32);
    if (backup != 0 && backup < gDiskData.fat - gDiskData.firsts &&
        !write_boot_label(gDiskData.firsts + backup, boot_label)) {
      return fail(CE_WRITE_ERROR);
    }
  }
  return 0;
}

int FSmove(const char* from, const char* to) {
  CallLock lock;
  FSerrno = CE_GOOD;
  Target source;
  FSFILE moved;
  CETYPE result = entry_to_change(from, &source, &moved);
  if (result != CE_GOOD) return fail(result);
  if (entry_is_open(&moved)) return fail(CE_INVALID_ARGUMENT);

  Target dest;
  result = resolve(to, &dest);
  if (result != CE_GOOD) return fail(result);
  if (dest.root) return fail(CE_INVALID_ARGUMENT);
  {
    FSFILE existing;
    const CETYPE there = find_target(dest, &existing);
    if (there == CE_GOOD) return fail(CE_FILENAME_EXISTS);
    if (there != CE_FILE_NOT_FOUND) return fail(there);
  }

  WORD index = 0;
  BYTE* e = load_target_entry(&moved, &index);
  if (e == nullptr) return fail(CE_BADCACHEREAD);
  BYTE copy[kDirEntryBytes];
  std::memcpy(copy, e, sizeof copy);
  const bool directory = is_directory(copy[kAttr]);
  const DWORD cluster = GetFullClusterNumber(reinterpret_cast<DIRENTRY>(copy));
  BYTE old_name[kNameLength];
  std::memcpy(old_name, copy, kNameLength);
  std::memcpy(copy, dest.name, kNameLength);

  if constexpr (options::kLongNames) {
    if (dest.dir.dirclus == source.dir.dirclus) {
      // Within one directory: a rename, with the new name's set.
      if (!take_last_name(&dest)) return fail(CE_INVALID_FILENAME);
      moved.dirccls = moved.dirclus;
      const CETYPE renamed = rename_with_long_name(&moved);
      if (renamed != CE_GOOD) return fail(renamed);
      FSerrno = CE_GOOD;
      return 0;
    }
  }
  if (dest.dir.dirclus == source.dir.dirclus) {
    // Within one directory: the entry takes the new name in place. Its old
    // long name goes first, so a cut between the writes leaves the file
    // under its old short name.
    DIRENTRY renamed = load_entry_without_long_name(&moved, index, old_name);
    if (renamed == nullptr) return fail(CE_WRITE_ERROR);
    std::memcpy(reinterpret_cast<BYTE*>(renamed), dest.name, kNameLength);
    if (Write_File_Entry(&moved, &index) != TRUE) return fail(CE_WRITE_ERROR);
    return 0;
  }
  if (directory && is_data_cluster(&gDiskData, cluster)) {
    bool inside = false;
    if (inside_of(dest.dir.dirclus, cluster, &inside) != CE_GOOD) return fail(CE_BADCACHEREAD);
    if (inside) return fail(CE_INVALID_ARGUMENT);
  }

  // 1. The new entry in the destination (a power cut from here on leaves it
  //    in both directories, never in neither).
  FSFILE target;
  if constexpr (options::kLongNames) {
    // The lookup that chooses the new name's alias and slots comes right
    // before the entry is written (the checks above scan directories too).
    if (!take_last_name(&dest)) return fail(CE_INVALID_FILENAME);
    SlotHint hint{};
    const CETYPE there = find_target(dest, &target, &hint);
    if (there == CE_GOOD) return fail(CE_FILENAME_EXISTS);
    if (there != CE_FILE_NOT_FOUND) return fail(there);
    WORD slot = hint.index;
    result = new_entry_like(&target, &slot, copy, hint.known_free);
    if (result != CE_GOOD) return fail(result);
  } else {
    FileObjectCopy(&target, &dest.dir);
    target.dsk = &gDiskData;
    target.dirccls = target.dirclus;
    WORD slot = 0;
    result = find_empty_slot(&target, &slot);
    if (result != CE_GOOD) return fail(result);
    target.dirccls = target.dirclus;
    DIRENTRY fresh = Cache_File_Entry(&target, &slot, TRUE);
    if (fresh == nullptr) return fail(CE_BADCACHEREAD);
    std::memcpy(reinterpret_cast<BYTE*>(fresh), copy, kDirEntryBytes);
    if (Write_File_Entry(&target, &slot) != TRUE) return fail(CE_WRITE_ERROR);
  }

  // 2. A directory's ".." names its new parent (0 for the root).
  if (directory && is_data_cluster(&gDiskData, cluster)) {
    FSFILE inner;
    FileObjectCopy(&inner, &target);
    inner.dirclus = cluster;
    inner.dirccls = cluster;
    WORD dotdot = 1;
    DIRENTRY d = Cache_File_Entry(&inner, &dotdot, TRUE);
    if (d == nullptr) return fail(CE_BADCACHEREAD);
    BYTE* db = reinterpret_cast<BYTE*>(d);
    if (db[kName] == '.' && db[kName + 1] == '.') {
      const DWORD parent = tree::is_root(&dest.dir) ? 0 : dest.dir.dirclus;
      dirent::store_first_cluster(db, parent);
      if (Write_File_Entry(&inner, &dotdot) != TRUE) return fail(CE_WRITE_ERROR);
    }
  }

  // 3. The old entry (and its long name) goes; its clusters stay.
  WORD old_index = moved.entry;
  if (FILEerase(&moved, &old_index, FALSE) != CE_GOOD) return fail(CE_ERASE_FAIL);
  FSerrno = CE_GOOD;
  return 0;
}

int FSmount(int partition) {
  CallLock lock;
  if (partition < 0 || partition > 4) {
    FSerrno = CE_INVALID_ARGUMENT;
    return 0;
  }
  gPartitionChoice = static_cast<BYTE>(partition);
  return FSInit();
}

int FSunmount(int force) {
  CallLock lock;
  FSerrno = CE_GOOD;
  if (gDiskData.mount != TRUE) return fail(CE_NOT_INIT);
  bool open = false;
  for (int i = 0; i < kFileSlots; ++i) open = open || gFileSlotOpen[i] == FALSE;
  if (open && force == 0) return fail(CE_INVALID_ARGUMENT);
  for (int i = 0; i < kFileSlots; ++i) {
    if (gFileSlotOpen[i] == FALSE && FSfclose(&gFileArray[i]) != 0) return -1;
  }
  if (!cache::write_back()) return fail(CE_WRITE_ERROR);
  if (gNeedFATWrite && WriteFAT(&gDiskData, 0, 0, TRUE) == cluster_fail_value(gDiskData.type)) {
    return fail(CE_WRITE_ERROR);
  }
  // The true counts go to FSInfo: a volume changed since the mount whose
  // count is not known yet is counted now (one pass over the FAT).
  if (gFsInfoSector != 0 && gFsInfoPending == 0 && !count_free_clusters(&gDiskData)) {
    return fail(CE_BAD_SECTOR_READ);
  }
  if (!write_fsinfo_back(&gDiskData)) return fail(CE_WRITE_ERROR);
  cache::reset();
  gDiskData.mount = FALSE;
  gMountedFirst = 0;
  gMountedEnd = 0;
  gFsInfoPending = 0;
  FSerrno = CE_GOOD;
  return 0;
}

#endif  // FSIO_USE_EXTRA_CALLS

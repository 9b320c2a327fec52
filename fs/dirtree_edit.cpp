// Directory tree, making and removing (dirtree_edit.cpp): FSmkdir with the
// directories of a path it makes on the way, FSrmdir with the removal of a
// whole subtree, and the legacy helpers around them. A build without
// directory calls (FSIO_USE_DIRS 0) or a read-only one has none of this.
//
// Nothing here recurses or keeps a stack of positions: a subtree of any depth
// is removed with the same few statics, the current directory moving down and
// up with the removal.
#include "lock.hpp"
#include "FSIO.hpp"
#include "cache.hpp"
#include "direntry.hpp"
#include "dirtree.hpp"
#include "fat.hpp"
#include "direntry_longname.hpp"
#include "options.hpp"
#include "volume.hpp"

#include <cstddef>
#include <cstring>

#if FSIO_HAS_DIR_EDIT

namespace fsio {
using namespace tree;
namespace {

// Makes the directory named `form` (entry form) in the current directory,
// its entry in the first free slot from `slot` on: its zeroed cluster with
// "." and "..", the end mark in every FAT copy, then the entry naming it.
// CE_GOOD (the scratch object describes it) or the error of the creation.
// `in_new`: the current directory is one this call has just made. `slot_free`:
// `slot` itself is known to be free (slot 2 of a directory just made, or a
// free slot the lookup read). (Inline into make_path, whose deepest calls are
// the creation's.)
[[gnu::always_inline]] inline CETYPE make_here(const char* form, WORD slot, bool in_new = false,
                                               bool slot_free = false) {
  FileObjectCopy(&gFileTemp, cwdptr);
  std::memcpy(gFileTemp.name, form, kNameSize);
  gFileTemp.cluster = 0;
  // The search for the new cluster is first fit from the lowest free one. In
  // a directory just made, every cluster from there up to its own is in use
  // (its own was the first free then, and nothing has been freed since), so
  // the search may start from its own: the answer is the same, mostly the
  // next cluster. (Not on FAT12, where the search may have passed over free
  // clusters whose entries straddle two FAT sectors.)
  gFileTemp.ccls = in_new && cwdptr->dsk->type != kFat12 ? cwdptr->dirclus : 0;
  gFileTemp.entry = 0;
  WORD index = slot;
  return new_directory_entry(&gFileTemp, &index, slot_free);
}

// Makes the directory `name` (at most 12 characters are taken) in the current
// directory, without looking for the name first. CE_GOOD, CE_INVALID_FILENAME
// or the error of the creation.
CETYPE create_directory(const char* name) {
  std::size_t length = 0;
  while (length < 12 && name[length] != 0) ++length;
  char form[kNameSize];
  if (!form_short_name(name, length, 0, false, form)) return CE_INVALID_FILENAME;
  return make_here(form, 0);
}

using namespace dirent;

// Whether the directory starting at `cluster` is `ancestor` or lies below it.
// Climbs with `probe` as scratch.
Read lies_within(FSFILE* probe, DWORD cluster, DWORD ancestor, bool* within) {
  LoopGuard guard(cluster);
  *within = false;
  while (cluster != FatRootDirClusterValue) {
    if (cluster == ancestor) {
      *within = true;
      return Read::entry;
    }
    DWORD parent = 0;
    if (parent_of(probe, cluster, &parent) != Read::entry) return Read::failed;
    cluster = parent;
    if (!guard.step(cluster)) return Read::failed;
  }
  return Read::entry;
}

// Erases the entry at `index` of `dir` and frees its chain. Inline: it sits
// on the removal's deepest stack path.
[[gnu::always_inline]] inline bool erase_entry_at(const FSFILE* dir, WORD index) {
  if (ZAVO_SDSPI_WriteProtectState()) return false;
  FileObjectCopy(&gFileTemp, const_cast<FSFILE*>(dir));
  gFileTemp.entry = index;
  gFileTemp.dirccls = gFileTemp.dirclus;
  gFileTemp.cluster = 0;
  gFileTemp.ccls = 0;
  WORD handle = index;
  return FILEerase(&gFileTemp, &handle, TRUE) == CE_GOOD;
}

// After the directory `child` (the cursor) has been emptied: steps up to its
// parent and erases the child's entry there. `found` receives its index. The
// current directory climbs in place: should the climb fail half-way, the
// removal fails and its caller puts the working directory back. Inline into
// its one caller, on the removal's deepest stack path.
[[gnu::always_inline]] inline CETYPE leave_and_erase(WORD* found) {
  const DWORD child = cwdptr->dirclus;
  if (climb_to_parent(cwdptr) != CE_GOOD) return CE_DIR_NOT_FOUND;
  cwdptr->entry = 0;
  const WORD start = is_root(cwdptr) ? 0 : 2;
  const Read r = find_by_cluster(cwdptr, start, child, found);
  if (r == Read::failed) return CE_BADCACHEREAD;
  if (r == Read::end) return CE_ERASE_FAIL;
  if (!erase_entry_at(cwdptr, *found)) return CE_ERASE_FAIL;
  return CE_GOOD;
}

// Enters the subdirectory whose entry the walk has met. Only a directory whose
// ".." entry leads back to the cursor is entered, so a damaged card cannot
// send the walk into a loop or into another part of the tree.
CETYPE enter_subdirectory(DIRENTRY entry, DWORD top) {
  if (!is_directory(entry_attr(entry))) return CE_DIR_NOT_FOUND;
  const DWORD sub = GetFullClusterNumber(entry);
  if (sub == tempCWDobj.dirclus) return CE_INVALID_ARGUMENT;
  const DWORD parent = cwdptr->dirclus;
  if (!cluster_in_volume(sub) || sub == parent || sub == top) return CE_DIR_NOT_FOUND;
  char name[kNameSize];
  std::memcpy(name, entry_bytes(entry), kNameSize);

  cwdptr->dirclus = sub;
  cwdptr->dirccls = sub;
  std::memcpy(cwdptr->name, name, kNameSize);
  DIRENTRY dotdot = nullptr;
  const Read r = read_entry(cwdptr, 1, &dotdot);
  if (r == Read::failed) return CE_BADCACHEREAD;
  if (r == Read::end || GetFullClusterNumber(dotdot) != parent) return CE_DIR_NOT_FOUND;
  return CE_GOOD;
}

// Empties the current directory (the cursor; `scan` stands on its "..") and
// removes it. Without `subdirs` only a directory that holds nothing after
// "." and ".." is removed; with it everything below goes first, depth-first,
// the current directory moving down and up with the removal. Per level only
// the depth counter grows, and one leave-and-erase serves every level, the
// directory itself last.
CETYPE empty_and_remove(DirCursor& scan, bool subdirs) {
  const DWORD top = cwdptr->dirclus;
  WORD depth = 0;
  for (;;) {
    DIRENTRY entry = nullptr;
    const Read r = next_entry(scan, &entry);
    if (r == Read::failed) return CE_BADCACHEREAD;
    if (r == Read::end || entry_first(entry) == kEmpty) {
      WORD found = 0;
      const CETYPE left = leave_and_erase(&found);
      if (left != CE_GOOD || depth == 0) return left;
      --depth;
      scan.seek(static_cast<WORD>(found + 1));
      continue;
    }
    if (entry_first(entry) == kDeleted) continue;
    if (!subdirs) return CE_DIR_NOT_EMPTY;
    const BYTE attr = entry_attr(entry);
    if ((attr & kAttrVolume) != 0) {
      // Nothing to remove here: a label, a long-name part, or an entry that
      // claims to be a label and a directory at once, whose clusters are not
      // trusted to be its own.
    } else if (is_directory(attr)) {
      if (depth == dirent::kIndexLimit) return CE_DIR_NOT_FOUND;
      const CETYPE entered = enter_subdirectory(entry, top);
      if (entered != CE_GOOD) return entered;
      ++depth;
      // Entering read the new directory's ".." into the buffer: its first
      // sector, which holds entry 2 as well.
      scan.seek(2, false);
    } else {
      if (!erase_entry_at(cwdptr, scan.index)) return CE_ERASE_FAIL;
      // Erasing looks back for the name's long-name parts, which may lie in
      // the sector before: the buffer no longer holds this entry's sector.
      scan.seek(static_cast<WORD>(scan.index + 1));
    }
  }
}

// Whether the directory at `top` holds the working directory or an open
// file: removing it would leave them in clusters that are free again,
// perhaps already another file's. CE_GOOD when neither is inside. The climbs
// use the scratch object (nothing else holds it during a removal), not a
// copy on the stack of the removal's deepest calls.
// (One climb in the loop, for the working directory and then each open file,
// so that the climb is inlined here rather than a call deeper.)
[[gnu::noinline]] CETYPE refuse_if_in_use(DWORD top) {
  FSFILE* probe = &gFileTemp;
  FileObjectCopy(probe, cwdptr);
  for (int slot = -1; slot < kFileSlots; ++slot) {
    if (slot >= 0 && gFileSlotOpen[slot]) continue;
    const DWORD start = slot < 0 ? tempCWDobj.dirclus : gFileArray[slot].dirclus;
    bool within = false;
    if (lies_within(probe, start, top, &within) != Read::entry) return CE_BADCACHEREAD;
    if (within) return CE_INVALID_ARGUMENT;
  }
  return CE_GOOD;
}

// Removes the directory the cursor stands in (the one the path named).
CETYPE remove_current(unsigned char rmsubdirs) {
  const DWORD top = cwdptr->dirclus;
  if (is_root(cwdptr) || top == tempCWDobj.dirclus) return CE_INVALID_ARGUMENT;
  if (rmsubdirs != 0) {
    // Refuse before erasing anything when the current directory lies inside.
    const CETYPE in_use = refuse_if_in_use(top);
    if (in_use != CE_GOOD) return in_use;
  }
  DirCursor scan(cwdptr, 1);
  DIRENTRY entry = nullptr;
  if (next_entry(scan, &entry) != Read::entry) return CE_BADCACHEREAD;
  return empty_and_remove(scan, rmsubdirs != 0);
}

// Whether the component from c to end is "." or "..".
bool is_dot_component(const char* c, const char* end) {
  return c[0] == '.' && (end - c == 1 || (end - c == 2 && c[1] == '.'));
}

// Checks the whole path before anything is made: any component whose name
// part is longer than 8 or whose extension is longer than 3 refuses it with
// CE_INVALID_ARGUMENT, wherever it stands; otherwise the first component the
// walk or the creation would refuse does: one that starts with a dot other
// than "." and ".." (CE_INVALID_ARGUMENT), a name that does not form
// (CE_INVALID_FILENAME). Only a name with other characters than capital
// letters, digits and one dot is formed to find out. (Out of line: its frame
// stays off the creation's deep calls.)
[[gnu::noinline]] CETYPE check_path(const char* p) {
  CETYPE names = CE_GOOD;
  while (*p != 0) {
    const char* const start = p;
    std::size_t name = 0;  // the name part's length, once the dot is met
    std::size_t part = 0;  // the length of the part being counted
    bool dot = false;
    bool plain = true;
    for (;; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (plain_name_char(c)) [[likely]] {
        ++part;
        continue;
      }
      if (c == 0 || c == kSeparator) break;
      if (c == '.' && !dot) {
        dot = true;
        name = part;
        part = 0;
      } else {
        // A second dot counts in the extension.
        ++part;
        plain = false;
      }
    }
    if (!options::kLongNames && ((dot ? name : part) > 8 || (dot ? part : 0) > 3)) return CE_INVALID_ARGUMENT;
    if (names == CE_GOOD) {
      char form[kNameSize];
      if (*start == '.' && (!options::kLongNames || is_dot_component(start, p))) {
        if (!is_dot_component(start, p)) names = CE_INVALID_ARGUMENT;
      } else if ((!plain || (options::kLongNames && p != start)) && !form_component(start, p, form)) {
        names = CE_INVALID_FILENAME;
      }
    }
    p = skip_separators(p);
  }
  return names;
}

// The first free slot of a new directory: after "." and "..".
constexpr WORD kFirstFreeOfNew = 2;

// Walks and makes the path; the caller restores the current directory.
CETYPE make_path(const char* p) {
  char up[] = "..";
  for (;;) {
    if (*p == kSeparator) {
      set_root(cwdptr);
      ++p;
      if (*p == kSeparator || *p == 0) return CE_INVALID_ARGUMENT;
    } else if (p[0] == '.' && (p[1] == 0 || p[1] == kSeparator)) {
      p = skip_separators(p + 1);
      if (*p == 0) return CE_INVALID_ARGUMENT;
    } else if (p[0] == '.' && p[1] == '.') {
      if (is_root(cwdptr)) return CE_INVALID_ARGUMENT;
      if (p[2] != 0 && p[2] != kSeparator) return CE_INVALID_ARGUMENT;
      const CETYPE climbed = walk_path(cwdptr, up);
      if (climbed != CE_GOOD) return climbed;
      p = skip_separators(p + 2);
      if (*p == 0) return CE_INVALID_ARGUMENT;
    } else if (*p == '.' && !options::kLongNames) {
      return CE_INVALID_ARGUMENT;
    } else {
      break;
    }
  }

  // The current directory was made by this call: it holds "." and ".."
  // only, so a name is not there to be looked up, and entry 2 is free.
  bool made_here = false;
  for (;;) {
    const char* end = component_end(p);
    // (With long names, a name may start with a dot.)
    if (*p == '.' && (!options::kLongNames || is_dot_component(p, end))) {
      if (!is_dot_component(p, end)) return CE_INVALID_ARGUMENT;
      made_here = made_here && end - p == 1;
      const CETYPE why = walk_path(cwdptr, end - p == 1 ? "." : "..");
      // ".." at the root: no directory can carry that name.
      if (why != CE_GOOD) return why == CE_INVALID_ARGUMENT ? CE_INVALID_FILENAME : why;
    } else {
      // One scan of the directory finds the name or where its entry may go;
      // the current directory's name is the lookup's template.
      if (!form_component(p, end, cwdptr->name)) return CE_INVALID_FILENAME;
      WORD slot = kFirstFreeOfNew;
      Found found = made_here ? Found::vacant : look_up_component(cwdptr, &slot);
      if constexpr (options::kLongNames) {
        if (made_here) {
          // Long names: the alias and slots in the empty directory.
          (void)lfn::begin_lookup();
          const lfn::Slots slots = lfn::finish_lookup(kFirstFreeOfNew);
          slot = slots.first;
          found = slots.known_free ? Found::vacant : Found::absent;
        }
      }
      switch (found) {
        case Found::entered:
          break;
        case Found::absent:
        case Found::vacant: {
          const CETYPE made = make_here(cwdptr->name, slot, made_here, found == Found::vacant);
          if (made != CE_GOOD) return made;
          made_here = true;
          // Into the directory just made (the scratch object describes it), as
          // a walk would enter it.
          cwdptr->dirclus = gFileTemp.cluster;
          cwdptr->dirccls = gFileTemp.cluster;
          cwdptr->entry = 0;
          break;
        }
        case Found::not_directory:
        case Found::taken:
          // An existing entry that cannot be entered (a file, a directory
          // with further attribute bits, a label with further bits): making
          // the directory would put a second entry of the same name beside it.
          return CE_FILENAME_EXISTS;
        case Found::bad_cluster:
          return CE_INVALID_CLUSTER;
        case Found::failed:
          return CE_BADCACHEREAD;
      }
    }
    p = skip_separators(end);
    if (*p == 0) return CE_GOOD;
  }
}

}  // namespace
}  // namespace fsio

int FSmkdir(const char* path) {
  fsio::CallLock lock;
  const int result = mkdirhelper(0, path, nullptr);
  if (result == 0) fsio::volume_quiet(nullptr);
  return result;
}

namespace fsio {
namespace {

// FSmkdir on a mounted volume.
CETYPE make_directory(const char* path) {
  if (ZAVO_SDSPI_WriteProtectState()) return CE_WRITE_PROTECTED;
  // The empty path names no directory (formatted, it would become "_").
  if (path == nullptr || path[0] == 0) return CE_INVALID_ARGUMENT;
  const CETYPE checked = check_path(path);
  if (checked != CE_GOOD) return checked;
  FileObjectCopy(&tempCWDobj, cwdptr);
  const CETYPE result = make_path(path);
  FileObjectCopy(cwdptr, &tempCWDobj);
  return result;
}

// FSrmdir on a mounted volume.
CETYPE remove_directory(const char* path, unsigned char rmsubdirs) {
  FileObjectCopy(&tempCWDobj, cwdptr);
  const CETYPE result = walk_path(cwdptr, path) == CE_GOOD ? remove_current(rmsubdirs) : CE_DIR_NOT_FOUND;
  FileObjectCopy(cwdptr, &tempCWDobj);
  return result;
}

}  // namespace
}  // namespace fsio

int fsio::mkdirhelper(BYTE mode, const char* ramptr, const char* romptr) {
  (void)mode;
  (void)romptr;
  const CETYPE result = fsio::volume_mounted() ? fsio::make_directory(ramptr) : CE_NOT_INIT;
  FSerrno = result;
  return result == CE_GOOD ? 0 : -1;
}

int fsio::CreateDIR(char* path) {
  const CETYPE result = fsio::create_directory(path);
  FSerrno = result;
  return result == CE_GOOD ? 1 : 0;
}


BYTE fsio::writeDotEntries(DISK* disk, DWORD dotAddress, DWORD dotdotAddress) {
  using namespace fsio;
  // Never write a "directory" over the boot area, the FATs or past the volume.
  if (dotAddress < 2 || dotAddress - 2 >= disk->maxcls) {
    FSerrno = CE_INVALID_CLUSTER;
    return FALSE;
  }
  // Pending file data would be lost when the buffer is taken over. (Zeros
  // left by the zeroing of the cluster's other sectors are not cleared again.)
  BYTE* sector = cache::take_zeroed();
  if (sector == nullptr) {
    FSerrno = CE_WRITE_ERROR;
    return FALSE;
  }
  cache::forget_zeroed();

  // "." then "..": same stamps, the cluster fields differ. Access and write
  // stamps stay 0.
  BYTE* entry = sector;
  std::memset(entry + dirent::kName, ' ', kNameSize);
  entry[dirent::kName] = '.';
  entry[dirent::kAttr] = dirent::kAttrDirectory;
  entry[dirent::kCrtTimeTenth] = gTimeCrtMS;
  store_word(entry, dirent::kCrtTime, gTimeCrtTime);
  store_word(entry, dirent::kCrtDate, gTimeCrtDate);
  dirent::store_first_cluster(entry, dotAddress);
  std::memcpy(sector + kDirEntryBytes, entry, kDirEntryBytes);
  entry = sector + kDirEntryBytes;
  entry[dirent::kName + 1] = '.';
  dirent::store_first_cluster(entry, dotdotAddress);

  if (!cache::write(disk, Area::data, Cluster2Sector(disk, dotAddress), sector)) {
    FSerrno = CE_WRITE_ERROR;
    return FALSE;
  }
  return TRUE;
}

int FSrmdir(const char* path, unsigned char rmsubdirs) {
  fsio::CallLock lock;
  const int result = rmdirhelper(0, path, nullptr, rmsubdirs);
  if (result == 0) fsio::volume_quiet(nullptr);
  return result;
}

int fsio::rmdirhelper(BYTE mode, const char* ramptr, const char* romptr, unsigned char rmsubdirs) {
  (void)mode;
  (void)romptr;
  const CETYPE result = fsio::volume_mounted() ? fsio::remove_directory(ramptr, rmsubdirs) : CE_NOT_INIT;
  FSerrno = result;
  return result == CE_GOOD ? 0 : -1;
}

int fsio::eraseDir(char* path) {
  if (ZAVO_SDSPI_WriteProtectState()) return -1;
  FSFILE saved;
  FileObjectCopy(&saved, cwdptr);
  // The first 11 characters of `path` are the name in entry form.
  std::size_t length = 0;
  for (; length < fsio::kNameSize && path[length] != 0; ++length) cwdptr->name[length] = path[length];
  for (; length < fsio::kNameSize; ++length) cwdptr->name[length] = ' ';
  cwdptr->entry = 0;
  FileObjectCopy(&gFileTemp, cwdptr);
  if (FILEfind(cwdptr, &gFileTemp, LOOK_FOR_MATCHING_ENTRY, 0) != CE_GOOD) {
    FileObjectCopy(cwdptr, &saved);
    return -1;
  }
  WORD index = cwdptr->entry;
  const CETYPE erased = FILEerase(cwdptr, &index, TRUE);
  FileObjectCopy(cwdptr, &saved);
  return erased == CE_GOOD ? 0 : -1;
}

#endif  // FSIO_HAS_DIR_EDIT

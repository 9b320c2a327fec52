// Directory tree: the current working directory, path walking, the path of
// the current directory, making directories and removing directory trees.
//
// Directories are walked by cluster and entry index through the shared data
// buffer. Nothing here recurses or keeps a stack of positions: a subtree of
// any depth is removed with the same few statics, and the working-directory
// path is built backwards in the caller's buffer as a ring.
#include "FSIO.hpp"
#include "cache.hpp"

#include <cstddef>
#include <cstring>

FSFILE cwd;
FILEOBJ cwdptr = &cwd;
FSFILE tempCWDobj;
char defaultString[13];
char defaultArray[10];
BYTE dirCleared;
BYTE recache;

namespace fsio {
namespace {

using namespace dirent;

constexpr std::size_t kNameSize = 11;
constexpr BYTE kDirEntryMode = 0x12;  // CreateFileEntry: make a directory entry

constexpr char kSeparator = '\\';
constexpr WORD kLastIndex = 0xFFFF;

const BYTE* entry_bytes(DIRENTRY entry) { return reinterpret_cast<const BYTE*>(entry); }

BYTE entry_first(DIRENTRY entry) { return entry_bytes(entry)[kName]; }
BYTE entry_attr(DIRENTRY entry) { return entry_bytes(entry)[kAttr]; }

void set_root_name(char* name) {
  name[0] = kSeparator;
  std::memset(name + 1, ' ', kNameSize - 1);
}

void set_placeholder_name(char* name) {
  name[0] = '.';
  name[1] = '.';
  std::memset(name + 2, ' ', kNameSize - 2);
}

void set_root(FSFILE* dir) {
  dir->dirclus = FatRootDirClusterValue;
  dir->dirccls = FatRootDirClusterValue;
  set_root_name(dir->name);
}

bool is_root(const FSFILE* dir) { return dir->dirclus == FatRootDirClusterValue; }

bool volume_mounted() { return cwdptr->dsk != nullptr && cwdptr->dsk->mount; }

// A cluster number that can start a directory's chain on this volume.
bool cluster_in_volume(DWORD cluster) {
  return cluster >= 2 && cluster - 2 < gDiskData.maxcls;
}

// The ".." entry stores 0 for the root; some systems store the FAT32 root's
// own cluster there instead. Both mean the root.
bool parent_is_root(DWORD parent) { return parent == 0 || parent == FatRootDirClusterValue; }

const char* skip_separators(const char* p) {
  while (*p == kSeparator) ++p;
  return p;
}

enum class Read { entry, end, failed };

// The next entry of a scan. The end of the cluster chain and the end of the
// fixed root area are the end of the directory; a damaged link or the last
// 16-bit index counts as a failed read.
Read next_entry(DirCursor& scan, DIRENTRY* out) {
  switch (dir_next(scan, out)) {
    case DirRead::entry:
      return Read::entry;
    case DirRead::end:
      return Read::end;
    default:
      return Read::failed;
  }
}

// Reads entry `index` of `dir`, walking from the directory's first cluster.
Read read_entry(FSFILE* dir, WORD index, DIRENTRY* out) {
  DirCursor at(dir, index);
  return next_entry(at, out);
}

// Looks in `dir`, from entry `start` on, for the live directory entry whose
// first cluster is `cluster`. Free slots, deleted, volume-label and long-name
// entries are passed over; the scan goes on past an end marker.
Read find_by_cluster(FSFILE* dir, WORD start, DWORD cluster, WORD* found, DIRENTRY* match = nullptr) {
  DirCursor scan(dir, start);
  for (;;) {
    DIRENTRY entry = nullptr;
    const Read r = next_entry(scan, &entry);
    if (r != Read::entry) return r;
    const BYTE first = entry_first(entry);
    const BYTE attr = entry_attr(entry);
    if (first != kEmpty && first != kDeleted && attr != kAttrLongName &&
        (attr & kAttrVolume) == 0 && (attr & kAttrDirectory) != 0 &&
        GetFullClusterNumber(entry) == cluster) {
      *found = scan.index;
      if (match != nullptr) *match = entry;
      return Read::entry;
    }
  }
}

// Reads the ".." entry of the directory starting at `dir_cluster` (moving
// `probe` there) and returns the parent's cluster, FatRootDirClusterValue for
// the root.
Read parent_of(FSFILE* probe, DWORD dir_cluster, DWORD* parent) {
  probe->dirclus = dir_cluster;
  probe->dirccls = dir_cluster;
  DIRENTRY entry = nullptr;
  const Read r = read_entry(probe, 1, &entry);
  if (r != Read::entry) return Read::failed;
  const DWORD value = GetFullClusterNumber(entry);
  if (parent_is_root(value)) {
    *parent = FatRootDirClusterValue;
  } else {
    if (!cluster_in_volume(value)) return Read::failed;
    *parent = value;
  }
  return Read::entry;
}

// Cycle guard for climbs along ".." entries of a damaged card: compares each
// step with a saved cluster that moves on at powers of two, so a loop is
// noticed within a few rounds of it, with constant memory.
class LoopGuard {
 public:
  explicit LoopGuard(DWORD start) : saved_(start) {}
  // Returns false when `cluster` was met before on this climb.
  bool step(DWORD cluster) {
    if (cluster == saved_) return false;
    if (++steps_ == power_) {
      saved_ = cluster;
      power_ *= 2;
      steps_ = 0;
    }
    return true;
  }

 private:
  DWORD saved_;
  DWORD power_ = 1;
  DWORD steps_ = 0;
};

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

// The result buffer of FSgetcwd, written as a ring of `budget` characters.
class RingWriter {
 public:
  RingWriter(char* buffer, int budget) : buffer_(buffer), budget_(budget) {}

  void put(char c) {
    buffer_[index_++] = c;
    if (index_ == budget_) {
      index_ = 0;
      wrapped_ = true;
    }
  }

  // Turns the backwards text into the path, cut to budget - 1 characters.
  void finish() {
    if (!wrapped_) {
      reverse(0, index_);
      buffer_[index_] = 0;
      return;
    }
    // The newest characters stand before index_, the oldest from index_ on;
    // reversing both stretches puts the path's first characters in order.
    reverse(0, index_);
    reverse(index_, budget_);
    buffer_[budget_ - 1] = 0;
  }

 private:
  void reverse(int from, int to) {
    while (from + 1 < to) {
      const char c = buffer_[from];
      buffer_[from++] = buffer_[--to];
      buffer_[to] = c;
    }
  }

  char* buffer_;
  int budget_;
  int index_ = 0;
  bool wrapped_ = false;
};

// Writes one 11-character name backwards: extension, dot, name part.
void put_name_backwards(RingWriter& out, const char* name) {
  int last = static_cast<int>(kNameSize) - 1;
  while (last >= 0 && name[last] == ' ') --last;
  if (last < 0) return;
  if (last >= 8) {
    for (int i = last; i >= 8; --i) out.put(name[i]);
    out.put('.');
    last = 7;
    while (last >= 0 && name[last] == ' ') --last;
  }
  for (int i = last; i >= 0; --i) out.put(name[i]);
}

// Erases the entry at `index` of `dir` and frees its chain.
bool erase_entry_at(const FSFILE* dir, WORD index) {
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
// parent and erases the child's entry there. `found` receives its index.
CETYPE leave_and_erase(WORD* found) {
  const DWORD child = cwdptr->dirclus;
  char up[] = "..";
  if (FSchdir(up) != 0) return CE_DIR_NOT_FOUND;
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

// Whether the directory holds nothing after "." and ".."; `scan` stands on "..".
CETYPE check_empty(DirCursor& scan) {
  for (;;) {
    DIRENTRY entry = nullptr;
    const Read r = next_entry(scan, &entry);
    if (r == Read::end) return CE_GOOD;
    if (r == Read::failed) return CE_BADCACHEREAD;
    if (entry_first(entry) == kEmpty) return CE_GOOD;
    if (entry_first(entry) != kDeleted) return CE_DIR_NOT_EMPTY;
  }
}

// Depth-first removal of everything below the current directory, the current
// directory moving down and up with it; `scan` stands on its "..". Per level
// only the depth counter grows.
CETYPE clear_subtree(DirCursor& scan) {
  const DWORD top = cwdptr->dirclus;
  WORD depth = 0;
  dirCleared = FALSE;
  recache = FALSE;
  for (;;) {
    DIRENTRY entry = nullptr;
    const Read r = next_entry(scan, &entry);
    if (r == Read::failed) return CE_BADCACHEREAD;
    if (r == Read::end || entry_first(entry) == kEmpty) {
      if (depth == 0) {
        dirCleared = TRUE;
        return CE_GOOD;
      }
      WORD found = 0;
      const CETYPE left = leave_and_erase(&found);
      if (left != CE_GOOD) return left;
      --depth;
      scan.seek(static_cast<WORD>(found + 1));
      continue;
    }
    const BYTE attr = entry_attr(entry);
    if (entry_first(entry) == kDeleted || (attr & kAttrVolume) != 0) {
      // Nothing to remove here: a label, a long-name part, or an entry that
      // claims to be a label and a directory at once, whose clusters are not
      // trusted to be its own.
    } else if (is_directory(attr)) {
      if (depth == kLastIndex) return CE_DIR_NOT_FOUND;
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

// Removes the directory the cursor stands in (the one the path named).
CETYPE remove_current(unsigned char rmsubdirs) {
  const DWORD top = cwdptr->dirclus;
  if (is_root(cwdptr) || top == tempCWDobj.dirclus) return CE_INVALID_ARGUMENT;
  if (rmsubdirs != 0) {
    // Refuse before erasing anything when the current directory lies inside.
    bool within = false;
    FSFILE probe;
    FileObjectCopy(&probe, cwdptr);
    if (lies_within(&probe, tempCWDobj.dirclus, top, &within) != Read::entry) {
      return CE_BADCACHEREAD;
    }
    if (within) return CE_INVALID_ARGUMENT;
    // An open file inside would later write its data and entry into clusters
    // that are free again, perhaps already another file's.
    for (int slot = 0; slot < kFileSlots; ++slot) {
      if (gFileSlotOpen[slot]) continue;
      if (lies_within(&probe, gFileArray[slot].dirclus, top, &within) != Read::entry) {
        return CE_BADCACHEREAD;
      }
      if (within) return CE_INVALID_ARGUMENT;
    }
  }
  DirCursor scan(cwdptr, 1);
  DIRENTRY entry = nullptr;
  if (next_entry(scan, &entry) != Read::entry) return CE_BADCACHEREAD;
  const CETYPE emptied = rmsubdirs == 0 ? check_empty(scan) : clear_subtree(scan);
  if (emptied != CE_GOOD) return emptied;
  WORD found = 0;
  return leave_and_erase(&found);
}

// Checks every component's name part (at most 8) and extension (at most 3)
// before anything is made.
bool path_lengths_ok(const char* p) {
  while (*p != 0) {
    std::size_t name = 0;
    std::size_t ext = 0;
    bool dot = false;
    for (; *p != 0 && *p != kSeparator; ++p) {
      if (!dot && *p == '.') {
        dot = true;
      } else if (dot) {
        ++ext;
      } else {
        ++name;
      }
    }
    if (name > 8 || ext > 3) return false;
    p = skip_separators(p);
  }
  return true;
}

bool is_dot_component(const char* c) {
  return c[0] == '.' && (c[1] == 0 || (c[1] == '.' && c[2] == 0));
}

// Checks every name component as the walk and the creation will format it, so
// that a bad name further on refuses the path before anything is made.
CETYPE path_names_ok(const char* p) {
  char component[13];
  while (*p != 0) {
    std::size_t length = 0;
    for (; *p != 0 && *p != kSeparator; ++p) {
      if (length < 12) component[length++] = *p;
    }
    component[length] = 0;
    if (length != 0) {
      if (component[0] == '.') {
        if (!is_dot_component(component)) return CE_INVALID_ARGUMENT;
      } else if (!FormatDirName(component, 0)) {
        return CE_INVALID_FILENAME;
      }
    }
    p = skip_separators(p);
  }
  return CE_GOOD;
}

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Confirms, before a directory is made, that no live entry of the name exists.
// The walker's lookup ends a scan at a sector it cannot read as if the
// directory ended there; here such a sector refuses the creation instead.
CETYPE confirm_absent(const char* component) {
  char name[13];
  std::size_t length = 0;
  for (; length < 12 && component[length] != 0; ++length) name[length] = component[length];
  name[length] = 0;
  if (!FormatDirName(name, 0)) return CE_INVALID_FILENAME;
  FSFILE probe;
  FileObjectCopy(&probe, cwdptr);
  DirCursor scan(&probe, 0);
  for (;;) {
    DIRENTRY entry = nullptr;
    const Read r = next_entry(scan, &entry);
    if (r == Read::end) return CE_GOOD;
    if (r == Read::failed) return CE_BADCACHEREAD;
    const BYTE first = entry_first(entry);
    if (first == kEmpty) return CE_GOOD;
    if (first != kDeleted && entry_attr(entry) != kAttrVolume) {
      const char* stored = reinterpret_cast<const char*>(entry_bytes(entry));
      std::size_t same = 0;
      while (same < kNameSize && fold(stored[same]) == fold(name[same])) ++same;
      if (same == kNameSize) return CE_FILENAME_EXISTS;
    }
  }
}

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
      if (FSchdir(up) != 0) return static_cast<CETYPE>(FSerrno);
      p = skip_separators(p + 2);
      if (*p == 0) return CE_INVALID_ARGUMENT;
    } else if (*p == '.') {
      return CE_INVALID_ARGUMENT;
    } else {
      break;
    }
  }

  for (;;) {
    char component[13];
    std::size_t length = 0;
    for (; *p != 0 && *p != kSeparator; ++p) {
      if (length < 12) component[length++] = *p;
    }
    component[length] = 0;
    if (component[0] == '.' && !is_dot_component(component)) return CE_INVALID_ARGUMENT;

    if (FSchdir(component) != 0) {
      const BYTE why = FSerrno;
      if (is_dot_component(component)) {
        // ".." at the root: no directory can carry that name.
        return why == CE_INVALID_ARGUMENT ? CE_INVALID_FILENAME : static_cast<CETYPE>(why);
      }
      // The walker refuses an existing entry it cannot enter (a file, or a
      // directory with further attribute bits); making the directory would
      // put a second entry of the same name beside it.
      if (why == CE_INVALID_ARGUMENT) return CE_FILENAME_EXISTS;
      if (why != CE_DIR_NOT_FOUND) return static_cast<CETYPE>(why);
      const CETYPE absent = confirm_absent(component);
      if (absent != CE_GOOD) return absent;
      if (!CreateDIR(component)) return static_cast<CETYPE>(FSerrno);
      if (FSchdir(component) != 0) return CE_BADCACHEREAD;
    }
    p = skip_separators(p);
    if (*p == 0) return CE_GOOD;
  }
}

}  // namespace
}  // namespace fsio

int FSchdir(const char* path) { return chdirhelper(0, path, nullptr); }

int chdirhelper(BYTE mode, const char* ramptr, const char* romptr) {
  (void)mode;
  (void)romptr;
  using namespace fsio;
  FSFILE work;
  FileObjectCopy(&work, cwdptr);
  FSerrno = CE_GOOD;
  if (!volume_mounted()) {
    FSerrno = CE_NOT_INIT;
    return -1;
  }
  if (ramptr == nullptr || ramptr[0] == 0) {
    FSerrno = CE_INVALID_ARGUMENT;
    return -1;
  }

  const char* p = ramptr;
  if (*p == kSeparator) {
    ++p;
    if (*p == kSeparator) {
      FSerrno = CE_INVALID_ARGUMENT;
      return -1;
    }
    set_root(&work);
  }

  CETYPE failure = CE_GOOD;
  while (*p != 0) {
    if (*p == '.') {
      ++p;
      if (*p != '.') {
        if (*p != 0 && *p != kSeparator) {
          failure = CE_INVALID_ARGUMENT;
          break;
        }
        p = skip_separators(p);
        continue;
      }
      ++p;  // the component is ".."; the next character starts the next one
      if (is_root(&work)) {
        failure = CE_INVALID_ARGUMENT;
        break;
      }
      DWORD parent = 0;
      if (parent_of(&work, work.dirclus, &parent) != Read::entry) {
        failure = CE_BADCACHEREAD;
        break;
      }
      work.dirclus = parent;
      work.dirccls = parent;
      if (parent == FatRootDirClusterValue) {
        set_root_name(work.name);
      } else {
        set_placeholder_name(work.name);
      }
      DIRENTRY check = nullptr;
      if (read_entry(&work, 0, &check) != Read::entry) {
        failure = CE_BADCACHEREAD;
        break;
      }
      p = skip_separators(p);
      continue;
    }

    std::size_t length = 0;
    for (; *p != 0 && *p != kSeparator; ++p) {
      if (length < 12) defaultString[length++] = *p;
    }
    defaultString[length] = 0;
    if (!FormatDirName(defaultString, 0)) {
      failure = CE_INVALID_FILENAME;
      break;
    }
    std::memcpy(work.name, defaultString, kNameSize);
    work.entry = 0;
    FileObjectCopy(&gFileTemp, &work);
    if (FILEfind(&gFileTemp, &work, LOOK_FOR_MATCHING_ENTRY, 0) != CE_GOOD) {
      failure = CE_DIR_NOT_FOUND;
      break;
    }
    if (!is_directory(static_cast<BYTE>(gFileTemp.attributes & 0xFF))) {
      failure = CE_INVALID_ARGUMENT;
      break;
    }
    // A directory entry pointing outside the data area is damage; entering it
    // would make later scans and writes land on the FAT or beyond the volume.
    if (!cluster_in_volume(gFileTemp.cluster)) {
      failure = CE_INVALID_CLUSTER;
      break;
    }
    std::memcpy(work.name, gFileTemp.name, kNameSize);
    work.dirclus = gFileTemp.cluster;
    work.dirccls = gFileTemp.cluster;
    p = skip_separators(p);
  }

  if (failure != CE_GOOD) {
    FSerrno = failure;
    return -1;
  }
  work.entry = 0;
  FileObjectCopy(cwdptr, &work);
  return 0;
}

BYTE GetPreviousEntry(FSFILE* fo) {
  using namespace fsio;
  DWORD parent = 0;
  if (parent_of(fo, fo->dirclus, &parent) != Read::entry) return 0xFF;
  if (parent == FatRootDirClusterValue) {
    set_root(fo);
    return 0;
  }
  DWORD grandparent = 0;
  if (parent_of(fo, parent, &grandparent) != Read::entry) return 0xFF;
  fo->dirclus = grandparent;
  fo->dirccls = grandparent;
  WORD found = 0;
  DIRENTRY entry = nullptr;
  if (find_by_cluster(fo, 0, parent, &found, &entry) != Read::entry) return 0xFF;
  std::memcpy(fo->name, entry_bytes(entry), kNameSize);
  fo->dirclus = parent;
  fo->dirccls = parent;
  return 0;
}

char* FSgetcwd(char* path, int numchars) {
  using namespace fsio;
  FSerrno = CE_GOOD;
  char* buffer = defaultArray;
  int budget = static_cast<int>(sizeof defaultArray);
  if (path != nullptr) {
    // The budget is a signed 8-bit count: larger buffers are used up to 127.
    if (numchars <= 0) {
      FSerrno = CE_INVALID_ARGUMENT;
      return nullptr;
    }
    buffer = path;
    budget = numchars > 127 ? 127 : numchars;
  }
  if (!volume_mounted()) {
    FSerrno = CE_NOT_INIT;
    return nullptr;
  }
  FileObjectCopy(&gFileTemp, cwdptr);

  if (!is_root(&gFileTemp) && gFileTemp.name[0] == '.' && gFileTemp.name[1] == '.') {
    // Reached by "..": look the directory's own name up in its parent.
    const DWORD own = gFileTemp.dirclus;
    DWORD parent = 0;
    if (parent_of(&gFileTemp, own, &parent) != Read::entry) {
      FSerrno = CE_BADCACHEREAD;
      return nullptr;
    }
    gFileTemp.dirclus = parent;
    gFileTemp.dirccls = parent;
    WORD found = 0;
    DIRENTRY entry = nullptr;
    if (find_by_cluster(&gFileTemp, 0, own, &found, &entry) != Read::entry) {
      FSerrno = CE_BADCACHEREAD;
      return nullptr;
    }
    std::memcpy(gFileTemp.name, entry_bytes(entry), kNameSize);
    std::memcpy(cwdptr->name, entry_bytes(entry), kNameSize);
    gFileTemp.dirclus = own;
    gFileTemp.dirccls = own;
  }

  if (is_root(&gFileTemp) || gFileTemp.name[0] == kSeparator) {
    // The root needs two characters; a budget of 1 gives the empty string.
    if (budget >= 2) {
      buffer[0] = kSeparator;
      buffer[1] = 0;
    } else {
      buffer[0] = 0;
    }
    return buffer;
  }

  RingWriter out(buffer, budget);
  LoopGuard guard(gFileTemp.dirclus);
  while (!is_root(&gFileTemp)) {
    put_name_backwards(out, gFileTemp.name);
    out.put(kSeparator);
    gFileTemp.dirccls = gFileTemp.dirclus;
    if (GetPreviousEntry(&gFileTemp) != 0 || !guard.step(gFileTemp.dirclus)) {
      FSerrno = CE_BAD_SECTOR_READ;
      return nullptr;
    }
  }
  out.finish();
  return buffer;
}

int FSmkdir(const char* path) { return mkdirhelper(0, path, nullptr); }

int mkdirhelper(BYTE mode, const char* ramptr, const char* romptr) {
  (void)mode;
  (void)romptr;
  using namespace fsio;
  FSerrno = CE_GOOD;
  if (!volume_mounted()) {
    FSerrno = CE_NOT_INIT;
    return -1;
  }
  if (ZAVO_SDSPI_WriteProtectState()) {
    FSerrno = CE_WRITE_PROTECTED;
    return -1;
  }
  // The empty path names no directory (formatted, it would become "_").
  if (ramptr == nullptr || ramptr[0] == 0 || !path_lengths_ok(ramptr)) {
    FSerrno = CE_INVALID_ARGUMENT;
    return -1;
  }
  const CETYPE names = path_names_ok(ramptr);
  if (names != CE_GOOD) {
    FSerrno = names;
    return -1;
  }
  FileObjectCopy(&tempCWDobj, cwdptr);
  const CETYPE result = make_path(ramptr);
  FileObjectCopy(cwdptr, &tempCWDobj);
  if (result != CE_GOOD) {
    FSerrno = result;
    return -1;
  }
  FSerrno = CE_GOOD;
  return 0;
}

int CreateDIR(char* path) {
  using namespace fsio;
  std::size_t length = 0;
  while (length < 12 && path[length] != 0) {
    defaultString[length] = path[length];
    ++length;
  }
  defaultString[length] = 0;
  if (!FormatDirName(defaultString, 0)) {
    FSerrno = CE_INVALID_FILENAME;
    return 0;
  }

  FileObjectCopy(&gFileTemp, cwdptr);
  std::memcpy(gFileTemp.name, defaultString, kNameSize);
  gFileTemp.dirclus = cwdptr->dirclus;
  gFileTemp.dirccls = cwdptr->dirccls;
  gFileTemp.cluster = 0;
  gFileTemp.ccls = 0;
  gFileTemp.entry = 0;
  gFileTemp.dsk = cwdptr->dsk;

  // The entry creation makes the whole directory: its zeroed cluster with "."
  // and "..", the end mark in every FAT copy, then the entry naming it.
  WORD index = 0;
  return CreateFileEntry(&gFileTemp, &index, kDirEntryMode) == CE_GOOD ? 1 : 0;
}

BYTE writeDotEntries(DISK* disk, DWORD dotAddress, DWORD dotdotAddress) {
  using namespace fsio;
  // Never write a "directory" over the boot area, the FATs or past the volume.
  if (dotAddress < 2 || dotAddress - 2 >= disk->maxcls) {
    FSerrno = CE_INVALID_CLUSTER;
    return FALSE;
  }
  // Pending file data would be lost when the buffer is taken over.
  if (!cache::take_over()) {
    FSerrno = CE_WRITE_ERROR;
    return FALSE;
  }
  BYTE* sector = disk->buffer;
  std::memset(sector, 0, kSectorBytes);

  // "." then "..": same stamps, the cluster fields differ. Access and write
  // stamps stay 0.
  BYTE entry[kDirEntryBytes] = {};
  std::memset(entry + dirent::kName, ' ', kNameSize);
  entry[dirent::kName] = '.';
  entry[dirent::kAttr] = dirent::kAttrDirectory;
  entry[dirent::kCrtTimeTenth] = gTimeCrtMS;
  store_word(entry, dirent::kCrtTime, gTimeCrtTime);
  store_word(entry, dirent::kCrtDate, gTimeCrtDate);
  store_word(entry, dirent::kFstClusHi, static_cast<WORD>((dotAddress >> 16) & 0x0FFF));
  store_word(entry, dirent::kFstClusLo, static_cast<WORD>(dotAddress & 0xFFFF));
  std::memcpy(sector, entry, kDirEntryBytes);

  entry[dirent::kName + 1] = '.';
  store_word(entry, dirent::kFstClusHi, static_cast<WORD>((dotdotAddress >> 16) & 0x0FFF));
  store_word(entry, dirent::kFstClusLo, static_cast<WORD>(dotdotAddress & 0xFFFF));
  std::memcpy(sector + kDirEntryBytes, entry, kDirEntryBytes);

  if (!cache::write(disk, Area::data, Cluster2Sector(disk, dotAddress), sector)) {
    FSerrno = CE_WRITE_ERROR;
    return FALSE;
  }
  return TRUE;
}

int FSrmdir(const char* path, unsigned char rmsubdirs) { return rmdirhelper(0, path, nullptr, rmsubdirs); }

int rmdirhelper(BYTE mode, const char* ramptr, const char* romptr, unsigned char rmsubdirs) {
  (void)mode;
  (void)romptr;
  using namespace fsio;
  FSerrno = CE_GOOD;
  if (!volume_mounted()) {
    FSerrno = CE_NOT_INIT;
    return -1;
  }
  FileObjectCopy(&tempCWDobj, cwdptr);
  if (FSchdir(ramptr) != 0) {
    FSerrno = CE_DIR_NOT_FOUND;
    return -1;
  }
  const CETYPE result = remove_current(rmsubdirs);
  FileObjectCopy(cwdptr, &tempCWDobj);
  FSerrno = result;
  return result == CE_GOOD ? 0 : -1;
}

int eraseDir(char* path) {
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

// Directory tree, the walk (dirtree.cpp): the current working directory,
// path walks, and the path of the current directory. Making and removing
// directories is in dirtree_edit.cpp; both share the helpers of dirtree.hpp.
//
// Directories are walked by cluster and entry index through the shared data
// buffer. Nothing here recurses or keeps a stack of positions: the
// working-directory path is built backwards in the caller's buffer as a ring.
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

namespace fsio {
// The working directory; tempCWDobj keeps it while a path walk moves it.
FSFILE cwd;
FILEOBJ cwdptr = &cwd;
FSFILE tempCWDobj;
char defaultString[13];
char defaultArray[10];
}  // namespace fsio

namespace fsio {
using namespace tree;
namespace {

void set_root_name(char* name) {
  name[0] = kSeparator;
  std::memset(name + 1, ' ', kNameSize - 1);
}

void set_placeholder_name(char* name) {
  name[0] = '.';
  name[1] = '.';
  std::memset(name + 2, ' ', kNameSize - 2);
}

// The ".." entry stores 0 for the root; some systems store the FAT32 root's
// own cluster there instead. Both mean the root.
bool parent_is_root(DWORD parent) { return parent == 0 || parent == FatRootDirClusterValue; }

}  // namespace

namespace tree {

using namespace dirent;

void set_root(FSFILE* dir) {
  dir->dirclus = FatRootDirClusterValue;
  dir->dirccls = FatRootDirClusterValue;
  set_root_name(dir->name);
}

bool volume_mounted() { return cwdptr->dsk != nullptr && cwdptr->dsk->mount; }

bool cluster_in_volume(DWORD cluster) { return is_data_cluster(&gDiskData, cluster); }

const char* skip_separators(const char* p) {
  while (*p == kSeparator) ++p;
  return p;
}

bool form_component(const char* p, const char* end, char* form) {
  const auto length = static_cast<std::size_t>(end - p);
  if constexpr (options::kLongNames) {
    // The component becomes the name of the call; form holds its entry
    // form when it reads as an 8.3 name.
    if (!lfn::take_name(p, length)) return false;
    std::memcpy(form, lfn::gWanted.form, kNameSize);
    return true;
  }
  return form_short_name(p, length < 12 ? length : 12, 0, false, form);
}

Read find_by_cluster(FSFILE* dir, WORD start, DWORD cluster, WORD* found, DIRENTRY* match) {
  if constexpr (options::kLongNames) lfn::begin_read();
  DirCursor scan(dir, start);
  for (;;) {
    DIRENTRY entry = nullptr;
    const Read r = next_entry(scan, &entry);
    if (r != Read::entry) return r;
    if constexpr (options::kLongNames) {
      // The set in front of each entry is read in, for getcwd's long names.
      if (lfn::read_set_at(entry_bytes(entry)) == lfn::Seen::part) continue;
    }
    const BYTE first = entry_first(entry);
    const BYTE attr = entry_attr(entry);
    if (first != kEmpty && first != kDeleted && attr != kAttrLongName &&
        (attr & kAttrVolume) == 0 && (attr & kAttrDirectory) != 0 &&
        GetFullClusterNumber(entry) == cluster) {
      *found = scan.index;
      if (match != nullptr) *match = entry;
      if constexpr (options::kLongNames) {
        // Its name as getcwd shows it: the long name, else the 8.3 name.
        if (!lfn::gHasLongName) lfn::gLength = static_cast<BYTE>(lfn::short_display(entry_bytes(entry), lfn::gUnits));
      }
      return Read::entry;
    }
  }
}

Found look_up_component(FSFILE* dir, WORD* slot) {
  WORD first_free = kIndexLimit;
  WORD last_used = 0;
  bool taken = false;
  bool by_name = false;
  if constexpr (options::kLongNames) by_name = lfn::begin_lookup();
  DirCursor scan(dir, 0);
  for (;;) {
    DIRENTRY entry = nullptr;
    const Read r = next_entry(scan, &entry);
    if (r == Read::failed) return Found::failed;
    if (r == Read::end) break;
    const BYTE* bytes = entry_bytes(entry);
    const BYTE first = bytes[kName];
    bool named = false;
    if constexpr (options::kLongNames) {
      if (first != kEmpty) {
        const lfn::Seen seen = lfn::observe(bytes, scan.index);
        if (seen == lfn::Seen::part) continue;
        named = seen == lfn::Seen::named;
      }
    }
    if (first == kEmpty || first == kDeleted) {
      if (first_free == kIndexLimit) first_free = scan.index;
      if (first == kEmpty) break;
      continue;
    }
    last_used = scan.index;
    if (options::kLongNames && by_name && !lfn::gWanted.short_form) {
      if (!named) continue;
    } else if (!named && !same_short_name(bytes, dir->name)) {
      continue;
    }
    const BYTE attr = bytes[kAttr];
    if ((attr & 0x3F) == kAttrVolume) {
      if (attr != kAttrVolume) taken = true;
      continue;
    }
    if (!is_directory(attr)) return Found::not_directory;
    // A directory entry pointing outside the data area is damage; entering it
    // would make later scans and writes land on the FAT or beyond the volume.
    const DWORD cluster = GetFullClusterNumber(entry);
    if (!cluster_in_volume(cluster)) return Found::bad_cluster;
    // The name matched letter for letter without regard to case, and dir->name
    // is in upper case: it is the entry's name as a lookup gives it. (Found
    // by its long name, the directory goes by its alias.)
    if constexpr (options::kLongNames) std::memcpy(dir->name, bytes, kNameSize);
    dir->dirclus = cluster;
    dir->dirccls = cluster;
    dir->entry = 0;
    return Found::entered;
  }
  if (taken) return Found::taken;
  if constexpr (options::kLongNames) {
    if (by_name) {
      // A new entry's slots: for a set, a run of free slots (lfn).
      const lfn::Slots slots = lfn::finish_lookup(scan.index);
      if (slot != nullptr) *slot = slots.first;
      return slots.known_free ? Found::vacant : Found::absent;
    }
  }
  if (first_free != kIndexLimit) {
    if (slot != nullptr) *slot = first_free;
    return Found::vacant;
  }
  if (slot != nullptr) *slot = last_used;
  return Found::absent;
}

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

Read stand_in_named(FSFILE* probe, DWORD dir_cluster, DWORD parent) {
  probe->dirclus = parent;
  probe->dirccls = parent;
  WORD found = 0;
  DIRENTRY entry = nullptr;
  const Read r = find_by_cluster(probe, 0, dir_cluster, &found, &entry);
  if (r != Read::entry) return r;
  std::memcpy(probe->name, entry_bytes(entry), kNameSize);
  probe->dirclus = dir_cluster;
  probe->dirccls = dir_cluster;
  return Read::entry;
}

CETYPE climb_to_parent(FSFILE* dir) {
  if (is_root(dir)) return CE_INVALID_ARGUMENT;
  DWORD parent = 0;
  if (parent_of(dir, dir->dirclus, &parent) != Read::entry) return CE_BADCACHEREAD;
  dir->dirclus = parent;
  dir->dirccls = parent;
  if (parent == FatRootDirClusterValue) {
    set_root_name(dir->name);
  } else {
    set_placeholder_name(dir->name);
  }
  DIRENTRY check = nullptr;
  return read_entry(dir, 0, &check) == Read::entry ? CE_GOOD : CE_BADCACHEREAD;
}

}  // namespace tree

#if FSIO_HAS_DIRS
namespace {

// The result buffer of FSgetcwd, written as a ring of `budget` characters
// from its end towards its start: the path comes last character first, so
// each character lands after the one it is followed by, and the text stands
// in order from the last one written.
class RingWriter {
 public:
  RingWriter(char* buffer, int budget) : buffer_(buffer), budget_(budget), at_(budget) {}

  void put(char c) {
    if (at_ == 0) {
      at_ = budget_;
      wrapped_ = true;
    }
    buffer_[--at_] = c;
  }

  // Moves the path to the start of the buffer, cut to budget - 1 characters.
  void finish() {
    if (!wrapped_ && at_ != 0) {
      const int length = budget_ - at_;
      std::memmove(buffer_, buffer_ + at_, static_cast<std::size_t>(length));
      buffer_[length] = 0;
      return;
    }
    // The ring is full: the path's first characters run from at_ to the end
    // and on from the start. Turning the two stretches and then the whole
    // puts them at the start in order.
    reverse(0, at_);
    reverse(at_, budget_);
    reverse(0, budget_);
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
  int at_;  // where the last character was written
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

// Long names: writes the name in lfn::gUnits backwards, in UTF-8.
void put_units_backwards(RingWriter& out) {
  for (int i = lfn::gLength - 1; i >= 0; --i) {
    WORD pair[2] = {lfn::gUnits[i], 0};
    int count = 1;
    if (pair[0] >= 0xDC00 && pair[0] < 0xE000 && i > 0 && lfn::gUnits[i - 1] >= 0xD800 && lfn::gUnits[i - 1] < 0xDC00) {
      pair[1] = pair[0];
      pair[0] = lfn::gUnits[--i];
      count = 2;
    }
    char bytes[5];
    const std::size_t n = lfn::to_utf8(pair, count, bytes, sizeof bytes);
    for (std::size_t k = n; k > 0; --k) out.put(bytes[k - 1]);
  }
}

// FSgetcwd with long names: from the working directory up, each directory's
// name as its parent's entry gives it (the long name, else the 8.3 name).
char* long_cwd(char* buffer, int budget) {
  RingWriter out(buffer, budget);
  DWORD own = gFileTemp.dirclus;
  LoopGuard guard(own);
  for (;;) {
    DWORD parent = 0;
    if (parent_of(&gFileTemp, own, &parent) != Read::entry) break;
    if (stand_in_named(&gFileTemp, own, parent) != Read::entry) break;
    // A working directory reached by ".." takes its name now, as without long names.
    if (own == cwdptr->dirclus && cwdptr->name[0] == '.') std::memcpy(cwdptr->name, gFileTemp.name, kNameSize);
    put_units_backwards(out);
    out.put(kSeparator);
    if (parent == FatRootDirClusterValue) {
      out.finish();
      return buffer;
    }
    own = parent;
    if (!guard.step(own)) break;
  }
  FSerrno = CE_BAD_SECTOR_READ;
  return nullptr;
}

}  // namespace
#endif  // FSIO_HAS_DIRS
}  // namespace fsio

#if FSIO_HAS_DIRS
int FSchdir(const char* path) {
  fsio::CallLock lock;
  return chdirhelper(0, path, nullptr);
}
#endif

namespace fsio {

CETYPE walk_path(FSFILE* dir, const char* path) {
  if (path == nullptr || path[0] == 0) return CE_INVALID_ARGUMENT;
  const char* p = path;
  if (*p == kSeparator) {
    ++p;
    if (*p == kSeparator) return CE_INVALID_ARGUMENT;
    set_root(dir);
  }

  while (*p != 0) {
    // (With long names, a name may start with a dot.)
    if (*p == '.' && (!options::kLongNames || p[1] == 0 || p[1] == kSeparator || p[1] == '.')) {
      ++p;
      if (*p != '.') {
        if (*p != 0 && *p != kSeparator) return CE_INVALID_ARGUMENT;
        p = skip_separators(p);
        continue;
      }
      ++p;  // the component is ".."; the next character starts the next one
      const CETYPE climbed = climb_to_parent(dir);
      if (climbed != CE_GOOD) return climbed;
      p = skip_separators(p);
      continue;
    }

    // dir is the lookup's template: the name it looks for, from entry 0.
    const char* end = component_end(p);
    if (!form_component(p, end, dir->name)) return CE_INVALID_FILENAME;
    p = end;
    switch (look_up_component(dir, nullptr)) {
      case Found::entered:
        break;
      case Found::not_directory:
        return CE_INVALID_ARGUMENT;
      case Found::bad_cluster:
        return CE_INVALID_CLUSTER;
      default:
        return CE_DIR_NOT_FOUND;
    }
    p = skip_separators(p);
  }
  dir->entry = 0;
  return CE_GOOD;
}

}  // namespace fsio

int fsio::chdirhelper(BYTE mode, const char* ramptr, const char* romptr) {
  (void)mode;
  (void)romptr;
  using namespace fsio;
  const CETYPE result = volume_mounted() ? change_dir(ramptr) : CE_NOT_INIT;
  FSerrno = result;
  return result == CE_GOOD ? 0 : -1;
}

BYTE fsio::GetPreviousEntry(FSFILE* fo) {
  using namespace fsio;
  DWORD parent = 0;
  if (parent_of(fo, fo->dirclus, &parent) != Read::entry) return 0xFF;
  if (parent == FatRootDirClusterValue) {
    set_root(fo);
    return 0;
  }
  DWORD grandparent = 0;
  if (parent_of(fo, parent, &grandparent) != Read::entry) return 0xFF;
  return stand_in_named(fo, parent, grandparent) == Read::entry ? 0 : 0xFF;
}

#if FSIO_HAS_DIRS
char* FSgetcwd(char* path, int numchars) {
  fsio::CallLock lock;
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
  if constexpr (options::kLongNames) {
    if (!is_root(&gFileTemp)) return long_cwd(buffer, budget);
  }

  if (!is_root(&gFileTemp) && gFileTemp.name[0] == '.' && gFileTemp.name[1] == '.') {
    // Reached by "..": look the directory's own name up in its parent.
    const DWORD own = gFileTemp.dirclus;
    DWORD parent = 0;
    if (parent_of(&gFileTemp, own, &parent) != Read::entry) {
      FSerrno = CE_BADCACHEREAD;
      return nullptr;
    }
    if (stand_in_named(&gFileTemp, own, parent) != Read::entry) {
      FSerrno = CE_BADCACHEREAD;
      return nullptr;
    }
    std::memcpy(cwdptr->name, gFileTemp.name, kNameSize);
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

  // Upwards level by level: a directory's parent is known from the step
  // before (its ".." read once), and only the parent's own name is looked up,
  // in the grandparent.
  RingWriter out(buffer, budget);
  LoopGuard guard(gFileTemp.dirclus);
  DWORD parent = 0;
  if (parent_of(&gFileTemp, gFileTemp.dirclus, &parent) == Read::entry) {
    for (;;) {
      put_name_backwards(out, gFileTemp.name);
      out.put(kSeparator);
      if (parent == FatRootDirClusterValue) {
        out.finish();
        return buffer;
      }
      DWORD grandparent = 0;
      if (parent_of(&gFileTemp, parent, &grandparent) != Read::entry) break;
      if (stand_in_named(&gFileTemp, parent, grandparent) != Read::entry) break;
      parent = grandparent;
      if (!guard.step(gFileTemp.dirclus)) break;
    }
  }
  FSerrno = CE_BAD_SECTOR_READ;
  return nullptr;
}
#endif  // FSIO_HAS_DIRS

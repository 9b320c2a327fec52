// The directory tree: the working directory and path walks (dirtree.cpp),
// making and removing directories (dirtree_edit.cpp).
#pragma once

#include <cstddef>

#include "direntry.hpp"
#include "state.hpp"
#include "volume.hpp"

// ---- Directory tree (dirtree.cpp, dirtree_edit.cpp) ----------------------------

namespace fsio {
int chdirhelper(BYTE mode, const char* ramptr, const char* romptr);
// The walk, moving `dir` along `path`: CE_GOOD with dir on the path's
// directory (at entry 0), or the FSchdir error code with dir anywhere along
// the way. FSmkdir and FSrmdir walk the working directory itself this way,
// without a copy on the stack, and put it back when they are done.
[[nodiscard]] CETYPE walk_path(FSFILE* dir, const char* path);
// The walk of FSchdir on a mounted volume: a copy walks, so the current
// directory moves only when the whole path could be walked. CE_GOOD or the
// FSchdir error code. (Inline: the copy is on the stack of FSchdir's deepest
// calls, and one call level less matters there.)
[[nodiscard]] [[gnu::always_inline]] inline CETYPE change_dir(const char* path) {
  FSFILE work;
  FileObjectCopy(&work, cwdptr);
  const CETYPE result = walk_path(&work, path);
  if (result == CE_GOOD) FileObjectCopy(cwdptr, &work);
  return result;
}
[[nodiscard]] BYTE GetPreviousEntry(FSFILE* fo);
int mkdirhelper(BYTE mode, const char* ramptr, const char* romptr);
int CreateDIR(char* path);
int rmdirhelper(BYTE mode, const char* ramptr, const char* romptr, unsigned char rmsubdirs);
int eraseDir(char* path);
}  // namespace fsio

// ---- Shared by the walk and by making and removing ----------------------------

namespace fsio::tree {

constexpr std::size_t kNameSize = dirent::kNameLength;
constexpr char kSeparator = '\\';

inline const BYTE* entry_bytes(DIRENTRY entry) { return reinterpret_cast<const BYTE*>(entry); }
inline BYTE entry_first(DIRENTRY entry) { return entry_bytes(entry)[dirent::kName]; }
inline BYTE entry_attr(DIRENTRY entry) { return entry_bytes(entry)[dirent::kAttr]; }

inline bool is_root(const FSFILE* dir) { return dir->dirclus == FatRootDirClusterValue; }
// Makes dir the root directory, named by the separator.
void set_root(FSFILE* dir);
bool volume_mounted();
// A cluster number that can start a directory's chain on this volume.
bool cluster_in_volume(DWORD cluster);
const char* skip_separators(const char* p);
// The end of the path component at p: the next separator or the path's end.
inline const char* component_end(const char* p) {
  while (*p != 0 && *p != kSeparator) ++p;
  return p;
}
// Puts the path component from p to end in entry form; its first 12
// characters are its name, the rest is not read. False for a refused name.
bool form_component(const char* p, const char* end, char* form);

enum class Read { entry, end, failed };

// The next entry of a scan. The end of the cluster chain and the end of the
// fixed root area are the end of the directory; a damaged link or the last
// 16-bit index counts as a failed read. (This and read_entry are inline: they
// sit under every climb along ".." entries, on deep stack paths.)
[[gnu::always_inline]] inline Read next_entry(DirCursor& scan, DIRENTRY* out) {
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
[[gnu::always_inline]] inline Read read_entry(FSFILE* dir, WORD index, DIRENTRY* out) {
  DirCursor at(dir, index);
  return next_entry(at, out);
}
// Looks in `dir`, from entry `start` on, for the live directory entry whose
// first cluster is `cluster`. Free slots, deleted, volume-label and long-name
// entries are passed over; the scan goes on past an end marker. `match`, when
// not null, receives the entry.
Read find_by_cluster(FSFILE* dir, WORD start, DWORD cluster, WORD* found, DIRENTRY* match = nullptr);
// What the lookup of a path component in a directory found.
enum class Found : BYTE {
  entered,      // a directory of that name: the walk stands in it now
  absent,       // no entry of that name
  vacant,       // no entry of that name, and *slot was read free
  not_directory,  // a live entry of that name that is no directory to enter
  bad_cluster,  // a directory entry of that name naming a cluster outside the data area
  failed,       // the directory could not be read to a decision
  taken,        // no entry to enter, but one the lookup passes over holds the name
};
// Looks in `dir` for the name dir->name holds (in entry form), with one scan
// from entry 0 to the name or the end mark, and enters a directory of that
// name (its first cluster, at entry 0; the name stays). For a name not found,
// *slot (when not null) is where a search for a free slot may start: the
// first free slot passed (Found::vacant), or else the last entry in use
// (every slot before it is in use). An entry with the label bit is passed
// over, as a lookup does; when one carries other attribute bits too the name
// counts as taken, so that a new directory never stands beside it under the
// same name.
Found look_up_component(FSFILE* dir, WORD* slot);
// Reads the ".." entry of the directory starting at `dir_cluster` (moving
// `probe` there) and returns the parent's cluster, FatRootDirClusterValue for
// the root.
Read parent_of(FSFILE* probe, DWORD dir_cluster, DWORD* parent);
// Moves `probe` to the directory starting at `dir_cluster`, whose parent
// starts at `parent`, with the name its entry in the parent holds (found by
// its cluster). Read::entry, or how the parent's scan ended.
Read stand_in_named(FSFILE* probe, DWORD dir_cluster, DWORD parent);
// Moves `dir` to its parent, the ".." step of a walk: the parent's first
// entry must be readable too. CE_GOOD, CE_INVALID_ARGUMENT (dir is the root)
// or CE_BADCACHEREAD (dir may have moved part of the way).
[[nodiscard]] CETYPE climb_to_parent(FSFILE* dir);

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

}  // namespace fsio::tree

// The library's own code names these without the namespace.
using fsio::chdirhelper;
using fsio::GetPreviousEntry;
using fsio::mkdirhelper;
using fsio::CreateDIR;
using fsio::rmdirhelper;
using fsio::eraseDir;

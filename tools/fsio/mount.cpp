// fsio mount: the card's volume as a directory of the PC through FUSE 3.
//
// Every request is served by the library's public calls, one at a time (FUSE
// runs single-threaded: the library is not re-entrant). Paths ("/A/B.TXT")
// are mapped onto the library's current directory and long names; the
// library's three file slots are the limit of open files (EMFILE past it).
// Sizes of files open for writing come from their open objects, since the
// directory entry gets the size only when the file is closed.
#include "commands.hpp"

#if defined(FSIO_WITH_FUSE)

#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "FSIO_internal.hpp"

namespace cli {
namespace {

struct Handle {
  FSFILE* file;
  CardPath path;
  bool direct = false;  // opened with direct_io (a size the volume cannot hold)
};

bool g_read_only = false;
std::list<Handle> g_handles;

int to_errno(int code) { return -error_errno(code); }

// A path the card may hold; a name the card cannot hold cannot exist (ENOENT
// for lookups), and cannot be made (ENAMETOOLONG or EINVAL).
int resolve(const char* text, CardPath* out, bool making = false) {
  const int r = parse_path(text, out);
  if (r == kOk) return 0;
  return making ? to_errno(r) : -ENOENT;
}

Handle* handle_of(fuse_file_info* fi) { return fi ? reinterpret_cast<Handle*>(fi->fh) : nullptr; }

Handle* open_handle_for(const CardPath& path) {
  for (Handle& h : g_handles) {
    if (h.path.parts == path.parts) return &h;
  }
  return nullptr;
}

void fill_stat(const Entry& e, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  const bool read_only = (e.attributes & 0x01) != 0;
  if (e.directory()) {
    st->st_mode = S_IFDIR | (read_only ? 0555 : 0755);
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | (read_only ? 0444 : 0644);
    st->st_nlink = 1;
    st->st_size = e.size;
  }
  st->st_blksize = static_cast<blksize_t>(gDiskData.SecPerClus) * 512;
  st->st_blocks = (st->st_size + 511) / 512;
  st->st_ino = static_cast<ino_t>(e.inode);
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  const auto t = static_cast<time_t>(timestamp_seconds(e.timestamp));
  st->st_mtim.tv_sec = t;
  st->st_atim.tv_sec = t;
  st->st_ctim.tv_sec = t;
}

int op_getattr(const char* p, struct stat* st, fuse_file_info* fi) {
  CardPath path;
  if (Handle* h = handle_of(fi)) path = h->path;
  else if (int r = resolve(p, &path); r != 0) return r;
  Entry e;
  if (int r = lookup(path, &e); r != kOk) return to_errno(r);
  fill_stat(e, st);
  if (const Handle* h = open_handle_for(path)) st->st_size = h->file->size;
  st->st_blocks = (st->st_size + 511) / 512;
  return 0;
}

int op_readdir(const char* p, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*, fuse_readdir_flags) {
  CardPath path;
  if (int r = resolve(p, &path); r != 0) return r;
  std::vector<Entry> entries;
  if (int r = list(path, &entries); r != kOk) return to_errno(r);
  filler(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  filler(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const Entry& e : entries) {
    // An entry of a damaged card that no path here could name (a '/' in it,
    // "." or "..", a character no name on the card may hold) is left out, and so is
    // a directory that is its own directory or one above it: the rest of the
    // directory is listed, and no walk goes round a loop.
    std::string name;
    CardPath back;
    if (!host_text_component(e.text(), &name) || parse_path(name, &back) != kOk) continue;
    Entry probe;
    if (e.directory() && lookup(path.child(e.name), &probe) == kErrLoop) continue;
    struct stat st;
    fill_stat(e, &st);
    if (const Handle* h = open_handle_for(path.child(e.name))) st.st_size = h->file->size;
    filler(buf, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int open_with(const CardPath& path, const char* mode, fuse_file_info* fi) {
  FSFILE* f = nullptr;
  if (int r = open_file(path, mode, &f); r != kOk) {
    // The library refuses a second writer of one file.
    return r == CE_INVALID_ARGUMENT ? -EBUSY : to_errno(r);
  }
  g_handles.push_back(Handle{f, path});
  fi->fh = reinterpret_cast<std::uint64_t>(&g_handles.back());
  // A size larger than the volume's clusters can hold is damage: such a file
  // bypasses the page cache, so that a short read is not taken for the end of
  // the file and the reader sees the error of the read after it.
  const std::uint64_t capacity = std::uint64_t{gDiskData.maxcls} * gDiskData.SecPerClus * 512;
  if (f->size > capacity) {
    fi->direct_io = 1;
    g_handles.back().direct = true;
  }
  return 0;
}

int op_open(const char* p, fuse_file_info* fi) {
  CardPath path;
  if (int r = resolve(p, &path); r != 0) return r;
  const bool write = (fi->flags & O_ACCMODE) != O_RDONLY;
  if (write && g_read_only) return -EROFS;
  Entry e;
  if (int r = lookup(path, &e); r != kOk) return to_errno(r);
  if (e.directory()) return -EISDIR;
  if (write && (e.attributes & 0x01) != 0) return -EACCES;
  const char* mode = !write ? "r" : (fi->flags & O_TRUNC) ? "w+" : "r+";
  return open_with(path, mode, fi);
}

int op_create(const char* p, mode_t, fuse_file_info* fi) {
  CardPath path;
  if (int r = resolve(p, &path, true); r != 0) return r;
  if (g_read_only) return -EROFS;
  return open_with(path, "w+", fi);
}

int op_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  Handle* h = handle_of(fi);
  if (h == nullptr) return -EBADF;
  if (offset < 0) return -EINVAL;
  if (static_cast<std::uint64_t>(offset) >= h->file->size) return 0;
  if (FSfseek(h->file, static_cast<long>(offset), 0) != 0) return to_errno(FSerror());
  const std::size_t n = FSfread(buf, 1, size, h->file);
  if (n < size) {
    // A read the card's damage ends (a chain that loops or breaks) is an
    // error, not the end of the file: the bytes before it come back first
    // where the reader sees a short read as such (direct_io), else the error.
    const int e = FSerror();
    if (e != CE_GOOD && e != fsio::kCeEndOfFile && (n == 0 || !h->direct)) return to_errno(e);
  }
  return static_cast<int>(n);
}

// Grows an open file with zero bytes up to `size`.
int grow(FSFILE* f, std::uint64_t size) {
  static const char zeros[4096] = {};
  if (FSfseek(f, 0, 2) != 0) return to_errno(FSerror());
  while (f->size < size) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, size - f->size));
    if (FSfwrite(zeros, 1, n, f) != n) return to_errno(FSerror());
  }
  return 0;
}

int op_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  Handle* h = handle_of(fi);
  if (h == nullptr) return -EBADF;
  if (offset < 0) return -EINVAL;
  if (static_cast<std::uint64_t>(offset) + size > 0xFFFFFFFFull) return -EFBIG;
  if (static_cast<std::uint64_t>(offset) > h->file->size) {
    if (int r = grow(h->file, static_cast<std::uint64_t>(offset)); r != 0) return r;
  }
  if (FSfseek(h->file, static_cast<long>(offset), 0) != 0) return to_errno(FSerror());
  const std::size_t n = FSfwrite(buf, 1, size, h->file);
  if (n == 0 && size != 0) return to_errno(FSerror());
  return static_cast<int>(n);
}

int op_truncate(const char* p, off_t size, fuse_file_info* fi) {
  if (g_read_only) return -EROFS;
  if (size < 0) return -EINVAL;
  if (size > 0xFFFFFFFFll) return -EFBIG;
  Handle* h = handle_of(fi);
  CardPath path;
  if (h != nullptr) {
    path = h->path;
  } else if (int r = resolve(p, &path); r != 0) {
    return r;
  } else {
    h = open_handle_for(path);
  }
  Entry e;
  if (int r = lookup(path, &e); r != kOk) return to_errno(r);
  if (e.directory()) return -EISDIR;
  const std::uint64_t current = h ? h->file->size : e.size;
  const auto wanted = static_cast<std::uint64_t>(size);
  if (wanted == current) return 0;
  // FSftruncate cuts or extends a file open for writing.
  if (h != nullptr) return FSftruncate(h->file, static_cast<uint32_t>(wanted)) == 0 ? 0 : to_errno(FSerror());
  FSFILE* f = nullptr;
  if (int r = open_file(path, "r+", &f); r != kOk) return to_errno(r);
  int result = FSftruncate(f, static_cast<uint32_t>(wanted)) == 0 ? 0 : to_errno(FSerror());
  if (FSfclose(f) != 0 && result == 0) result = to_errno(FSerror());
  return result;
}

int op_release(const char*, fuse_file_info* fi) {
  Handle* h = handle_of(fi);
  if (h == nullptr) return 0;
  int result = 0;
  if (h->file != nullptr && FSfclose(h->file) != 0) result = to_errno(FSerror());
  g_handles.remove_if([h](const Handle& x) { return &x == h; });
  return result;
}

int op_unlink(const char* p) {
  CardPath path;
  if (int r = resolve(p, &path); r != 0) return r;
  if (g_read_only) return -EROFS;
  if (open_handle_for(path)) return -EBUSY;
  const int r = remove_file(path);
  return r == kOk ? 0 : to_errno(r);
}

int op_mkdir(const char* p, mode_t) {
  CardPath path;
  if (int r = resolve(p, &path, true); r != 0) return r;
  if (g_read_only) return -EROFS;
  const int r = make_directory(path, false);
  return r == kOk ? 0 : to_errno(r);
}

int op_rmdir(const char* p) {
  CardPath path;
  if (int r = resolve(p, &path); r != 0) return r;
  if (g_read_only) return -EROFS;
  const int r = remove_directory(path, false);
  return r == kOk ? 0 : to_errno(r);
}

int op_rename(const char* from_text, const char* to_text, unsigned int flags) {
  CardPath from, to;
  if (int r = resolve(from_text, &from); r != 0) return r;
  if (int r = resolve(to_text, &to, true); r != 0) return r;
  if (g_read_only) return -EROFS;
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  if (from.parts == to.parts) return 0;
  Entry source, target;
  if (int r = lookup(from, &source); r != kOk) return to_errno(r);
  if (lookup(to, &target) == kOk) {
    if (flags & RENAME_NOREPLACE) return -EEXIST;
    if (open_handle_for(to)) return -EBUSY;
    if (target.directory() != source.directory()) return target.directory() ? -EISDIR : -ENOTDIR;
    const int r = target.directory() ? remove_directory(to, false) : remove_file(to);
    if (r != kOk) return to_errno(r);
  }
  if (int r = rename_entry(from, to); r != kOk) return to_errno(r);
  for (Handle& h : g_handles) {
    if (h.path.parts == from.parts) h.path = to;
  }
  return 0;
}

int op_chmod(const char* p, mode_t mode, fuse_file_info*) {
  CardPath path;
  if (int r = resolve(p, &path); r != 0) return r;
  if (path.root()) return 0;
  if (g_read_only) return -EROFS;
  // The read-only bit is the one permission the card records.
  const bool writable = (mode & 0222) != 0;
  const int r = change_attributes(path, writable ? 0 : 0x01, writable ? 0x01 : 0, nullptr);
  return r == kOk ? 0 : to_errno(r);
}

int op_chown(const char*, uid_t, gid_t, fuse_file_info*) { return -EPERM; }

// The write time (and the access date) as asked, in the PC's local time, as
// the card keeps its stamps; UTIME_OMIT leaves one alone, UTIME_NOW takes the clock.
int op_utimens(const char* p, const struct timespec tv[2], fuse_file_info*) {
  CardPath path;
  if (int r = resolve(p, &path); r != 0) return r;
  if (path.root()) return 0;  // the root has no entry to stamp
  if (g_read_only) return -EROFS;
  FSTIME stamp[2]{};
  const FSTIME* use[2]{nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (tv != nullptr && tv[i].tv_nsec == UTIME_OMIT) continue;
    const long long seconds = tv == nullptr || tv[i].tv_nsec == UTIME_NOW ? static_cast<long long>(std::time(nullptr))
                                                                           : static_cast<long long>(tv[i].tv_sec);
    packed_local_time(seconds, &stamp[i].date, &stamp[i].time);
    use[i] = &stamp[i];
  }
  if (use[0] == nullptr && use[1] == nullptr) return 0;
  return FSutime(path.library_text().c_str(), use[1], nullptr, use[0]) == 0 ? 0 : to_errno(FSerror());
}

int op_statfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  uint32_t free_clusters = 0;
  uint32_t cluster_bytes = 0;
  if (FSgetfree(&free_clusters, &cluster_bytes) != 0) return to_errno(FSerror());
  st->f_bsize = cluster_bytes;
  st->f_frsize = st->f_bsize;
  st->f_blocks = gDiskData.maxcls;
  st->f_bfree = free_clusters;
  st->f_bavail = free_clusters;
  st->f_namemax = 12;
  return 0;
}

int op_fsync(const char*, int, fuse_file_info*) { return 0; }

void* op_init(fuse_conn_info*, fuse_config* cfg) {
  // Unlinking an open file would otherwise rename it to a long hidden name.
  cfg->hard_remove = 1;
  // Inodes come from the entries (their directory's cluster and index), so
  // an entry keeps its number.
  cfg->use_ino = 1;
  return nullptr;
}

void op_destroy(void*) {
  for (Handle& h : g_handles) {
    if (h.file != nullptr) FSfclose(h.file);
  }
  g_handles.clear();
  // The true FSInfo counts and everything pending.
  (void)FSunmount(1);
}

}  // namespace

bool mount_available() { return true; }

int run_mount(Globals& g, const std::string& mountpoint, bool foreground, bool read_only, bool debug) {
  CardOptions o = g.card;
  o.write = !read_only;
  open_card(o);
  mount_volume();
  g_read_only = read_only;

  fuse_operations ops{};
  ops.getattr = op_getattr;
  ops.readdir = op_readdir;
  ops.open = op_open;
  ops.create = op_create;
  ops.read = op_read;
  ops.write = op_write;
  ops.truncate = op_truncate;
  ops.release = op_release;
  ops.unlink = op_unlink;
  ops.mkdir = op_mkdir;
  ops.rmdir = op_rmdir;
  ops.rename = op_rename;
  ops.chmod = op_chmod;
  ops.chown = op_chown;
  ops.utimens = op_utimens;
  ops.statfs = op_statfs;
  ops.fsync = op_fsync;
  ops.init = op_init;
  ops.destroy = op_destroy;

  std::vector<std::string> args = {"fsio", mountpoint, "-s", "-o", "fsname=fsio,subtype=fsio"};
  if (read_only) args.push_back("-oro");
  if (foreground) args.push_back("-f");
  if (debug) args.push_back("-d");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = fuse_main(static_cast<int>(args.size()), argv.data(), &ops, nullptr);
  return status == 0 ? kExitOk : kExitFailed;
}

}  // namespace cli

#else

namespace cli {
bool mount_available() { return false; }
int run_mount(Globals&, const std::string&, bool, bool, bool) {
  throw Failure(kExitFailed, "mount: this fsio was built without FUSE 3 (libfuse3-dev)");
}
}  // namespace cli

#endif

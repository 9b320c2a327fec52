#include "card.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "FSIO_internal.hpp"
#include "card_model.hpp"
#include "host_board.hpp"
#include "direntry_longname.hpp"
#include "names.hpp"
#include "rtcc_model.hpp"

namespace cli {

namespace {

// One row of the error table: the code (the library's, or one of the tool's from 200 up), the name
// and sentence printed for it, and the errno handed on, where 0 makes error_errno fall back to
// EIO.
struct ErrorInfo {
  int code;
  const char* name;
  const char* text;
  int errno_value;
};

// Searched front to back by find_error, so if a code appeared twice the first row would win. The
// tool's own codes reuse library names, so messages and the JSON error field carry a CE_ name
// either way.
constexpr ErrorInfo kErrors[] = {
    {CE_GOOD, "CE_GOOD", "no error", 0},
    {CE_ERASE_FAIL, "CE_ERASE_FAIL", "a cluster chain could not be freed", EIO},
    {CE_NOT_PRESENT, "CE_NOT_PRESENT", "no card in the slot", ENODEV},
    {CE_NOT_FORMATTED, "CE_NOT_FORMATTED", "the card holds no FAT volume", ENODEV},
    {CE_BAD_PARTITION, "CE_BAD_PARTITION", "the partition table or boot sector is not usable", ENODEV},
    {CE_UNSUPPORTED_FS, "CE_UNSUPPORTED_FS", "the volume is not FAT12, FAT16 or FAT32", ENODEV},
    {CE_INIT_ERROR, "CE_INIT_ERROR", "the card does not initialise", EIO},
    {CE_NOT_INIT, "CE_NOT_INIT", "no volume is mounted", EIO},
    {CE_BAD_SECTOR_READ, "CE_BAD_SECTOR_READ", "a sector could not be read", EIO},
    {CE_WRITE_ERROR, "CE_WRITE_ERROR", "a sector could not be written", EIO},
    {CE_INVALID_CLUSTER, "CE_INVALID_CLUSTER", "a cluster number on the card is out of range", EIO},
    {CE_FILE_NOT_FOUND, "CE_FILE_NOT_FOUND", "no such file", ENOENT},
    {CE_DIR_NOT_FOUND, "CE_DIR_NOT_FOUND", "no such directory", ENOENT},
    {CE_BAD_FILE, "CE_BAD_FILE", "bad file", EIO},
    {CE_DONE, "CE_DONE", "done", EIO},
    {CE_COULD_NOT_GET_CLUSTER, "CE_COULD_NOT_GET_CLUSTER", "a cluster chain could not be followed", EIO},
    {CE_FILENAME_2_LONG, "CE_FILENAME_2_LONG", "the name is too long for an 8.3 name", ENAMETOOLONG},
    {CE_FILENAME_EXISTS, "CE_FILENAME_EXISTS", "the name exists already", EEXIST},
    {CE_INVALID_FILENAME, "CE_INVALID_FILENAME", "not a valid 8.3 name", EINVAL},
    {CE_DELETE_DIR, "CE_DELETE_DIR", "that is a directory", EISDIR},
    {CE_DIR_FULL, "CE_DIR_FULL", "the directory is full", ENOSPC},
    {CE_DISK_FULL, "CE_DISK_FULL", "the card is full", ENOSPC},
    {CE_DIR_NOT_EMPTY, "CE_DIR_NOT_EMPTY", "the directory is not empty", ENOTEMPTY},
    {CE_NONSUPPORTED_SIZE, "CE_NONSUPPORTED_SIZE", "a file cannot grow past 4 GiB - 1", EFBIG},
    {CE_WRITE_PROTECTED, "CE_WRITE_PROTECTED", "the card is write-protected", EROFS},
    {CE_FILENOTOPENED, "CE_FILENOTOPENED", "the file is not open", EBADF},
    {CE_SEEK_ERROR, "CE_SEEK_ERROR", "the position could not be reached", EIO},
    {CE_BADCACHEREAD, "CE_BADCACHEREAD", "a sector could not be read into the buffer", EIO},
    {CE_CARDFAT32, "CE_CARDFAT32", "the card holds FAT32", EIO},
    {CE_READONLY, "CE_READONLY", "the file is open for reading only", EBADF},
    {CE_WRITEONLY, "CE_WRITEONLY", "the file is open for writing only", EBADF},
    {CE_INVALID_ARGUMENT, "CE_INVALID_ARGUMENT", "the library refused the call (an open file, the root, a bad argument)",
     EINVAL},
    {CE_TOO_MANY_FILES_OPEN, "CE_TOO_MANY_FILES_OPEN", "too many files open (three at most)", EMFILE},
    {CE_UNSUPPORTED_SECTOR_SIZE, "CE_UNSUPPORTED_SECTOR_SIZE", "the card's sectors are not 512 bytes", EIO},
    {CE_CHAIN_LOOP, "CE_CHAIN_LOOP", "the file's cluster chain loops back on itself", EIO},
    {fsio::kCeEndOfChain, "CE_END_OF_CHAIN", "the cluster chain ended early", EIO},
    {fsio::kCeEndOfFile, "CE_EOF", "the end of the file", 0},
    // Failures the program finds itself carry the name of the library's code
    // with the same meaning.
    {kErrNameTooLong, "CE_FILENAME_2_LONG", "the name is longer than 255 UTF-16 code units", ENAMETOOLONG},
    {kErrNameInvalid, "CE_INVALID_FILENAME", "the name has characters a name on the card cannot hold", EINVAL},
    {kErrNotDirectory, "CE_DIR_NOT_FOUND", "not a directory", ENOTDIR},
    {kErrIsDirectory, "CE_DELETE_DIR", "that is a directory", EISDIR},
    {kErrExists, "CE_FILENAME_EXISTS", "it exists already", EEXIST},
    {kErrNotFound, "CE_FILE_NOT_FOUND", "no such file or directory", ENOENT},
    {kErrCrossDirectory, "CE_INVALID_ARGUMENT", "the library renames only within one directory", EXDEV},
    {kErrRoot, "CE_INVALID_ARGUMENT", "the root directory cannot be changed this way", EBUSY},
    {kErrLoop, "CE_INVALID_CLUSTER", "the directory entry names its own directory or one above it (a loop)", ELOOP},
};

// A linear scan that returns the first matching row, or nullptr for a code absent from the table;
// the public wrappers turn that into CE_UNKNOWN, "unknown error" or EIO.
const ErrorInfo* find_error(int code) {
  for (const ErrorInfo& e : kErrors) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

// Packs 0 to 99 as two BCD digits: 45 gives (4 << 4) | 5 = 0x45. Values of 100 or more would spill
// into the next nibble, which is why the year is clamped before it gets here.
unsigned bcd(int value) { return static_cast<unsigned>((value / 10) << 4 | (value % 10)); }

// The card's clock runs from the PC's local time, so new entries carry the
// time they were written.
void set_card_clock() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // If the local time cannot be worked out, the card's clock is left as it was.
  if (localtime_r(&now, &local) == nullptr) return;
  int year = local.tm_year + 1900;
  // The BCD year field holds year - 2000 as two digits, so the year is held within 2000 to 2099
  // before packing.
  if (year < 2000) year = 2000;
  if (year > 2099) year = 2099;
  // Hour, minute and second fill the top three bytes and the low byte stays zero: 13:05:09 gives
  // 0x13050900.
  const std::uint32_t time_word = bcd(local.tm_hour) << 24 | bcd(local.tm_min) << 16 | bcd(local.tm_sec) << 8;
  // Day fields in the same layout: year - 2000, month (tm_mon counts from 0, hence + 1) and day of
  // month in the top three bytes, weekday (0 for Sunday) in the low byte.
  const std::uint32_t date_word =
      bcd(year - 2000) << 24 | bcd(local.tm_mon + 1) << 16 | bcd(local.tm_mday) << 8 | static_cast<unsigned>(local.tm_wday);
  host::rtcc_set(time_word, date_word);
}

// Joins the first `count` parts, each preceded by sep: {"A","B"} with "/" gives "/A/B". With count
// 0 the loop adds nothing and sep alone is returned, so the root prints as "/" or "\".
std::string join(const std::vector<std::string>& parts, std::size_t count, const char* sep) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += sep + parts[i];
  return s.empty() ? sep : s;
}

// The library's path calls take writable strings.
int chdir_to(const std::string& path) {
  // The bytes are copied with a terminating NUL so the library receives a writable char* and
  // `path` itself is never handed over.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  return FSchdir(buffer.data());
}

// The inode of the entry at `index` of the directory whose first cluster is
// `dir_cluster`: the same each time the entry is met, by whatever path.
std::uint64_t entry_inode(std::uint32_t dir_cluster, std::uint32_t index) {
  // The directory's cluster plus one sits above bit 16 and the entry index in the low 16 bits:
  // cluster 5, entry 3 gives (6 << 16) | 3 = 0x60003. The plus one keeps every result at 0x10000
  // or more, so none equals 0 or the root's inode 1; an index above 0xFFFF keeps only its low 16
  // bits.
  return (std::uint64_t{dir_cluster} + 1) << 16 | (index & 0xFFFF);
}

// The library's last error, or `fallback` when the library reports CE_GOOD after a call that
// failed, so a failure never comes back as the no-error code.
int library_error(int fallback = CE_BADCACHEREAD) {
  const int e = FSerror();
  return e == CE_GOOD ? fallback : e;
}

}  // namespace

const char* error_name(int code) {
  const ErrorInfo* e = find_error(code);
  return e ? e->name : "CE_UNKNOWN";
}

const char* error_text(int code) {
  const ErrorInfo* e = find_error(code);
  return e ? e->text : "unknown error";
}

std::string error_line(int code) { return std::string(error_name(code)) + ": " + error_text(code); }

// Rows whose errno is 0 (CE_GOOD, end of file) and codes missing from the table both give EIO, so
// a failure always hands the FUSE layer a nonzero errno.
int error_errno(int code) {
  const ErrorInfo* e = find_error(code);
  return e && e->errno_value != 0 ? e->errno_value : EIO;
}

namespace {
// Written by open_card and read by mount_volume, so open_card has to run first for -p to take
// effect.
int g_partition = 0;  // the partition mount_volume mounts
}  // namespace

void open_card(const CardOptions& options) {
  // The -i option wins; CARD_IMAGE is read only when no image was given.
  std::string image = options.image;
  if (image.empty()) {
    const char* env = std::getenv("CARD_IMAGE");
    if (env != nullptr) image = env;
  }
  if (image.empty()) throw Failure(kExitUsage, "no card image: give -i IMAGE");
  // An unknown type is a usage error (exit 2) when typed on the command line but a bad-image error
  // (exit 66) when it came from CARD_TYPE.
  const auto type = sim::card_type_from_name(options.type);
  if (!type) {
    throw Failure(options.type_from_env ? kExitBadImage : kExitUsage,
                  "unknown " + std::string(options.type_from_env ? "CARD_TYPE" : "card type") + " '" + options.type +
                      "' (sdhc, sdhc-acmd41, sdsc, sdv1, mmc, none)");
  }
  struct stat st {};
  // Every check of the path runs before a card is attached, so a bad path fails with nothing
  // attached.
  if (::stat(image.c_str(), &st) != 0) {
    throw Failure(kExitBadImage, "cannot open card image " + image + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw Failure(kExitBadImage, image + " is a directory, not a card image");
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    throw Failure(kExitBadImage, image + " is not a card image (neither a regular file nor a block device)");
  }
  // Only block devices need the global --write flag before they are written; image files are
  // written whenever the command writes.
  if (S_ISBLK(st.st_mode) && options.write && !options.block_write) {
    throw Failure(kExitUsage, image + " is a block device: writing to it needs --write");
  }
  // A regular file must hold at least one whole sector; block devices are not size-checked here.
  if (S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(sim::kSectorSize)) {
    throw Failure(kExitBadImage, image + " is too small to be a card image (" + std::to_string(st.st_size) + " bytes)");
  }
  // Type none empties the slot instead of attaching the image.
  if (*type == sim::CardType::none) {
    host::detach_card();
  } else {
    try {
      // Attached read-only unless the command writes. Any exception the attach throws becomes a
      // bad-image Failure (exit 66) with its message.
      host::attach_image_card(*type, image, !options.write);
    } catch (const std::exception& e) {
      throw Failure(kExitBadImage, e.what());
    }
  }
  // A card opened for reading only has its slot's write-protect switch on, so
  // the library refuses changes before it tries them.
  host::set_write_protect(!options.write);
  // The tool's waits all end; a long copy may well pass the default limit.
  host::set_time_limit_seconds(0);
  set_card_clock();
  // New time stamps come from the PC's clock as it runs (a mount stays up
  // long after the card's clock was set).
  FSsetclock([](std::uint16_t* date, std::uint16_t* time, std::uint8_t* tenths) {
    // Called by the library for each stamp it writes: the current time is converted on every call
    // and tenths of a second are always 0.
    packed_local_time(static_cast<long long>(std::time(nullptr)), date, time);
    *tenths = 0;
  });
  // Kept for mount_volume, which reads it on each mount.
  g_partition = options.partition;
}

void packed_local_time(long long seconds, std::uint16_t* date, std::uint16_t* time) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  // FAT years count from 1980 in 7 bits, so years before 1980 become 0 and years after 1980 + 127
  // become 127. The date then packs year << 9 | month << 5 | day, the time hour << 11 | minute <<
  // 5 | seconds / 2, so odd seconds round down: 57 seconds are stored as 28.
  const int year = local.tm_year < 80 ? 0 : local.tm_year - 80 > 127 ? 127 : local.tm_year - 80;
  *date = static_cast<std::uint16_t>(year << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  *time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

// Meant to be read right after FSmount fails, as mount_volume does; the empty result for none
// means the error code alone is shown.
std::string volume_refusal_text() {
  switch (fsio::gVolumeRefusal) {
    case fsio::VolumeRefusal::none:
      return {};
    case fsio::VolumeRefusal::no_signature:
      return "the boot sector lacks its 0x55 0xAA signature";
    case fsio::VolumeRefusal::fat16_layout_too_many_clusters:
      return "the boot sector has a 16-bit FAT size (the FAT12/16 layout) but more clusters than FAT16 "
             "addresses (65,524)";
    case fsio::VolumeRefusal::fat_too_small:
      return "the FAT has fewer entries than the volume has clusters";
    case fsio::VolumeRefusal::fat32_too_many_clusters:
      return "the FAT32 volume has more clusters than FAT32 addresses";
    case fsio::VolumeRefusal::fat32_root_cluster:
      return "the FAT32 root cluster lies outside the volume";
    case fsio::VolumeRefusal::fat32_check_failed:
      return "the FAT32 boot sector (and its backups) fail the FAT32 checks: a 16-bit total, reserved bytes "
             "set or no extended boot signature";
  }
  // Reached only if gVolumeRefusal holds a value that no case names.
  return {};
}

void mount_volume() {
  // FSmount gives 1 on success. Any other result takes its code from FSerror, appends the
  // boot-sector rule in parentheses when there is one, and throws exit 3 with the code's name for
  // the JSON error field.
  if (FSmount(g_partition) != 1) {
    const int code = FSerror();
    const std::string rule = volume_refusal_text();
    throw Failure(kExitNoVolume,
                  "no usable volume on the card: " + error_line(code) + (rule.empty() ? "" : " (" + rule + ")"),
                  error_name(code));
  }
}

// ---------------------------------------------------------------- paths

CardPath CardPath::parent() const {
  // The parent of the root is the root itself.
  CardPath p = *this;
  if (!p.parts.empty()) p.parts.pop_back();
  return p;
}

CardPath CardPath::child(const std::string& name) const {
  CardPath p = *this;
  p.parts.push_back(name);
  return p;
}

std::string CardPath::text() const { return join(parts, parts.size(), "/"); }
std::string Entry::text() const { return shown; }
// All parts but the last: /A/B gives "\A"; for the root and for one-part paths count is 0 and the
// result is "\".
std::string CardPath::dir_text() const { return join(parts, parts.empty() ? 0 : parts.size() - 1, "\\"); }
std::string CardPath::library_text() const { return join(parts, parts.size(), "\\"); }

// The tool's library takes long names: a name is checked as the card will
// take it (UTF-8, none of the characters names may not hold, no trailing dot
// or blank, at most 255 UTF-16 code units) and kept as written, case and all.
int check_short_name(const std::string& name, std::string* upper) {
  std::size_t units = 0;
  if (name.empty() || !utf16_length(name, &units)) return kErrNameInvalid;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || std::strchr("\"*/:<>?\\|", c) != nullptr) return kErrNameInvalid;
  }
  if (name.back() == '.' || name.back() == ' ') return kErrNameInvalid;
  if (units > 255) return kErrNameTooLong;
  if (upper != nullptr) *upper = name;
  return kOk;
}

int parse_path(const std::string& text, CardPath* out, std::string* bad) {
  CardPath path;
  std::string part;
  // Ends one component. Empty ones (from //, or a separator at either end) and "." are dropped;
  // ".." drops the last kept component and stays at the root when there is none; every other
  // component must pass check_short_name. "a/./b/../c" gives {"a","c"}.
  auto flush = [&]() -> int {
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!path.parts.empty()) path.parts.pop_back();
    } else {
      std::string upper;
      const int r = check_short_name(part, &upper);
      if (r != kOk) {
        if (bad != nullptr) *bad = part;
        return r;
      }
      path.parts.push_back(upper);
    }
    part.clear();
    return kOk;
  };
  for (char c : text) {
    if (c == '/' || c == '\\') {
      if (int r = flush(); r != kOk) return r;
    } else {
      part += c;
    }
  }
  // The last component has no separator after it, so it is flushed here; *out is written only when
  // every component passed.
  if (int r = flush(); r != kOk) return r;
  *out = path;
  return kOk;
}

CardPath card_path(const std::string& text) {
  CardPath path;
  std::string bad;
  const int r = parse_path(text, &path, &bad);
  // parse_path fails only with these two codes; each becomes exit 1 naming the component that
  // failed.
  if (r == kErrNameTooLong) {
    throw Failure(kExitFailed, "'" + bad + "' is too long for a name on the card (255 UTF-16 code units at most)",
                  error_name(r));
  }
  if (r != kOk) {
    throw Failure(kExitFailed, "'" + bad + "' is not a name the card can hold: UTF-8 without control characters or "
                                "any of \\\"*/:<>?\\\\|, not ending in a dot or a blank", error_name(r));
  }
  return path;
}

// ---------------------------------------------------------------- operations

namespace {

// The entry FindFirst/FindNext has just given, in the directory whose first
// cluster is `dir_cluster`: named as the library takes it back (its long
// name, else its 8.3 name as the library shows it) and shown with an 8.3
// name's bytes beyond ASCII in the PC's code page (names.hpp).
Entry listed_entry(const SearchRec& rec, std::uint32_t dir_cluster) {
  // The search record's name is both the name the library takes back and, when
  // fsio::lfn::gHasLongName is set, the name shown; otherwise alias_text renders the 8.3 bytes for
  // display. The inode comes from the searched directory's cluster and the record's entry index.
  const std::string name = rec.longname;
  return Entry{name, rec.attributes, rec.filesize, rec.timestamp, entry_inode(dir_cluster, rec.entry),
               fsio::lfn::gHasLongName ? name : alias_text(name)};
}

// A component typed as an 8.3 name in the PC's code page ("CAFÉ.TXT", as
// the tool shows the card's CAF\x90.TXT) names the entry the library knows
// by those bytes, when no entry carries the component itself as its name.
// Components of plain ASCII, or that only a long name can hold, stay as they
// are.
CardPath resolved(const CardPath& path) {
  CardPath out;
  for (const std::string& part : path.parts) {
    std::string alias;
    SearchRec rec{};
    // The alias replaces the component only if alias_library_name gives one, the part resolved so
    // far can be entered, a search for the typed component finds nothing and a search for the
    // alias finds something; otherwise the component stays as typed. Each step moves the library's
    // current directory.
    if (alias_library_name(part, &alias) && chdir_to(out.library_text()) == 0 &&
        FindFirst(part.c_str(), 0x37, &rec) != 0 && FindFirst(alias.c_str(), 0x37, &rec) == 0) {
      out.parts.push_back(alias);
    } else {
      out.parts.push_back(part);
    }
  }
  return out;
}

}  // namespace

int enter(const CardPath& dir) {
  // The path is resolved before the chdir. A missing directory becomes kErrNotFound; any other
  // failure is the library's code, or CE_BADCACHEREAD when it reports none.
  if (chdir_to(resolved(dir).library_text()) == 0) return kOk;
  const int e = FSerror();
  return e == CE_DIR_NOT_FOUND ? kErrNotFound : library_error();
}

int lookup(const CardPath& given, Entry* out) {
  const CardPath path = resolved(given);
  // The root has no entry of its own, so it is described as a nameless directory (0x10) with inode
  // 1.
  if (path.root()) {
    *out = Entry{"", 0x10, 0, 0, 1, ""};
    return kOk;
  }
  // The directories on the way, each entered from the root: their clusters
  // must all differ.
  std::vector<std::uint32_t> seen;
  CardPath way;
  // Enters the root, then each directory on the way from the root down, noting each one's first
  // cluster: for /A/B/C that is /, /A and /A/B. A cluster seen before means an entry leads back up
  // the path, and the walk stops with kErrLoop before going deeper.
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    if (int r = enter(way); r != kOk) return r;
    if (std::find(seen.begin(), seen.end(), cwdptr->dirclus) != seen.end()) return kErrLoop;
    seen.push_back(cwdptr->dirclus);
    if (i + 1 < path.parts.size()) way = way.child(path.parts[i]);
  }
  SearchRec rec{};
  // After the loop the parent is current, so the leaf is searched there; seen.back() is the
  // parent's cluster and becomes part of the inode.
  if (FindFirst(path.leaf().c_str(), 0x37, &rec) != 0) {
    const int e = FSerror();
    return e == CE_FILE_NOT_FOUND ? kErrNotFound : library_error();
  }
  *out = listed_entry(rec, seen.back());
  // A directory leaf is entered too, so one whose cluster equals any directory on the way (an
  // entry naming the root, say) is reported as a loop instead of being returned.
  if (out->directory()) {
    if (int r = enter(path); r != kOk) return r;
    if (std::find(seen.begin(), seen.end(), cwdptr->dirclus) != seen.end()) return kErrLoop;
  }
  return kOk;
}

int list(const CardPath& dir, std::vector<Entry>* out) {
  Entry self;
  // lookup runs first, so a looping path is refused before it is entered and a file gives
  // kErrNotDirectory.
  if (int r = lookup(dir, &self); r != kOk) return r;
  if (!self.directory()) return kErrNotDirectory;
  if (int r = enter(dir); r != kOk) return r;
  // The listed directory's cluster, shared by every listed entry's inode.
  const std::uint32_t here = cwdptr->dirclus;
  SearchRec rec{};
  // A first search that finds nothing is an empty directory, not an error.
  if (FindFirst("*", 0x37, &rec) != 0) {
    return FSerror() == CE_FILE_NOT_FOUND ? kOk : library_error();
  }
  do {
    if (std::strcmp(rec.longname, ".") != 0 && std::strcmp(rec.longname, "..") != 0) {
      out->push_back(listed_entry(rec, here));
    }
  } while (FindNext(&rec) == 0);
  // The search ends with CE_FILE_NOT_FOUND after the last entry, which counts as success; any
  // other error returns that error with the entries gathered so far left in *out.
  return FSerror() == CE_FILE_NOT_FOUND ? kOk : library_error();
}

int open_file(const CardPath& given, const char* mode, FSFILE** out) {
  const CardPath path = resolved(given);
  // The root cannot be opened as a file.
  if (path.root()) return kErrIsDirectory;
  // The parent is made current and the file opened by its leaf name; `mode` goes to FSfopen
  // unchanged.
  if (int r = enter(path.parent()); r != kOk) return r;
  FSFILE* f = FSfopen(path.leaf().c_str(), mode);
  if (f == nullptr) {
    const int e = FSerror();
    return e == CE_FILE_NOT_FOUND ? kErrNotFound : library_error();
  }
  *out = f;
  return kOk;
}

int remove_file(const CardPath& given) {
  const CardPath path = resolved(given);
  Entry e;
  // lookup refuses directories and looping paths before the parent is entered and FSremove runs on
  // the leaf.
  if (int r = lookup(path, &e); r != kOk) return r;
  if (e.directory()) return kErrIsDirectory;
  if (int r = enter(path.parent()); r != kOk) return r;
  return FSremove(path.leaf().c_str()) == 0 ? kOk : library_error();
}

int make_directory(const CardPath& given, bool parents) {
  const CardPath path = resolved(given);
  // The root always exists: fine with parents, kErrExists without.
  if (path.root()) return parents ? kOk : kErrExists;
  Entry e;
  int r = lookup(path, &e);
  // An existing directory is fine only with parents, otherwise kErrExists; an existing file gives
  // kErrNotDirectory either way.
  if (r == kOk) return e.directory() && parents ? kOk : (e.directory() ? kErrExists : kErrNotDirectory);
  // Without parents the parent must already exist and be a directory, so only the last component
  // is made.
  if (!parents) {
    Entry parent;
    if (int p = lookup(path.parent(), &parent); p != kOk) return p;
    if (!parent.directory()) return kErrNotDirectory;
  }
  // The whole path from the root goes to FSmkdir as one writable string, so the root is made
  // current first.
  if (int c = enter(CardPath{}); c != kOk) return c;
  std::string text = path.library_text();
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  if (FSmkdir(buffer.data()) == 0) return kOk;
  // An existing directory returned earlier, so an "exists" error here is reported as
  // kErrNotDirectory.
  return FSerror() == CE_FILENAME_EXISTS ? kErrNotDirectory : library_error();
}

namespace {
constexpr int kMaxTreeDepth = 64;  // a looped directory on a damaged card ends here
int remove_tree(const CardPath& path, bool recursive, int depth);
}  // namespace

int remove_directory(const CardPath& path, bool recursive) { return remove_tree(path, recursive, 0); }

namespace {
int remove_tree(const CardPath& given, bool recursive, int depth) {
  const CardPath path = resolved(given);
  if (path.root()) return kErrRoot;
  // depth counts nested calls from remove_directory (0); past 64 levels the removal gives up with
  // CE_INVALID_ARGUMENT.
  if (depth > kMaxTreeDepth) return CE_INVALID_ARGUMENT;
  Entry e;
  if (int r = lookup(path, &e); r != kOk) return r;
  if (!e.directory()) return kErrNotDirectory;
  if (recursive) {
    // Bottom-up, one entry at a time: the library's own recursive removal
    // stops early in trees whose subdirectories span several clusters.
    std::vector<Entry> entries;
    // The child list is taken once before anything is removed and each child is reached again by
    // its path. The first failure stops the walk and leaves what was already removed removed.
    if (int r = list(path, &entries); r != kOk) return r;
    for (const Entry& child : entries) {
      const int r = child.directory() ? remove_tree(path.child(child.name), true, depth + 1)
                                      : remove_file(path.child(child.name));
      if (r != kOk) return r;
    }
  }
  // FSrmdir gets the full path from the root, with the root current.
  if (int c = enter(CardPath{}); c != kOk) return c;
  std::string text = path.library_text();
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return FSrmdir(buffer.data(), 0) == 0 ? kOk : library_error();
}
}  // namespace

int rename_entry(const CardPath& given_from, const CardPath& given_to) {
  const CardPath from = resolved(given_from);
  const CardPath to = resolved(given_to);
  if (from.root() || to.root()) return kErrRoot;
  // Parents are compared component by component after resolving. Different parents go to FSmove
  // with full library paths, and its "exists" error becomes kErrExists.
  if (from.parent().parts != to.parent().parts) {
    // Another directory: the library moves the entry (and a directory's "..").
    if (FSmove(from.library_text().c_str(), to.library_text().c_str()) == 0) return kOk;
    const int result = library_error();
    return result == CE_FILENAME_EXISTS ? kErrExists : result;
  }
  // Same directory: the library renames through an open file, so the source is opened for reading,
  // renamed to the new leaf, then closed. A close failure is reported only when the rename itself
  // succeeded, so the first error wins.
  FSFILE* f = nullptr;
  if (int r = open_file(from, "r", &f); r != kOk) return r;
  int result = FSrename(to.leaf().c_str(), f) == 0 ? kOk : library_error();
  if (result == CE_FILENAME_EXISTS) result = kErrExists;
  if (FSfclose(f) != 0 && result == kOk) result = library_error();
  return result;
}

int change_attributes(const CardPath& path, std::uint8_t set, std::uint8_t clear, std::uint8_t* now) {
  // The root has no entry whose attributes could change.
  if (path.root()) return kErrRoot;
  FSFILE* f = nullptr;
  if (int r = open_file(path, "r", &f); r != kOk) return r;
  // The current attributes come from the open file's handle.
  const auto old = static_cast<std::uint8_t>(f->attributes);
  // Only the bits within 0x27 can change, and clear is applied after set: old 0x21 with set 0x02
  // and clear 0x01 gives (0x23 & ~0x01) & 0x27 = 0x22.
  const auto wanted = static_cast<std::uint8_t>(((old | set) & ~clear) & 0x27);
  int result = kOk;
  // FSattrib runs only when the changeable bits differ, so an unchanged entry is not written.
  if ((old & 0x27) != wanted && FSattrib(f, wanted) != 0) result = library_error();
  // *now keeps the bits outside 0x27, such as the directory bit, from the old value; after a
  // failure it reports the old attributes.
  if (now != nullptr) *now = result == kOk ? static_cast<std::uint8_t>((old & ~0x27) | wanted) : old;
  if (FSfclose(f) != 0 && result == kOk) result = library_error();
  return result;
}

// ---------------------------------------------------------------- formatting

std::string timestamp_text(std::uint32_t stamp) {
  // The stamp is date << 16 | time in FAT packing. Fields print as stored, without range checks: a
  // stamp of 0 prints as 1980-00-00 00:00:00.
  const unsigned date = stamp >> 16;
  const unsigned time = stamp & 0xFFFFu;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15u,
                date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
  return text;
}

long long timestamp_seconds(std::uint32_t stamp) {
  const unsigned date = stamp >> 16;
  const unsigned time = stamp & 0xFFFFu;
  std::tm t{};
  // tm_year counts from 1900, so 80 plus the 7-bit field gives the FAT year; tm_isdst -1 leaves
  // daylight saving to mktime.
  t.tm_year = static_cast<int>(80 + (date >> 9));
  t.tm_mon = static_cast<int>(((date >> 5) & 15u)) - 1;
  t.tm_mday = static_cast<int>(date & 31u);
  t.tm_hour = static_cast<int>(time >> 11);
  t.tm_min = static_cast<int>((time >> 5) & 63u);
  t.tm_sec = static_cast<int>((time & 31u) * 2);
  t.tm_isdst = -1;
  // A zero month or day cannot describe a day, so it is not passed to mktime.
  if (t.tm_mon < 0 || t.tm_mday == 0) return 315532800;  // 1980-01-01 for an empty stamp
  return static_cast<long long>(std::mktime(&t));
}

std::string attribute_text(std::uint8_t a) {
  std::string s;
  // One letter per bit in fixed order d r h s a, with '-' for a clear bit: 0x21 gives "-r--a".
  s += (a & 0x10) ? 'd' : '-';
  s += (a & 0x01) ? 'r' : '-';
  s += (a & 0x02) ? 'h' : '-';
  s += (a & 0x04) ? 's' : '-';
  s += (a & 0x20) ? 'a' : '-';
  return s;
}

}  // namespace cli

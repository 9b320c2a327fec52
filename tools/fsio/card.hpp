// The card as the fsio program sees it: opening an image (or block device) as
// a simulated card, mounting its volume through the library, turning paths
// with / or \ into the library's 8.3 names, and naming the library's errors.
//
// Every operation goes through the public calls of the library, which keeps
// one mounted volume, one current directory and three file slots: the helpers
// here change the current directory as they go and leave it anywhere.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "FSIO.hpp"

namespace cli {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;     // the operation failed
inline constexpr int kExitUsage = 2;      // bad command line
inline constexpr int kExitNoVolume = 3;   // the card holds no usable volume
inline constexpr int kExitBadImage = 66;  // the image cannot be used as a card

// A failure that ends the command: `status` is the exit status, `message` one
// line for stderr ("CE_DISK_FULL: the card is full").
struct Failure : std::runtime_error {
  Failure(int exit_status, const std::string& message, std::string error_name = {})
      : std::runtime_error(message), status(exit_status), name(std::move(error_name)) {}
  int status;
  std::string name;  // the library's error code name, when the failure is one
};

// Error codes beyond the library's, for failures the helpers find themselves.
enum ErrorCode : int {
  kOk = 0,
  kErrNameTooLong = 200,  // a component needs a long name (too long for 8.3)
  kErrNameInvalid,        // a component has characters 8.3 names cannot hold
  kErrNotDirectory,       // a path component (or the target) is a file
  kErrIsDirectory,        // a file was expected
  kErrExists,             // the target exists already
  kErrNotFound,           // no such file or directory
  kErrCrossDirectory,     // a rename between two directories
  kErrRoot,               // the root cannot be changed this way
  kErrLoop,               // a directory entry names its own directory or one above it
};

// "CE_DISK_FULL" / "the card is full" for a library code or one of ours.
const char* error_name(int code);
const char* error_text(int code);
// "CE_DISK_FULL: the card is full"
std::string error_line(int code);
// errno value for the FUSE layer.
int error_errno(int code);

// How the card is opened.
struct CardOptions {
  std::string image;           // file or block device; empty: CARD_IMAGE
  std::string type = "sdhc";   // card model kind
  bool type_from_env = false;  // the kind came from CARD_TYPE
  bool write = false;          // the command writes to the card
  bool block_write = false;    // --write: writing to a block device is allowed
  int partition = 0;           // -p: entry 1 to 4 of the partition table; 0 the first (FSmount)
};

// Attaches the image as a card of the given type (read-only unless
// options.write), sets the card's clock from the PC's and lifts the simulated
// time limit. Throws Failure (exit 66, or 2 for a block device without --write).
void open_card(const CardOptions& options);
// Mounts the volume (FSInit); throws Failure with exit 3 when it does not mount.
void mount_volume();
// Which of the boot sector's rules refused the last mount, in words (empty
// when its error code tells it all).
std::string volume_refusal_text();

// A path on the card as components (UTF-8, long names or 8.3 names as the
// library takes them), from the root. A component typed as an 8.3 name in the
// PC's code page finds the entry of those bytes (names.hpp).
struct CardPath {
  std::vector<std::string> parts;
  bool root() const { return parts.empty(); }
  std::string leaf() const { return parts.empty() ? std::string() : parts.back(); }
  CardPath parent() const;
  CardPath child(const std::string& name) const;
  std::string text() const;        // "/DIR/FILE.TXT", "/" for the root (UTF-8: names.hpp)
  std::string dir_text() const;    // "\\DIR" of the parent, for FSchdir
  std::string library_text() const;  // "\\DIR\\FILE.TXT"
};

// Parses "/a/b.txt", "\\A\\B.TXT" or "a/b.txt" (from the root); "." and ".."
// are resolved. On a bad component returns kErrNameTooLong/kErrNameInvalid
// and names the component in *bad.
int parse_path(const std::string& text, CardPath* out, std::string* bad = nullptr);
// kOk, kErrNameTooLong or kErrNameInvalid for one name (UTF-8) as the card
// would hold it (a long name); *upper gets the name as written.
int check_short_name(const std::string& name, std::string* upper = nullptr);
// Throws Failure(1) naming the path when it is not made of 8.3 names.
CardPath card_path(const std::string& text);

struct Entry {
  std::string name;  // "File.txt": the name the library takes back (its long name, else its 8.3 name)
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  std::uint32_t timestamp = 0;  // packed date << 16 | packed time
  std::uint64_t inode = 1;      // the same for the same entry: its directory's cluster and index (the root: 1)
  bool directory() const { return (attributes & 0x10) != 0; }
  std::string shown;            // the name for the PC: an 8.3 name's bytes beyond ASCII in code page 850 (names.hpp)
  std::string text() const;     // shown
};

// Makes the directory `dir` current (kOk or an error code).
int enter(const CardPath& dir);
// Looks `path` up; the root is a directory without name. A path through, or
// to, a directory that is the same as one above it on the path (an entry of a
// damaged card naming its own directory, an ancestor or the root) gives
// kErrLoop: such a directory is never entered, so walks of the tree end.
int lookup(const CardPath& path, Entry* out);
// The entries of a directory, "." and ".." left out, in directory order.
int list(const CardPath& dir, std::vector<Entry>* out);
// Opens a file (after entering its directory).
int open_file(const CardPath& path, const char* mode, FSFILE** out);
int remove_file(const CardPath& path);
int make_directory(const CardPath& path, bool parents);
int remove_directory(const CardPath& path, bool recursive);
// Rename within one directory, or a move to another directory of the volume.
int rename_entry(const CardPath& from, const CardPath& to);
// Packed FAT date and time of a time_t, in the PC's local time (FSutime and
// the library's clock).
void packed_local_time(long long seconds, std::uint16_t* date, std::uint16_t* time);
// Sets and clears attribute bits (0x01 0x02 0x04 0x20); *now gets the result.
int change_attributes(const CardPath& path, std::uint8_t set, std::uint8_t clear, std::uint8_t* now);

// Timestamps of entries as text and as time_t (local time, as the card holds it).
std::string timestamp_text(std::uint32_t stamp);
long long timestamp_seconds(std::uint32_t stamp);
std::string attribute_text(std::uint8_t attributes);  // "RHSA" letters or '-'

}  // namespace cli

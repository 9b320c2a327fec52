// fsio: card images and cards on the PC, through the file-system library, the
// SD card driver and the card model, so that what it does to a card is what
// the firmware would do.
//
//   fsio mkfs IMAGE SIZE | info | ls | tree | cat | get | put | mkdir | rm | mv
//        | attrib | check | probe | mount        (fsio --help, fsio CMD --help)
//
// Exit status: 0 ok, 1 the operation failed, 2 bad command line, 3 the card
// holds no usable volume, 66 the image cannot be used as a card.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "SD-SPI.hpp"
#include "SD-SPI_internal.hpp"
#include "card_model.hpp"
#include "commands.hpp"
#include "format.hpp"
#include "host_board.hpp"

#if __has_include("volume_check.hpp")
#include "volume_check.hpp"
// Defined only when volume_check.hpp is found at build time; cmd_check builds its checker only
// then.
#define FSIO_HAVE_VOLUME_CHECK 1
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace cli {

// Each problem goes to stderr at once, is kept for the JSON document's problems array, and sets
// the status to 1, which run adopts when the command itself returns 0.
void Output::problem(const std::string& line, const std::string& name) {
  std::fprintf(stderr, "fsio: %s\n", terminal_text(line).c_str());
  problems.push_back(json{{"message", line}, {"error", name}});
  status = kExitFailed;
}

namespace {

// 2048 sectors of 512 bytes make 1,048,576 bytes.
constexpr std::uint64_t kSectorsPerMiB = 2048;

// Ends the command with exit 1, with `what` in front of the error line when given:
// fail(CE_DISK_FULL, "/A") gives "/A: CE_DISK_FULL: the card is full", and the code's name goes to
// the JSON error field.
[[noreturn]] void fail(int code, const std::string& what) {
  throw Failure(kExitFailed, (what.empty() ? std::string() : what + ": ") + error_line(code), error_name(code));
}

// Uses the largest binary unit not above the value, with one decimal: 1536 gives "1.5 KiB", 1023
// gives "1023 bytes".
std::string human_bytes(std::uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  } else if (bytes >= (1ull << 20)) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

// Any type other than the FAT12 and FAT16 constants is shown as FAT32.
const char* fat_name(int type) { return type == fsio::kFat12 ? "FAT12" : type == fsio::kFat16 ? "FAT16" : "FAT32"; }

// An Entry holds only its own name, so the caller passes the full card path for the JSON.
json entry_json(const Entry& e, const std::string& path) {
  return json{{"name", e.text()},
              {"path", path},
              {"type", e.directory() ? "directory" : "file"},
              {"size", e.size},
              {"attributes", attribute_text(e.attributes)},
              {"modified", timestamp_text(e.timestamp)}};
}

// ---------------------------------------------------------------- progress

// A bar on stderr for long copies, when stderr is a terminal.
class Progress {
 public:
  // The bar is drawn only for copies of at least 1 MiB, on a terminal stderr, without -q or
  // --json; when off, add still counts the bytes.
  Progress(const Globals& g, std::uint64_t total)
      : total_(total), on_(!g.quiet && !g.json && total >= (1u << 20) && ::isatty(2) == 1) {}
  ~Progress() { finish(); }
  void add(std::uint64_t bytes) {
    done_ += bytes;
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most every 100 ms, except once the count reaches the total, so a finished copy
    // always shows its last state.
    if (now - last_ < std::chrono::milliseconds(100) && done_ < total_) return;
    last_ = now;
    const int width = 30;
    // A total of 0 shows a full bar and 100% without dividing by zero. 512 KiB of 2 MiB fills 512
    // × 30 / 2048 = 7 of 30 cells and shows 25%.
    const int filled = total_ ? static_cast<int>(done_ * width / total_) : width;
    std::fprintf(stderr, "\r[%-*s] %3d%% %s of %s ", width, std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 total_ ? static_cast<int>(done_ * 100 / total_) : 100, human_bytes(done_).c_str(),
                 human_bytes(total_).c_str());
    drawn_ = true;
  }
  void finish() {
    // Overwrites the bar with 70 blanks and returns to the start of the line, so later stderr text
    // starts clean; the destructor calls this as well.
    if (drawn_) std::fprintf(stderr, "\r%*s\r", 70, "");
    drawn_ = false;
  }

 private:
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  bool on_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// ---------------------------------------------------------------- mkfs

std::uint64_t parse_size(const std::string& text) {
  // Leading decimal digits, then an optional unit in either case: "64m" gives 64 << 20 =
  // 67,108,864 bytes, and no unit or B means bytes. Text without leading digits, or with any other
  // unit, is a usage error.
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0) throw Failure(kExitUsage, "size '" + text + "': a number of bytes with K, M or G after it (64M)");
  std::string unit = text.substr(digits);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::uint64_t shift = 0;
  if (unit.empty() || unit == "B") shift = 0;
  else if (unit == "K" || unit == "KB" || unit == "KIB") shift = 10;
  else if (unit == "M" || unit == "MB" || unit == "MIB") shift = 20;
  else if (unit == "G" || unit == "GB" || unit == "GIB") shift = 30;
  else throw Failure(kExitUsage, "size '" + text + "': unknown unit '" + unit + "' (K, M or G)");
  if (digits > 12) throw Failure(kExitUsage, "size '" + text + "' is too big");
  // Decimal always: a leading zero does not make it octal.
  const std::uint64_t number = std::stoull(text.substr(0, digits), nullptr, 10);
  return number << shift;
}

// Labels as other FAT tools accept them: up to 11 characters, no characters
// that names cannot hold; lower case is stored in upper case.
std::string check_label(const std::string& label) {
  if (label.empty() || label.size() > 11) {
    throw Failure(kExitUsage, "label '" + label + "': 1 to 11 characters");
  }
  std::string upper;
  for (unsigned char c : label) {
    if (c < 0x20 || c >= 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) {
      throw Failure(kExitUsage, "label '" + label + "': character '" + std::string(1, static_cast<char>(c)) +
                                    "' is not allowed in a volume label");
    }
    upper += static_cast<char>(std::toupper(c));
  }
  if (upper.front() == ' ') throw Failure(kExitUsage, "label '" + label + "' may not begin with a blank");
  while (upper.back() == ' ') upper.pop_back();
  return upper;
}

// A volume with a FAT type or cluster size the user chose.
struct Plan {
  // ok is set only when the cluster count lies in the range of the planned FAT type; the other
  // fields describe the layout found.
  bool ok = false;
  int type = 0;  // fsio::kFat12/16/32
  DWORD spc = 0, reserved = 0, root_entries = 0, root_sectors = 0, fat_sectors = 0, clusters = 0;
};

Plan plan_one(DWORD n, int type, DWORD spc) {
  Plan p;
  p.type = type;
  p.spc = spc;
  // FAT32 gets 32 reserved sectors and keeps its root in the data area; FAT12 and FAT16 get 8
  // reserved sectors and a fixed root of 512 entries, which at 32 bytes each fills 32 sectors.
  p.reserved = type == fsio::kFat32 ? 32 : 8;
  p.root_entries = type == fsio::kFat32 ? 0 : 512;
  p.root_sectors = p.root_entries * 32 / 512;
  const std::uint64_t bits = type == fsio::kFat12 ? 12 : type == fsio::kFat16 ? 16 : 32;
  std::uint64_t fat = 1;
  std::uint64_t clusters = 0;
  // The FAT size and the cluster count depend on each other, so they are iterated: start from a
  // one-sector FAT, count the clusters that fit beside two FAT copies, size the FAT for those
  // clusters plus the two reserved entries and one spare sector, and repeat until the FAT stops
  // growing, for at most 64 rounds.
  for (int round = 0; round < 64; ++round) {
    const std::uint64_t system = p.reserved + 2 * fat + p.root_sectors;
    // When not even one cluster fits beside the system area, the plan comes back with ok false.
    if (system + spc > n) return p;
    clusters = (n - system) / spc;
    // For FAT16, 40,000 clusters need ((40,002 × 16 / 8) + 511) / 512 + 1 = 157 + 1 = 158 sectors.
    const std::uint64_t need = ((clusters + 2) * bits / 8 + 511) / 512 + 1;
    if (need <= fat) break;
    fat = need;
  }
  // The type is decided by the count alone: FAT12 up to kFat12MaxClusters, FAT16 above that up to
  // kFat16MaxClusters, FAT32 above that and below 0x0FFFFFF5. A count outside its type's range
  // leaves the plan unusable.
  const bool in_range = type == fsio::kFat12   ? clusters >= 1 && clusters <= fsio::kFat12MaxClusters
                        : type == fsio::kFat16 ? clusters > fsio::kFat12MaxClusters && clusters <= fsio::kFat16MaxClusters
                                               : clusters > fsio::kFat16MaxClusters && clusters < 0x0FFFFFF5;
  p.fat_sectors = static_cast<DWORD>(fat);
  p.clusters = static_cast<DWORD>(clusters);
  p.ok = in_range;
  return p;
}

Plan plan_volume(DWORD n, int type, DWORD spc) {
  std::vector<int> types;
  // A type given with --fat is the only one tried. Otherwise the library's own choice for this
  // size goes first, then FAT12, FAT16 and FAT32 in that order.
  if (type != 0) {
    types.push_back(type);
  } else {
    const fsio::VolumeGeometry g = fsio::choose_volume_geometry(n);
    if (g.ok) types.push_back(g.type);
    for (int t : {fsio::kFat12, fsio::kFat16, fsio::kFat32}) types.push_back(t);
  }
  for (int t : types) {
    // Cluster sizes double from 1 sector to 128, and the first plan in range wins. With --cluster
    // only that size is tried, so --fat and --cluster together give one plan or none.
    for (DWORD s = spc ? spc : 1; s <= 128; s *= 2) {
      Plan p = plan_one(n, t, s);
      if (p.ok) return p;
      if (spc) break;
    }
  }
  // A default Plan has ok false.
  return Plan{};
}

void write_sector(DWORD sector, BYTE* data) {
  // TRUE is passed as the third argument only for sector 0. A failed write ends the command with
  // CE_WRITE_ERROR naming the sector.
  if (ZAVO_SDSPI_SectorWrite(sector, data, sector == 0 ? TRUE : FALSE) != TRUE) {
    fail(CE_WRITE_ERROR, "writing sector " + std::to_string(sector));
  }
}

void write_partition_table(DWORD first, DWORD count, BYTE code) {
  // A static sector cleared on each call. Only the first partition entry is filled: start and end
  // as CHS, the type code, first sector and sector count, then the signature bytes.
  static BYTE s[512];
  std::memset(s, 0, sizeof s);
  const WORD e = fsio::mbr::kPartition0;
  fsio::pack_chs(first, s + e + 1);
  s[fsio::mbr::kPartitionFsDesc] = code;
  // The last sector is first + count - 1: a partition from sector 2048 of 100,000 sectors ends at
  // 102,047.
  fsio::pack_chs(first + count - 1, s + e + 5);
  fsio::store_dword(s, fsio::mbr::kPartitionFirstSector, first);
  fsio::store_dword(s, fsio::mbr::kPartitionNumSectors, count);
  s[510] = 0x55;
  s[511] = 0xAA;
  write_sector(0, s);
}

// The boot sector (and for FAT32 its FSInfo sector and backup) of a planned
// volume; the format's mode 0 then clears the FATs and the root through the
// library and writes the label.
void write_boot_sector(const Plan& p, DWORD first, DWORD count, std::uint32_t serial) {
  using namespace fsio;
  static BYTE b[512];
  std::memset(b, 0, sizeof b);
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  std::memcpy(b + 3, "DORV FAT", 8);
  store_word(b, bpb::kBytesPerSector, 512);
  b[bpb::kSecPerClus] = static_cast<BYTE>(p.spc);
  store_word(b, bpb::kReservedSectors, static_cast<WORD>(p.reserved));
  b[bpb::kFatCount] = 2;
  store_word(b, bpb::kRootEntries, static_cast<WORD>(p.root_entries));
  b[bpb::kMedia] = 0xF8;
  store_word(b, bpb::kSectorsPerTrack, 63);
  store_word(b, bpb::kHeads, 255);
  store_dword(b, bpb::kHiddenSectors, first);
  // The 16-bit total is used only for FAT12/16 volumes under 65,536 sectors; FAT32 volumes and
  // larger ones store the 32-bit total.
  if (count < 0x10000 && p.type != kFat32) {
    store_word(b, bpb::kTotalSectors16, static_cast<WORD>(count));
  } else {
    store_dword(b, bpb::kTotalSectors32, count);
  }
  // The FAT32 fields: FAT size, root directory at cluster 2, FSInfo in sector 1 and the backup
  // boot sector in sector 6, both counted from the volume's first sector.
  if (p.type == kFat32) {
    store_dword(b, bpb::kFatSize32, p.fat_sectors);
    store_dword(b, bpb::kRootCluster32, 2);
    store_word(b, bpb::kFsInfo32, 1);
    store_word(b, bpb::kBackupBoot32, 6);
    b[bpb::kBootSig32] = 0x29;
    store_dword(b, bpb::kVolId32, serial);
    std::memcpy(b + bpb::kVolLabel32, "NO NAME    ", 11);
    std::memcpy(b + bpb::kFsType32, "FAT32   ", 8);
  } else {
    store_word(b, bpb::kFatSize16, static_cast<WORD>(p.fat_sectors));
    b[bpb::kBootSig16] = 0x29;
    store_dword(b, bpb::kVolId16, serial);
    std::memcpy(b + bpb::kVolLabel16, "NO NAME    ", 11);
    std::memcpy(b + bpb::kFsType16, p.type == kFat12 ? "FAT12   " : "FAT16   ", 8);
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  write_sector(first, b);
  // FAT32 writes the same boot sector again at first + 6 and the FSInfo sector at first + 1, the
  // positions the fields above name.
  if (p.type == kFat32) {
    write_sector(first + 6, b);
    static BYTE info[512];
    std::memset(info, 0, sizeof info);
    store_dword(info, 0, 0x41615252);
    store_dword(info, 484, 0x61417272);
    store_dword(info, 488, 0xFFFFFFFF);
    store_dword(info, 492, 0xFFFFFFFF);
    store_dword(info, 508, 0xAA550000);
    write_sector(first + 1, info);
  }
}

// The values of mkfs's options; fat 0 and cluster 0 mean the size decides.
struct MkfsOptions {
  std::string image;
  std::string size;
  int fat = 0;
  std::uint32_t cluster = 0;
  std::string label;
  std::string serial;
  bool no_partition = false;
  bool force = false;
};

std::uint32_t parse_serial(const std::string& text) {
  // Without --serial the low 32 bits of the system clock's tick count are used.
  if (text.empty()) {
    return static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count() & 0xFFFFFFFF);
  }
  std::string hex;
  // Three forms: nine characters with a dash in the middle (hex halves), 0x or 0X followed by hex,
  // or plain decimal. The whole text must be used and the value must fit 32 bits: "1234-ABCD"
  // gives 0x1234ABCD.
  if (text.size() == 9 && text[4] == '-') hex = text.substr(0, 4) + text.substr(5);
  else if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) hex = text.substr(2);
  try {
    std::size_t used = 0;
    unsigned long long v = hex.empty() ? std::stoull(text, &used, 10) : std::stoull(hex, &used, 16);
    if (used != (hex.empty() ? text.size() : hex.size()) || v > 0xFFFFFFFFull) throw std::out_of_range("serial");
    return static_cast<std::uint32_t>(v);
  } catch (const std::exception&) {
    // Text that does not parse, leftover characters and values over 32 bits all end as the same
    // usage error.
    throw Failure(kExitUsage, "serial '" + text + "': a number, 0x12345678 or 1234-5678");
  }
}

int cmd_mkfs(Globals& g, Output& out, const MkfsOptions& o) {
  const std::string label = o.label.empty() ? std::string() : check_label(o.label);
  const std::uint32_t serial = parse_serial(o.serial);
  // (c & (c - 1)) is zero only for powers of two, so 4096 passes and 3000 does not; the size must
  // also lie in 512 to 65536 bytes.
  if (o.cluster != 0 && (o.cluster < 512 || o.cluster > 65536 || (o.cluster & (o.cluster - 1)) != 0)) {
    throw Failure(kExitUsage, "--cluster " + std::to_string(o.cluster) + ": a power of two from 512 to 65536 bytes");
  }
  // An existing regular file is replaced only with --force and a block device written only with
  // the global --write; a path that does not exist is made as a regular file.
  struct stat st {};
  const bool exists = ::stat(o.image.c_str(), &st) == 0;
  const bool block = exists && S_ISBLK(st.st_mode);
  if (exists && S_ISDIR(st.st_mode)) throw Failure(kExitBadImage, o.image + " is a directory, not a card image");
  if (exists && !block && !S_ISREG(st.st_mode)) throw Failure(kExitBadImage, o.image + " is not a card image");
  if (exists && !block && !o.force) {
    throw Failure(kExitFailed, o.image + " exists: give --force to replace it");
  }
  if (block && !g.card.block_write) throw Failure(kExitUsage, o.image + " is a block device: writing to it needs --write");
  // A block device may leave out SIZE and then gets the whole card; an image file needs it.
  if (!block && o.size.empty()) throw Failure(kExitUsage, "mkfs needs the size of the new image (64M, 2G, ...)");
  std::uint64_t bytes = o.size.empty() ? 0 : parse_size(o.size);
  if (bytes % 512 != 0) throw Failure(kExitUsage, "size " + o.size + " is not a whole number of 512-byte sectors");
  if (bytes / 512 > 0xFFFFFFFFull) throw Failure(kExitUsage, "size " + o.size + " is beyond 2 TiB, the limit of FAT sector numbers");
  if (!block) {
    if (bytes < 64 * 512) throw Failure(kExitUsage, "size " + o.size + " is too small for a FAT volume");
    // The image is created or emptied and set to exactly `bytes` with ftruncate; a failure of
    // either call reports its errno as exit 66.
    const int fd = ::open(o.image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      const int e = errno;
      if (fd >= 0) ::close(fd);
      throw Failure(kExitBadImage, "cannot make " + o.image + ": " + std::strerror(e));
    }
    ::close(fd);
  }
  // mkfs sets needs_card false, so the card is opened here, with writing on and the new image
  // path.
  CardOptions card = g.card;
  card.image = o.image;
  card.write = true;
  open_card(card);
  // The driver brings the card up before sectors are written to it directly.
  ZAVO_SDSPI_InitIO();
  if (ZAVO_SDSPI_MediaInitialize()->errorCode != MEDIA_NO_ERROR) fail(CE_INIT_ERROR, "card");
  // One more than the value ReadCapacity returns is taken as the number of sectors.
  const std::uint64_t capacity = std::uint64_t{ZAVO_SDSPI_ReadCapacity()} + 1;
  if (block) {
    // A size given for a block device must fit the card; without one the whole card is used.
    if (bytes != 0 && bytes / 512 > capacity) throw Failure(kExitUsage, "size " + o.size + " is more than the card holds");
    if (bytes == 0) bytes = capacity * 512;
  }
  const DWORD total = static_cast<DWORD>(bytes / 512);
  // The volume starts at sector 2048 on cards of at least 8 MiB (16,384 sectors), at 63 on smaller
  // ones, and at 0 with --no-partition. 64 MiB is 131,072 sectors, leaving 131,072 - 2048 =
  // 129,024 for the volume.
  const DWORD first = o.no_partition ? 0 : total >= 8 * kSectorsPerMiB ? 2048 : 63;
  const DWORD count = total - first;
  // The library takes the label as a writable NUL-terminated buffer; an empty label passes
  // nullptr.
  std::vector<char> label_buffer(label.begin(), label.end());
  label_buffer.push_back('\0');
  char* label_arg = label.empty() ? nullptr : label_buffer.data();

  const fsio::VolumeGeometry standard = fsio::choose_volume_geometry(count);
  // Only with no --fat, --cluster or --no-partition, and a size the library can lay out itself,
  // does the library choose the layout.
  if (o.fat == 0 && o.cluster == 0 && !o.no_partition && standard.ok) {
    // The library's own choice: partition table, then the format's mode 1.
    if (standard.type == fsio::kFat32) {
      // FAT32 gets its partition entry from this file; FAT12/16 sizes go to FSCreateMBR with the
      // volume start and the total sector count.
      write_partition_table(first, count, fsio::kPartitionFat32);
    } else if (FSCreateMBR(first, total) != 0) {
      fail(CE_WRITE_ERROR, "writing the partition table");
    }
    if (FSformat(1, static_cast<long>(serial), label_arg) != 0) fail(FSerror(), "format");
  } else {
    // --fat 12, 16 or 32 maps to the library constants and anything else to 0 (try them all); the
    // cluster size goes in sectors, so 4096 bytes is 8.
    const Plan p = plan_volume(count, o.fat == 12 ? fsio::kFat12 : o.fat == 16 ? fsio::kFat16 : o.fat == 32 ? fsio::kFat32 : 0,
                               o.cluster / 512);
    if (!p.ok) {
      std::string what = o.fat ? "FAT" + std::to_string(o.fat) : std::string("FAT");
      if (o.cluster) what += " volume with " + std::to_string(o.cluster) + "-byte clusters";
      else what += " volume";
      throw Failure(kExitFailed, "no " + what + " fits " + human_bytes(std::uint64_t{count} * 512) +
                                     " (FAT12 holds up to 4084 clusters, FAT16 4085 to 65524, FAT32 65525 or more)");
    }
    // The partition type code follows the planned FAT type.
    if (!o.no_partition) {
      write_partition_table(first, count, p.type == fsio::kFat12   ? fsio::kPartitionFat12
                                          : p.type == fsio::kFat16 ? fsio::kPartitionFat16
                                                                   : fsio::kPartitionFat32);
    }
    write_boot_sector(p, first, count, serial);
    if (FSformat(0, static_cast<long>(serial), label_arg) != 0) fail(FSerror(), "format");
  }
  // The new volume is mounted before the report, and the figures reported come from gDiskData
  // after that mount.
  mount_volume();
  const std::uint64_t cluster_bytes = std::uint64_t{gDiskData.SecPerClus} * 512;
  out.result = json{{"image", o.image},
                    {"size", bytes},
                    {"partition_first_sector", first},
                    {"partitioned", !o.no_partition},
                    {"volume_sectors", count},
                    {"fat", fat_name(gDiskData.type)},
                    {"cluster_bytes", cluster_bytes},
                    {"clusters", gDiskData.maxcls},
                    {"serial", serial},
                    {"label", label}};
  char serial_text[16];
  // The serial shows as two 4-digit hex halves: 0x1234ABCD prints as 1234-ABCD.
  std::snprintf(serial_text, sizeof serial_text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  out.say("made " + o.image + ": " + human_bytes(bytes) + ", " +
          (o.no_partition ? std::string("no partition table") : "partition at sector " + std::to_string(first)) +
          ", " + std::to_string(count) + " sectors, " + fat_name(gDiskData.type) + ", " +
          std::to_string(gDiskData.maxcls) + " clusters of " + std::to_string(cluster_bytes) + " bytes, serial " +
          serial_text + ", label " + (label.empty() ? std::string("none") : "\"" + label + "\""));
  return kExitOk;
}

// ---------------------------------------------------------------- info

int cmd_info(Globals&, Output& out) {
  mount_volume();
  // One static sector buffer, read into for sector 0 and then for the boot sector.
  static BYTE s[512];
  const std::uint64_t capacity = std::uint64_t{ZAVO_SDSPI_ReadCapacity()} + 1;
  json r;
  // gSDMode decides whether the card is reported as block or byte addressed.
  r["card"] = json{{"sectors", capacity}, {"bytes", capacity * 512}, {"addressing", gSDMode ? "block" : "byte"}};
  out.say("card: " + std::to_string(capacity) + " sectors (" + human_bytes(capacity * 512) + "), " +
          (gSDMode ? "block" : "byte") + " addressing");
  if (ZAVO_SDSPI_SectorRead(0, s) != TRUE) fail(CE_BAD_SECTOR_READ, "sector 0");
  // A nonzero first sector means the volume lies behind a partition table; the first entry is then
  // read from sector 0 and reported as partition 1.
  if (gDiskData.firsts != 0) {
    const unsigned code = s[fsio::mbr::kPartitionFsDesc];
    const DWORD count = ReadDWord(s, fsio::mbr::kPartitionNumSectors);
    char text[128];
    std::snprintf(text, sizeof text, "partition: 1, type 0x%02X, sectors %u to %u (%u sectors)", code,
                  static_cast<unsigned>(gDiskData.firsts), static_cast<unsigned>(gDiskData.firsts + count - 1),
                  static_cast<unsigned>(count));
    out.say(text);
    r["partition"] = json{{"number", 1}, {"type", code}, {"first_sector", gDiskData.firsts}, {"sectors", count}};
  } else {
    out.say("partition: none (the volume starts at sector 0)");
    r["partition"] = nullptr;
  }
  // A volume mounted from its FAT32 backup boot sector is described by it.
  const DWORD boot = fsio::gBootBackupInUse != 0 ? fsio::gBootBackupInUse : gDiskData.firsts;
  if (fsio::gBootBackupInUse != 0) {
    out.say("boot sector: sector " + std::to_string(gDiskData.firsts) +
            " is unreadable or no FAT32 boot sector; mounted from its backup in sector " + std::to_string(boot) +
            " (fsio repair-boot copies the backup back)");
  }
  r["boot_sector"] = boot;
  if (ZAVO_SDSPI_SectorRead(boot, s) != TRUE) fail(CE_BAD_SECTOR_READ, "boot sector");
  const bool fat32 = gDiskData.type == fsio::kFat32;
  // Serial and label sit at different offsets in FAT32 and FAT12/16 boot sectors.
  const DWORD serial = ReadDWord(s, fat32 ? fsio::bpb::kVolId32 : fsio::bpb::kVolId16);
  // The 11-byte label field loses trailing blanks and NULs, and the placeholder "NO NAME" counts
  // as no label.
  std::string label(reinterpret_cast<const char*>(s + (fat32 ? fsio::bpb::kVolLabel32 : fsio::bpb::kVolLabel16)), 11);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  if (label == "NO NAME") label.clear();
  // Free clusters: the library's count (FSInfo when it can be trusted, else
  // one pass over the FAT).
  uint32_t free_clusters = 0;
  if (FSgetfree(&free_clusters, nullptr) != 0) fail(FSerror(), "free space");
  const std::uint64_t cluster_bytes = std::uint64_t{gDiskData.SecPerClus} * 512;
  r["fat"] = fat_name(gDiskData.type);
  r["cluster_bytes"] = cluster_bytes;
  r["sectors_per_cluster"] = gDiskData.SecPerClus;
  r["clusters"] = gDiskData.maxcls;
  r["free_clusters"] = free_clusters;
  // cluster_bytes is 64-bit, so the free byte count is computed in 64 bits.
  r["free_bytes"] = free_clusters * cluster_bytes;
  r["fat_copies"] = gDiskData.fatcopy;
  r["fat_sectors"] = gDiskData.fatsize;
  r["fat_first_sector"] = gDiskData.fat;
  r["root_entries"] = gDiskData.maxroot;
  r["root_first_sector"] = gDiskData.root;
  r["data_first_sector"] = gDiskData.data;
  r["label"] = label;
  char serial_text[16];
  std::snprintf(serial_text, sizeof serial_text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                static_cast<unsigned>(serial & 0xFFFF));
  r["serial"] = serial_text;
  out.say(std::string("file system: ") + fat_name(gDiskData.type));
  out.say("clusters: " + std::to_string(gDiskData.maxcls) + " of " + std::to_string(cluster_bytes) + " bytes (" +
          std::to_string(gDiskData.SecPerClus) + " sectors), " + std::to_string(free_clusters) + " free (" +
          human_bytes(free_clusters * cluster_bytes) + ")");
  out.say("FAT: " + std::to_string(gDiskData.fatcopy) + " copies of " + std::to_string(gDiskData.fatsize) +
          " sectors from sector " + std::to_string(gDiskData.fat));
  out.say(fat32 ? "root: a cluster chain" : "root: " + std::to_string(gDiskData.maxroot) + " entries from sector " +
                                                std::to_string(gDiskData.root));
  out.say("data: from sector " + std::to_string(gDiskData.data));
  out.say("label: " + (label.empty() ? std::string("none") : label));
  out.say(std::string("serial: ") + serial_text);
  out.result = r;
  return kExitOk;
}

// ---------------------------------------------------------------- ls, tree, cat

std::string long_line(const Entry& e) {
  // A ten-character right-aligned size column, with <DIR> for directories, then the stamp and the
  // name; directory names end in /.
  char size[24];
  if (e.directory()) std::snprintf(size, sizeof size, "%10s", "<DIR>");
  else std::snprintf(size, sizeof size, "%10u", static_cast<unsigned>(e.size));
  return attribute_text(e.attributes) + " " + size + "  " + timestamp_text(e.timestamp) + "  " + e.text() +
         (e.directory() ? "/" : "");
}

int cmd_ls(Globals&, Output& out, const std::string& path_text, bool long_form) {
  mount_volume();
  const CardPath path = card_path(path_text);
  Entry self;
  if (int r = lookup(path, &self); r != kOk) fail(r, path.text());
  std::vector<Entry> entries;
  if (self.directory()) {
    if (int r = list(path, &entries); r != kOk) fail(r, path.text());
  } else {
    entries.push_back(self);
  }
  json items = json::array();
  for (const Entry& e : entries) {
    // A file path lists just that file, and its JSON path is then the given path instead of
    // path/name.
    items.push_back(entry_json(e, self.directory() ? path.child(e.name).text() : path.text()));
    out.say(long_form ? long_line(e) : e.text() + (e.directory() ? "/" : ""));
  }
  out.result = json{{"path", path.text()}, {"entries", items}};
  return kExitOk;
}

// Counts over the whole walk, added to by every level of walk_tree.
struct TreeTotals {
  unsigned files = 0;
  unsigned directories = 0;
  std::uint64_t bytes = 0;
};

constexpr std::size_t kMaxDepth = 64;     // a looped directory chain ends here
constexpr std::size_t kNameColumn = 40;   // sizes and stamps line up after it

json walk_tree(Output& out, const CardPath& dir, const std::string& prefix, std::size_t depth, TreeTotals& totals) {
  std::vector<Entry> entries;
  json items = json::array();
  // An unreadable directory becomes a problem (exit 1 later) and an empty entries array; its
  // siblings are still walked.
  if (int r = list(dir, &entries); r != kOk) {
    out.say(prefix + "(directory could not be read: " + error_line(r) + ")");
    out.problem(dir.text() + ": " + error_line(r), error_name(r));
    return items;
  }
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const Entry& e = entries[n];
    const bool last = n + 1 == entries.size();
    // The last entry gets "`-- " and a blank continuation for its children; the others get "|-- "
    // and "|   ".
    std::string left = prefix + (last ? "`-- " : "|-- ") + e.text() + (e.directory() ? "/" : "");
    // Names shorter than 40 columns are padded so sizes and stamps line up; longer ones push them
    // right.
    if (left.size() < kNameColumn) left.resize(kNameColumn, ' ');
    const std::string size = e.directory() ? "" : std::to_string(e.size) + " bytes";
    // Only read-only, hidden and system are marked, as the three letters after the 'd' slot: 0x03
    // gives " [rh-]".
    const std::string marks = (e.attributes & 0x07) ? " [" + attribute_text(e.attributes & 0x07).substr(1, 3) + "]" : "";
    char line[256];
    std::snprintf(line, sizeof line, "%s %12s  %s%s", left.c_str(), size.c_str(), timestamp_text(e.timestamp).c_str(),
                  marks.c_str());
    out.say(line);
    json item = entry_json(e, dir.child(e.name).text());
    if (!e.directory()) {
      ++totals.files;
      totals.bytes += e.size;
    } else {
      ++totals.directories;
      // A directory whose children would be at the 64th level is reported as a problem and not
      // entered, so a loop on a damaged card cannot recurse without end.
      if (depth + 1 >= kMaxDepth) {
        out.problem(dir.child(e.name).text() + ": directories nested too deep (a loop?)");
      } else {
        item["entries"] = walk_tree(out, dir.child(e.name), prefix + (last ? "    " : "|   "), depth + 1, totals);
      }
    }
    items.push_back(item);
  }
  return items;
}

int cmd_tree(Globals&, Output& out, const std::string& path_text) {
  mount_volume();
  const CardPath path = card_path(path_text);
  const std::uint64_t cluster_bytes = std::uint64_t{gDiskData.SecPerClus} * 512;
  out.say(std::string(fat_name(gDiskData.type)) + " volume, " + std::to_string(gDiskData.maxcls) + " clusters of " +
          std::to_string(cluster_bytes) + " bytes");
  out.say(path.text());
  TreeTotals totals;
  json items = walk_tree(out, path, "", 0, totals);
  out.say(std::to_string(totals.files) + " files, " + std::to_string(totals.directories) + " directories, " +
          std::to_string(totals.bytes) + " bytes");
  out.result = json{{"path", path.text()},
                    {"fat", fat_name(gDiskData.type)},
                    {"entries", items},
                    {"files", totals.files},
                    {"directories", totals.directories},
                    {"bytes", totals.bytes}};
  return kExitOk;
}

// Opens a card file for reading (throws Failure naming it when it cannot be).
FSFILE* open_card_file(const CardPath& path) {
  // lookup runs first, so a directory or a looping path is refused with its own error before
  // FSfopen.
  Entry e;
  if (int r = lookup(path, &e); r != kOk) fail(r, path.text());
  if (e.directory()) fail(kErrIsDirectory, path.text());
  FSFILE* f = nullptr;
  if (int r = open_file(path, "r", &f); r != kOk) fail(r, path.text());
  return f;
}

// Copies the open card file `f` to a sink, a buffer at a time, and closes it.
// A read that fails (a chain that loops or ends before the size says) ends
// the copy after the bytes the card really holds, with a Failure.
template <typename Sink>
std::uint64_t read_card_file(FSFILE* f, const CardPath& path, Progress* progress, Sink sink) {
  // One static 16 KiB buffer shared by every call.
  static std::array<char, 16384> buffer;
  std::uint64_t total = 0;
  try {
    for (;;) {
      const std::size_t n = FSfread(buffer.data(), 1, buffer.size(), f);
      if (n > 0) {
        sink(buffer.data(), n);
        total += n;
        if (progress) progress->add(n);
      }
      // A short read ends the copy. End of file or no error is the normal end; any other code
      // throws a Failure naming the path, after the bytes already read have reached the sink.
      if (n < buffer.size()) {
        const int e2 = FSerror();
        if (e2 != fsio::kCeEndOfFile && e2 != CE_GOOD) fail(e2, "reading " + path.text());
        break;
      }
    }
  } catch (...) {
    // The file is closed on every way out, including a throw from the sink, and the exception then
    // goes on.
    FSfclose(f);
    throw;
  }
  FSfclose(f);
  return total;
}

template <typename Sink>
std::uint64_t read_card_file(const CardPath& path, Progress* progress, Sink sink) {
  // The open can throw before anything reaches the sink.
  return read_card_file(open_card_file(path), path, progress, sink);
}

int cmd_cat(Globals& g, Output& out, const std::vector<std::string>& paths) {
  mount_volume();
  for (const std::string& text : paths) {
    const CardPath path = card_path(text);
    std::string content;
    // Text mode writes the raw bytes straight to stdout; with --json they are collected and placed
    // in the document, whose final dump replaces invalid UTF-8.
    const std::uint64_t n = read_card_file(path, nullptr, [&](const char* data, std::size_t size) {
      if (g.json) content.append(data, size);
      else if (std::fwrite(data, 1, size, stdout) != size) throw Failure(kExitFailed, "writing to stdout failed");
    });
    if (g.json) out.result[path.text()] = json{{"size", n}, {"content", content}};
  }
  return kExitOk;
}

// ---------------------------------------------------------------- get

// The card file is opened first: a file on the PC is made or emptied only for
// a card file that can be read.
void get_file(Output& out, const CardPath& from, const fs::path& to, Progress& progress) {
  FSFILE* f = open_card_file(from);
  // "-" means stdout, which is never closed here; any other destination is made or emptied only
  // after the card file opened.
  std::FILE* file = to == "-" ? stdout : std::fopen(to.c_str(), "wb");
  if (file == nullptr) {
    FSfclose(f);
    throw Failure(kExitFailed, "cannot write " + to.string() + ": " + std::strerror(errno));
  }
  std::uint64_t n = 0;
  try {
    n = read_card_file(f, from, &progress, [&](const char* data, std::size_t size) {
      if (std::fwrite(data, 1, size, file) != size) {
        throw Failure(kExitFailed, "writing " + to.string() + " failed: " + std::strerror(errno));
      }
    });
  } catch (...) {
    if (file != stdout) std::fclose(file);
    throw;
  }
  // fclose is checked because buffered data may fail to be written only then.
  if (file != stdout && std::fclose(file) != 0) {
    throw Failure(kExitFailed, "writing " + to.string() + " failed: " + std::strerror(errno));
  }
  out.detail(from.text() + " -> " + to.string() + " (" + std::to_string(n) + " bytes)");
  out.result["copied"].push_back(json{{"from", from.text()}, {"to", to.string()}, {"size", n}});
}

std::uint64_t card_tree_bytes(const CardPath& dir, std::size_t depth) {
  std::vector<Entry> entries;
  // Only sizes the progress bar: unreadable directories and depths past kMaxDepth count as 0 and
  // are never an error.
  if (depth > kMaxDepth || list(dir, &entries) != kOk) return 0;
  std::uint64_t total = 0;
  for (const Entry& e : entries) {
    total += e.directory() ? card_tree_bytes(dir.child(e.name), depth + 1) : std::uint64_t{e.size};
  }
  return total;
}

void get_tree(Output& out, const CardPath& from, const fs::path& to, Progress& progress, std::size_t depth) {
  std::error_code ec;
  // create_directories succeeds when the directory exists already.
  fs::create_directories(to, ec);
  if (ec) throw Failure(kExitFailed, "cannot make " + to.string() + ": " + ec.message());
  std::vector<Entry> entries;
  if (int r = list(from, &entries); r != kOk) fail(r, from.text());
  for (const Entry& e : entries) {
    const CardPath child = from.child(e.name);
    // A name from the card becomes a file name here only when it stays one
    // name inside `to`; any other is reported and left, and the copy goes on.
    std::string local;
    if (!host_text_component(e.text(), &local)) {
      out.problem(child.text() + ": skipped: the name cannot be a file name here (a separator, \"..\" or a control "
                                 "character)", error_name(kErrNameInvalid));
      continue;
    }
    try {
      if (e.directory()) {
        // Nesting stops at kMaxDepth with a Failure, which the catch below turns into one more
        // problem.
        if (depth + 1 >= kMaxDepth) throw Failure(kExitFailed, child.text() + ": nested too deep (a loop?)");
        get_tree(out, child, to / local, progress, depth + 1);
      } else {
        get_file(out, child, to / local, progress);
      }
    } catch (const Failure& f) {
      // A damaged file or directory on the card is reported; the others are
      // still copied.
      if (f.status != kExitFailed) throw;
      // Exit-1 failures (card damage, a local file that cannot be written) become problems; any
      // other status still ends the command.
      out.problem(f.what(), f.name);
    }
  }
}

int cmd_get(Globals& g, Output& out, const std::string& path_text, const std::string& dest, bool recursive) {
  mount_volume();
  const CardPath from = card_path(path_text);
  Entry e;
  if (int r = lookup(from, &e); r != kOk) fail(r, from.text());
  // The root has no name, so its copy defaults to a local directory called ROOT; a card name that
  // cannot be a local file name is refused.
  std::string leaf = "ROOT";
  if (!from.root() && !host_text_component(from.leaf(), &leaf)) fail(kErrNameInvalid, from.text());
  fs::path to = dest.empty() ? fs::path(leaf) : fs::path(dest);
  out.result["copied"] = json::array();
  if (e.directory()) {
    if (!recursive) throw Failure(kExitFailed, from.text() + " is a directory (use get -r)");
    // An existing local directory given as DEST receives the copy inside it, under the card name.
    if (!dest.empty() && fs::is_directory(to)) to /= leaf;
    Progress progress(g, card_tree_bytes(from, 0));
    get_tree(out, from, to, progress, 0);
  } else {
    if (dest != "-" && fs::is_directory(to)) to /= leaf;
    Progress progress(g, e.size);
    get_file(out, from, to, progress);
  }
  return kExitOk;
}

// ---------------------------------------------------------------- put

struct Source {
  fs::path local;
  CardPath card;
  bool directory;
  std::uint64_t size;
};

// Lists everything to copy, checking every name first, so that a tree with a
// name the card cannot hold is refused before anything is written.
void plan_put(const fs::path& local, const CardPath& card, std::vector<Source>& out, std::vector<std::string>& bad,
              std::size_t depth) {
  std::error_code ec;
  const bool dir = fs::is_directory(local, ec);
  out.push_back(Source{local, card, dir, dir ? 0 : static_cast<std::uint64_t>(fs::file_size(local, ec))});
  // Directories at kMaxDepth are planned but their contents are not.
  if (!dir || depth >= kMaxDepth) return;
  std::map<std::string, std::string> seen;  // card name -> local name
  std::vector<fs::path> children;
  for (const auto& item : fs::directory_iterator(local, ec)) children.push_back(item.path());
  if (ec) throw Failure(kExitFailed, "cannot read " + local.string() + ": " + ec.message());
  // Children are sorted, so the copy order does not depend on the order the directory iterator
  // gives.
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    const std::string name = child.filename().string();
    const int r = check_short_name(name, nullptr);
    if (r != kOk) {
      bad.push_back(child.string());
      continue;
    }
    // Names on the card compare without regard to case.
    std::string folded = name;
    // Folded byte by byte with toupper: "Readme" and "README" both become "README", and the second
    // one met is refused.
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (auto it = seen.find(folded); it != seen.end()) {
      bad.push_back(child.string() + " (same card name as " + it->second + ")");
      continue;
    }
    seen[folded] = name;
    // Entries that are neither directories nor regular files are skipped silently, after their
    // names were checked.
    if (!fs::is_directory(child, ec) && !fs::is_regular_file(child, ec)) continue;  // sockets, devices
    plan_put(child, card.child(name), out, bad, depth + 1);
  }
}

void put_file(const Source& s, Progress& progress) {
  // The PC file is opened before the card file, so a source that cannot be read leaves the card
  // untouched.
  std::FILE* in = std::fopen(s.local.c_str(), "rb");
  if (in == nullptr) throw Failure(kExitFailed, "cannot read " + s.local.string() + ": " + std::strerror(errno));
  FSFILE* f = nullptr;
  if (int r = open_file(s.card, "w", &f); r != kOk) {
    std::fclose(in);
    fail(r, s.card.text());
  }
  static std::array<char, 16384> buffer;
  int error = kOk;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    // A short card write stops the copy with the library's error.
    if (n > 0 && FSfwrite(buffer.data(), 1, n, f) != n) {
      error = FSerror();
      break;
    }
    progress.add(n);
    // A short PC read means end of file or a read error; ferror below tells them apart.
    if (n < buffer.size()) break;
  }
  const bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  // A close failure counts only when no write failed before it, so the first error is reported.
  if (FSfclose(f) != 0 && error == kOk) error = FSerror();
  if (error != kOk || read_failed) {
    // A partial copy is not left behind under the file's name.
    remove_file(s.card);
    if (read_failed) throw Failure(kExitFailed, "reading " + s.local.string() + " failed");
    fail(error, s.card.text());
  }
}

int cmd_put(Globals& g, Output& out, const std::string& src, const std::string& dest_text, bool recursive) {
  mount_volume();
  const fs::path local(src);
  std::error_code ec;
  const auto status = fs::status(local, ec);
  if (ec || !fs::exists(status)) throw Failure(kExitFailed, "cannot read " + src + ": no such file or directory");
  const bool dir = fs::is_directory(status);
  if (dir && !recursive) throw Failure(kExitFailed, src + " is a directory (use put -r)");
  if (!dir && !fs::is_regular_file(status)) throw Failure(kExitFailed, src + " is not a regular file");

  // An empty PATH means the root.
  CardPath target = card_path(dest_text.empty() ? "/" : dest_text);
  Entry existing;
  const int found = lookup(target, &existing);
  if (found == kOk && existing.directory()) {
    // An existing directory as target receives the source inside it under the source's name. A
    // trailing slash gives an empty filename and uses the last real component; ".", ".." or an
    // empty base use the last part of the absolute path, so "put ./ /X" takes the current
    // directory's name.
    fs::path base = local.filename().empty() ? local.parent_path().filename() : local.filename();
    if (base.empty() || base == "." || base == "..") base = fs::absolute(local).lexically_normal().filename();
    std::string upper;
    if (int r = check_short_name(base.string(), &upper); r != kOk) {
      throw Failure(kExitFailed, "'" + base.string() + "' is not a name the card can hold; "
                                                        "name the target (fsio put SRC /NAME)", error_name(r));
    }
    target = target.child(upper);
  } else if (found == kOk && dir) {
    // A directory cannot replace an existing file.
    fail(kErrNotDirectory, target.text());
  } else if (found != kOk && found != kErrNotFound) {
    // Any lookup failure other than not found (a loop, a file on the way) ends the command; not
    // found means the target is the new name.
    fail(found, target.text());
  }

  std::vector<Source> plan;
  std::vector<std::string> bad;
  plan_put(local, target, plan, bad, 0);
  if (!bad.empty()) {
    std::string list;
    // At most five bad names are listed, then a count: seven bad names show five and "and 2 more".
    for (std::size_t i = 0; i < bad.size() && i < 5; ++i) list += (i ? ", " : "") + bad[i];
    if (bad.size() > 5) list += " and " + std::to_string(bad.size() - 5) + " more";
    throw Failure(kExitFailed, "nothing copied: names the card cannot hold, or that differ only in case: " + list,
                  error_name(kErrNameInvalid));
  }
  std::uint64_t total = 0;
  for (const Source& s : plan) total += s.size;
  Progress progress(g, total);
  out.result["copied"] = json::array();
  for (const Source& s : plan) {
    if (s.directory) {
      // Directories are made with parents, so one that exists is reused; plan_put adds each
      // directory before its contents, so a parent always exists before its files are written.
      if (int r = make_directory(s.card, true); r != kOk) fail(r, s.card.text());
    } else {
      put_file(s, progress);
    }
    out.detail(s.local.string() + " -> " + s.card.text());
    out.result["copied"].push_back(json{{"from", s.local.string()}, {"to", s.card.text()},
                                        {"type", s.directory ? "directory" : "file"}, {"size", s.size}});
  }
  progress.finish();
  out.result["bytes"] = total;
  return kExitOk;
}

// ---------------------------------------------------------------- mkdir, rm, mv, attrib

int cmd_mkdir(Globals&, Output& out, const std::vector<std::string>& paths, bool parents) {
  mount_volume();
  for (const std::string& text : paths) {
    const CardPath path = card_path(text);
    // Each path is tried in turn; failures become problems and the rest still run, so the status
    // is 1 if any failed.
    if (int r = make_directory(path, parents); r != kOk) {
      out.problem(path.text() + ": " + error_line(r), error_name(r));
    } else {
      out.result["made"].push_back(path.text());
    }
  }
  return out.status;
}

int cmd_rm(Globals&, Output& out, const std::vector<std::string>& paths, bool recursive) {
  mount_volume();
  for (const std::string& text : paths) {
    const CardPath path = card_path(text);
    Entry e;
    // A lookup failure skips both branches and is reported with its own code.
    int r = lookup(path, &e);
    if (r == kOk && e.directory()) {
      if (!recursive) {
        out.problem(path.text() + " is a directory (use rm -r)", error_name(kErrIsDirectory));
        continue;
      }
      r = remove_directory(path, true);
    } else if (r == kOk) {
      r = remove_file(path);
    }
    if (r != kOk) out.problem(path.text() + ": " + error_line(r), error_name(r));
    else out.result["removed"].push_back(path.text());
  }
  return out.status;
}

int cmd_mv(Globals&, Output& out, const std::string& from_text, const std::string& to_text) {
  mount_volume();
  const CardPath from = card_path(from_text);
  CardPath to = card_path(to_text);
  Entry e;
  // A target that is an existing directory receives the source inside it under its leaf name; with
  // the root as source the target stays as given and rename_entry refuses it.
  if (lookup(to, &e) == kOk && e.directory() && !from.root()) to = to.child(from.leaf());
  if (int r = rename_entry(from, to); r != kOk) {
    // A cross-directory refusal gets its own message without the error text.
    if (r == kErrCrossDirectory) {
      throw Failure(kExitFailed, from.text() + " -> " + to.text() + ": not moved", error_name(r));
    }
    fail(r, from.text() + " -> " + to.text());
  }
  out.result = json{{"from", from.text()}, {"to", to.text()}};
  out.detail(from.text() + " -> " + to.text());
  return kExitOk;
}

int cmd_label(Globals&, Output& out, const std::optional<std::string>& label) {
  mount_volume();
  // A new label is set first; either way the label is read back and shown, an empty one as "(no
  // label)".
  if (label && FSsetlabel(label->c_str()) != 0) fail(FSerror(), "label '" + *label + "'");
  // Room for 11 characters and a terminating NUL.
  char now[12];
  if (FSgetlabel(now) != 0) fail(FSerror(), "label");
  out.result = json{{"label", now}};
  out.say(now[0] == 0 ? "(no label)" : now);
  return kExitOk;
}

std::string packed_stamp_text(std::uint16_t date, std::uint16_t time) {
  return timestamp_text(std::uint32_t{date} << 16 | time);
}

int cmd_stat(Globals&, Output& out, const std::vector<std::string>& paths) {
  mount_volume();
  for (const std::string& text : paths) {
    const CardPath path = card_path(text);
    FSSTAT st{};
    if (FSstat(path.library_text().c_str(), &st) != 0) {
      out.problem(path.text() + ": " + error_line(FSerror()), error_name(FSerror()));
      continue;
    }
    // The access stamp has a date only: 0 is passed as its time and the text is cut to its first
    // 10 characters, YYYY-MM-DD.
    out.result["entries"].push_back(json{{"path", path.text()},
                                         {"size", st.size},
                                         {"directory", st.is_directory != 0},
                                         {"attributes", attribute_text(st.attributes)},
                                         {"first_cluster", st.first_cluster},
                                         {"created", packed_stamp_text(st.create_date, st.create_time)},
                                         {"modified", packed_stamp_text(st.write_date, st.write_time)},
                                         {"accessed", packed_stamp_text(st.access_date, 0).substr(0, 10)}});
    out.say(path.text() + ": " + (st.is_directory ? "directory" : std::to_string(st.size) + " bytes") + ", " +
            attribute_text(st.attributes) + ", modified " + packed_stamp_text(st.write_date, st.write_time) +
            ", created " + packed_stamp_text(st.create_date, st.create_time) + ", accessed " +
            packed_stamp_text(st.access_date, 0).substr(0, 10) + ", first cluster " + std::to_string(st.first_cluster));
  }
  return out.status;
}

int cmd_truncate(Globals&, Output& out, const std::string& text, std::uint64_t size) {
  mount_volume();
  const CardPath path = card_path(text);
  // A FAT file size is 32-bit, so sizes above 0xFFFFFFFF are refused before the file is opened.
  if (size > 0xFFFFFFFFull) fail(CE_NONSUPPORTED_SIZE, path.text());
  FSFILE* f = nullptr;
  if (int r = open_file(path, "r+", &f); r != kOk) fail(r, path.text());
  const int cut = FSftruncate(f, static_cast<uint32_t>(size));
  // The error is taken right after FSftruncate, before FSfclose can change it. A close failure is
  // reported only when the truncate succeeded; otherwise the truncate's own code is reported.
  const int code = FSerror();
  if (FSfclose(f) != 0 && cut == 0) fail(FSerror(), path.text());
  if (cut != 0) fail(code, path.text());
  out.result = json{{"path", path.text()}, {"size", size}};
  return kExitOk;
}

int cmd_attrib(Globals&, Output& out, const std::vector<std::string>& args) {
  std::uint8_t set = 0, clear = 0;
  std::vector<std::string> paths;
  for (const std::string& a : args) {
    // A word is an attribute change when it starts with + or - and the rest holds only r, h, s or
    // a in either case: "+rh" sets 0x03, "-A" clears 0x20.
    if (a.size() >= 2 && (a[0] == '+' || a[0] == '-') &&
        a.find_first_not_of("rhsaRHSA", 1) == std::string::npos) {
      std::uint8_t bits = 0;
      for (char c : a.substr(1)) {
        switch (std::tolower(static_cast<unsigned char>(c))) {
          case 'r': bits |= 0x01; break;
          case 'h': bits |= 0x02; break;
          case 's': bits |= 0x04; break;
          // The test above admits only r, h, s and a, so the only letter left is a.
          default: bits |= 0x20; break;
        }
      }
      (a[0] == '+' ? set : clear) |= bits;
    } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
      // Any other word starting with - is refused; "-" alone and every other word is a path.
      throw Failure(kExitUsage, "attrib: unknown option " + a + " (attributes are +r -r +h -h +s -s +a -a)");
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) throw Failure(kExitUsage, "attrib needs a path");
  mount_volume();
  json items = json::array();
  for (const std::string& text : paths) {
    const CardPath path = card_path(text);
    std::uint8_t now = 0;
    int r;
    // No change given: attributes are only shown, read through lookup, so the root shows as 0x10.
    if (set == 0 && clear == 0) {
      Entry e;
      r = lookup(path, &e);
      now = e.attributes;
    } else {
      r = change_attributes(path, set, clear, &now);
    }
    if (r != kOk) {
      out.problem(path.text() + ": " + error_line(r), error_name(r));
      continue;
    }
    out.say(attribute_text(now) + "  " + path.text());
    items.push_back(json{{"path", path.text()}, {"attributes", attribute_text(now)}, {"value", now}});
  }
  out.result["entries"] = items;
  return out.status;
}

// ---------------------------------------------------------------- repair-boot

// A FAT32 volume whose boot sector fails but whose backup mounts: the backup
// is copied over the boot sector. The mount never does this by itself.
int cmd_repair_boot(Globals&, Output& out) {
  mount_volume();
  // The backup's sector number when the mount used the FAT32 backup boot sector, 0 otherwise; with
  // 0 nothing is written.
  const DWORD backup = fsio::gBootBackupInUse;
  out.result = json{{"repaired", backup != 0}, {"boot_sector", gDiskData.firsts}, {"backup", backup}};
  if (backup == 0) {
    out.say("the boot sector is sound: nothing to repair");
    return kExitOk;
  }
  static BYTE s[512];
  if (ZAVO_SDSPI_SectorRead(backup, s) != TRUE) fail(CE_BAD_SECTOR_READ, "backup boot sector " + std::to_string(backup));
  // TRUE is passed as the third argument only when the boot sector is sector 0, as in
  // write_sector.
  if (ZAVO_SDSPI_SectorWrite(gDiskData.firsts, s, gDiskData.firsts == 0 ? TRUE : FALSE) != TRUE) {
    fail(CE_WRITE_ERROR, "boot sector " + std::to_string(gDiskData.firsts));
  }
  out.say("boot sector " + std::to_string(gDiskData.firsts) + " restored from its backup in sector " +
          std::to_string(backup));
  return kExitOk;
}

// ---------------------------------------------------------------- check

int cmd_check(Globals& g, Output& out) {
#ifdef FSIO_HAVE_VOLUME_CHECK
  // The check does not mount through the library: it brings the card up itself and reads every
  // sector through the driver.
  ZAVO_SDSPI_InitIO();
  if (ZAVO_SDSPI_MediaInitialize()->errorCode != MEDIA_NO_ERROR) {
    throw Failure(kExitNoVolume, "no usable volume on the card: " + error_line(CE_INIT_ERROR));
  }
  const std::uint64_t sectors = std::uint64_t{ZAVO_SDSPI_ReadCapacity()} + 1;
  // The check reads the card through the SD driver, as the firmware would.
  const sim::VolumeCheck c = sim::check_volume(
      [](std::uint64_t sector, std::uint8_t* data) {
        // Sector numbers beyond 32 bits cannot be given to the driver and read as failures.
        return sector <= 0xFFFFFFFFull && ZAVO_SDSPI_SectorRead(static_cast<DWORD>(sector), data) == TRUE;
      },
      sectors);
  json r{{"mounted", c.mounted},
         {"clean", c.clean()},
         {"damage", c.damage},
         {"leftovers", c.leftovers},
         {"fat_bits", c.fat_bits},
         {"clusters", c.clusters},
         {"cluster_bytes", c.cluster_bytes},
         {"used", c.used},
         {"free", c.free},
         {"bad", c.bad},
         {"lost", c.lost},
         {"files", c.files},
         {"directories", c.directories}};
  out.result = r;
  if (!c.mounted) {
    throw Failure(kExitNoVolume, "no usable volume on the card: " + c.not_mounted_reason);
  }
  std::string report = c.report();
  while (!report.empty() && report.back() == '\n') report.pop_back();
  out.say(report);
  // Leftovers (lost clusters, a FAT copy behind, a chain longer than its
  // file) cost space but lose nothing: they are shown, and the volume counts
  // as clean, as the power-loss sweep counts it.
  if (!c.clean()) {
    out.problem(std::to_string(c.damage.size()) + " damaged: the volume is not clean");
    return kExitFailed;
  }
  out.say(c.leftovers.empty() ? "clean" : "clean (with " + std::to_string(c.leftovers.size()) + " leftovers)");
  (void)g;
  return kExitOk;
#else
  (void)g;
  (void)out;
  throw Failure(kExitFailed, "check: the volume checker is not part of this build");
#endif
}

// ---------------------------------------------------------------- probe

struct Sample {
  sim::CardType type;
  std::uint64_t sectors;
};

// One memory card per model type for probe, sizes in 512-byte sectors.
constexpr Sample kSamples[] = {
    {sim::CardType::sdhc, 15523840},        // 8 GB
    {sim::CardType::sdhc_acmd41, 7761920},  // 4 GB
    {sim::CardType::sdsc, 3862528},         // 2 GB
    {sim::CardType::sdv1, 1048576},         // 512 MB
    {sim::CardType::mmc, 262144},           // 128 MB
};

json bus_json() {
  const host::BusStats s = host::bus_stats();
  json commands = json::object();
  for (std::size_t n = 0; n < s.commands.size(); ++n) {
    if (s.commands[n] == 0) continue;
    // Counters from kAppCommandOffset up are application commands and show as ACMD with the offset
    // taken off; commands never sent are left out.
    commands[n >= sim::kAppCommandOffset ? "ACMD" + std::to_string(n - sim::kAppCommandOffset)
                                         : "CMD" + std::to_string(n)] = s.commands[n];
  }
  return json{{"bytes", s.bytes},
              {"seconds", s.seconds()},
              {"spi_clock_hz", host::pins().spi_clock_hz()},
              {"commands", commands},
              {"sectors_read", s.sectors_read},
              {"sectors_written", s.sectors_written}};
}

void print_bus(const Output& out) {
  const host::BusStats s = host::bus_stats();
  char line[160];
  std::snprintf(line, sizeof line, "  bus: %llu bytes, %.6f s simulated, SPI clock %.1f MHz",
                static_cast<unsigned long long>(s.bytes), s.seconds(), host::pins().spi_clock_hz() / 1e6);
  out.say(line);
  std::string commands = "  commands:";
  for (std::size_t n = 0; n < s.commands.size(); ++n) {
    if (s.commands[n] == 0) continue;
    commands += n >= sim::kAppCommandOffset ? " ACMD" + std::to_string(n - sim::kAppCommandOffset)
                                            : " CMD" + std::to_string(n);
    commands += " x" + std::to_string(s.commands[n]);
  }
  out.say(commands);
  out.say("  sectors: " + std::to_string(s.sectors_read) + " read, " + std::to_string(s.sectors_written) + " written");
}

// Brings up the card in the slot; memory cards also get a sector written and read back.
bool probe_card(Output& out, const std::string& label, bool round_trip, json& item) {
  item["card"] = label;
  ZAVO_SDSPI_InitIO();
  if (ZAVO_SDSPI_MediaDetect() == 0) {
    out.say(label + ": no card in the slot");
    item["present"] = false;
    return false;
  }
  item["present"] = true;
  const MEDIA_INFORMATION* info = ZAVO_SDSPI_MediaInitialize();
  if (info->errorCode != MEDIA_NO_ERROR) {
    out.say(label + ": initialisation failed (media error " + std::to_string(info->errorCode) + ")");
    print_bus(out);
    item["initialised"] = false;
    item["bus"] = bus_json();
    return false;
  }
  const std::uint64_t capacity = std::uint64_t{ZAVO_SDSPI_ReadCapacity()} + 1;
  char line[160];
  std::snprintf(line, sizeof line, "%s: %s addressing, %llu sectors of %u bytes (%.1f MiB)", label.c_str(),
                gSDMode ? "block" : "byte", static_cast<unsigned long long>(capacity),
                static_cast<unsigned>(info->sectorSize), static_cast<double>(capacity) / 2048.0);
  out.say(line);
  item["initialised"] = true;
  item["addressing"] = gSDMode ? "block" : "byte";
  item["sectors"] = capacity;
  bool ok = true;
  static BYTE sector[512];
  if (round_trip) {
    // The pattern i × 31 + 7, cut to a byte, differs between neighbouring bytes because 31 is odd,
    // so a shifted transfer shows in the compare.
    for (int i = 0; i < 512; ++i) sector[i] = static_cast<BYTE>(i * 31 + 7);
    static BYTE back[512];
    ok = ZAVO_SDSPI_SectorWrite(1, sector, 0) == TRUE && ZAVO_SDSPI_SectorRead(1, back) == TRUE &&
         std::memcmp(sector, back, sizeof back) == 0;
    out.say(std::string("  sector 1 written and read back: ") + (ok ? "ok" : "FAILED"));
    item["round_trip"] = ok;
  } else {
    // Image cards are only read, never written: sector 0 is read and checked for the 0x55 0xAA
    // signature.
    ok = ZAVO_SDSPI_SectorRead(0, sector) == TRUE;
    const bool signature = ok && sector[510] == 0x55 && sector[511] == 0xAA;
    out.say(std::string("  sector 0 read: ") + (ok ? "ok" : "FAILED") + (signature ? " (boot signature present)" : ""));
    item["sector0_read"] = ok;
    item["boot_signature"] = signature;
  }
  print_bus(out);
  item["bus"] = bus_json();
  return ok;
}

int cmd_probe(Globals& g, Output& out, bool type_given) {
  out.say("SD card driver over SPI on the simulated board (40 MHz peripheral bus)");
  json cards = json::array();
  std::string image = g.card.image;
  // An image from -i or CARD_IMAGE probes only that card, attached read-only because o.write stays
  // false.
  if (image.empty() && std::getenv("CARD_IMAGE") != nullptr) image = std::getenv("CARD_IMAGE");
  if (!image.empty()) {
    CardOptions o = g.card;
    o.image = image;
    open_card(o);
    json item;
    const bool ok = probe_card(out, g.card.type + " card " + image, false, item);
    cards.push_back(item);
    out.result["cards"] = cards;
    return ok ? kExitOk : kExitFailed;
  }
  bool all_ok = true;
  bool none_seen = true;
  for (const Sample& s : kSamples) {
    // With --type only the matching sample is probed.
    if (type_given && g.card.type != sim::card_type_name(s.type)) continue;
    // Each sample starts from a fresh board with no time limit.
    host::attach_memory_card(s.type, s.sectors);
    host::reset_board();
    host::set_time_limit_seconds(0);
    json item;
    all_ok = probe_card(out, sim::card_type_name(s.type), true, item) && all_ok;
    cards.push_back(item);
  }
  if (!type_given || g.card.type == "none") {
    host::detach_card();
    host::reset_board();
    json item;
    // The empty slot passes when bringing it up fails, so none_seen is the inverse of probe_card's
    // result.
    none_seen = !probe_card(out, "none", false, item);
    cards.push_back(item);
  }
  if (type_given && cards.empty()) {
    throw Failure(kExitUsage, "unknown card type '" + g.card.type + "' (sdhc, sdhc-acmd41, sdsc, sdv1, mmc, none)");
  }
  out.result["cards"] = cards;
  return all_ok && none_seen ? kExitOk : kExitFailed;
}

// ---------------------------------------------------------------- main

void print_stats(const Globals& g, json& doc) {
  const host::BusStats s = host::bus_stats();
  if (g.json) {
    doc["stats"] = json{{"sectors_read", s.sectors_read},
                        {"sectors_written", s.sectors_written},
                        {"bus_bytes", s.bytes},
                        {"bus_seconds", s.seconds()}};
  } else {
    std::fprintf(stderr, "stats: %llu sectors read, %llu sectors written, %llu bus bytes, %.6f s simulated bus time\n",
                 static_cast<unsigned long long>(s.sectors_read), static_cast<unsigned long long>(s.sectors_written),
                 static_cast<unsigned long long>(s.bytes), s.seconds());
  }
}

int run(int argc, char** argv) {
  Globals g;
  CLI::App app{"fsio: card images and cards through the FAT file-system library, its SD driver and the card model.\n"
               "Paths on the card use / or \\ and long names (UTF-8). Exit status: 0 ok, 1 the operation failed,\n"
               "2 bad command line, 3 no usable volume on the card, 66 the image cannot be used.",
               "fsio"};
  // Exactly one subcommand; fallthrough lets global options appear after the subcommand's name.
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("-i,--image", g.card.image, "card image file or block device (default: $CARD_IMAGE)");
  app.add_option("--type", g.card.type, "card model kind: sdhc, sdhc-acmd41, sdsc, sdv1, mmc, none")
      ->check(CLI::IsMember({"sdhc", "sdhc-acmd41", "sdsc", "sdv1", "mmc", "none"}));
  app.add_flag("--write", g.card.block_write, "allow writing to a block device");
  app.add_flag("--json", g.json, "print the result as JSON on stdout");
  app.add_flag("--stats", g.stats, "print sectors read and written, bus bytes and simulated bus time");
  app.add_flag("-q,--quiet", g.quiet, "print nothing but errors");
  app.add_flag("-v,--verbose", g.verbose, "print each file copied");
  // (No short form: "-p" is mkdir's --parents.)
  app.add_option("--partition", g.card.partition, "partition to mount: 1 to 4 of the partition table (default: the first)")
      ->check(CLI::Range(1, 4));

  Output out;
  out.globals = &g;
  // Each subcommand's callback only stores its work in action, which run calls after parsing and
  // after opening the card, so all options are known by then.
  std::function<int()> action;
  // mkfs, probe and mount set needs_card false and skip run's open_card; writes decides whether
  // the card is opened writable.
  bool needs_card = true;
  bool writes = false;

  MkfsOptions mk;
  auto* mkfs = app.add_subcommand("mkfs", "make a card image with an empty FAT volume");
  mkfs->add_option("IMAGE", mk.image, "image file to make (or a block device, with --write)")->required();
  mkfs->add_option("SIZE", mk.size, "size with K, M or G (64M, 2G); bytes without a unit");
  mkfs->add_option("--fat", mk.fat, "FAT type: 12, 16 or 32 (default: by size)")->check(CLI::IsMember({12, 16, 32}));
  mkfs->add_option("--cluster", mk.cluster, "cluster size in bytes (512 to 65536)");
  mkfs->add_option("--label", mk.label, "volume label, up to 11 characters");
  mkfs->add_option("--serial", mk.serial, "volume serial number (1234-ABCD, 0x1234ABCD or decimal)");
  mkfs->add_flag("--no-partition", mk.no_partition, "a volume from sector 0, without a partition table");
  mkfs->add_flag("--force", mk.force, "replace an existing image file");
  mkfs->callback([&] {
    needs_card = false;
    action = [&] { return cmd_mkfs(g, out, mk); };
  });

  auto* info = app.add_subcommand("info", "partition, FAT type, geometry, clusters, free space, label, serial");
  info->callback([&] { action = [&] { return cmd_info(g, out); }; });

  // path, paths, dest, recursive and src are shared by several subcommands; only one subcommand
  // runs, so only one use of each is ever filled.
  std::string path = "/";
  bool long_form = false;
  auto* ls = app.add_subcommand("ls", "list a directory");
  ls->add_option("PATH", path, "directory or file on the card (default /)");
  ls->add_flag("-l", long_form, "attributes, size and time stamp");
  ls->callback([&] { action = [&] { return cmd_ls(g, out, path, long_form); }; });

  auto* tree = app.add_subcommand("tree", "the directory tree with sizes and time stamps");
  tree->add_option("PATH", path, "directory on the card (default /)");
  tree->callback([&] { action = [&] { return cmd_tree(g, out, path); }; });

  std::vector<std::string> paths;
  auto* cat = app.add_subcommand("cat", "write files of the card to stdout");
  cat->add_option("PATH", paths, "file on the card")->required();
  cat->callback([&] { action = [&] { return cmd_cat(g, out, paths); }; });

  std::string dest;
  bool recursive = false;
  auto* get = app.add_subcommand("get", "copy a file (or with -r a directory) off the card");
  get->add_option("PATH", path, "file or directory on the card")->required();
  get->add_option("DEST", dest, "where to put it (default: its name here; - for stdout)");
  get->add_flag("-r,--recursive", recursive, "copy a whole directory");
  get->callback([&] { action = [&] { return cmd_get(g, out, path, dest, recursive); }; });

  std::string src;
  auto* put = app.add_subcommand("put", "copy a file (or with -r a directory) onto the card");
  put->add_option("SRC", src, "file or directory of the PC")->required();
  put->add_option("PATH", dest, "where on the card (default /)");
  put->add_flag("-r,--recursive", recursive, "copy a whole directory");
  put->callback([&] {
    writes = true;
    action = [&] { return cmd_put(g, out, src, dest, recursive); };
  });

  bool parents = false;
  auto* mkdir = app.add_subcommand("mkdir", "make directories");
  mkdir->add_option("PATH", paths, "directory to make")->required();
  mkdir->add_flag("-p,--parents", parents, "make missing parents too; no error if it exists");
  mkdir->callback([&] {
    writes = true;
    action = [&] { return cmd_mkdir(g, out, paths, parents); };
  });

  auto* rm = app.add_subcommand("rm", "remove files (and with -r directories with everything below)");
  rm->add_option("PATH", paths, "file or directory")->required();
  rm->add_flag("-r,--recursive", recursive, "remove directories and their contents");
  rm->callback([&] {
    writes = true;
    action = [&] { return cmd_rm(g, out, paths, recursive); };
  });

  std::string to;
  auto* mv = app.add_subcommand("mv", "rename or move a file or directory (into another directory too)");
  mv->add_option("FROM", src, "file or directory")->required();
  mv->add_option("TO", to, "new path, or a directory to move it into")->required();
  mv->callback([&] {
    writes = true;
    action = [&] { return cmd_mv(g, out, src, to); };
  });

  std::optional<std::string> new_label;
  auto* label = app.add_subcommand("label", "show the volume label, or set it: label [NEW] (\"\" removes it)");
  label->add_option("NEW", new_label, "new label, up to 11 characters");
  label->callback([&] {
    // label writes only when NEW is given; "" is a value and removes the label.
    writes = new_label.has_value();
    action = [&] { return cmd_label(g, out, new_label); };
  });

  auto* stat = app.add_subcommand("stat", "size, attributes, time stamps and first cluster of entries");
  stat->add_option("PATH", paths, "file or directory on the card")->required();
  stat->callback([&] { action = [&] { return cmd_stat(g, out, paths); }; });

  std::uint64_t truncate_size = 0;
  auto* truncate = app.add_subcommand("truncate", "cut a file to SIZE bytes or extend it with zeros");
  truncate->add_option("PATH", path, "file on the card")->required();
  truncate->add_option("SIZE", truncate_size, "new size in bytes")->required();
  truncate->callback([&] {
    writes = true;
    action = [&] { return cmd_truncate(g, out, path, truncate_size); };
  });

  std::vector<std::string> attrib_args;
  auto* attrib = app.add_subcommand("attrib", "show or change attributes: attrib [+r|-r|+h|-h|+s|-s|+a|-a] PATH...");
  // "-r" is an attribute change here, not an option.
  attrib->fallthrough(false);
  attrib->set_help_flag("--help", "Print this help message and exit");
  attrib->allow_extras();
  attrib->footer("Attribute changes (+r -r +h -h +s -s +a -a) and paths come in any order.");
  attrib->callback([&] {
    // Global options after "attrib" arrive here too.
    const std::vector<std::string> extras = attrib->remaining();
    for (std::size_t n = 0; n < extras.size(); ++n) {
      const std::string& a = extras[n];
      // Global options given after attrib are picked out of its extras by hand: -i, --image and
      // --type take the next word, -v counts up, and every other word goes to cmd_attrib.
      if ((a == "-i" || a == "--image" || a == "--type") && n + 1 < extras.size()) {
        (a == "--type" ? g.card.type : g.card.image) = extras[++n];
      } else if (a == "--json") {
        g.json = true;
      } else if (a == "--stats") {
        g.stats = true;
      } else if (a == "-q" || a == "--quiet") {
        g.quiet = true;
      } else if (a == "-v" || a == "--verbose") {
        ++g.verbose;
      } else {
        attrib_args.push_back(a);
      }
    }
    bool change = false;
    // The card is opened writable only when some word starts with + or -; a bad word such as -x is
    // refused later by cmd_attrib.
    for (const std::string& a : attrib_args) change |= !a.empty() && (a[0] == '+' || a[0] == '-');
    writes = change;
    action = [&] { return cmd_attrib(g, out, attrib_args); };
  });

  auto* repair_boot = app.add_subcommand("repair-boot", "FAT32: copy the backup boot sector over a damaged boot sector");
  repair_boot->callback([&] {
    writes = true;
    action = [&] { return cmd_repair_boot(g, out); };
  });

  auto* check = app.add_subcommand("check", "consistency walk of the volume; exit 0 only when clean");
  check->callback([&] { action = [&] { return cmd_check(g, out); }; });

  auto* probe = app.add_subcommand("probe", "bring up every card type (or --type, or -i IMAGE) and show the bus figures");
  probe->callback([&] {
    needs_card = false;
    // Whether --type was given is read when the callback runs and captured, since probe treats a
    // chosen type differently from the default sdhc.
    const bool type_given = app.get_option("--type")->count() > 0;
    action = [&, type_given] { return cmd_probe(g, out, type_given); };
  });

  std::string mountpoint;
  bool foreground = false, read_only = false, debug = false;
  auto* mount = app.add_subcommand("mount", "the card's volume as a directory of the PC (FUSE); fusermount3 -u to end");
  mount->add_option("MOUNTPOINT", mountpoint, "an empty directory")->required();
  mount->add_flag("-f,--foreground", foreground, "stay in the foreground until unmounted");
  mount->add_flag("-r,--read-only", read_only, "refuse every change");
  mount->add_flag("-d,--debug", debug, "FUSE debug output (implies -f)");
  mount->callback([&] {
    needs_card = false;
    // --debug implies running in the foreground.
    action = [&] { return run_mount(g, mountpoint, foreground || debug, read_only, debug); };
  });

  // The first word that is not an option (or an option's value) names the command.
  for (int n = 1; n < argc; ++n) {
    const std::string a = argv[n];
    // These options take a value, which is skipped so it is not taken for the command. Only the
    // first non-option word is checked, and an unknown one exits 2 before CLI11 parses.
    if (a == "-i" || a == "--image" || a == "--type" || a == "--partition") {
      ++n;
      continue;
    }
    if (a.empty() || a[0] == '-') continue;
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) known |= sub->check_name(a);
    if (!known) {
      std::fprintf(stderr, "fsio: unknown command '%s' (fsio --help lists the commands)\n", a.c_str());
      return kExitUsage;
    }
    break;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);  // help on stdout, status 0
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    std::fprintf(stderr, "fsio: %s (fsio --help for usage)\n", what.c_str());
    return kExitUsage;
  }

  // Without --type the card is of the kind CARD_TYPE names, as for every PC program.
  if (app.get_option("--type")->count() == 0) {
    // An empty CARD_TYPE is ignored. A set one is checked in open_card, where an unknown value
    // exits 66 rather than 2.
    if (const char* env = std::getenv("CARD_TYPE"); env != nullptr && *env != '\0') {
      g.card.type = env;
      g.card.type_from_env = true;
    }
  }

  json doc;
  int status = kExitOk;
  try {
    // The card is opened once, before the command runs, and writable only for commands that set
    // writes.
    if (needs_card) {
      CardOptions o = g.card;
      o.write = writes;
      open_card(o);
    }
    status = action();
    // A command that returns 0 but recorded problems exits 1.
    if (out.status != kExitOk && status == kExitOk) status = out.status;
    doc["ok"] = status == kExitOk;
    doc["result"] = out.result;
  } catch (const Failure& f) {
    std::fprintf(stderr, "fsio: %s\n", terminal_text(f.what()).c_str());
    // A Failure from opening or from the command gives its status and message; a partial result is
    // still kept in the JSON document.
    status = f.status;
    doc["ok"] = false;
    doc["error"] = json{{"message", f.what()}, {"name", f.name}};
    if (!out.result.empty()) doc["result"] = out.result;
  }
  if (!out.problems.empty()) doc["problems"] = out.problems;
  doc["exit"] = status;
  // stdout is flushed before the stats go to stderr.
  std::fflush(stdout);
  if (g.stats) print_stats(g, doc);
  // error_handler_t::replace turns invalid UTF-8 from card names or cat content into replacement
  // characters instead of throwing.
  if (g.json) std::printf("%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  std::fflush(stdout);
  return status;
}

}  // namespace
}  // namespace cli

int main(int argc, char** argv) {
  try {
    // Failures are handled inside run; anything else that escapes is an internal error with exit
    // 1.
    return cli::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fsio: internal error: %s\n", e.what());
    return cli::kExitFailed;
  } catch (...) {
    std::fprintf(stderr, "fsio: internal error\n");
    return cli::kExitFailed;
  }
}

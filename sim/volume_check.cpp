/*
 * Checks a FAT12, FAT16 or FAT32 volume through a sector reader and sorts what it finds into
 * damage, which puts named data at risk, and leftovers, the harmless traces of an interrupted
 * update such as lost clusters, differing FAT copies, stale FSInfo counts or half-written long
 * names. Checker::run calls the stages in a fixed order: find_volume locates the boot sector and
 * derives the layout, load_fat decodes the first FAT copy, compare_fat_copies checks the other
 * copies, walk_tree reads every directory depth-first, count_clusters sorts the FAT entries, and
 * check_fsinfo compares the free count. While walking the tree, walk_chain records in owner_ which
 * path claims each cluster, so cross-links and loops show up there. count_clusters relies on that
 * record to find unnamed clusters, and check_fsinfo relies on the free count that count_clusters
 * produces, so the stages cannot be reordered.
 */
#include "volume_check.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <sstream>
#include <utility>

#include "card_model.hpp"

namespace sim {
namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kEntryBytes = 32;
constexpr std::uint32_t kEntriesPerSector = kSector / kEntryBytes;
// Attribute bits of a directory entry; the long-name value is compared as a whole byte, not tested
// as a bit.
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kAttrVolume = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;

// Little-endian reads; get32 joins two 16-bit halves, low half first.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
  return get16(p) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}

using Sector = std::array<std::uint8_t, kSector>;

// Uppercase hex with a 0x prefix, used for link values that fall outside the volume.
std::string hex(std::uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

// "NAME.EXT" from the 11 bytes of an entry; bytes that are not printable show as \xNN.
std::string entry_name(const std::uint8_t* e) {
  // Trims trailing spaces before printing, so "README  " and "TXT" give "README.TXT", and an
  // all-space extension gives no dot.
  auto part = [](const std::uint8_t* p, int n) {
    int len = n;
    while (len > 0 && p[len - 1] == ' ') --len;
    std::string out;
    for (int i = 0; i < len; ++i) {
      std::uint8_t c = p[i];
      if (i == 0 && c == 0x05) c = 0xE5;  // a name starting with 0xE5 is stored as 0x05
      if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        // Bytes outside printable ASCII are shown as \x plus two hex digits, so a name byte of
        // 0xE5 prints as \xE5.
        static const char* digits = "0123456789ABCDEF";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
      }
    }
    return out;
  };
  std::string name = part(e, 8);
  const std::string ext = part(e + 8, 3);
  if (!ext.empty()) name += "." + ext;
  return name;
}

// "." and ".." must fill the rest of the 11 name bytes with spaces; anything else after the dots
// is not a dot entry.
bool is_dot(const std::uint8_t* e) { return e[0] == '.' && std::all_of(e + 1, e + 11, [](auto c) { return c == ' '; }); }
bool is_dotdot(const std::uint8_t* e) {
  return e[0] == '.' && e[1] == '.' && std::all_of(e + 2, e + 11, [](auto c) { return c == ' '; });
}

// A boot sector whose BIOS parameter block could describe a volume.
bool looks_like_boot_sector(const Sector& s) {
  // Requires the trailing signature, a jump opcode in byte 0, 512-byte sectors, a non-zero
  // power-of-two sectors-per-cluster value, and non-zero reserved-sector and FAT counts; for
  // example, 6 sectors per cluster fails because 6 & 5 is 4.
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  if (s[0] != 0xEB && s[0] != 0xE9) return false;
  const std::uint16_t bps = get16(&s[11]);
  const std::uint8_t spc = s[13];
  return bps == kSector && spc != 0 && (spc & (spc - 1)) == 0 && get16(&s[14]) != 0 && s[16] != 0;
}

// Used once per check: run moves out_ out, so a Checker holds no valid result after run returns.
class Checker {
 public:
  Checker(const SectorReader& read, std::uint64_t sector_count, const CheckOptions& options)
      : read_(read), sector_count_(sector_count), options_(options) {}

  VolumeCheck run() {
    // A failing stage has already set not_mounted_reason, and the result is returned with mounted
    // false and no tree or counts.
    if (!find_volume()) return std::move(out_);
    if (!load_fat()) return std::move(out_);
    out_.mounted = true;
    compare_fat_copies();
    walk_tree();
    count_clusters();
    check_fsinfo();
    return std::move(out_);
  }

 private:
  // ---- reading
  bool read(std::uint64_t sector, Sector& out) {
    // Sectors past the card's end count as unreadable without calling the reader, so every
    // caller's read-failure path covers them as well.
    if (sector >= sector_count_) return false;
    return read_(sector, out.data());
  }

  void damage(std::string what) { out_.damage.push_back(std::move(what)); }
  void leftover(std::string what) { out_.leftovers.push_back(std::move(what)); }
  // Always returns false, so a stage can end with return not_mounted(...).
  bool not_mounted(std::string why) {
    out_.not_mounted_reason = std::move(why);
    return false;
  }

  // ---- the volume
  bool find_volume() {
    Sector s{};
    if (!read(0, s)) return not_mounted("sector 0 cannot be read");
    std::uint64_t first = 0;
    // When sector 0 is not a boot sector but carries the signature, it is taken as a partition
    // table; byte 446 starts the first partition entry and offset 8 within it holds the starting
    // sector.
    if (!looks_like_boot_sector(s)) {
      if (s[510] != 0x55 || s[511] != 0xAA) return not_mounted("sector 0 holds neither a partition table nor a boot sector");
      first = get32(&s[446 + 8]);
      if (first == 0) return not_mounted("partition 1 starts at sector 0");
      const bool readable = read(first, s);
      if (!readable || !looks_like_boot_sector(s)) {
        // A FAT32 volume carries a backup of its boot sector in its sector 6.
        const std::string what = !readable ? "boot sector " + std::to_string(first) + " cannot be read"
                                           : "sector " + std::to_string(first) + " is no FAT boot sector";
        Sector backup{};
        // The backup is accepted only when its 16-bit FAT size is 0, meaning the FAT32 layout; a
        // FAT12/16 boot sector found six sectors in is refused.
        if (!read(first + 6, backup) || !looks_like_boot_sector(backup) || get16(&backup[22]) != 0) {
          return not_mounted(what);
        }
        damage(what + "; the volume is read through its backup boot sector " + std::to_string(first + 6));
        s = backup;
      }
    }
    first_ = first;
    out_.volume_first_sector = first;
    spc_ = s[13];
    const std::uint32_t reserved = get16(&s[14]);
    fat_copies_ = s[16];
    root_entries_ = get16(&s[17]);
    // The 16-bit total sector count is used unless it is 0, in which case the 32-bit field holds
    // the total.
    std::uint64_t total = get16(&s[19]);
    if (total == 0) total = get32(&s[32]);
    fat_sectors_ = get16(&s[22]);
    const bool fat32_layout = fat_sectors_ == 0;
    if (fat_sectors_ == 0) fat_sectors_ = get32(&s[36]);
    if (fat_sectors_ == 0) return not_mounted("the boot sector gives no FAT size");
    // Rounds up to whole sectors; 512 root entries of 32 bytes give 16384 bytes, which is 32
    // sectors.
    root_sectors_ = (std::uint64_t{root_entries_} * kEntryBytes + kSector - 1) / kSector;
    const std::uint64_t overhead = reserved + std::uint64_t{fat_copies_} * fat_sectors_ + root_sectors_;
    if (overhead >= total) return not_mounted("the FATs and root area fill the whole volume");
    if (first + total > sector_count_) {
      return not_mounted("the volume (" + std::to_string(total) + " sectors from " + std::to_string(first) +
                         ") runs past the card's " + std::to_string(sector_count_) + " sectors");
    }
    // Example: 131072 sectors, 4 reserved, 2 FATs of 128 sectors and 32 root sectors give an
    // overhead of 292, and with 4 sectors per cluster (131072 − 292) / 4 = 32695 clusters, which
    // the code below makes FAT16.
    const std::uint64_t clusters = (total - overhead) / spc_;
    // A boot sector without a 16-bit FAT size has the FAT32 layout and is
    // FAT32 whatever its cluster count; with one, the count tells FAT12 from
    // FAT16.
    if (fat32_layout) {
      fat_bits_ = 32;
    } else if (clusters >= 65525) {
      return not_mounted("a 16-bit FAT size (FAT12/16 layout) with " + std::to_string(clusters) +
                         " clusters, more than FAT16 addresses");
    } else {
      fat_bits_ = clusters < 4085 ? 12 : 16;
    }
    // Values from 0x0FFFFFF6 up are reserved, bad or end marks in a 28-bit FAT32 entry, so the
    // cluster count must stay below them.
    if (fat_bits_ == 32 && clusters > 0x0FFFFFF5) return not_mounted("too many clusters for FAT32");
    clusters_ = static_cast<std::uint32_t>(clusters);
    fat_ = first + reserved;
    root_ = fat_ + std::uint64_t{fat_copies_} * fat_sectors_;
    data_ = root_ + root_sectors_;
    // Entries 0 and 1 are reserved, so the FAT holds two more entries than clusters; FAT12 uses
    // 1.5 bytes per entry, so 4000 clusters need (4002 × 3 + 1) / 2 = 6003 bytes, which is 12
    // sectors.
    const std::uint64_t entries = std::uint64_t{clusters_} + 2;
    const std::uint64_t fat_bytes = fat_bits_ == 12 ? (entries * 3 + 1) / 2 : entries * (fat_bits_ / 8);
    if (fat_bytes > std::uint64_t{fat_sectors_} * kSector) return not_mounted("the FAT is too small for the clusters");
    // Only the sectors that hold entries are read and compared; any tail of fat_sectors_ beyond
    // them is never looked at.
    fat_used_sectors_ = static_cast<std::uint32_t>((fat_bytes + kSector - 1) / kSector);
    if (fat_bits_ == 32) {
      if (root_entries_ != 0) return not_mounted("FAT32 boot sector with a fixed root area");
      // The top four bits of a FAT32 cluster number are masked off here, as they are in load_fat.
      root_cluster_ = get32(&s[44]) & 0x0FFFFFFF;
      if (!in_range(root_cluster_)) return not_mounted("FAT32 root cluster " + std::to_string(root_cluster_) + " out of range");
      fsinfo_sector_ = get16(&s[48]);
      // A value of 0 means "no FSInfo" to check_fsinfo, so a sector number outside the reserved
      // area is turned into 0.
      if (fsinfo_sector_ >= reserved) fsinfo_sector_ = 0;
    } else if (root_entries_ == 0) {
      return not_mounted("FAT" + std::to_string(fat_bits_) + " boot sector without a root area");
    }
    out_.fat_bits = fat_bits_;
    out_.clusters = clusters_;
    out_.cluster_bytes = spc_ * kSector;
    // Any entry at or above end_mark_ ends a chain; bad_mark_ is the value just below it (0xFF7,
    // 0xFFF7 or 0x0FFFFFF7).
    end_mark_ = fat_bits_ == 12 ? 0xFF8 : fat_bits_ == 16 ? 0xFFF8 : 0x0FFFFFF8;
    bad_mark_ = end_mark_ - 1;
    return true;
  }

  // With unsigned arithmetic, 0 and 1 fail the first test and the second test admits clusters 2
  // through clusters_ + 1.
  bool in_range(std::uint32_t cluster) const { return cluster >= 2 && cluster - 2 < clusters_; }

  // The FAT as an array of entries, from copy 0.
  bool load_fat() {
    // Unreadable FAT sectors stay zero, so their entries read as free; each one is reported as
    // damage and loading goes on, which means this stage never fails.
    std::vector<std::uint8_t> bytes(std::uint64_t{fat_used_sectors_} * kSector, 0);
    Sector s{};
    for (std::uint32_t i = 0; i < fat_used_sectors_; ++i) {
      if (!read(fat_ + i, s)) {
        damage("FAT sector " + std::to_string(fat_ + i) + " cannot be read");
        continue;
      }
      std::copy(s.begin(), s.end(), bytes.begin() + std::uint64_t{i} * kSector);
    }
    first_fat_bytes_ = bytes;
    fat_entries_.assign(std::uint64_t{clusters_} + 2, 0);
    for (std::uint32_t c = 0; c < clusters_ + 2; ++c) {
      std::uint32_t v;
      if (fat_bits_ == 12) {
        // FAT12 entry c starts at byte c + c/2: for c = 3, bytes 4 and 5 form a 16-bit pair and
        // the odd entry takes its upper 12 bits, while an even entry takes the lower 12.
        const std::uint64_t at = c + c / 2;
        const std::uint32_t pair = bytes[at] | (bytes[at + 1] << 8);
        v = (c & 1) ? pair >> 4 : pair & 0xFFF;
      } else if (fat_bits_ == 16) {
        v = get16(&bytes[std::uint64_t{c} * 2]);
      } else {
        v = get32(&bytes[std::uint64_t{c} * 4]) & 0x0FFFFFFF;
      }
      fat_entries_[c] = v;
    }
    return true;
  }

  // Each further copy is compared byte for byte with copy 1 as loaded, where unreadable sectors
  // are zero-filled. The rest of the check reads only copy 1, so differences are reported as
  // leftovers, with copies numbered from 1.
  void compare_fat_copies() {
    Sector s{};
    for (std::uint32_t copy = 1; copy < fat_copies_; ++copy) {
      std::uint32_t differing = 0;
      std::uint64_t first_diff = 0;
      for (std::uint32_t i = 0; i < fat_used_sectors_; ++i) {
        const std::uint64_t sector = fat_ + std::uint64_t{copy} * fat_sectors_ + i;
        if (!read(sector, s)) {
          leftover("FAT copy " + std::to_string(copy + 1) + ": sector " + std::to_string(sector) + " cannot be read");
          continue;
        }
        if (!std::equal(s.begin(), s.end(), first_fat_bytes_.begin() + std::uint64_t{i} * kSector)) {
          if (differing++ == 0) first_diff = sector;
        }
      }
      if (differing != 0) {
        leftover("FAT copy " + std::to_string(copy + 1) + " differs from copy 1 in " + std::to_string(differing) +
                 " sector(s), first at sector " + std::to_string(first_diff));
      }
    }
  }

  // ---- chains

  // Walks the chain of `path` from `first`, claiming its clusters. Returns the
  // clusters in order; *ok is false when the chain is damaged.
  std::vector<std::uint32_t> walk_chain(const std::string& path, std::uint32_t first, bool* ok) {
    std::vector<std::uint32_t> chain;
    *ok = true;
    // Every walk gets a new owner id, even when the first cluster is out of range; owner_ stores
    // id + 1 so that 0 can mean unclaimed.
    const std::uint32_t id = static_cast<std::uint32_t>(owners_.size());
    owners_.push_back(path);
    if (!in_range(first)) {
      damage(path + ": first cluster " + std::to_string(first) + " is outside the volume");
      *ok = false;
      return chain;
    }
    std::uint32_t c = first;
    for (;;) {
      const std::uint32_t v = fat_entries_[c];
      // A free entry inside a chain ends the walk; the clusters claimed before it stay claimed and
      // are returned.
      if (v == 0) {
        damage(path + ": " + (chain.empty() ? "first cluster " : "chain runs into cluster ") + std::to_string(c) +
               ", which is free in the FAT");
        *ok = false;
        break;
      }
      // A cluster already claimed by this walk means the chain loops back on itself; one claimed
      // by another walk is a cross-link, reported with that chain's path.
      if (owner_[c] != 0) {
        if (owner_[c] == id + 1) {
          damage(path + ": chain loops back to cluster " + std::to_string(c));
        } else {
          damage(path + ": cluster " + std::to_string(c) + " is also in the chain of " + owners_[owner_[c] - 1]);
        }
        *ok = false;
        break;
      }
      // The cluster is claimed before the end and bad tests, so the last cluster, or a bad one,
      // still belongs to the chain and is returned in it.
      owner_[c] = id + 1;
      chain.push_back(c);
      if (v >= end_mark_) break;
      if (v == bad_mark_) {
        damage(path + ": cluster " + std::to_string(c) + " of its chain is marked bad");
        *ok = false;
        break;
      }
      // Catches links to cluster 1, to clusters beyond the volume and to the reserved values
      // between the cluster range and the bad mark.
      if (!in_range(v)) {
        damage(path + ": cluster " + std::to_string(c) + " links to " + hex(v) + ", outside the volume");
        *ok = false;
        break;
      }
      c = v;
    }
    return chain;
  }

  // ---- directories

  struct Dir {
    std::string path;
    // Directories below the root always have a real cluster here; a value of 0 appears only for
    // the fixed root area.
    std::uint32_t cluster;         // 0: the fixed root area
    std::uint32_t parent_cluster;  // the value its ".." must hold
    bool root;
  };

  // The sectors of a directory, in order.
  std::vector<std::uint64_t> dir_sectors(const Dir& d) {
    std::vector<std::uint64_t> sectors;
    // Only FAT12/16 keep the root in a fixed area; the FAT32 root is walked through its chain like
    // any other directory.
    if (d.root && fat_bits_ != 32) {
      for (std::uint64_t i = 0; i < root_sectors_; ++i) sectors.push_back(root_ + i);
      return sectors;
    }
    // A damaged chain still gives the sectors reached before the damage; the damage itself is
    // recorded inside walk_chain.
    bool ok = true;
    for (std::uint32_t c : walk_chain(d.path, d.cluster, &ok)) {
      for (std::uint32_t i = 0; i < spc_; ++i) sectors.push_back(cluster_sector(c) + i);
    }
    return sectors;
  }

  // Cluster 2 is the first cluster of the data area; with data_ at 292 and 4 sectors per cluster,
  // cluster 5 starts at sector 304.
  std::uint64_t cluster_sector(std::uint32_t c) const { return data_ + std::uint64_t{c - 2} * spc_; }

  void walk_tree() {
    // owner_ is reset here, so chain ownership covers exactly this walk, and count_clusters must
    // run after it.
    owner_.assign(std::uint64_t{clusters_} + 2, 0);
    std::vector<Dir> pending;
    pending.push_back({"/", fat_bits_ == 32 ? root_cluster_ : 0, 0, true});
    // Every directory but the root claims its clusters before it is read, and
    // one whose clusters are claimed already is not entered: the walk ends.
    while (!pending.empty()) {
      const Dir d = pending.back();
      pending.pop_back();
      read_directory(d, pending);
    }
  }

  // Long-name parts stand in reverse order right before the entry they name:
  // the first carries 0x40 and the highest order, the last order 1, all the
  // checksum of the short name that follows. A set that spans two directory
  // sectors is written, and erased, by two sector writes, and a cut between
  // them leaves one of two states, both counted as leftovers (like lost
  // clusters): the head of a set filling its sector to the end, followed by
  // free slots (a creation cut short: the parts name nothing, every reader
  // skips them, and a new entry placed after them erases them first), or the
  // tail of a set from the start of a sector to its own entry (a removal or
  // rename cut short: readers show the short name). Parts in any other
  // arrangement (a whole set whose entry was erased alone, parts out of
  // order, or claiming an entry whose checksum they do not carry) are damage.
  struct LongNameRun {
    bool open = false;
    bool headless = false;  // the run began with a part other than its first
    std::uint8_t expect = 0;  // order of the next part; 0: the short entry is next
    std::uint8_t sum = 0;
    std::uint64_t first = 0;  // index of the run's first part

    // The order is the low five bits of byte 0, and byte 13 carries the short-name checksum. For a
    // set of three, parts 0x43, 2 and 1 take expect from 2 to 1 to 0, after which the short entry
    // must follow. A part without the 0x40 flag and no open run starts a headless run, the
    // possible tail of a set.
    void part(Checker& c, const std::string& dir, const std::uint8_t* e, std::uint64_t index) {
      const std::uint8_t order = e[0] & 0x1F;
      if ((e[0] & 0x40) != 0) {
        orphaned(c, dir, index, false);
        if (order == 0 || order > 20) {
          c.damage(dir + ": long-name part at index " + std::to_string(index) + " with order " + std::to_string(order));
          return;
        }
        start(order, e[13], index, false);
        return;
      }
      if (!open && order != 0 && order <= 20) {
        start(order, e[13], index, true);
        return;
      }
      // A part after the run reached order 1 (expect 0), a wrong order, or a changed checksum
      // breaks the sequence; any open run is closed as naming no entry.
      if (!open || order != expect || expect == 0 || e[13] != sum) {
        orphaned(c, dir, index, false);
        c.damage(dir + ": long-name part at index " + std::to_string(index) + " out of its sequence");
        return;
      }
      --expect;
    }
    // Called for every short entry. A complete run with a matching checksum passes silently. A
    // headless run is a leftover only if it began at the start of a sector (index a multiple of
    // 16); otherwise it is damage.
    void owner(Checker& c, const std::string& dir, const std::uint8_t* e, std::uint64_t index) {
      if (!open) return;
      open = false;
      const std::string run = dir + ": long-name parts from index " + std::to_string(first);
      if (expect != 0) {
        c.damage(run + " end before their last part");
      } else if (checksum(e) != sum) {
        c.damage(run + " do not match the entry " + entry_name(e) + " at index " + std::to_string(index));
      } else if (headless && first % kEntriesPerSector == 0) {
        c.leftover(run + " lack their first part (the entry " + entry_name(e) + " shows its short name)");
      } else if (headless) {
        c.damage(run + " lack their first part");
      }
    }
    // The run, if any, is not followed by its entry: `by_free` when a free
    // slot or the end of the directory follows it.
    void orphaned(Checker& c, const std::string& dir, std::uint64_t index, bool by_free) {
      if (!open) return;
      open = false;
      const std::string what = dir + ": long-name parts from index " + std::to_string(first) + " to " +
                               std::to_string(index - 1) + " name no entry";
      // Example: a set of three whose head sits at index 14 puts parts at 14 and 15, leaving
      // expect at 1, and a free slot at index 16, the start of the next sector, makes it a
      // leftover.
      if (by_free && !headless && expect != 0 && index % kEntriesPerSector == 0) {
        c.leftover(what);
      } else {
        c.damage(what);
      }
    }
    void start(std::uint8_t order, std::uint8_t checksum_byte, std::uint64_t index, bool without_head) {
      open = true;
      headless = without_head;
      // The part that opens the run has been consumed, so the next expected order is one lower.
      expect = static_cast<std::uint8_t>(order - 1);
      sum = checksum_byte;
      first = index;
    }
    static std::uint8_t checksum(const std::uint8_t* e) {
      std::uint8_t v = 0;
      // Rotates the running byte right by one and adds each of the 11 name bytes, modulo 256.
      for (int i = 0; i < 11; ++i) v = static_cast<std::uint8_t>(((v & 1) << 7) + (v >> 1) + e[i]);
      return v;
    }
  };

  // index counts entries across all sectors of the directory, so long-name positions and the
  // sector-boundary tests use directory-wide indices.
  void read_directory(const Dir& d, std::vector<Dir>& pending) {
    const std::vector<std::uint64_t> sectors = dir_sectors(d);
    const std::string prefix = d.path == "/" ? "/" : d.path + "/";
    // Names are compared by their raw 11 bytes, not by the printed form.
    std::set<std::string> names;
    std::vector<Dir> children;
    Sector s{};
    std::uint64_t index = 0;
    bool ended = false;
    bool saw_dot = false, saw_dotdot = false;
    LongNameRun long_name;
    for (std::uint64_t sector : sectors) {
      if (ended) break;
      // An unreadable sector ends the directory: later sectors are not read, and the loss is
      // reported as damage.
      if (!read(sector, s)) {
        damage(d.path + ": directory sector " + std::to_string(sector) + " cannot be read");
        break;
      }
      for (std::uint32_t slot = 0; slot < kSector / kEntryBytes; ++slot, ++index) {
        const std::uint8_t* e = &s[slot * kEntryBytes];
        // A first byte of 0 ends the directory; the remaining slots and sectors are never
        // examined.
        if (e[0] == 0x00) {
          long_name.orphaned(*this, d.path, index, true);
          ended = true;
          break;
        }
        // Entries 0 and 1 of a directory below the root are checked before the deleted-slot and
        // long-name tests, so a deleted or replaced dot entry counts as damage. If the directory
        // ends before index 2, the check after the loop reports the missing entries.
        if (!d.root && index < 2) {
          const std::uint32_t cl = entry_cluster(e);
          if (index == 0) {
            saw_dot = true;
            if (!is_dot(e) || (e[11] & kAttrDirectory) == 0) {
              damage(d.path + ": entry 0 is not \".\" (cluster " + std::to_string(d.cluster) + ")");
            } else if (cl != d.cluster) {
              damage(d.path + ": \".\" names cluster " + std::to_string(cl) + ", not its own cluster " +
                     std::to_string(d.cluster));
            }
          } else {
            saw_dotdot = true;
            // The ".." of a child of the root holds 0; on FAT32 it may also hold the root's
            // cluster number.
            const bool parent_ok = cl == d.parent_cluster || (d.parent_cluster == 0 && fat_bits_ == 32 && cl == root_cluster_);
            if (!is_dotdot(e) || (e[11] & kAttrDirectory) == 0) {
              damage(d.path + ": entry 1 is not \"..\" (cluster " + std::to_string(d.cluster) + ")");
            } else if (!parent_ok) {
              damage(d.path + ": \"..\" names cluster " + std::to_string(cl) + ", not its parent's " +
                     std::to_string(d.parent_cluster) + " (cluster " + std::to_string(d.cluster) + ")");
            }
          }
          continue;
        }
        // Deleted slots count as free for the long-name rules, just like the end of the directory.
        if (e[0] == 0xE5) {
          long_name.orphaned(*this, d.path, index, true);
          continue;
        }
        if (e[11] == kAttrLongName) {
          long_name.part(*this, d.path, e, index);
          continue;
        }
        long_name.owner(*this, d.path, e, index);
        // Volume labels are skipped only after owner has checked any long-name run in front of
        // them.
        if (e[11] & kAttrVolume) continue;
        if (is_dot(e) || is_dotdot(e)) {
          damage(d.path + ": a \"" + entry_name(e) + "\" entry at index " + std::to_string(index));
          continue;
        }
        const std::string name = entry_name(e);
        const std::string path = prefix + name;
        if (!names.insert(std::string(reinterpret_cast<const char*>(e), 11)).second) {
          damage(path + ": a second entry of this name in " + d.path);
        }
        check_entry(e, path, d, children);
      }
    }
    // Running out of sectors without a 0 entry counts as reaching a free slot for any open
    // long-name run.
    long_name.orphaned(*this, d.path, index, true);
    if (!d.root && (!saw_dot || !saw_dotdot)) {
      damage(d.path + ": no \".\" and \"..\" entries (cluster " + std::to_string(d.cluster) + ")");
    }
    // Children are read in directory order: pushed in reverse onto the stack.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }

  std::uint32_t entry_cluster(const std::uint8_t* e) const {
    // The high half counts on every FAT type, as the library reads it: on
    // FAT12/16 a non-zero one puts the cluster outside the volume.
    return static_cast<std::uint32_t>(get16(e + 20)) << 16 | get16(e + 26);
  }

  // Adds one record to out_.entries for every file or directory entry. A directory is only queued
  // here; its chain is walked and claimed when read_directory reads it. Its first cluster is still
  // checked against chains claimed so far, so a directory that shares a start with an earlier
  // chain is caught here.
  void check_entry(const std::uint8_t* e, const std::string& path, const Dir& d, std::vector<Dir>& children) {
    CheckedEntry entry;
    entry.path = path;
    entry.attributes = e[11];
    entry.size = get32(e + 28);
    entry.first_cluster = entry_cluster(e);
    entry.create_tenth = e[13];
    entry.create_time = get16(e + 14);
    entry.create_date = get16(e + 16);
    entry.write_time = get16(e + 22);
    entry.write_date = get16(e + 24);
    const std::uint32_t cluster_bytes = spc_ * kSector;

    if (entry.is_directory()) {
      ++out_.directories;
      if (entry.first_cluster == 0) {
        damage(path + ": directory entry names cluster 0");
        entry.chain_ok = false;
      } else if (!in_range(entry.first_cluster)) {
        damage(path + ": directory's first cluster " + std::to_string(entry.first_cluster) + " is outside the volume");
        entry.chain_ok = false;
      } else if (owner_[entry.first_cluster] != 0) {
        damage(path + ": directory's first cluster " + std::to_string(entry.first_cluster) +
               " is also in the chain of " + owners_[owner_[entry.first_cluster] - 1]);
        entry.chain_ok = false;
      } else {
        // Its chain is claimed when it is read (in read_directory).
        children.push_back({path, entry.first_cluster, d.root ? 0 : d.cluster, false});
      }
      out_.entries.push_back(std::move(entry));
      return;
    }

    ++out_.files;
    // A file with no cluster is fine while its size is 0.
    if (entry.first_cluster == 0) {
      if (entry.size != 0) {
        damage(path + ": size " + std::to_string(entry.size) + " but no cluster");
        entry.chain_ok = false;
      }
      out_.entries.push_back(std::move(entry));
      return;
    }
    bool ok = true;
    const std::vector<std::uint32_t> chain = walk_chain(path, entry.first_cluster, &ok);
    entry.chain_ok = ok;
    entry.clusters = static_cast<std::uint32_t>(chain.size());
    // Rounds up to whole clusters: a size of 5000 with 2048-byte clusters needs 3. A shorter chain
    // is damage, while a longer one is only a leftover.
    const std::uint64_t needed = (std::uint64_t{entry.size} + cluster_bytes - 1) / cluster_bytes;
    if (ok && chain.size() < needed) {
      damage(path + ": chain of " + std::to_string(chain.size()) + " cluster(s) from cluster " +
             std::to_string(entry.first_cluster) + " is shorter than its size " + std::to_string(entry.size));
      entry.chain_ok = false;
    } else if (ok && chain.size() > needed) {
      leftover(path + ": chain of " + std::to_string(chain.size()) + " cluster(s) from cluster " +
               std::to_string(entry.first_cluster) + " is longer than its size " + std::to_string(entry.size));
    }
    if (options_.contents && entry.chain_ok) {
      std::string bytes;
      Sector s{};
      for (std::uint32_t c : chain) {
        // Reading stops once size bytes are gathered: with 512-byte clusters, a 700-byte file
        // takes 512 bytes from its first cluster and 188 from its second.
        for (std::uint32_t i = 0; i < spc_ && bytes.size() < entry.size; ++i) {
          if (!read(cluster_sector(c) + i, s)) {
            damage(path + ": data sector " + std::to_string(cluster_sector(c) + i) + " cannot be read");
            // An unreadable data sector adds zeros in place of its bytes, so contents keeps the
            // file's full length.
            s.fill(0);
          }
          const std::size_t take = std::min<std::size_t>(kSector, entry.size - bytes.size());
          bytes.append(reinterpret_cast<const char*>(s.data()), take);
        }
      }
      entry.contents = std::move(bytes);
    }
    out_.entries.push_back(std::move(entry));
  }

  // ---- what nothing names

  void count_clusters() {
    std::vector<std::uint32_t> lost;
    std::uint32_t odd_link = 0;
    // Sorts every data cluster by its FAT entry: 0 is free, the bad mark is bad, and anything else
    // is used. A used cluster that no walk claimed is lost.
    for (std::uint32_t c = 2; c < clusters_ + 2; ++c) {
      const std::uint32_t v = fat_entries_[c];
      if (v == 0) {
        ++out_.free;
        continue;
      }
      if (v == bad_mark_) {
        ++out_.bad;
        continue;
      }
      ++out_.used;
      if (owner_[c] != 0) continue;
      // Nothing names it, so whatever its entry holds (a FAT12 entry torn
      // across two FAT sectors by a power cut, say) puts no data at risk.
      lost.push_back(c);
      // Records only the first lost cluster whose link points outside the volume, for the report.
      if (v < end_mark_ && !in_range(v) && odd_link == 0) odd_link = c;
    }
    out_.lost = static_cast<std::uint32_t>(lost.size());
    if (!lost.empty()) {
      std::string list;
      // Lists at most eight lost clusters, with ", ..." when there are more.
      for (std::size_t i = 0; i < lost.size() && i < 8; ++i) list += (i ? ", " : "") + std::to_string(lost[i]);
      if (lost.size() > 8) list += ", ...";
      leftover(std::to_string(lost.size()) + " lost cluster(s), marked used but named by nothing: " + list +
               (odd_link != 0 ? " (cluster " + std::to_string(odd_link) + " links outside the volume)" : ""));
    }
  }

  void check_fsinfo() {
    // Needs a FAT32 volume and a valid FSInfo sector; its number counts from the volume's first
    // sector.
    if (fat_bits_ != 32 || fsinfo_sector_ == 0) return;
    Sector s{};
    if (!read(first_ + fsinfo_sector_, s)) {
      leftover("FSInfo sector " + std::to_string(first_ + fsinfo_sector_) + " cannot be read");
      return;
    }
    // Without both signature words the sector is ignored, and no leftover is reported.
    if (get32(&s[0]) != 0x41615252 || get32(&s[484]) != 0x61417272) return;
    const std::uint32_t free_count = get32(&s[488]);
    // 0xFFFFFFFF means the count is unknown, so there is nothing to compare it with.
    if (free_count == 0xFFFFFFFF) return;
    out_.fsinfo_free_known = true;
    if (free_count != out_.free) {
      leftover("FSInfo free count " + std::to_string(free_count) + " is stale: " + std::to_string(out_.free) +
               " clusters are free");
    }
  }

  // Holds a reference, so the reader must outlive the Checker, as it does within check_volume.
  const SectorReader& read_;
  std::uint64_t sector_count_;
  CheckOptions options_;
  VolumeCheck out_;

  std::uint64_t first_ = 0, fat_ = 0, root_ = 0, data_ = 0, root_sectors_ = 0;
  std::uint32_t spc_ = 1, fat_copies_ = 1, root_entries_ = 0, fat_sectors_ = 0, fat_used_sectors_ = 0;
  std::uint32_t clusters_ = 0, root_cluster_ = 0, fsinfo_sector_ = 0;
  int fat_bits_ = 0;
  std::uint32_t end_mark_ = 0, bad_mark_ = 0;
  std::vector<std::uint8_t> first_fat_bytes_;
  std::vector<std::uint32_t> fat_entries_;
  std::vector<std::uint32_t> owner_;   // per cluster: 1 + index into owners_, 0 = unclaimed
  std::vector<std::string> owners_;    // path of each chain walked
};

}  // namespace

// Linear search returning the first entry whose full path matches, such as "/DIR/FILE.TXT", or
// nullptr when none does.
const CheckedEntry* VolumeCheck::find(const std::string& path) const {
  for (const CheckedEntry& e : entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// Gives one summary line, then every damage line followed by every leftover line; an unmounted
// volume gives only its reason.
std::string VolumeCheck::report() const {
  std::ostringstream s;
  if (!mounted) {
    s << "no FAT volume: " << not_mounted_reason << "\n";
    return s.str();
  }
  s << "FAT" << fat_bits << " volume at sector " << volume_first_sector << ": " << clusters << " clusters of "
    << cluster_bytes << " bytes, " << used << " used, " << free << " free, " << bad << " bad, " << lost
    << " lost; " << files << " files, " << directories << " directories\n";
  for (const std::string& d : damage) s << "damage: " << d << "\n";
  for (const std::string& l : leftovers) s << "leftover: " << l << "\n";
  return s.str();
}

VolumeCheck check_volume(const SectorReader& read, std::uint64_t sector_count, const CheckOptions& options) {
  return Checker(read, sector_count, options).run();
}

// Reads through the card's back door, so bus faults, power state and protocol timing have no
// effect on the check.
VolumeCheck check_card(CardModel& card, const CheckOptions& options) {
  const SectorReader read = [&card](std::uint64_t sector, std::uint8_t* out) { return card.read_sector(sector, out); };
  return check_volume(read, card.sector_count(), options);
}

}  // namespace sim

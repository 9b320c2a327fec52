// Builds small FAT12/16/32 volumes byte by byte on a sparse memory card, for
// tests. The card is attached through the PC board; the builder writes through
// the card's back door (no bus traffic), so tests start with clean counters.
//
//   auto& vol = fsio::test::mount_volume({.fat = fsio::test::Fat::fat16});
//   vol.add_file("HELLO.TXT", "hello");
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "FSIO_internal.hpp"
#include "card_model.hpp"

namespace fsio::test {

enum class Fat { fat12, fat16, fat32 };
// Test names and failure messages show the type, not its bytes.
inline void PrintTo(Fat fat, std::ostream* os) {
  *os << (fat == Fat::fat12 ? "FAT12" : fat == Fat::fat16 ? "FAT16" : "FAT32");
}

struct VolumeOptions {
  Fat fat = Fat::fat16;
  // With a partition table in sector 0 and the volume at first_sector, or with
  // the boot sector in sector 0.
  bool mbr = true;
  std::uint32_t first_sector = 32;  // used when mbr is set
  // Data clusters; 0 picks a count that gives the requested FAT type
  // (FAT12 2000, FAT16 5000, FAT32 66000). FAT32 is written with the FAT32
  // layout (no 16-bit FAT size) and is FAT32 at any count; for FAT12/16 the
  // count decides the type the library sees, so an explicit count must suit `fat`.
  std::uint32_t clusters = 0;
  std::uint8_t sectors_per_cluster = 1;
  std::uint8_t fat_copies = 2;
  std::uint16_t root_entries = 512;  // FAT12/16 only
  std::uint16_t reserved_sectors = 0;  // 0: 1 for FAT12/16, 32 for FAT32
  std::uint32_t fat_sectors = 0;       // 0: just enough for the clusters
  std::uint8_t partition_code = 0;     // 0: 0x01, 0x06 or 0x0C by type
  std::uint32_t root_cluster = 2;      // FAT32
  std::uint16_t backup_boot = 6;       // FAT32: sector of the backup boot sector (0 = none written)
  std::uint64_t card_sectors = 0;      // 0: large enough for the volume (whole 512 KiB units)
  sim::CardType card_type = sim::CardType::sdhc;
};

// Fixed stamps written into entries made by the builder: 2024-03-15 10:20:30.
inline constexpr std::uint16_t kBuilderDate = ((2024 - 1980) << 9) | (3 << 5) | 15;
inline constexpr std::uint16_t kBuilderTime = (10 << 11) | (20 << 5) | (30 / 2);

class Volume {
 public:
  Volume(sim::CardModel& card, const VolumeOptions& options);

  // Geometry, in absolute sectors of the card.
  Fat fat;
  std::uint32_t first_sector;   // boot sector
  std::uint32_t total_sectors;
  std::uint16_t reserved_sectors;
  std::uint32_t fat_sector;     // first sector of FAT copy 0
  std::uint32_t fat_sectors;    // per copy
  std::uint8_t fat_copies;
  std::uint32_t root_sector;    // first sector after the FATs
  std::uint32_t root_sectors;   // fixed root area (FAT12/16)
  std::uint16_t root_entries;
  std::uint32_t data_sector;    // cluster 2
  std::uint32_t clusters;       // clusters 2 .. clusters + 1
  std::uint8_t sectors_per_cluster;
  std::uint32_t root_cluster;   // FAT32 root cluster; 0 on FAT12/16

  sim::CardModel& card() const { return *card_; }
  BYTE type_code() const;  // 1, 2 or 3 as DISK::type
  std::uint32_t cluster_sector(std::uint32_t cluster) const;
  std::uint32_t last_cluster() const { return clusters + 1; }

  // Raw sectors through the back door.
  std::vector<std::uint8_t> read(std::uint64_t lba) const;
  void write(std::uint64_t lba, const std::vector<std::uint8_t>& bytes);
  void patch(std::uint64_t lba, std::uint16_t offset, std::initializer_list<std::uint8_t> bytes);
  // A little-endian 16- or 32-bit field at `offset`.
  void patch16(std::uint64_t lba, std::uint16_t offset, std::uint16_t value);
  void patch32(std::uint64_t lba, std::uint16_t offset, std::uint32_t value);

  // FAT entries as stored on the card (FAT32: all 32 bits), in copy `copy`.
  std::uint32_t fat_entry(std::uint32_t cluster, int copy = 0) const;
  // Sets an entry in every FAT copy.
  void set_fat_entry(std::uint32_t cluster, std::uint32_t value);
  // Links the clusters in order and ends the chain after the last one.
  void set_chain(const std::vector<std::uint32_t>& chain);
  std::uint32_t end_of_chain() const;  // value the library writes
  std::uint32_t bad_cluster() const;

  // Placement helpers. Clusters are taken in ascending order from the lowest
  // free one above those used so far. dir_cluster 0 means the root directory.
  // Returns the first cluster (0 for an empty file).
  std::uint32_t add_file(const std::string& name, const std::string& contents, std::uint32_t dir_cluster = 0,
                         std::uint8_t attributes = 0x20);
  std::uint32_t add_dir(const std::string& name, std::uint32_t parent_cluster = 0);
  // A raw 32-byte entry in the first free slot of the directory (growing a
  // cluster directory when it is full); entries added one after another on a
  // volume without deleted slots stand in consecutive slots.
  void add_raw_entry(std::uint32_t dir_cluster, const std::uint8_t entry[32]) { add_entry(dir_cluster, entry); }
  // The bytes of a chain starting at `first`, cut to `size`.
  std::string read_chain(std::uint32_t first, std::uint32_t size) const;
  // Marks clusters used (end of chain) so that the builder and the library do
  // not hand them out.
  void fill_fat(std::uint32_t from, std::uint32_t to, std::uint32_t value);

 private:
  void write_boot_sector(std::uint32_t lba);
  void add_entry(std::uint32_t dir_cluster, const std::uint8_t entry[32]);
  std::uint32_t take_cluster();
  std::uint32_t fat_entry_raw(std::uint32_t cluster, int copy) const;

  sim::CardModel* card_;
  std::uint16_t backup_boot_ = 0;
  std::uint32_t next_free_ = 2;
};

// The 11-character directory form of "NAME.EXT" (upper case, blank-padded).
std::string short_name(const std::string& name);

// A FAT32 FSInfo sector as formatters write it: the three signatures, the two
// counts, zeros elsewhere.
std::vector<std::uint8_t> fsinfo_sector(std::uint32_t free_count, std::uint32_t next_free);

// Puts every piece of the library's shared state back to power-up.
void reset_library_state();

// Resets the board and the library, attaches a zeroed memory card and builds
// the volume on it. The volume stays valid until the next build.
Volume& build_volume(const VolumeOptions& options = {});

// build_volume, then FSInit. Check mounted() (or FSerrno) in the test.
Volume& mount_volume(const VolumeOptions& options = {});
bool mounted();

}  // namespace fsio::test

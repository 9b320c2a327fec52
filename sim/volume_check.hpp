// A consistency check of a FAT12/16/32 volume on a card, for tests, tools and
// the power-loss sweep. It reads the card only through a sector reader, finds
// the volume itself (partition entry 1, or a boot sector in sector 0), and
// sorts what it finds into damage (data lost or about to be corrupted) and
// leftovers (what a power cut in the middle of a change may leave and what
// costs nothing but free space).
//
// Bounded on any input: every cluster is walked at most once, every directory
// is read once, and no sector outside the card is asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class CardModel;

// Reads one 512-byte sector of the card; false when it cannot.
using SectorReader = std::function<bool(std::uint64_t sector, std::uint8_t* out)>;

// One live entry of the directory tree (files and directories, not "." and "..").
struct CheckedEntry {
  std::string path;  // "/DIR/FILE.TXT"
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  std::uint32_t first_cluster = 0;
  std::uint16_t write_time = 0, write_date = 0, create_time = 0, create_date = 0;
  std::uint8_t create_tenth = 0;
  std::uint32_t clusters = 0;     // length of its chain as walked
  bool chain_ok = true;           // the chain was walked without damage
  std::string contents;           // files, with CheckOptions::contents: the first `size` bytes of the chain
  bool is_directory() const { return (attributes & 0x10) != 0; }
};

struct CheckOptions {
  bool contents = false;  // read every file's bytes into CheckedEntry::contents
};

struct VolumeCheck {
  bool mounted = false;              // a FAT volume was found and its geometry makes sense
  std::string not_mounted_reason;    // why not, when !mounted
  // Things that lose or corrupt data: a chain into a free cluster, a cluster
  // in two chains, a loop, a chain shorter than its size, a bad "." or "..",
  // a directory naming cluster 0, a link out of range, an unreadable sector...
  std::vector<std::string> damage;
  // Allowed after a power cut: lost clusters, a FAT copy behind the first, a
  // stale FSInfo free count, a chain longer than its file's size.
  std::vector<std::string> leftovers;

  // Figures.
  int fat_bits = 0;                  // 12, 16 or 32
  std::uint64_t volume_first_sector = 0;
  std::uint32_t clusters = 0;        // data clusters (2 .. clusters + 1)
  std::uint32_t cluster_bytes = 0;
  std::uint32_t used = 0;            // clusters marked in the FAT (bad ones excluded)
  std::uint32_t free = 0;
  std::uint32_t bad = 0;
  std::uint32_t lost = 0;            // marked used, named by nothing
  std::uint32_t files = 0;
  std::uint32_t directories = 0;     // the root excluded
  bool fsinfo_free_known = false;    // FAT32: the FSInfo free count holds a number

  std::vector<CheckedEntry> entries;  // in directory order, parents before children

  bool clean() const { return mounted && damage.empty(); }
  // The entry at `path`, or nullptr.
  const CheckedEntry* find(const std::string& path) const;
  // A few lines: the figures, then every damage and leftover message.
  std::string report() const;
};

VolumeCheck check_volume(const SectorReader& read, std::uint64_t sector_count, const CheckOptions& options = {});
// The same over a card model's back door (no bus traffic, no faults).
VolumeCheck check_card(CardModel& card, const CheckOptions& options = {});

}  // namespace sim

// Helpers shared by the directory-tree and search suites: paths as std::string,
// the current directory's path, entry patching through the card's back door.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FSIO_internal.hpp"
#include "fat_image.hpp"
#include "fixture.hpp"
#include "host_board.hpp"

namespace dirtree_test {

using fsio::test::Fat;
using fsio::test::Volume;
using fsio::test::VolumeOptions;
using fsio::test::short_name;
using fsio::test::fat_name;
using fsio::test::fat_test_name;
using fsio::test::free_clusters;

inline int change_dir(std::string path) { return FSchdir(path.data()); }
inline int make_dir(std::string path) { return FSmkdir(path.data()); }
inline int remove_dir(std::string path, unsigned char subdirs) { return FSrmdir(path.data(), subdirs); }

inline std::string cwd_path() {
  char buffer[128];
  const char* got = FSgetcwd(buffer, sizeof buffer);
  return got == nullptr ? std::string("<FSgetcwd failed>") : std::string(got);
}

inline std::string cwd_name() { return std::string(cwd.name, 11); }

// Where an entry lies on the card: sector and byte offset.
struct EntryAt {
  std::uint32_t lba = 0;
  std::uint16_t offset = 0;
  bool found = false;
};

// The sectors of a directory's first cluster (or of the fixed root area).
inline std::vector<std::uint32_t> dir_sectors(const Volume& v, std::uint32_t dir_cluster) {
  std::vector<std::uint32_t> out;
  if (dir_cluster == 0 && v.fat != Fat::fat32) {
    for (std::uint32_t i = 0; i < v.root_sectors; ++i) out.push_back(v.root_sector + i);
    return out;
  }
  const std::uint32_t c = dir_cluster == 0 ? v.root_cluster : dir_cluster;
  for (std::uint32_t i = 0; i < v.sectors_per_cluster; ++i) out.push_back(v.cluster_sector(c) + i);
  return out;
}

// First live entry of the 11-character name in the directory's first cluster.
inline EntryAt find_entry(const Volume& v, std::uint32_t dir_cluster, const std::string& name11) {
  for (std::uint32_t lba : dir_sectors(v, dir_cluster)) {
    const auto s = v.read(lba);
    for (std::uint16_t off = 0; off < 512; off += 32) {
      if (s[off] == 0xE5 || s[off] == 0) continue;
      if (std::memcmp(&s[off], name11.data(), 11) == 0) return {lba, off, true};
    }
  }
  return {};
}

// Live entries of a name in a directory (to catch duplicates).
inline int count_entries(const Volume& v, std::uint32_t dir_cluster, const std::string& name11) {
  int n = 0;
  for (std::uint32_t lba : dir_sectors(v, dir_cluster)) {
    const auto s = v.read(lba);
    for (std::uint16_t off = 0; off < 512; off += 32) {
      if (s[off] != 0xE5 && s[off] != 0 && std::memcmp(&s[off], name11.data(), 11) == 0) ++n;
    }
  }
  return n;
}

inline std::uint32_t entry_cluster(const Volume& v, const EntryAt& at) {
  const auto s = v.read(at.lba);
  return static_cast<std::uint32_t>(s[at.offset + 26] | (s[at.offset + 27] << 8) | (s[at.offset + 20] << 16) |
                                    (s[at.offset + 21] << 24));
}

inline void patch_cluster(Volume& v, const EntryAt& at, std::uint32_t cluster) {
  v.patch(at.lba, static_cast<std::uint16_t>(at.offset + 20),
          {static_cast<std::uint8_t>(cluster >> 16), static_cast<std::uint8_t>(cluster >> 24)});
  v.patch(at.lba, static_cast<std::uint16_t>(at.offset + 26),
          {static_cast<std::uint8_t>(cluster), static_cast<std::uint8_t>(cluster >> 8)});
}

// Sectors the card has stored since the board was reset: unchanged when a
// call wrote nothing.
inline std::uint64_t card_writes() { return host::card()->control().counters.sectors_written; }

// Marks clusters from..to used in every FAT copy, a sector at a time.
inline void fill_fat_fast(Volume& v, std::uint32_t from, std::uint32_t to) {
  ASSERT_EQ(v.fat, Fat::fat32);
  for (int copy = 0; copy < v.fat_copies; ++copy) {
    const std::uint32_t base = v.fat_sector + static_cast<std::uint32_t>(copy) * v.fat_sectors;
    for (std::uint32_t sector = from / 128; sector <= to / 128; ++sector) {
      auto s = v.read(base + sector);
      for (std::uint32_t c = std::max(from, sector * 128); c <= std::min(to, sector * 128 + 127); ++c) {
        const std::uint32_t at = (c % 128) * 4;
        s[at] = 0xFF;
        s[at + 1] = 0xFF;
        s[at + 2] = 0xFF;
        s[at + 3] = 0x0F;
      }
      v.write(base + sector, s);
    }
  }
  // Let the builder hand out clusters after the filled run only.
  v.fill_fat(to, to, 0x0FFFFFFF);
}


}  // namespace dirtree_test

// Shared set-up of the file-call suites: a mounted volume built by the image
// builder, back-door views of directory entries, chains and the whole card,
// and whole-file write/read helpers that go through the public calls.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "card_model.hpp"
#include "fat_image.hpp"
#include "fixture.hpp"
#include "host_board.hpp"
#include "rtcc_model.hpp"

namespace ftest {

using fsio::test::Fat;
using fsio::test::Volume;
using fsio::test::VolumeOptions;

using fsio::test::fat_name;
using fsio::test::fat_test_name;
using fsio::test::free_clusters;

// Builds and mounts a volume; the RTCC starts at 2012-12-31 23:59:45.
inline Volume& mount(const VolumeOptions& options) {
  Volume& vol = fsio::test::mount_volume(options);
  EXPECT_TRUE(fsio::test::mounted()) << "mount failed, FSerrno " << int(FSerrno);
  fsio::test::start_rtcc();
  return vol;
}

inline Volume& mount(Fat fat, std::uint8_t spc = 1) {
  VolumeOptions options;
  options.fat = fat;
  options.sectors_per_cluster = spc;
  return mount(options);
}

// Mounts the same card again.
inline bool remount() { return FSInit() == 1; }

// Bytes that differ from position to position and from file to file.
inline std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 0x9E3779B9u * (seed + 1);
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 16);
  }
  return out;
}

// Writes all of `data` in pieces; false when any piece comes back short.
inline bool write_pieces(FSFILE* f, const std::string& data, std::size_t piece) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    if (FSfwrite(data.data() + at, 1, n, f) != n) return false;
  }
  return true;
}

// Reads to the end of the file in pieces.
inline std::string read_pieces(FSFILE* f, std::size_t piece) {
  std::string out;
  std::vector<char> buf(piece);
  for (;;) {
    const std::size_t got = FSfread(buf.data(), 1, piece, f);
    out.append(buf.data(), got);
    if (got < piece) break;
  }
  return out;
}

// Whole file through the public calls; nullopt when it cannot be opened.
inline std::optional<std::string> contents(const char* name, std::size_t piece = 512) {
  FSFILE* f = FSfopen(name, "r");
  if (f == nullptr) return std::nullopt;
  std::string out = read_pieces(f, piece);
  EXPECT_EQ(FSerrno, fsio::kCeEndOfFile) << name;
  EXPECT_EQ(FSfclose(f), 0);
  return out;
}

inline bool write_file(const char* name, const std::string& data, std::size_t piece = 512) {
  FSFILE* f = FSfopen(name, "w");
  if (f == nullptr) return false;
  const bool ok = write_pieces(f, data, piece);
  return FSfclose(f) == 0 && ok;
}

// A directory entry as it lies on the card, with where it lies.
struct Entry {
  std::uint64_t lba = 0;
  std::uint16_t offset = 0;
  std::array<std::uint8_t, 32> bytes{};
  std::uint8_t attr() const { return bytes[11]; }
  std::uint32_t cluster() const {
    return (std::uint32_t{bytes[20]} | std::uint32_t{bytes[21]} << 8) << 16 | bytes[26] | std::uint32_t{bytes[27]} << 8;
  }
  std::uint32_t size() const {
    return bytes[28] | std::uint32_t{bytes[29]} << 8 | std::uint32_t{bytes[30]} << 16 | std::uint32_t{bytes[31]} << 24;
  }
  std::uint16_t word(int at) const { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }
};

// The sectors of the root directory, in order.
inline std::vector<std::uint64_t> root_sectors(const Volume& vol) {
  std::vector<std::uint64_t> out;
  if (vol.fat != Fat::fat32) {
    for (std::uint32_t s = 0; s < vol.root_sectors; ++s) out.push_back(vol.root_sector + s);
    return out;
  }
  std::uint32_t c = vol.root_cluster;
  for (int guard = 0; guard < 64 && c >= 2 && c <= vol.last_cluster(); ++guard) {
    for (std::uint32_t s = 0; s < vol.sectors_per_cluster; ++s) out.push_back(vol.cluster_sector(c) + s);
    c = vol.fat_entry(c) & 0x0FFFFFFF;
  }
  return out;
}

// The live root entry whose 11 name bytes are those of `name` ("NAME.EXT").
inline std::optional<Entry> find_entry(const Volume& vol, const std::string& name) {
  const std::string form = fsio::test::short_name(name);
  for (std::uint64_t lba : root_sectors(vol)) {
    const auto sector = vol.read(lba);
    for (std::uint16_t off = 0; off < 512; off += 32) {
      if (sector[off] == 0x00) return std::nullopt;
      if (std::memcmp(&sector[off], form.data(), 11) == 0) {
        Entry e;
        e.lba = lba;
        e.offset = off;
        std::memcpy(e.bytes.data(), &sector[off], 32);
        return e;
      }
    }
  }
  return std::nullopt;
}

// The clusters of the chain starting at `first` (stops at 10000 links).
inline std::vector<std::uint32_t> chain(const Volume& vol, std::uint32_t first) {
  std::vector<std::uint32_t> out;
  std::uint32_t c = first;
  const std::uint32_t limit = vol.fat == Fat::fat12 ? 0xFF8 : vol.fat == Fat::fat16 ? 0xFFF8 : 0x0FFFFFF8;
  while (c >= 2 && c <= vol.last_cluster() && out.size() < 10000) {
    out.push_back(c);
    c = vol.fat_entry(c);
    if (vol.fat == Fat::fat32) c &= 0x0FFFFFFF;
    if (c >= limit) break;
  }
  return out;
}

// Every sector of the card (memory cards of a few thousand sectors).
inline std::vector<std::array<std::uint8_t, 512>> snapshot(sim::CardModel& card) {
  std::vector<std::array<std::uint8_t, 512>> out(card.sector_count());
  for (std::uint64_t s = 0; s < out.size(); ++s) card.read_sector(s, out[s].data());
  return out;
}

// Sectors that differ between two snapshots.
inline std::vector<std::uint64_t> changed_sectors(const std::vector<std::array<std::uint8_t, 512>>& before,
                                                  const std::vector<std::array<std::uint8_t, 512>>& after) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t s = 0; s < before.size() && s < after.size(); ++s) {
    if (before[s] != after[s]) out.push_back(s);
  }
  return out;
}

// True when `needle` appears in some sector of the card.
inline bool card_holds(sim::CardModel& card, const std::string& needle) {
  std::array<std::uint8_t, 512> sector{};
  for (std::uint64_t s = 0; s < card.sector_count(); ++s) {
    card.read_sector(s, sector.data());
    const std::string text(reinterpret_cast<const char*>(sector.data()), sector.size());
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

inline std::uint64_t sectors_written(const Volume& vol) { return vol.card().control().counters.sectors_written; }

}  // namespace ftest

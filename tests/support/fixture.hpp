// What the file-system suites share besides the image builder: test names,
// the RTCC start time, and facts read back from the card.
//
// A test name is what `ctest -R` selects and what a failure report shows, so
// it is made from the case's meaning (a FAT type, a file name, a sector
// count), never from the bytes of the parameter record, which differ from
// build to build:
//
//   INSTANTIATE_TEST_SUITE_P(Types, Chains, testing::Values(Fat::fat12, ...),
//                            fsio::test::fat_test_name);
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FSIO.hpp"
#include "card_model.hpp"
#include "fat_image.hpp"
#include "host_board.hpp"
#include "rtcc_model.hpp"

namespace fsio::test {

inline const char* fat_name(Fat fat) {
  return fat == Fat::fat12 ? "FAT12" : fat == Fat::fat16 ? "FAT16" : "FAT32";
}

// FAT type code as DISK::type holds it (1, 2, 3).
inline const char* type_code_name(BYTE type) {
  return type == kFat12 ? "FAT12" : type == kFat16 ? "FAT16" : type == kFat32 ? "FAT32" : "unknown";
}

inline std::string fat_test_name(const ::testing::TestParamInfo<Fat>& info) { return fat_name(info.param); }

inline std::string type_code_test_name(const ::testing::TestParamInfo<BYTE>& info) {
  return type_code_name(info.param);
}

// Arbitrary text as part of a test name: letters and digits stay, the dot and
// the wildcards become words, every other byte becomes _XX (its hex code), so
// different texts give different names and GoogleTest accepts every one of
// them. The empty text is "empty".
inline std::string name_part(std::string_view text) {
  if (text.empty()) return "empty";
  std::string out;
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (c == '.') {
      out += "_dot_";
    } else if (c == '*') {
      out += "_star_";
    } else if (c == '?') {
      out += "_any_";
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", code);
      out += hex;
    }
  }
  return out;
}

// A value in hex, `digits` wide, as part of a test name.
inline std::string hex_part(std::uint32_t value, int digits = 8) {
  char hex[12];
  std::snprintf(hex, sizeof hex, "%0*X", digits, static_cast<unsigned>(value));
  return hex;
}

// The RTCC of the file-system suites starts at 2012-12-31 23:59:45 (BCD
// words), fifteen seconds before a new year, so stamps cross a year boundary
// in tests that run long enough.
inline constexpr std::uint32_t kRtccStartTime = 0x23594500;
inline constexpr std::uint32_t kRtccStartDate = 0x12123100;
inline void start_rtcc() {
  host::rtcc_reset();
  host::rtcc_set(kRtccStartTime, kRtccStartDate);
}

// Free clusters, counted from the first FAT copy read whole through the
// card's back door (no bus traffic).
inline std::uint32_t free_clusters(const Volume& vol) {
  std::vector<std::uint8_t> fat;
  for (std::uint32_t s = 0; s < vol.fat_sectors; ++s) {
    const auto sector = vol.read(vol.fat_sector + s);
    fat.insert(fat.end(), sector.begin(), sector.end());
  }
  std::uint32_t n = 0;
  for (std::uint32_t c = 2; c <= vol.last_cluster(); ++c) {
    std::uint32_t v;
    if (vol.fat == Fat::fat12) {
      const std::size_t at = c * 3 / 2;
      v = fat[at] | fat[at + 1] << 8;
      v = (c & 1) ? v >> 4 : v & 0xFFF;
    } else if (vol.fat == Fat::fat16) {
      v = fat[2 * c] | fat[2 * c + 1] << 8;
    } else {
      v = (fat[4 * c] | fat[4 * c + 1] << 8 | fat[4 * c + 2] << 16 | std::uint32_t{fat[4 * c + 3]} << 24) & 0x0FFFFFFF;
    }
    n += v == 0;
  }
  return n;
}

// Partitions the card for a volume of `sectors` from sector `first`: through
// FSCreateMBR where it can (partitions of FAT12/16 size), otherwise one FAT32
// partition of type `fat32_type` written straight to sector 0. False when
// FSCreateMBR refuses.
inline bool partition_card(sim::CardModel& card, std::uint32_t first, std::uint32_t sectors,
                           std::uint8_t fat32_type) {
  if (sectors < 4193632) return FSCreateMBR(first, first + sectors) == 0;
  std::array<std::uint8_t, 512> mbr{};
  mbr[450] = fat32_type;
  for (int i = 0; i < 4; ++i) {
    mbr[454 + i] = static_cast<std::uint8_t>(first >> (8 * i));
    mbr[458 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  card.write_sector(0, mbr.data());
  return true;
}

// A whole file read through the public calls; nothing when it does not open
// or does not close cleanly.
inline std::optional<std::string> read_whole_file(const char* name) {
  FSFILE* f = FSfopen(name, "r");
  if (f == nullptr) return std::nullopt;
  std::string out;
  char chunk[700];
  std::size_t n;
  while ((n = FSfread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  if (FSfclose(f) != 0) return std::nullopt;
  return out;
}

}  // namespace fsio::test

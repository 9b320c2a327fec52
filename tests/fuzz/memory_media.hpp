// A media driver over a sparse memory card for the fuzz target and its replay:
// the ZAVO_SDSPI_* operations without the SPI bus, so that a run costs
// microseconds. It records every sector written and counts every transfer.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace fsio::fuzz {

struct MemoryCard {
  std::uint32_t sectors = 0;  // capacity
  std::unordered_map<std::uint32_t, std::array<std::uint8_t, 512>> data;  // absent: zeros
  bool write_protect = false;
  std::uint64_t fail_transfer = 0;  // this transfer (counted from 1) fails; 0 = none
  std::uint64_t transfers = 0;
  std::vector<std::uint32_t> written;  // every sector the file system asked to write, in order

  void reset(std::uint32_t capacity);
  std::array<std::uint8_t, 512> read(std::uint32_t sector) const;
};

// The card the media driver serves.
MemoryCard& memory_card();

}  // namespace fsio::fuzz

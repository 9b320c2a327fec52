// Long-name entries as other systems write them (a PC, mtools): the parts of
// a name in reverse order before its 8.3 alias, 13 UCS-2 characters each, the
// first part marked 0x40, every part carrying the alias's checksum. For cards
// that hold names the library itself does not make.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fat_image.hpp"

namespace fsio::test {

using RawEntry = std::array<std::uint8_t, 32>;

// The checksum of an 11-character alias that its long-name parts carry.
std::uint8_t alias_checksum(const std::string& name11);

// The parts of `long_name` (ASCII) for the alias `name11`, in the order they
// stand in the directory (the part with the last characters first).
std::vector<RawEntry> long_name_parts(const std::string& long_name, const std::string& name11);

// A file named `long_name` with the alias `alias` ("NAME~1.TXT"): its parts,
// then its 8.3 entry, in consecutive free slots of the directory, as add_file
// places it. Returns the first cluster (0 for an empty file).
std::uint32_t add_long_named_file(Volume& v, const std::string& long_name, const std::string& alias,
                                  const std::string& contents, std::uint32_t dir_cluster = 0);

// Empty files named PAD1.TXT, PAD2.TXT, ... in the directory until `slot`
// entries of it are in use: the next entry goes into slot `slot`. Used to put
// a long name's parts at the end of one sector and its alias in the next.
void pad_directory_to(Volume& v, std::uint32_t dir_cluster, std::uint32_t used_now, std::uint32_t slot);

}  // namespace fsio::test

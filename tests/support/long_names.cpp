/*
 * Builds the raw long-name entries that other systems write and places them in a Volume's
 * directory through add_raw_entry, just ahead of the 8.3 alias that add_file writes. Every part
 * carries the alias's checksum, which ties the parts to that alias.
 */
#include "long_names.hpp"

#include <cstring>
#include <stdexcept>

namespace fsio::test {

std::uint8_t alias_checksum(const std::string& name11) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    // The sum is rotated right by one bit and then the next alias byte is added, for all 11 bytes,
    // with the total wrapping at 256.
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(name11[i]));
  }
  return sum;
}

std::vector<RawEntry> long_name_parts(const std::string& long_name, const std::string& name11) {
  // Character positions of a part: 5 at byte 1, 6 at byte 14, 2 at byte 28.
  static const int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  if (long_name.empty() || long_name.size() > 255) throw std::runtime_error("long name of 1 to 255 characters");
  // There are 13 characters per part, rounded up: a name of 13 characters takes 1 part and a name
  // of 14 takes 2.
  const std::size_t count = (long_name.size() + 12) / 13;
  const std::uint8_t sum = alias_checksum(name11);
  std::vector<RawEntry> parts;
  for (std::size_t n = count; n >= 1; --n) {
    RawEntry e{};
    // Parts are numbered from 1, and the one stored first (the highest number, holding the end of
    // the name) also gets 0x40; a 14-character name gives 0x42 and then 0x01.
    e[0] = static_cast<std::uint8_t>(n | (n == count ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = sum;
    for (int k = 0; k < 13; ++k) {
      const std::size_t at = (n - 1) * 13 + k;
      std::uint16_t ch;
      if (at < long_name.size()) {
        ch = static_cast<std::uint8_t>(long_name[at]);
      } else {
        // A name that exactly fills its last part gets no terminator and no padding.
        ch = at == long_name.size() ? 0x0000 : 0xFFFF;  // a terminator, then padding
      }
      e[kAt[k]] = static_cast<std::uint8_t>(ch);
      e[kAt[k] + 1] = static_cast<std::uint8_t>(ch >> 8);
    }
    parts.push_back(e);
  }
  return parts;
}

std::uint32_t add_long_named_file(Volume& v, const std::string& long_name, const std::string& alias,
                                  const std::string& contents, std::uint32_t dir_cluster) {
  // The parts are added first, so they stand in the slots just before the alias whenever free
  // slots are consecutive.
  for (const RawEntry& e : long_name_parts(long_name, short_name(alias))) v.add_raw_entry(dir_cluster, e.data());
  return v.add_file(alias, contents, dir_cluster);
}

void pad_directory_to(Volume& v, std::uint32_t dir_cluster, std::uint32_t used_now, std::uint32_t slot) {
  // Adds one empty file for each slot from used_now up to slot - 1, and adds nothing when used_now
  // >= slot.
  for (std::uint32_t i = used_now; i < slot; ++i) v.add_file("PAD" + std::to_string(i) + ".TXT", "", dir_cluster);
}

}  // namespace fsio::test

/*
 * Builds FAT12, FAT16 and FAT32 test images by writing sectors straight to a simulated card,
 * without going through the library. The Volume constructor derives the layout from VolumeOptions
 * and writes the optional MBR, the boot sector, its FAT32 backup and the first FAT entries.
 * add_file and add_dir then take clusters from a forward-moving next_free_ cursor, chain them in
 * every FAT copy and place 32-byte entries, while fat_entry and read_chain read back for checks.
 * build_volume resets the board and the library's globals, sizes and attaches the card and
 * replaces the shared Volume; mount_volume then runs FSInit.
 */
#include "fat_image.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "host_board.hpp"

namespace fsio::test {
namespace {

// Little-endian, low byte first, as every multi-byte field of the image is written.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

std::uint32_t default_clusters(Fat fat) {
  switch (fat) {
    case Fat::fat12:
      return 2000;
    case Fat::fat16:
      return 5000;
    default:
      return 66000;
  }
}

// Bytes a FAT needs for this many entries. FAT12 packs two entries into three bytes, rounded up,
// so 2002 entries take (6006+1)/2 = 3003 bytes.
std::uint64_t fat_bytes(Fat fat, std::uint64_t entries) {
  switch (fat) {
    case Fat::fat12:
      return (entries * 3 + 1) / 2;
    case Fat::fat16:
      return entries * 2;
    default:
      return entries * 4;
  }
}

// Each build_volume replaces this, so a reference from an earlier build no longer refers to a live
// Volume.
std::unique_ptr<Volume> g_volume;

}  // namespace

// Lays out a 512-byte FSInfo sector with signatures at 0, 484 and 508, the free-cluster count at
// 488 and the next-free hint at 492.
std::vector<std::uint8_t> fsinfo_sector(std::uint32_t free_count, std::uint32_t next_free) {
  std::vector<std::uint8_t> info(512, 0);
  auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) info[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put32(0, 0x41615252);
  put32(484, 0x61417272);
  put32(488, free_count);
  put32(492, next_free);
  put32(508, 0xAA550000);
  return info;
}

// Gives the 11-byte padded short form. Up to 8 characters before the first dot and up to 3 after
// it are upper-cased, so "readme.txt" gives "README  TXT"; longer parts are cut, and "." and ".."
// stay as they are.
std::string short_name(const std::string& name) {
  std::string out(11, ' ');
  if (name == "." || name == "..") {
    std::copy(name.begin(), name.end(), out.begin());
    return out;
  }
  const auto dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (std::size_t i = 0; i < base.size() && i < 8; ++i) out[i] = static_cast<char>(std::toupper(base[i]));
  for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = static_cast<char>(std::toupper(ext[i]));
  return out;
}

// fat_sector, root_sector and data_sector are absolute on the card, while total_sectors counts
// only the volume itself. With the FAT16 default of 5000 clusters, fat_bytes(5002) = 10004 gives
// 20 FAT sectors per copy. The constructor throws when the card cannot hold first_sector plus
// total_sectors.
Volume::Volume(sim::CardModel& card, const VolumeOptions& o) : card_(&card) {
  fat = o.fat;
  const bool f32 = fat == Fat::fat32;
  first_sector = o.mbr ? o.first_sector : 0;
  clusters = o.clusters ? o.clusters : default_clusters(fat);
  sectors_per_cluster = o.sectors_per_cluster;
  fat_copies = o.fat_copies;
  reserved_sectors = o.reserved_sectors ? o.reserved_sectors : (f32 ? 32 : 1);
  root_entries = f32 ? 0 : o.root_entries;
  root_sectors = (root_entries * 32u + 511) / 512;
  fat_sectors = o.fat_sectors
                    ? o.fat_sectors
                    : static_cast<std::uint32_t>((fat_bytes(fat, std::uint64_t{clusters} + 2) + 511) / 512);
  fat_sector = first_sector + reserved_sectors;
  root_sector = fat_sector + fat_copies * fat_sectors;
  data_sector = root_sector + root_sectors;
  total_sectors = reserved_sectors + fat_copies * fat_sectors + root_sectors + clusters * sectors_per_cluster;
  root_cluster = f32 ? o.root_cluster : 0;
  next_free_ = 2;

  const std::uint64_t needed = std::uint64_t{first_sector} + total_sectors;
  if (card.sector_count() < needed) throw std::runtime_error("card too small for the volume");

  // The single partition entry at 446 holds the type code at +4, the first sector at +8 and the
  // size at +12. The code follows the FAT type unless partition_code is set.
  if (o.mbr) {
    std::vector<std::uint8_t> mbr(512, 0);
    std::uint8_t* p = mbr.data() + 446;
    const std::uint8_t code =
        o.partition_code ? o.partition_code : (fat == Fat::fat12 ? 0x01 : fat == Fat::fat16 ? 0x06 : 0x0C);
    p[4] = code;
    put32(p + 8, first_sector);
    put32(p + 12, total_sectors);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    write(0, mbr);
  }
  backup_boot_ = f32 ? o.backup_boot : 0;
  write_boot_sector(first_sector);
  if (backup_boot_ != 0) write_boot_sector(first_sector + backup_boot_);

  // Entries 0 and 1 of every FAT copy.
  set_fat_entry(0, f32 ? 0x0FFFFFF8 : fat == Fat::fat16 ? 0xFFF8 : 0xFF8);
  set_fat_entry(1, f32 ? 0x0FFFFFFF : fat == Fat::fat16 ? 0xFFFF : 0xFFF);
  // On FAT32 the root directory is a cluster chain, so its cluster is marked as a one-cluster
  // chain before anything is added.
  if (f32) set_fat_entry(root_cluster, 0x0FFFFFFF);
}

BYTE Volume::type_code() const { return fat == Fat::fat12 ? 1 : fat == Fat::fat16 ? 2 : 3; }

// Cluster 2 is the first in the data area; with 4 sectors per cluster, cluster 5 starts at
// data_sector + 12.
std::uint32_t Volume::cluster_sector(std::uint32_t cluster) const {
  return data_sector + (cluster - 2) * sectors_per_cluster;
}

void Volume::write_boot_sector(std::uint32_t lba) {
  const bool f32 = fat == Fat::fat32;
  std::vector<std::uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  std::memcpy(b.data() + 3, "TESTIMG ", 8);
  put16(&b[11], 512);
  b[13] = sectors_per_cluster;
  put16(&b[14], reserved_sectors);
  b[16] = fat_copies;
  put16(&b[17], root_entries);
  // The 16-bit total at 19 is used only for FAT12/16 volumes under 65536 sectors; otherwise the
  // total goes in the 32-bit field at 32.
  if (total_sectors < 65536 && !f32) {
    put16(&b[19], static_cast<std::uint16_t>(total_sectors));
  } else {
    put32(&b[32], total_sectors);
  }
  b[21] = 0xF8;
  put16(&b[24], 63);
  put16(&b[26], 255);
  put32(&b[28], first_sector);
  // The FAT32 layout adds the FAT size, root cluster, FSInfo sector and backup boot location,
  // which moves the extended fields from 38 to 66.
  if (f32) {
    put32(&b[36], fat_sectors);
    put32(&b[44], root_cluster);
    put16(&b[48], 1);
    put16(&b[50], backup_boot_);
    b[66] = 0x29;
    put32(&b[67], 0x12345678);
    std::memcpy(&b[71], "NO NAME    ", 11);
    std::memcpy(&b[82], "FAT32   ", 8);
  } else {
    put16(&b[22], static_cast<std::uint16_t>(fat_sectors));
    b[38] = 0x29;
    put32(&b[39], 0x12345678);
    std::memcpy(&b[43], "NO NAME    ", 11);
    std::memcpy(&b[54], fat == Fat::fat12 ? "FAT12   " : "FAT16   ", 8);
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  write(lba, b);
}

// Reads through the card model directly, so any failed read throws instead of returning an error.
std::vector<std::uint8_t> Volume::read(std::uint64_t lba) const {
  std::vector<std::uint8_t> s(512, 0);
  if (!card_->read_sector(lba, s.data())) throw std::runtime_error("back-door read failed");
  return s;
}

void Volume::write(std::uint64_t lba, const std::vector<std::uint8_t>& bytes) {
  // Shorter data is padded with zeros and longer data is cut to one sector, so write(lba, {})
  // clears a sector.
  std::vector<std::uint8_t> s(bytes);
  s.resize(512, 0);
  if (!card_->write_sector(lba, s.data())) throw std::runtime_error("back-door write failed");
}

void Volume::patch(std::uint64_t lba, std::uint16_t offset, std::initializer_list<std::uint8_t> bytes) {
  auto s = read(lba);
  std::copy(bytes.begin(), bytes.end(), s.begin() + offset);
  write(lba, s);
}

void Volume::patch16(std::uint64_t lba, std::uint16_t offset, std::uint16_t value) {
  patch(lba, offset, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

void Volume::patch32(std::uint64_t lba, std::uint16_t offset, std::uint32_t value) {
  patch(lba, offset,
        {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

std::uint32_t Volume::fat_entry_raw(std::uint32_t cluster, int copy) const {
  const std::uint32_t base = fat_sector + static_cast<std::uint32_t>(copy) * fat_sectors;
  auto byte_at = [&](std::uint64_t off) { return read(base + off / 512)[off % 512]; };
  switch (fat) {
    case Fat::fat12: {
      // FAT12 entries start at byte cluster*1.5. For cluster 3 the 16 bits at offset 4 are read
      // and the high 12 kept; for cluster 2 it is offset 3 and the low 12.
      const std::uint64_t off = cluster + cluster / 2;
      const std::uint32_t v = byte_at(off) | (byte_at(off + 1) << 8);
      return (cluster & 1) ? v >> 4 : v & 0xFFF;
    }
    case Fat::fat16: {
      const std::uint64_t off = std::uint64_t{cluster} * 2;
      return byte_at(off) | (byte_at(off + 1) << 8);
    }
    // All 32 bits are returned, including the top 4, which add_entry and read_chain mask off
    // themselves.
    default: {
      const std::uint64_t off = std::uint64_t{cluster} * 4;
      return byte_at(off) | (byte_at(off + 1) << 8) | (byte_at(off + 2) << 16) |
             (static_cast<std::uint32_t>(byte_at(off + 3)) << 24);
    }
  }
}

std::uint32_t Volume::fat_entry(std::uint32_t cluster, int copy) const { return fat_entry_raw(cluster, copy); }

// Writes into every FAT copy one byte at a time with a mask, so the other entry's nibble in a
// shared FAT12 byte survives. Each byte costs a sector read and a sector write.
void Volume::set_fat_entry(std::uint32_t cluster, std::uint32_t value) {
  for (int copy = 0; copy < fat_copies; ++copy) {
    const std::uint32_t base = fat_sector + static_cast<std::uint32_t>(copy) * fat_sectors;
    auto set_byte = [&](std::uint64_t off, std::uint8_t v, std::uint8_t mask) {
      auto s = read(base + off / 512);
      s[off % 512] = static_cast<std::uint8_t>((s[off % 512] & ~mask) | (v & mask));
      write(base + off / 512, s);
    };
    switch (fat) {
      case Fat::fat12: {
        const std::uint64_t off = cluster + cluster / 2;
        if (cluster & 1) {
          set_byte(off, static_cast<std::uint8_t>(value << 4), 0xF0);
          set_byte(off + 1, static_cast<std::uint8_t>(value >> 4), 0xFF);
        } else {
          set_byte(off, static_cast<std::uint8_t>(value), 0xFF);
          set_byte(off + 1, static_cast<std::uint8_t>(value >> 8), 0x0F);
        }
        break;
      }
      case Fat::fat16: {
        const std::uint64_t off = std::uint64_t{cluster} * 2;
        set_byte(off, static_cast<std::uint8_t>(value), 0xFF);
        set_byte(off + 1, static_cast<std::uint8_t>(value >> 8), 0xFF);
        break;
      }
      default: {
        const std::uint64_t off = std::uint64_t{cluster} * 4;
        for (int i = 0; i < 4; ++i) set_byte(off + i, static_cast<std::uint8_t>(value >> (8 * i)), 0xFF);
        break;
      }
    }
  }
}

std::uint32_t Volume::end_of_chain() const {
  return fat == Fat::fat12 ? 0xFF8 : fat == Fat::fat16 ? 0xFFF8 : 0x0FFFFFF8;
}
std::uint32_t Volume::bad_cluster() const {
  return fat == Fat::fat12 ? 0xFF7 : fat == Fat::fat16 ? 0xFFF7 : 0x0FFFFFF7;
}

// Links each cluster to the next and ends the last with end_of_chain, then moves next_free_ past
// the highest cluster used.
void Volume::set_chain(const std::vector<std::uint32_t>& chain) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    set_fat_entry(chain[i], i + 1 < chain.size() ? chain[i + 1] : end_of_chain());
    next_free_ = std::max(next_free_, chain[i] + 1);
  }
}

// A zero value never lowers next_free_, and take_cluster only scans upward, so clusters cleared
// below the cursor are not handed out again.
void Volume::fill_fat(std::uint32_t from, std::uint32_t to, std::uint32_t value) {
  // Whole FAT sectors at a time would be faster, but volumes are small.
  for (std::uint32_t c = from; c <= to; ++c) set_fat_entry(c, value);
  if (value != 0) next_free_ = std::max(next_free_, to + 1);
}

// Skips clusters whose entry in FAT copy 0 is nonzero, returns the first free one and advances the
// cursor past it; throws once past last_cluster().
std::uint32_t Volume::take_cluster() {
  while (next_free_ <= last_cluster() && fat_entry_raw(next_free_, 0) != 0) ++next_free_;
  if (next_free_ > last_cluster()) throw std::runtime_error("test volume full");
  return next_free_++;
}

// Uses the first slot whose first byte is 0x00 or 0xE5, 16 slots per sector. Directory 0 on
// FAT12/16 is the fixed root area, which throws when full. Otherwise the chain is followed from
// the directory's cluster, or the FAT32 root, and at its end is extended with a freshly zeroed
// cluster.
void Volume::add_entry(std::uint32_t dir_cluster, const std::uint8_t entry[32]) {
  auto try_sector = [&](std::uint32_t lba) {
    auto s = read(lba);
    for (int slot = 0; slot < 16; ++slot) {
      if (s[slot * 32] == 0x00 || s[slot * 32] == 0xE5) {
        std::memcpy(&s[slot * 32], entry, 32);
        write(lba, s);
        return true;
      }
    }
    return false;
  };
  if (dir_cluster == 0 && fat != Fat::fat32) {
    for (std::uint32_t i = 0; i < root_sectors; ++i) {
      if (try_sector(root_sector + i)) return;
    }
    throw std::runtime_error("test root directory full");
  }
  std::uint32_t cluster = dir_cluster == 0 ? root_cluster : dir_cluster;
  for (;;) {
    for (std::uint32_t i = 0; i < sectors_per_cluster; ++i) {
      if (try_sector(cluster_sector(cluster) + i)) return;
    }
    const std::uint32_t next = fat_entry_raw(cluster, 0) & (fat == Fat::fat32 ? 0x0FFFFFFF : 0xFFFFFFFF);
    if (next >= 2 && next <= last_cluster()) {
      cluster = next;
      continue;
    }
    const std::uint32_t grown = take_cluster();
    set_fat_entry(cluster, grown);
    set_fat_entry(grown, end_of_chain());
    for (std::uint32_t i = 0; i < sectors_per_cluster; ++i) write(cluster_sector(grown) + i, {});
    cluster = grown;
  }
}

namespace {
// Places the name at 0, attributes at 11 and the builder time and date for creation, access and
// write. The first cluster is split into a high half at 20 and a low half at 26, and the size goes
// at 28.
void fill_entry(std::uint8_t e[32], const std::string& name11, std::uint8_t attributes, std::uint32_t cluster,
                std::uint32_t size) {
  std::memset(e, 0, 32);
  std::memcpy(e, name11.data(), 11);
  e[11] = attributes;
  put16(e + 14, kBuilderTime);
  put16(e + 16, kBuilderDate);
  put16(e + 18, kBuilderDate);
  put16(e + 20, static_cast<std::uint16_t>(cluster >> 16));
  put16(e + 22, kBuilderTime);
  put16(e + 24, kBuilderDate);
  put16(e + 26, static_cast<std::uint16_t>(cluster));
  put32(e + 28, size);
}
}  // namespace

std::uint32_t Volume::add_file(const std::string& name, const std::string& contents, std::uint32_t dir_cluster,
                               std::uint8_t attributes) {
  const std::uint32_t cluster_bytes = 512u * sectors_per_cluster;
  // Clusters needed, rounded up: with 1024-byte clusters a 1500-byte file takes 2. Empty contents
  // take none and give first cluster 0.
  const std::uint32_t count = static_cast<std::uint32_t>((contents.size() + cluster_bytes - 1) / cluster_bytes);
  std::vector<std::uint32_t> chain;
  for (std::uint32_t i = 0; i < count; ++i) {
    chain.push_back(take_cluster());
    set_fat_entry(chain.back(), end_of_chain());  // reserve it before the next take
  }
  set_chain(chain);
  for (std::uint32_t i = 0; i < count; ++i) {
    for (std::uint32_t s = 0; s < sectors_per_cluster; ++s) {
      const std::size_t off = std::size_t{i} * cluster_bytes + std::size_t{s} * 512;
      std::vector<std::uint8_t> bytes(512, 0);
      if (off < contents.size()) {
        const std::size_t n = std::min<std::size_t>(512, contents.size() - off);
        std::memcpy(bytes.data(), contents.data() + off, n);
      }
      write(cluster_sector(chain[i]) + s, bytes);
    }
  }
  std::uint8_t e[32];
  fill_entry(e, short_name(name), attributes, chain.empty() ? 0 : chain.front(),
             static_cast<std::uint32_t>(contents.size()));
  add_entry(dir_cluster, e);
  return chain.empty() ? 0 : chain.front();
}

// Allocates and zeroes one cluster, writes its "." and ".." entries in the first sector, then adds
// the named entry to the parent.
std::uint32_t Volume::add_dir(const std::string& name, std::uint32_t parent_cluster) {
  const std::uint32_t cluster = take_cluster();
  set_fat_entry(cluster, end_of_chain());
  for (std::uint32_t s = 0; s < sectors_per_cluster; ++s) write(cluster_sector(cluster) + s, {});
  std::vector<std::uint8_t> first(512, 0);
  fill_entry(first.data(), short_name("."), 0x10, cluster, 0);
  // ".." records 0 for the root, on FAT32 as well.
  fill_entry(first.data() + 32, short_name(".."), 0x10, parent_cluster == root_cluster ? 0 : parent_cluster, 0);
  write(cluster_sector(cluster), first);
  std::uint8_t e[32];
  fill_entry(e, short_name(name), 0x10, cluster, 0);
  add_entry(parent_cluster, e);
  return cluster;
}

// Follows FAT copy 0 from first until size bytes are gathered or a cluster falls outside
// 2..last_cluster(). It also stops at an end-of-chain value or after clusters steps, so a looping
// chain still ends; the result may be shorter than size.
std::string Volume::read_chain(std::uint32_t first, std::uint32_t size) const {
  std::string out;
  std::uint32_t cluster = first;
  const std::uint32_t limit = end_of_chain();
  for (std::uint32_t guard = 0; out.size() < size && cluster >= 2 && cluster <= last_cluster() && guard < clusters;
       ++guard) {
    for (std::uint32_t s = 0; s < sectors_per_cluster && out.size() < size; ++s) {
      const auto bytes = read(cluster_sector(cluster) + s);
      out.append(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(512, size - out.size()));
    }
    std::uint32_t next = fat_entry_raw(cluster, 0);
    if (fat == Fat::fat32) next &= 0x0FFFFFFF;
    if (next >= limit) break;
    cluster = next;
  }
  return out;
}

// Puts the library's globals back to their starting values. This covers buffers, the cache, every
// file slot with its flag set to TRUE, the working directory pointer at cwd, FSerrno at CE_GOOD,
// the mounted range at 0 and gVolumeLimit at its largest value.
void reset_library_state() {
  gDiskData = DISK{};
  FatRootDirClusterValue = 0;
  std::memset(gDataBuffer, 0, sizeof gDataBuffer);
  std::memset(gFATBuffer, 0, sizeof gFATBuffer);
  fsio::cache::reset();
  for (int i = 0; i < kFileSlots; ++i) {
    gFileSlotOpen[i] = TRUE;
    gFileArray[i] = FSFILE{};
  }
  gFileTemp = FSFILE{};
  FSerrno = CE_GOOD;
  cwd = FSFILE{};
  cwdptr = &cwd;
  tempCWDobj = FSFILE{};
  std::memset(defaultString, 0, sizeof defaultString);
  std::memset(defaultArray, 0, sizeof defaultArray);
  nextClusterIsLast = 0;
  fsio::gMountedFirst = 0;
  fsio::gMountedEnd = 0;
  fsio::gVolumeLimit = 0xFFFFFFFF;
}

Volume& build_volume(const VolumeOptions& options) {
  host::reset_board();
  reset_library_state();
  // Repeats the constructor's layout arithmetic before any Volume exists, and also covers a FAT32
  // backup boot sector lying beyond the computed end.
  std::uint64_t needed;
  {
    // Size the card from the geometry the volume will have.
    const VolumeOptions& o = options;
    const bool f32 = o.fat == Fat::fat32;
    const std::uint32_t clusters = o.clusters ? o.clusters : default_clusters(o.fat);
    const std::uint32_t reserved = o.reserved_sectors ? o.reserved_sectors : (f32 ? 32 : 1);
    const std::uint32_t root_sectors = f32 ? 0 : (o.root_entries * 32u + 511) / 512;
    const std::uint32_t fat_sectors =
        o.fat_sectors ? o.fat_sectors : static_cast<std::uint32_t>((fat_bytes(o.fat, std::uint64_t{clusters} + 2) + 511) / 512);
    needed = (o.mbr ? o.first_sector : 0) + std::uint64_t{reserved} + std::uint64_t{o.fat_copies} * fat_sectors +
             root_sectors + std::uint64_t{clusters} * o.sectors_per_cluster;
    if (f32 && o.backup_boot) needed = std::max<std::uint64_t>(needed, (o.mbr ? o.first_sector : 0) + o.backup_boot + 1u);
  }
  // Cards state their capacity in their CSD in whole units (512 KiB for SDHC),
  // and the mount keeps volumes within that capacity: the card is made a whole
  // number of such units.
  const std::uint64_t card_sectors = options.card_sectors ? options.card_sectors : (needed + 1023) / 1024 * 1024;
  // For example, FAT16 with 5000 one-sector clusters, two 20-sector FATs and a 32-sector root
  // needs 1+40+32+5000 = 5073 sectors, which makes a 6144-sector card.
  sim::CardModel& card = host::attach_memory_card(options.card_type, card_sectors);
  g_volume = std::make_unique<Volume>(card, options);
  host::reset_board();  // counters start from zero for the test
  return *g_volume;
}

// FSInit's result is dropped; mounted() reports whether the volume mounted.
Volume& mount_volume(const VolumeOptions& options) {
  Volume& v = build_volume(options);
  FSInit();
  return v;
}

bool mounted() { return gDiskData.mount == TRUE; }

}  // namespace fsio::test

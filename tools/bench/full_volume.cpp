// The bench rows of a full card (./run bench): a 32 GiB FAT32 card made by
// FScreatecard and FSformat, 90 % of its clusters then marked used through
// the card's back door, and on it
//   - the first file created and written after the mount, with the FSInfo
//     sector's counts valid and with them unknown, beside the same on the
//     empty volume;
//   - the free-space query, first and second call, FSInfo valid and unknown.
// Counted in sectors read and written at the card. Built with the library
// of the fsio tool (the everyday calls on).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FSIO_internal.hpp"
#include "card_model.hpp"
#include "host_board.hpp"

namespace {

constexpr std::uint64_t kCardSectors = 32ull * 1024 * 1024 * 2;  // 32 GiB
constexpr std::uint32_t kFirstFileBytes = 4096;

sim::CardModel* g_card = nullptr;

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Writes the FSInfo sector with these counts through the back door.
void set_fsinfo(std::uint32_t free_count, std::uint32_t next_free) {
  std::uint8_t s[512]{};
  put32(s + 0, 0x41615252);
  put32(s + 484, 0x61417272);
  put32(s + 488, free_count);
  put32(s + 492, next_free);
  put32(s + 508, 0xAA550000);
  g_card->write_sector(gDiskData.firsts + 1, s);
}

// Marks clusters 3 .. last (the root is cluster 2) used in both FAT copies,
// each the end of a chain of its own, through the back door.
void fill_fat(std::uint32_t last) {
  std::uint8_t s[512];
  for (std::uint32_t sector = 0; sector * 128 <= last; ++sector) {
    for (std::uint32_t copy = 0; copy < gDiskData.fatcopy; ++copy) {
      const std::uint64_t lba = gDiskData.fat + std::uint64_t{copy} * gDiskData.fatsize + sector;
      g_card->read_sector(lba, s);
      for (std::uint32_t i = 0; i < 128; ++i) {
        const std::uint32_t c = sector * 128 + i;
        if (c >= 3 && c <= last) put32(s + 4 * i, 0x0FFFFFFF);
      }
      g_card->write_sector(lba, s);
    }
  }
}

struct Count {
  std::uint64_t reads, writes;
};

Count since(const sim::CardCounters& before) {
  const auto& now = g_card->control().counters;
  return {now.sectors_read - before.sectors_read, now.sectors_written - before.sectors_written};
}

bool mount() {
  if (FSInit() == 1) return true;
  std::fprintf(stderr, "mount failed: FSerrno %d\n", FSerrno);
  return false;
}

// The first file after a fresh mount: created, 4 KiB written, closed.
bool first_file(Count* mount_cost, Count* file_cost) {
  auto before = g_card->control().counters;
  if (!mount()) return false;
  *mount_cost = since(before);
  before = g_card->control().counters;
  FSFILE* f = FSfopen("FIRST.TXT", "w");
  if (f == nullptr) return false;
  static std::uint8_t data[kFirstFileBytes];
  std::memset(data, 'x', sizeof data);
  if (FSfwrite(data, 1, sizeof data, f) != sizeof data || FSfclose(f) != 0) return false;
  *file_cost = since(before);
  return FSremove("FIRST.TXT") == 0;
}

// The free-space query after a fresh mount, twice.
bool free_query(Count* first, Count* second, std::uint32_t* free_clusters) {
  if (!mount()) return false;
  auto before = g_card->control().counters;
  if (FSgetfree(free_clusters, nullptr) != 0) return false;
  *first = since(before);
  before = g_card->control().counters;
  if (FSgetfree(free_clusters, nullptr) != 0) return false;
  *second = since(before);
  return true;
}

}  // namespace

int main() {
  g_card = &host::attach_memory_card(sim::CardType::sdhc, kCardSectors);
  host::reset_board();
  host::set_time_limit_seconds(0);
  if (FScreatecard() != 0 || FSformat(1, 0x2024, "FULL") != 0 || !mount()) {
    std::fprintf(stderr, "the 32 GiB volume could not be made: FSerrno %d\n", FSerrno);
    return 1;
  }
  const std::uint32_t clusters = gDiskData.maxcls;
  std::printf("32 GiB FAT32 card: %u clusters of %u KiB, partition from sector %u\n", clusters,
              gDiskData.SecPerClus / 2u, gDiskData.firsts);

  Count mount_cost{}, empty_file{}, full_valid{}, full_unknown{}, q1{}, q2{}, u1{}, u2{};
  std::uint32_t free_valid = 0, free_counted = 0;
  // The empty volume, its FSInfo counts valid.
  set_fsinfo(clusters - 1, 3);
  if (!first_file(&mount_cost, &empty_file)) return 1;

  const std::uint32_t last_used = 2 + clusters * 9 / 10;
  fill_fat(last_used);
  const std::uint32_t free_count = clusters + 1 - last_used;
  set_fsinfo(free_count, last_used + 1);
  if (!first_file(&mount_cost, &full_valid)) return 1;
  set_fsinfo(0xFFFFFFFF, 0xFFFFFFFF);
  if (!first_file(&mount_cost, &full_unknown)) return 1;

  set_fsinfo(free_count, last_used + 1);
  if (!free_query(&q1, &q2, &free_valid)) return 1;
  set_fsinfo(0xFFFFFFFF, 0xFFFFFFFF);
  if (!free_query(&u1, &u2, &free_counted)) return 1;
  if (free_valid != free_count || free_counted != free_count) {
    std::fprintf(stderr, "free counts differ: FSInfo %u, counted %u, true %u\n", free_valid, free_counted, free_count);
    return 1;
  }

  std::printf("\n%-62s %8s %8s\n", "first file after mount (create, 4 KiB, close)", "reads", "writes");
  std::printf("%-62s %8llu %8llu\n", "  empty volume", static_cast<unsigned long long>(empty_file.reads),
              static_cast<unsigned long long>(empty_file.writes));
  std::printf("%-62s %8llu %8llu\n", "  90 % full, FSInfo valid", static_cast<unsigned long long>(full_valid.reads),
              static_cast<unsigned long long>(full_valid.writes));
  std::printf("%-62s %8llu %8llu\n", "  90 % full, FSInfo unknown", static_cast<unsigned long long>(full_unknown.reads),
              static_cast<unsigned long long>(full_unknown.writes));
  std::printf("\n%-62s %8s %8s\n", "free-space query, 90 % full", "first", "later");
  std::printf("%-62s %8llu %8llu\n", "  FSInfo valid (sectors read)", static_cast<unsigned long long>(q1.reads),
              static_cast<unsigned long long>(q2.reads));
  std::printf("%-62s %8llu %8llu\n", "  FSInfo unknown (sectors read: one pass over the FAT)",
              static_cast<unsigned long long>(u1.reads), static_cast<unsigned long long>(u2.reads));
  std::printf("  (%u free clusters, FAT of %u sectors)\n", free_count, gDiskData.fatsize);
  return 0;
}

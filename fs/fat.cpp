// The write-back of the data buffer, FAT entry access through the FAT buffer,
// and cluster chains: walking, allocating, freeing and zeroing clusters.
#include <cstring>

#include "cache.hpp"
#include "fat.hpp"

namespace fsio {
// The FSInfo sector still to be marked unknown (fsinfo_at_mount).
WORD gFsInfoPending = 0;
BYTE gFsInfoStandard = FALSE;
}  // namespace fsio

namespace fsio {

namespace {

bool known_type(const DISK* dsk) { return dsk->type == kFat12 || dsk->type == kFat16 || dsk->type == kFat32; }

// A FAT entry that exists on this volume (entries 0 and 1 included).
bool fat_entry_in_volume(const DISK* dsk, DWORD cluster) { return cluster < 2 || is_data_cluster(dsk, cluster); }

// Where a search for a free cluster that has no cluster of its own to start
// from begins: every cluster below DISK::freeFrom units of kFreeFromUnit
// clusters is in use, so first fit from there finds what first fit from
// cluster 2 would, without reading the full part of the FAT again for every
// new file. Kept in units so that it fits beside the other volume fields.
constexpr DWORD kFreeFromUnit = 128;

DWORD lowest_free_cluster(const DISK* dsk) {
  const DWORD cluster = static_cast<DWORD>(dsk->freeFrom) * kFreeFromUnit;
  return is_data_cluster(dsk, cluster) ? cluster : 2;
}

// Every cluster below `cluster` is in use.
void raise_free_from(DISK* dsk, DWORD cluster) {
  const DWORD unit = cluster / kFreeFromUnit;
  if (unit > dsk->freeFrom) dsk->freeFrom = static_cast<WORD>(unit > 0xFFFF ? 0xFFFF : unit);
}

// `cluster` may be free from now on.
void lower_free_from(DISK* dsk, DWORD cluster) {
  const DWORD unit = cluster / kFreeFromUnit;
  if (unit < dsk->freeFrom) dsk->freeFrom = static_cast<WORD>(unit);
}

// The three signatures of an FSInfo sector.
bool is_fsinfo(BYTE* sector) {
  using namespace fsinfo;
  return ReadDWord(sector, kLeadSig) == kLeadSigValue && ReadDWord(sector, kStrucSig) == kStrucSigValue &&
         ReadDWord(sector, kTrailSig) == kTrailSigValue;
}

// Writes the free count and the next-free hint into the FSInfo sector at
// offset `info` from the boot sector, through the FAT buffer (written back
// first). One the mount found in the standard form is written whole without
// a read. 1 written, 0 a card access failed, -1 the sector holds no FSInfo
// signatures (nothing written).
int put_fsinfo_counts(DISK* dsk, WORD info, DWORD count, DWORD next) {
  using namespace fsinfo;
  if (!cache::take_fat_buffer(dsk)) return 0;
  if (gFsInfoStandard) {
    std::memset(gFATBuffer, 0, kSectorBytes);
    store_dword(gFATBuffer, kLeadSig, kLeadSigValue);
    store_dword(gFATBuffer, kStrucSig, kStrucSigValue);
    store_dword(gFATBuffer, kTrailSig, kTrailSigValue);
  } else if (!cache::read_raw(dsk->firsts + info, gFATBuffer)) {
    return 0;
  } else if (!is_fsinfo(gFATBuffer)) {
    return -1;
  }
  store_dword(gFATBuffer, kFreeCount, count);
  store_dword(gFATBuffer, kNextFree, next);
  return cache::write(dsk, Area::reserved, dsk->firsts + info, gFATBuffer) ? 1 : 0;
}

// FAT32 keeps a free-cluster count and a next-free hint in its FSInfo sector,
// and other systems trust the count. Before the first FAT change after a
// mount both are marked unknown (0xFFFFFFFF), which every reader accepts and
// recounts; a power cut later cannot leave a wrong count behind. The mount
// has read the sector (fsinfo_at_mount): one in the standard form is written
// whole without a second read. Uses the FAT buffer, written back first.
bool mark_fsinfo_unknown(DISK* dsk) {
  const WORD info = gFsInfoPending;
  if (info == 0) return true;
  // Not readable at the mount, and no FSInfo sector now: left alone.
  if (put_fsinfo_counts(dsk, info, fsinfo::kUnknown, fsinfo::kUnknown) == 0) return false;
  gFsInfoPending = 0;
  return true;
}

// The free count follows a FAT entry of a data cluster going from `before`
// to `after` (the everyday calls only).
[[gnu::always_inline]] inline void count_change(DWORD before, DWORD after) {
  if constexpr (options::kExtraCalls) {
    if (gFreeClusters == fsinfo::kUnknown) return;
    if (before == 0 && after != 0) {
      if (gFreeClusters != 0) --gFreeClusters;
    } else if (before != 0 && after == 0) {
      ++gFreeClusters;
    }
  }
}

// Where the entry of `cluster` lies: FAT sector, offset in it, and for FAT12
// whether it starts in the high half of its first byte.
struct EntryPlace {
  DWORD sector;
  WORD offset;
  bool high_half;
};

EntryPlace place_of(const DISK* dsk, DWORD cluster) {
  DWORD byte_offset;
  bool high_half = false;
  switch (dsk->type) {
    case kFat12:
      byte_offset = cluster + cluster / 2;
      high_half = (cluster & 1) != 0;
      break;
    case kFat16:
      byte_offset = cluster * 2;
      break;
    default:
      byte_offset = cluster * 4;
      break;
  }
  return {dsk->fat + byte_offset / kSectorBytes, static_cast<WORD>(byte_offset & (kSectorBytes - 1)), high_half};
}

// A FAT12 entry whose 12 bits begin in the last byte of a FAT sector.
bool entry_straddles(const DISK* dsk, DWORD cluster) {
  return dsk->type == kFat12 && ((cluster + cluster / 2) & (kSectorBytes - 1)) == kSectorBytes - 1;
}

// Progress of FAT_erase_cluster_chain.
enum EraseStatus { Good = 0, Fail = 1, Exit = 2 };

}  // namespace
}  // namespace fsio

using namespace fsio;

static_assert(kFat16 == 2 && kFat32 == 3, "a FAT16 or FAT32 entry is 1 << (type - 1) bytes wide");

namespace fsio {
namespace {

// WriteFAT with forceWrite: the FAT buffer to every FAT copy.
[[gnu::noinline]] DWORD write_fat_back(DISK* dsk) {
  if (!known_type(dsk)) return kClusterFailFat32;
  cache::forget_zeroed();
  return cache::write_back_fat(dsk) ? 0 : cluster_fail_value(dsk->type);
}

// WriteFAT whatever the entry, the FAT sector held and the FSInfo sector
// (its front end below takes the common case without a call).
[[gnu::noinline]] DWORD write_fat_entry(DISK* dsk, DWORD ccls, DWORD value) {
  if (!known_type(dsk)) return kClusterFailFat32;
  const DWORD fail = cluster_fail_value(dsk->type);
  cache::forget_zeroed();
  if (!fat_entry_in_volume(dsk, ccls)) return fail;
  if (!mark_fsinfo_unknown(dsk)) return fail;
  const EntryPlace at = place_of(dsk, ccls);
  if (!cache::hold_fat(dsk, at.sector)) return fail;
  // A cluster being freed counts as possibly free from here on, whatever
  // becomes of the change.
  if ((value & (dsk->type == kFat32 ? kFat32ClusterMask : dsk->type == kFat16 ? 0xFFFF : 0xFFF)) == 0) {
    lower_free_from(dsk, ccls);
  }

  const bool data_entry = is_data_cluster(dsk, ccls);
  switch (dsk->type) {
    case kFat32:
      if (data_entry) count_change(load_dword(gFATBuffer, at.offset) & kFat32ClusterMask, value & kFat32ClusterMask);
      store_dword(gFATBuffer, at.offset, value & kFat32ClusterMask);
      break;
    case kFat16:
      if (data_entry) count_change(load_word(gFATBuffer, at.offset), value & 0xFFFF);
      store_word(gFATBuffer, at.offset, static_cast<WORD>(value));
      break;
    default: {
      BYTE& first = gFATBuffer[at.offset];
      // The old entry's bits in this sector; any in the next one are added
      // once it is loaded.
      DWORD before = at.high_half ? static_cast<DWORD>(first >> 4) : first;
      first = at.high_half ? static_cast<BYTE>((first & 0x0F) | ((value & 0x0F) << 4))
                           : static_cast<BYTE>(value & 0xFF);
      const WORD next = static_cast<WORD>((at.offset + 1) & (kSectorBytes - 1));
      if (next == 0) {
        // The first half is in this sector: it reaches every FAT copy now,
        // then the sector with the second half is loaded.
        if (!cache::write_back_fat(dsk)) return fail;
        if (!cache::load_fat(dsk, at.sector + 1)) return fail;
      }
      BYTE& second = gFATBuffer[next];
      before |= at.high_half ? static_cast<DWORD>(second) << 4 : static_cast<DWORD>(second & 0x0F) << 8;
      if (data_entry) count_change(before & 0xFFF, value & 0xFFF);
      second = at.high_half ? static_cast<BYTE>((value >> 4) & 0xFF)
                            : static_cast<BYTE>((second & 0xF0) | ((value >> 8) & 0x0F));
      break;
    }
  }
  cache::mark_fat_written();
  return 0;
}

}  // namespace
}  // namespace fsio

DWORD fsio::ReadFAT(DISK* dsk, DWORD ccls) {
  // A FAT16 or FAT32 entry lies whole in one FAT sector; while that sector
  // is the one held, reading the entry needs no call.
  // (ccls - 2 < maxcls: a data cluster, or on a volume of 2^32 - 2 clusters
  // or more, entry 0 or 1, which the full lookup reads as well.)
  if (ccls - 2 < dsk->maxcls) {
    const BYTE type = dsk->type;
    if (type == kFat32 || type == kFat16) {
      const DWORD byte_offset = ccls << (type - 1);
      if (gLastFATSectorRead == dsk->fat + byte_offset / kSectorBytes) {
        cache::forget_zeroed();
        const BYTE* entry = gFATBuffer + (byte_offset & (kSectorBytes - 1));
        DWORD value = load_word(entry, 0);
        DWORD limit = kLastClusterFat16;
        if (type == kFat32) {
          value |= static_cast<DWORD>(load_word(entry, 2)) << 16;
          limit = kLastClusterFat32;
        }
        return value >= limit ? limit : value;
      }
    }
  }

  // Any entry, any FAT sector:
  cache::forget_zeroed();
  if (!known_type(dsk)) return kClusterFailFat32;
  const DWORD fail = cluster_fail_value(dsk->type);
  const DWORD limit = last_cluster_limit(dsk->type);
  // A cluster number from a damaged entry or chain is not looked up in
  // whatever lies behind the FAT.
  if (!fat_entry_in_volume(dsk, ccls)) return fail;

  const EntryPlace at = place_of(dsk, ccls);
  if (!cache::hold_fat(dsk, at.sector)) return fail;

  DWORD value;
  switch (dsk->type) {
    case kFat32:
      value = load_dword(gFATBuffer, at.offset);
      break;
    case kFat16:
      value = load_word(gFATBuffer, at.offset);
      break;
    default: {
      value = gFATBuffer[at.offset];
      if (at.high_half) value >>= 4;
      const WORD next = static_cast<WORD>((at.offset + 1) & (kSectorBytes - 1));
      if (next == 0) {
        // The entry continues in the first byte of the next FAT sector.
        if (gNeedFATWrite && !cache::write_back_fat(dsk)) return fail;
        if (!cache::load_fat(dsk, at.sector + 1)) return fail;
      }
      const DWORD second = gFATBuffer[next];
      value |= at.high_half ? second << 4 : (second & 0x0F) << 8;
      break;
    }
  }
  return value >= limit ? limit : value;
}

DWORD fsio::WriteFAT(DISK* dsk, DWORD ccls, DWORD value, BYTE forceWrite) {
  if (forceWrite) return write_fat_back(dsk);
  // A link or an end mark (not a cluster being freed) in the FAT sector
  // held, once no FSInfo sector waits to be marked. (ccls - 2 < maxcls: as
  // in ReadFAT. Written to need few registers, so that this front end needs
  // no stack of its own on the targets.)
  if (gFsInfoPending == 0 && ccls - 2 < dsk->maxcls) {
    if (dsk->type == kFat32) {
      if ((value & kFat32ClusterMask) != 0 && gLastFATSectorRead - dsk->fat == ccls * 4 / kSectorBytes) {
        cache::forget_zeroed();
        BYTE* entry = gFATBuffer + ((ccls * 4) & (kSectorBytes - 1));
        count_change(load_dword(entry, 0) & kFat32ClusterMask, 1);
        entry[0] = static_cast<BYTE>(value);
        entry[1] = static_cast<BYTE>(value >> 8);
        entry[2] = static_cast<BYTE>(value >> 16);
        entry[3] = static_cast<BYTE>((value & kFat32ClusterMask) >> 24);
        cache::mark_fat_written();
        return 0;
      }
    } else if (dsk->type == kFat16) {
      if ((value & 0xFFFF) != 0 && gLastFATSectorRead - dsk->fat == ccls * 2 / kSectorBytes) {
        cache::forget_zeroed();
        BYTE* entry = gFATBuffer + ((ccls * 2) & (kSectorBytes - 1));
        count_change(load_word(entry, 0), 1);
        entry[0] = static_cast<BYTE>(value);
        entry[1] = static_cast<BYTE>(value >> 8);
        cache::mark_fat_written();
        return 0;
      }
    }
  }
  return write_fat_entry(dsk, ccls, value);
}

BYTE fsio::FILEget_next_cluster(FILEOBJ fo, DWORD n) {
  DISK* dsk = fo->dsk;
  const DWORD fail = cluster_fail_value(dsk->type);
  const DWORD limit = last_cluster_limit(dsk->type);
  BYTE result = CE_GOOD;
  // Each call makes at most n steps, so a chain that loops back on itself
  // cannot hold it; a link to 0 or 1 (a free or reserved entry) or past the
  // volume ends the walk as an invalid cluster.
  while (n != 0 && result == CE_GOOD) {
    const DWORD next = ReadFAT(dsk, fo->ccls);
    if (next == fail) {
      result = CE_BAD_SECTOR_READ;
    } else if (next >= limit) {
      result = kCeEndOfChain;
    } else if (!is_data_cluster(dsk, next)) {
      result = CE_INVALID_CLUSTER;
    }
    fo->ccls = next;
    --n;
  }
  return result;
}

namespace fsio {
namespace {

// FATfindEmptyCluster's scan (see below).
[[gnu::noinline]] DWORD find_empty_cluster(FILEOBJ fo) {
  DISK* dsk = fo->dsk;
  const DWORD fail = cluster_fail_value(dsk->type);
  // A change of the FAT follows: FSInfo is marked before the search, so that
  // the FAT sector it reads stays in the FAT buffer for the change. A failure
  // shows again, as the change's own, when the change marks it.
  (void)mark_fsinfo_unknown(dsk);
  bool from_lowest = !is_data_cluster(dsk, fo->ccls);
  DWORD c = from_lowest ? lowest_free_cluster(dsk) : fo->ccls;
  // A new chain starts at the next-free hint when there is one: on a full
  // volume the clusters below it are not read again. (First fit from the
  // lowest free cluster otherwise; the clusters a new file gets then may
  // differ from first fit.)
  bool from_hint = false;
  if constexpr (options::kExtraCalls) {
    if (from_lowest && is_data_cluster(dsk, gNextFree)) {
      c = gNextFree;
      from_lowest = false;
      from_hint = true;
    }
  }
  // A FAT12 entry that lies across two FAT sectors reaches the card in two
  // writes; a power cut between them leaves a value that is neither the old
  // nor the new one. Once such a cluster is in a file's chain, appending to
  // it or cutting the chain there could leave the file linked to a stranger's
  // cluster, so these clusters are handed out only when nothing else is free.
  DWORD straddling = 0;
  // First fit from the current cluster, wrapping to cluster 2 at the end of
  // the volume; every cluster is looked at once at most, so a full volume (bad
  // clusters included) ends the scan with 0.
  for (DWORD examined = 0; examined < dsk->maxcls; ++examined) {
    const DWORD value = ReadFAT(dsk, c);
    if (value == fail) return 0;
    // The cluster a chain is appended to is its own: on a damaged card its
    // entry may read free, and handing it out would link it to itself.
    if (value == 0 && c != fo->ccls) {
      // Everything passed over on the way here from the lowest free
      // cluster, without wrapping, is in use.
      if (from_lowest && straddling == 0) raise_free_from(dsk, c);
      if (!entry_straddles(dsk, c)) {
        if constexpr (options::kExtraCalls) {
          if (from_hint) gNextFree = is_data_cluster(dsk, c + 1) ? c + 1 : 2;
        }
        return c;
      }
      if (straddling == 0) straddling = c;
    }
    ++c;
    if (!is_data_cluster(dsk, c)) c = 2;
  }
  return straddling;
}

}  // namespace
}  // namespace fsio

DWORD fsio::FATfindEmptyCluster(FILEOBJ fo) {
  // The common case of a growing chain without the scan: the FAT16 or FAT32
  // entry of the cluster after the chain's last one reads free, and both
  // entries lie in the FAT sector held (the scan would pass over the chain's
  // own cluster and take that one). (Written to need few registers, so that
  // this front end needs no stack of its own on the targets.)
  // Only once no FSInfo sector waits to be marked (the scan marks it first).
  const DISK* dsk = fo->dsk;
  const DWORD next = fo->ccls + 1;
  if (gFsInfoPending == 0 && next >= 3 && next - 2 < dsk->maxcls) {  // it and the one before: data clusters
    if (dsk->type == kFat32) {
      if ((next & 127) != 0 && gLastFATSectorRead - dsk->fat == next * 4 / kSectorBytes) {
        const BYTE* entry = gFATBuffer + ((next * 4) & (kSectorBytes - 1));
        if ((entry[0] | entry[1] | entry[2] | entry[3]) == 0) {
          cache::forget_zeroed();  // as ReadFAT does
          return next;
        }
      }
    } else if (dsk->type == kFat16) {
      if ((next & 255) != 0 && gLastFATSectorRead - dsk->fat == next * 2 / kSectorBytes) {
        const BYTE* entry = gFATBuffer + ((next * 2) & (kSectorBytes - 1));
        if ((entry[0] | entry[1]) == 0) {
          cache::forget_zeroed();  // as ReadFAT does
          return next;
        }
      }
    }
  }
  return find_empty_cluster(fo);
}

DWORD fsio::links_in_line(const DISK* dsk, DWORD c, DWORD most) {
  const BYTE type = dsk->type;
  if ((type != kFat32 && type != kFat16) || c - 2 >= dsk->maxcls) return 0;
  const DWORD shift = type - 1;  // a FAT16 entry is 2 bytes, a FAT32 entry 4
  if (gLastFATSectorRead != dsk->fat + (c << shift) / kSectorBytes) return 0;
  // The entries up to the end of the sector, and links only to data clusters.
  const DWORD per_sector = kSectorBytes >> shift;
  const DWORD in_sector = per_sector - (c & (per_sector - 1));
  if (most > in_sector) most = in_sector;
  if (most > dsk->maxcls + 1 - c) most = dsk->maxcls + 1 - c;
  const BYTE* entry = gFATBuffer + ((c << shift) & (kSectorBytes - 1));
  DWORD n = 0;
  for (; n < most; ++n, entry += DWORD{1} << shift) {
    DWORD value = load_word(entry, 0);
    if (type == kFat32) value |= static_cast<DWORD>(load_word(entry, 2)) << 16;
    if (value != c + n + 1) break;
  }
  if (n != 0) cache::forget_zeroed();  // as ReadFAT does
  return n;
}

bool fsio::append_following_cluster(FILEOBJ fo) {
  const DISK* dsk = fo->dsk;
  const DWORD last = fo->ccls;
  const DWORD next = last + 1;
  // Both data clusters, and no FSInfo change before the FAT's.
  if (gFsInfoPending != 0 || last < 2 || next - 2 >= dsk->maxcls) return false;
  if (dsk->type == kFat32) {
    if ((next & 127) == 0 || gLastFATSectorRead - dsk->fat != next * 4 / kSectorBytes) return false;
    BYTE* entry = gFATBuffer + ((last * 4) & (kSectorBytes - 1));
    if (load_dword(entry, 0) < kLastClusterFat32 || load_dword(entry, 4) != 0) return false;
    // The end mark, then the link, as WriteFAT stores them.
    store_dword(entry, 4, kLastClusterFat32);
    store_dword(entry, 0, next);
    count_change(0, 1);
  } else if (dsk->type == kFat16) {
    if ((next & 255) == 0 || gLastFATSectorRead - dsk->fat != next * 2 / kSectorBytes) return false;
    BYTE* entry = gFATBuffer + ((last * 2) & (kSectorBytes - 1));
    if (load_word(entry, 0) < kLastClusterFat16 || load_word(entry, 2) != 0) return false;
    store_word(entry, 2, static_cast<WORD>(kLastClusterFat16));
    store_word(entry, 0, static_cast<WORD>(next));
    count_change(0, 1);
  } else {
    return false;
  }
  cache::forget_zeroed();
  cache::mark_fat_written();
  fo->ccls = next;
  return true;
}

BYTE fsio::FILEallocate_new_cluster(FILEOBJ fo, BYTE mode) {
  DISK* dsk = fo->dsk;
  const DWORD fail = cluster_fail_value(dsk->type);
  // Only a cluster of the volume can be linked to a new one; linking from
  // entry 0 or 1 would overwrite the FAT's reserved entries.
  if (!is_data_cluster(dsk, fo->ccls)) return CE_WRITE_ERROR;

  const DWORD c = FATfindEmptyCluster(fo);
  if (c == 0) return CE_DISK_FULL;
  // A directory's new cluster is zeroed before anything links to it, so that
  // no power cut can leave a directory whose chain runs into old bytes.
  if (mode == 1 && EraseCluster(dsk, c) != CE_GOOD) return CE_WRITE_ERROR;
  // The end mark goes first: if the two entries lie in different FAT sectors,
  // moving to the second writes the first back, so the card never holds the
  // link without the end mark.
  if (WriteFAT(dsk, c, last_cluster_limit(dsk->type), FALSE) == fail) return CE_WRITE_ERROR;
  if (WriteFAT(dsk, fo->ccls, c, FALSE) == fail) return CE_WRITE_ERROR;
  fo->ccls = c;
  return CE_GOOD;
}

CETYPE fsio::FILECreateHeadCluster(FILEOBJ fo, DWORD* cluster) {
  DISK* dsk = fo->dsk;
  *cluster = FATfindEmptyCluster(fo);
  if (*cluster == 0) return CE_DISK_FULL;
  if (WriteFAT(dsk, *cluster, last_cluster_limit(dsk->type), FALSE) == cluster_fail_value(dsk->type)) {
    return CE_WRITE_ERROR;
  }
  return static_cast<CETYPE>(EraseCluster(dsk, *cluster));
}

BYTE fsio::FAT_erase_cluster_chain(DWORD cluster, DISK* dsk) {
  const DWORD fail = cluster_fail_value(dsk->type);
  const DWORD limit = last_cluster_limit(dsk->type);
  EraseStatus status = Good;

  // 0 is how a file without clusters records its first cluster; a number
  // outside the volume names nothing that could be freed.
  if (!is_data_cluster(dsk, cluster)) status = Exit;
  // Only a cross-linked (damaged) card has a cluster of an open file in the
  // chain freed here; still, no open file keeps a run of links the FAT may no
  // longer hold: each walks the FAT again.
  if (status == Good) {
    for (FSFILE& open_file : gFileArray) {
      open_file.chk = 0;
      open_file.loopcls = 0;
    }
  }

  // Every cluster freed reads 0 afterwards, so a chain that loops back on
  // itself ends when it comes round to a freed entry.
  while (status == Good) {
    const DWORD next = ReadFAT(dsk, cluster);
    if (next == fail) {
      status = Fail;
    } else if (next < 2) {
      status = Exit;  // the chain was already broken here
    } else {
      bool free_this = true;
      if (next >= limit) {
        status = Exit;
      } else if (!is_data_cluster(dsk, next)) {
        // A link past the volume ends the chain. A cluster marked bad keeps
        // its mark: it must not come back into use.
        status = Exit;
        free_this = next != bad_cluster_value(dsk->type);
      }
      if (free_this && WriteFAT(dsk, cluster, 0, FALSE) == fail) status = Fail;
      cluster = next;
    }
  }

  // Freed clusters that never reach the card stay marked (lost, but safe);
  // the caller still hears that the chain was not freed.
  if (WriteFAT(dsk, 0, 0, TRUE) == fail) status = Fail;
  return status == Exit ? TRUE : FALSE;
}

void fsio::fsinfo_at_mount(DISK* dsk, BYTE* boot) {
  gFsInfoPending = 0;
  gFsInfoStandard = FALSE;
  if (dsk->type != kFat32) return;
  const WORD info = ReadWord(boot, bpb::kFsInfo32);
  // 0 and 0xFFFF say there is none; one inside the FATs is not ours to write.
  if (info == 0 || info >= dsk->fat - dsk->firsts) return;
  // A sector that cannot be read now is read again by the first change,
  // which then reports the failure.
  gFsInfoPending = info;
  if (!cache::read_raw(dsk->firsts + info, boot)) return;
  using namespace fsinfo;
  if constexpr (options::kExtraCalls) {
    if (is_fsinfo(boot)) {
      // Counts are trusted only when both could be true of this volume: a
      // count larger than its clusters, or a hint past its end, says the
      // sector lies, and then neither is taken.
      gFsInfoSector = info;
      const DWORD count = ReadDWord(boot, kFreeCount);
      const DWORD next = ReadDWord(boot, kNextFree);
      const bool count_ok = count == kUnknown || count <= dsk->maxcls;
      const bool next_ok = next == kUnknown || is_data_cluster(dsk, next);
      if (count_ok && next_ok) {
        gFreeClusters = count;
        gNextFree = next == kUnknown ? 0 : next;
      }
    }
  }
  if (!is_fsinfo(boot) || (ReadDWord(boot, kFreeCount) == kUnknown && ReadDWord(boot, kNextFree) == kUnknown)) {
    gFsInfoPending = 0;
    if constexpr (options::kExtraCalls) {
      // Written back true later: whether it is standard matters then.
      if (!is_fsinfo(boot)) return;
    } else {
      return;
    }
  }
  // Standard: nothing but zeros outside the signatures and the counts.
  bool standard = true;
  for (WORD i = kLeadSig + 4; i < kTrailSig && standard; ++i) {
    standard = boot[i] == 0 || (i >= kStrucSig && i < kNextFree + 4);
  }
  gFsInfoStandard = standard ? TRUE : FALSE;
}

#if FSIO_USE_EXTRA_CALLS
bool fsio::count_free_clusters(DISK* dsk) {
  {
    if (gFreeClusters != fsinfo::kUnknown) return true;
    const DWORD fail = cluster_fail_value(dsk->type);
    DWORD count = 0;
    DWORD lowest = 0;
    if (dsk->type == kFat16 || dsk->type == kFat32) {
      // One pass over the FAT, sector by sector through the FAT buffer.
      const DWORD shift = dsk->type - 1u;
      const DWORD per_sector = kSectorBytes >> shift;
      const DWORD last = dsk->maxcls + 1;
      for (DWORD c = 2; c <= last;) {
        if (!cache::hold_fat(dsk, dsk->fat + (c << shift) / kSectorBytes)) return false;
        const DWORD end_in_sector = (c | (per_sector - 1)) < last ? (c | (per_sector - 1)) : last;
        for (; c <= end_in_sector; ++c) {
          const WORD at = static_cast<WORD>((c << shift) & (kSectorBytes - 1));
          DWORD value = load_word(gFATBuffer, at);
          if (dsk->type == kFat32) value = load_dword(gFATBuffer, at) & kFat32ClusterMask;
          if (value == 0) {
            if (lowest == 0) lowest = c;
            ++count;
          }
        }
      }
    } else {
      for (DWORD c = 2; c <= dsk->maxcls + 1; ++c) {
        const DWORD value = ReadFAT(dsk, c);
        if (value == fail) return false;
        if (value == 0) {
          if (lowest == 0) lowest = c;
          ++count;
        }
      }
    }
    cache::forget_zeroed();
    if (lowest != 0) raise_free_from(dsk, lowest);
    gFreeClusters = count;
    return true;
  }
}

bool fsio::write_fsinfo_back(DISK* dsk) {
  {
    // Only a sector that holds "unknown" now (marked since the mount, or so
    // since it) takes the true counts, and only with the FAT on the card.
    const WORD info = gFsInfoSector;
    if (info == 0 || gFsInfoPending != 0 || gFreeClusters == fsinfo::kUnknown || dsk->type != kFat32) return true;
    if (gNeedFATWrite && !cache::write_back_fat(dsk)) return false;
    const DWORD next = is_data_cluster(dsk, gNextFree) ? gNextFree : lowest_free_cluster(dsk);
    const int put = put_fsinfo_counts(dsk, info, gFreeClusters, next);
    if (put < 0) {
      gFsInfoSector = 0;
      return true;
    }
    if (put == 0) return false;
    // The next change marks them unknown again first.
    gFsInfoPending = info;
    return true;
  }
}
#endif

BYTE fsio::EraseCluster(DISK* disk, DWORD cluster) {
  // Only data clusters are zeroed: cluster 0 or 1 would be the root area.
  if (disk->buffer == nullptr || !is_data_cluster(disk, cluster)) return CE_WRITE_ERROR;
  if (cache::take_zeroed() == nullptr) return CE_WRITE_ERROR;
  return cache::write_zeros(disk, Cluster2Sector(disk, cluster), disk->SecPerClus) ? CE_GOOD : CE_WRITE_ERROR;
}

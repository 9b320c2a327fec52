// FAT entries through the FAT buffer, cluster chains, and cluster zeroing
// (fat.cpp).
#pragma once

#include "state.hpp"

// ---- FAT entries, cluster chains (fat.cpp) ----------------------------------

namespace fsio {
// FAT entry of ccls; end of chain comes back as the type's last cluster limit;
// fsio::cluster_fail_value(type) when the FAT cannot be read or written back.
[[nodiscard]] DWORD ReadFAT(DISK* dsk, DWORD ccls);
// Sets an entry in the FAT buffer (forceWrite false), or writes the FAT buffer
// to every FAT copy (forceWrite true). 0 or the failure value.
[[nodiscard]] DWORD WriteFAT(DISK* dsk, DWORD ccls, DWORD value, BYTE forceWrite);
// Moves fo->ccls n links along the chain. CE_GOOD, CE_BAD_SECTOR_READ,
// CE_INVALID_CLUSTER or fsio::kCeEndOfChain.
[[nodiscard]] BYTE FILEget_next_cluster(FILEOBJ fo, DWORD n);
// A free cluster, searching from fo->ccls; 0 if none or the FAT cannot be read.
[[nodiscard]] DWORD FATfindEmptyCluster(FILEOBJ fo);
// Appends a free cluster after fo->ccls (mode 1: zeroed too) and moves ccls to
// it. CE_GOOD, CE_DISK_FULL, CE_WRITE_ERROR.
[[nodiscard]] BYTE FILEallocate_new_cluster(FILEOBJ fo, BYTE mode);
// Allocates and zeroes the single cluster of a new chain into *cluster.
// CE_GOOD, CE_DISK_FULL, CE_WRITE_ERROR.
[[nodiscard]] CETYPE FILECreateHeadCluster(FILEOBJ fo, DWORD* cluster);
// Frees the chain starting at cluster. TRUE when freed (or nothing to free).
[[nodiscard]] BYTE FAT_erase_cluster_chain(DWORD cluster, DISK* dsk);
// The common step of a file growing at its end, without a call below it: the
// entry of fo->ccls reads as the end of the chain and the entry of the
// cluster after it on the card reads free, both FAT16 or FAT32 entries in the
// FAT sector held, and no FSInfo sector waits to be marked. Then that cluster
// is appended as FILEallocate_new_cluster(fo, 0) would append it (the same
// bytes in the FAT buffer) and fo->ccls names it. False, nothing changed, in
// every other case: the caller takes the general way.
[[nodiscard]] bool append_following_cluster(FILEOBJ fo);
// How many links from cluster c on, at most `most`, lead each to the next
// cluster on the card, read from the FAT sector held alone (FAT16 and FAT32;
// 0 when it does not hold c's entry): a walk along a chain written in one
// piece takes them in one stride, as ReadFAT would read them one by one.
[[nodiscard]] DWORD links_in_line(const DISK* dsk, DWORD c, DWORD most);
// FAT32: reads the FSInfo sector named by the boot sector in `boot` (a buffer
// that then receives it) and records whether its counts are to be marked
// unknown before the first FAT change. The mount calls it.
void fsinfo_at_mount(DISK* dsk, BYTE* boot);
// The everyday calls: makes gFreeClusters known, by one pass over the FAT
// when the mount did not trust a count (true when known, false when the FAT
// could not be read).
[[nodiscard]] bool count_free_clusters(DISK* dsk);
// The everyday calls: FAT32 with an FSInfo sector marked unknown since the
// mount and a free count known: writes the FAT buffer back, then the true
// free count and next-free hint into FSInfo, so that the next FAT change
// marks them unknown again first. True when done or nothing to do.
[[nodiscard]] bool write_fsinfo_back(DISK* dsk);
// A change of the volume has ended (a close, a flush, a remove, a directory
// made or removed): when no file but `except` is open for writing, the volume
// is quiet and FSInfo takes the true counts (the everyday calls only; a
// failure leaves them marked unknown, which is safe).
inline void volume_quiet(const FSFILE* except) {
  if constexpr (options::kExtraCalls) {
    for (int i = 0; i < kFileSlots; ++i) {
      if (&gFileArray[i] != except && gFileSlotOpen[i] == FALSE && gFileArray[i].flags.write) return;
    }
    if (gDiskData.mount == TRUE) (void)write_fsinfo_back(&gDiskData);
  } else {
    (void)except;
  }
}
// Writes zeros to every sector of cluster. CE_GOOD or CE_WRITE_ERROR.
[[nodiscard]] BYTE EraseCluster(DISK* disk, DWORD cluster);
}  // namespace fsio

// The library's own code names these without the namespace.
using fsio::ReadFAT;
using fsio::WriteFAT;
using fsio::FILEget_next_cluster;
using fsio::FATfindEmptyCluster;
using fsio::FILEallocate_new_cluster;
using fsio::FILECreateHeadCluster;
using fsio::FAT_erase_cluster_chain;
using fsio::EraseCluster;

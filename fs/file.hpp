// What the two halves of the file calls share: file.cpp opens, closes and
// names files; file_io.cpp reads, writes and moves the position.
#pragma once

#include <cstdint>

#include "options.hpp"
#include "state.hpp"

namespace fsio {

// Index of fo among the file slots, or -1 for any other object.
inline int slot_of(const FSFILE* fo) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(fo) - reinterpret_cast<std::uintptr_t>(gFileArray);
  if (at >= sizeof gFileArray || at % sizeof(FSFILE) != 0) return -1;
  return static_cast<int>(at / sizeof(FSFILE));
}

// A slot that is free (closed, or freed by a mount) must not reach the card
// again: its fields describe a file that may no longer exist on this volume.
// (Every read and write asks: inline.)
inline bool object_usable(const FSFILE* fo) {
  const int slot = slot_of(fo);
  return slot < 0 || gFileSlotOpen[slot] == FALSE;
}

inline bool volume_mounted(const FSFILE* fo) { return fo->dsk != nullptr && fo->dsk->mount == TRUE; }

// (Inline: every write asks.) A read-only build behaves as a protected card,
// and the compiler drops every branch that would write.
inline bool write_protected() { return options::kReadOnly || ZAVO_SDSPI_WriteProtectState() != 0; }

// The two checks, in this order, of a call that changes the card through an
// object: CE_NOT_INIT when the object is on no mounted volume,
// CE_WRITE_PROTECTED when the card is, else CE_GOOD.
[[nodiscard]] CETYPE check_writable(const FSFILE* fo);

// Ordinal in the chain (0 for the first cluster) of the cluster the position
// (ccls, sec, pos) lies in, or 0xFFFFFFFF when the object has no cluster to
// start from, so callers walk from the first cluster.
DWORD current_cluster_ordinal(const FSFILE* fo);

// The links a file's chain is known to make to the next cluster of the
// volume, counted from its first cluster (the field `chk`): the FAT entry of
// cluster + i holds cluster + i + 1 for every i < chk. A file written on a
// card with free space in one piece is one such run, so seeks and cluster
// steps inside it need no FAT sector. Every value comes from the FAT (read,
// or written for this file), the count starts again at 0 wherever `cluster`
// is set, a cut of the chain shortens it, and freeing any chain sets it to 0
// in every open file (fat.cpp); no other change of the FAT touches a link
// it covers.
inline bool link_known(const FSFILE* fo, DWORD c) { return c - fo->cluster < fo->chk; }

// Records that the FAT links `from` to `to`: the run grows when the link
// leaves its last cluster for the next one on the card. (Forced inline: every
// cluster a growing file appends or a read steps into passes here.)
[[gnu::always_inline]] inline void learn_link(FSFILE* fo, DWORD from, DWORD to) {
  if (to == from + 1 && from - fo->cluster == fo->chk && fo->chk != 0xFFFF) ++fo->chk;
}

// Records that the FAT links `count` clusters from `from` on each to the
// next one on the card.
inline void learn_links(FSFILE* fo, DWORD from, DWORD count) {
  if (from - fo->cluster != fo->chk) return;
  const DWORD grown = static_cast<DWORD>(fo->chk) + count;
  fo->chk = static_cast<WORD>(grown > 0xFFFF ? 0xFFFF : grown);
}

// Whether the chain may go on at fo->ccls, the cluster at place `ordinal` of
// the chain (0: the first): false when the chain came back to a cluster it
// passed before, or would hold more clusters than the volume has. Called for
// the links read from the FAT (a known run cannot loop). The object keeps one
// cluster met (loopcls, at place loopat) and compares the clusters after it
// with it, keeping a new one each time the distance has doubled: a loop into
// the middle of the chain is seen within a few times the chain's length (its
// clusters read again until then), a link back to the first cluster at once;
// a file on a damaged card whose size says more than its chain holds is never
// read round and round.
bool chain_goes_on(FSFILE* fo, DWORD ordinal);

// Forgets what a walk along the chain learnt: the chain changed.
inline void forget_walk(FSFILE* fo) {
  fo->chk = 0;
  fo->loopcls = 0;
}

// One link along the chain: CE_GOOD on a link to a data cluster (fo->ccls
// then names it), kCeEndOfChain at the end of the chain, CE_CHAIN_LOOP when
// the chain loops back (at a cluster's first byte), another code on a
// FAT that cannot be read or a link that leads outside the data clusters.
// A link inside the known run costs no FAT access.
[[nodiscard]] BYTE next_cluster(FSFILE* fo);

// One link along the chain; succeeds only on a link to a data cluster.
inline bool step_cluster(FSFILE* fo) { return next_cluster(fo) == CE_GOOD; }

// Moves a usable object on a mounted volume to byte `target` of its file
// (FSfseek after the object checks and the offset arithmetic): writes back
// the data buffer, then walks the chain. CE_GOOD, CE_WRITE_ERROR,
// CE_INVALID_ARGUMENT (outside the file) or CE_COULD_NOT_GET_CLUSTER; the
// position is unchanged on failure.
[[nodiscard]] CETYPE seek_to(FSFILE* stream, long long target);

#if FSIO_HAS_WRITE
// FSrename of fo's entry with long names on, to the name the last
// lfn::take_name gave: CE_GOOD, CE_FILENAME_EXISTS, CE_DIR_FULL,
// CE_BADCACHEREAD, CE_WRITE_ERROR. (Built with long names only.)
[[nodiscard]] CETYPE rename_with_long_name(FSFILE* fo);
#endif
}  // namespace fsio

// The file calls that move bytes and the position: FSfread, FSfwrite,
// FSfseek, FSftell, FSfeof and FSrewind.
//
// Position bookkeeping: an object's position is kept twice, as the byte offset
// `seek` and as (ccls, sec, pos). Every call here leaves the two in agreement,
// also after a failure: a failed cluster step or sector load puts (ccls, sec,
// pos) back where they were, so a later call never reads or writes a sector
// outside the file's chain. The one exception the buffer rules force is a
// failed write-back of a dirty sector: its owner's (ccls, sec) must keep naming
// that sector, so the position stays at the end of it and the bytes stay
// pending for the next write-back.
#include <cstring>

#include "lock.hpp"
#include "cache.hpp"
#include "fat.hpp"
#include "file.hpp"
#include "volume.hpp"

namespace fsio {

// Ordinal in the chain (0 for the first cluster) of the cluster the position
// (ccls, sec, pos) lies in: the bytes before that cluster are seek less those
// before the position inside it. 0xFFFFFFFF when the object has no cluster to
// start from, so callers walk from the first cluster.
DWORD current_cluster_ordinal(const FSFILE* fo) {
  const DISK* dsk = fo->dsk;
  if (!is_data_cluster(dsk, fo->ccls) || fo->sec >= dsk->SecPerClus) return 0xFFFFFFFF;
  const DWORD inside = static_cast<DWORD>(fo->sec) * dsk->sectorSize + fo->pos;
  if (inside > fo->seek) return 0xFFFFFFFF;
  return (fo->seek - inside) / (dsk->sectorSize * dsk->SecPerClus);
}

bool chain_goes_on(FSFILE* fo, DWORD ordinal) {
  if (ordinal == 0) return true;
  // No chain holds more clusters than the volume has. A link back to the
  // first cluster (the common loop) is seen at once.
  if (ordinal >= fo->dsk->maxcls || fo->ccls == fo->cluster) return false;
  // The clusters of a chain all differ: the kept one met again at another
  // place is a loop.
  if (fo->loopcls != 0 && fo->ccls == fo->loopcls && ordinal != fo->loopat) return false;
  if (fo->loopcls == 0 || ordinal - fo->loopat >= fo->loopat) {
    fo->loopcls = fo->ccls;
    fo->loopat = ordinal;
  }
  return true;
}

BYTE next_cluster(FSFILE* fo) {
  const DWORD from = fo->ccls;
  if (link_known(fo, from)) {
    fo->ccls = from + 1;
    return CE_GOOD;
  }
  BYTE stepped = FILEget_next_cluster(fo, 1);
  if (stepped == CE_GOOD && !is_data_cluster(fo->dsk, fo->ccls)) stepped = CE_INVALID_CLUSTER;
  if (stepped == CE_GOOD) {
    // At a cluster's start the position's byte offset gives the cluster's
    // place in the chain; elsewhere the check waits for the next step.
    const DWORD cluster_bytes = static_cast<DWORD>(fo->dsk->SecPerClus) * fo->dsk->sectorSize;
    if (fo->seek % cluster_bytes == 0 && !chain_goes_on(fo, fo->seek / cluster_bytes)) return CE_CHAIN_LOOP;
    learn_link(fo, from, fo->ccls);
  }
  return stepped;
}

namespace {
// size * n, or false when the product does not fit.
bool byte_count(std::size_t size, std::size_t n, std::size_t* total) { return !__builtin_mul_overflow(size, n, total); }

// The position fields of an object, saved to be put back after a failure.
struct Position {
  DWORD ccls;
  WORD sec;
  WORD pos;
  DWORD seek;
  DWORD size;
  DWORD eof;
};

Position save_position(const FSFILE* fo) {
  return Position{fo->ccls, fo->sec, fo->pos, fo->seek, fo->size, fo->flags.FileWriteEOF};
}

void restore_position(FSFILE* fo, const Position& p) {
  fo->ccls = p.ccls;
  fo->sec = p.sec;
  fo->pos = p.pos;
  fo->seek = p.seek;
  fo->size = p.size;
  fo->flags.FileWriteEOF = p.eof;
}

#if FSIO_HAS_WRITE
// Gives an empty file whose entry records no first cluster (every new file,
// and empty files made by other systems) a cluster before its first byte, so
// that writing never touches the sector that cluster 0 stands for. The
// cluster is marked in the FAT buffer only; the entry names it from the next
// FSfclose or FSfflush on, after the FAT has reached the card. Nothing is read
// or zeroed: every byte of it lies beyond the end of the file.
BYTE give_first_cluster(FSFILE* fo) {
  DISK* dsk = fo->dsk;
  fo->ccls = 0;
  const DWORD cluster = FATfindEmptyCluster(fo);
  if (cluster == 0) return CE_DISK_FULL;
  if (!cache::write_back()) return CE_WRITE_ERROR;
  if (WriteFAT(dsk, cluster, last_cluster_limit(dsk->type), FALSE) == cluster_fail_value(dsk->type)) {
    return CE_WRITE_ERROR;
  }
  fo->cluster = cluster;
  forget_walk(fo);
  fo->ccls = cluster;
  fo->sec = 0;
  fo->pos = 0;
  // Nothing is pending after the write-back above: taking the sector cannot fail.
  return cache::load(fo, Cluster2Sector(dsk, cluster), cache::Fill::zeros);
}
#endif  // FSIO_HAS_WRITE

// Where a write that has filled the last sector of a cluster goes next: at the
// end of the file into the cluster that follows in the chain if there is one,
// else into a newly appended one; inside the file along the chain.
[[gnu::always_inline]] inline BYTE next_write_cluster(FSFILE* fo) {
  if (!fo->flags.FileWriteEOF) return step_cluster(fo) ? CE_GOOD : CE_COULD_NOT_GET_CLUSTER;
  const DWORD from = fo->ccls;
  if (append_following_cluster(fo)) {
    learn_link(fo, from, fo->ccls);
    return CE_GOOD;
  }
  const BYTE stepped = next_cluster(fo);
  if (stepped == CE_GOOD) return CE_GOOD;
  fo->ccls = from;
  if (stepped != kCeEndOfChain) return CE_COULD_NOT_GET_CLUSTER;
  const BYTE appended = FILEallocate_new_cluster(fo, 0);
  if (appended == CE_DISK_FULL) return CE_DISK_FULL;
  if (appended != CE_GOOD) return CE_COULD_NOT_GET_CLUSTER;
  learn_link(fo, from, fo->ccls);
  return CE_GOOD;
}

// Puts the position back at the end of the sector a call stood in before it
// stepped on (cluster `ccls`, sector `sec`), so that a retry steps again.
inline void back_to_sector_end(FSFILE* fo, DWORD ccls, WORD sec) {
  fo->ccls = ccls;
  fo->sec = sec;
  fo->pos = static_cast<WORD>(fo->dsk->sectorSize);
}

// The long way's answer when the step to the next cluster fails (`next`)
// after `taken` bytes of an append were copied into the sector a call stood
// in (cluster `ccls`, sector `sec`): the position goes back to the end of
// that sector; a full volume undoes the call, which only grew the file, and
// releases the buffer. FSerrno is set. The count of bytes written.
inline WORD answer_failed_step(FSFILE* fo, BYTE next, DWORD ccls, WORD sec, bool eof_before, WORD taken) {
  back_to_sector_end(fo, ccls, sec);
  FSerrno = next;
  if (next != CE_DISK_FULL) return taken;
  fo->pos = static_cast<WORD>(kSectorBytes - taken);
  fo->seek -= taken;
  fo->size -= taken;
  fo->flags.FileWriteEOF = eof_before;
  cache::release(fo);
  return 0;
}

// How many of `want` whole sectors from the position's sector on lie one
// after the other on the card: the rest of this cluster, then each following
// cluster of the chain that is also the next cluster of the volume. With
// `append`, a chain that ends is first given its next clusters (the first
// fit from its last one, as a write at the end of the file would take them
// one by one), and the run goes on while they follow each other. A FAT that
// cannot be read or a volume that is full only ends the run: the step to
// the next cluster reports it in its turn.
[[gnu::always_inline]] inline DWORD run_through_clusters(FSFILE* fo, DWORD want, bool append) {
  DISK* dsk = fo->dsk;
  const DWORD per_cluster = dsk->SecPerClus;
  DWORD room = per_cluster - fo->sec;
  const DWORD limit = last_cluster_limit(dsk->type);
  const DWORD here = fo->ccls;
  DWORD last = here;
  while (room < want) {
    if (!link_known(fo, last)) {
      DWORD next = ReadFAT(dsk, last);
      if (next == limit && append) {
        fo->ccls = last;
        const bool appended = FILEallocate_new_cluster(fo, 0) == CE_GOOD;
        next = fo->ccls;
        fo->ccls = here;
        if (!appended) break;
      }
      if (next != last + 1 || !is_data_cluster(dsk, next)) break;
      learn_link(fo, last, next);
    }
    ++last;
    room += per_cluster;
  }
  return want < room ? want : room;
}

[[gnu::always_inline]] inline DWORD run_length(FSFILE* fo, DWORD want, bool append) {
  return want <= static_cast<DWORD>(fo->dsk->SecPerClus - fo->sec) ? want : run_through_clusters(fo, want, append);
}

// The position after a run of `count` sectors from it: at the end of the
// run's last sector, in the cluster that holds it (the run's clusters follow
// each other on the card).
void end_run(FSFILE* fo, DWORD count) {
  const DWORD last = fo->sec + count - 1;
  const DWORD per_cluster = fo->dsk->SecPerClus;
  fo->ccls += last / per_cluster;
  fo->sec = static_cast<WORD>(last % per_cluster);
  fo->pos = static_cast<WORD>(fo->dsk->sectorSize);
}

// FSfread's bytes after its checks and its short way: whole sectors go straight from the card
// to the caller while `direct` (until a run fails: a failed run is read again
// through the buffer, which reports the failure), the rest through the
// buffer. The count of bytes read.
[[gnu::noinline]] std::size_t read_bytes(FSFILE* stream, BYTE* out, std::size_t total, bool direct) {
  DISK* dsk = stream->dsk;
  const WORD sector_bytes = static_cast<WORD>(dsk->sectorSize);
  // The buffer holds this stream's sector only if the stream owns it.
  bool loaded = gBufferOwner == stream;
  // What the file holds from here bounds the call: reaching it is the end of
  // the file.
  std::size_t want = total;
  if (want > stream->size - stream->seek) want = stream->size - stream->seek;
  bool failed = false;
  std::size_t done = 0;
  while (done < want) {
    // Where to go back to when the sector stepped into cannot be read: the
    // end of the sector read last, so that a retry steps again.
    bool stepped = false;
    const DWORD before_ccls = stream->ccls;
    const WORD before_sec = stream->sec;
    if (stream->pos == sector_bytes) {
      stream->pos = 0;
      ++stream->sec;
      if (stream->sec == dsk->SecPerClus) {
        stream->sec = 0;
        const BYTE next = next_cluster(stream);
        if (next != CE_GOOD) {
          FSerrno = next == CE_CHAIN_LOOP ? CE_CHAIN_LOOP : CE_COULD_NOT_GET_CLUSTER;
          back_to_sector_end(stream, before_ccls, before_sec);
          failed = true;
          break;
        }
      }
      stepped = true;
      loaded = false;
    } else if (!loaded && !is_data_cluster(dsk, stream->ccls)) {
      FSerrno = CE_INVALID_CLUSTER;
      failed = true;
      break;
    }
    const std::size_t left = want - done;
    const DWORD sector = Cluster2Sector(dsk, stream->ccls) + stream->sec;
    if (!loaded && direct && stream->pos == 0 && left >= sector_bytes) {
      // A run of whole sectors, on through the clusters that follow this one
      // on the card.
      const DWORD count = run_length(stream, static_cast<DWORD>(left / sector_bytes), false);
      if (cache::read_run(stream, sector, count, out + done)) {
        const DWORD bytes = count * sector_bytes;
        done += bytes;
        stream->seek += bytes;
        end_run(stream, count);
        continue;
      }
      direct = false;
    }
    if (!loaded) {
      if (cache::load(stream, sector, cache::Fill::read) != CE_GOOD) {
        FSerrno = CE_BAD_SECTOR_READ;
        if (stepped) {
          back_to_sector_end(stream, before_ccls, before_sec);
        }
        failed = true;
        break;
      }
      loaded = true;
    }
    std::size_t chunk = static_cast<std::size_t>(sector_bytes - stream->pos);
    if (chunk > left) chunk = left;
    std::memcpy(out + done, dsk->buffer + stream->pos, chunk);
    done += chunk;
    stream->pos = static_cast<WORD>(stream->pos + chunk);
    stream->seek += static_cast<DWORD>(chunk);
  }
  if (done < total && !failed) FSerrno = kCeEndOfFile;
  return done;
}

// FSfwrite's bytes after its checks, the file holding a cluster: whole
// sectors go straight from the caller to the card while `direct` (until a
// run fails: a failed run is written again through the buffer, which reports
// the failure as a write-back does), the rest through the buffer. The count
// of bytes written.
[[gnu::always_inline]] inline std::size_t write_bytes(FSFILE* stream, const BYTE* in, std::size_t total, bool direct) {
  DISK* dsk = stream->dsk;
  const Position before = save_position(stream);
  // A failure after bytes inside the file were replaced reports them; one
  // that only grew the file undoes the growth and reports nothing.
  bool overwriting = false;
  const WORD sector_bytes = static_cast<WORD>(dsk->sectorSize);
  std::size_t done = 0;
  while (done < total) {
    if (stream->seek == stream->size) stream->flags.FileWriteEOF = 1;
    if (stream->flags.FileWriteEOF && stream->size == 0xFFFFFFFF) {
      // A FAT file cannot grow past 4 GiB - 1 bytes.
      FSerrno = CE_NONSUPPORTED_SIZE;
      break;
    }
    bool stepped = false;
    const DWORD before_ccls = stream->ccls;
    const WORD before_sec = stream->sec;
    if (stream->pos == sector_bytes) {
      if (!cache::write_back()) {
        // The full sector stays pending with this file as its owner; the
        // position stays at its end so that the sector is still the current one.
        FSerrno = CE_WRITE_ERROR;
        break;
      }
      stream->pos = 0;
      ++stream->sec;
      if (stream->sec == dsk->SecPerClus) {
        stream->sec = 0;
        const BYTE next = next_write_cluster(stream);
        if (next == CE_DISK_FULL && !overwriting) {
          // Only growing the file: nothing of this call becomes part of it.
          restore_position(stream, before);
          cache::release(stream);
          FSerrno = CE_DISK_FULL;
          return 0;
        }
        if (next != CE_GOOD) {
          // Bytes of the file replaced on the card before this point count
          // as written, and the position stays after them.
          back_to_sector_end(stream, before_ccls, before_sec);
          FSerrno = next == CE_DISK_FULL ? CE_DISK_FULL : CE_COULD_NOT_GET_CLUSTER;
          break;
        }
      }
      stepped = true;
    }
    const bool at_end = stream->flags.FileWriteEOF != 0;
    // Bytes this step may take: to the end of the sector, and no further than
    // the end of the file when overwriting (the size grows from there on), or
    // than the largest size when appending.
    const DWORD room = at_end ? 0xFFFFFFFF - stream->size : stream->size - stream->seek;
    std::size_t left = total - done;
    if (left > room) left = room;
    const DWORD sector = Cluster2Sector(dsk, stream->ccls) + stream->sec;
    if (direct && stream->pos == 0 && left >= sector_bytes) {
      // A run of whole sectors, on through the clusters that follow this one
      // on the card (at the end of the file, clusters appended for it).
      const DWORD count = run_length(stream, static_cast<DWORD>(left / sector_bytes), at_end);
      if (cache::write_run(stream, dsk, sector, count, in + done)) {
        const DWORD bytes = count * sector_bytes;
        if (!at_end) overwriting = true;
        done += bytes;
        stream->seek += bytes;
        if (at_end) stream->size += bytes;
        end_run(stream, count);
        continue;
      }
      direct = false;
    }
    std::size_t chunk = static_cast<std::size_t>(sector_bytes - stream->pos);
    if (chunk > left) chunk = left;
    // The sector is read first unless every byte of it that belongs to the
    // file is about to be replaced: a whole sector, or one at the file's end
    // (whose bytes past the end are then zeros).
    cache::Fill how = cache::Fill::reuse;
    if (stream->pos == 0 && chunk == sector_bytes) {
      how = cache::Fill::fresh;
    } else if (stream->pos == 0 && at_end) {
      how = cache::Fill::zeros;
    }
    const BYTE loaded = cache::load(stream, sector, how);
    if (loaded != CE_GOOD) {
      if (!stepped) {
        FSerrno = loaded == CE_WRITE_ERROR ? CE_WRITE_ERROR : CE_BADCACHEREAD;
        if (done == 0) return 0;
        break;
      }
      FSerrno = CE_BADCACHEREAD;
      if (!overwriting) {
        restore_position(stream, before);
        return 0;
      }
      // As for a full volume: replaced bytes count.
      back_to_sector_end(stream, before_ccls, before_sec);
      break;
    }
    if (!at_end) overwriting = true;
    std::memcpy(dsk->buffer + stream->pos, in + done, chunk);
    done += chunk;
    stream->pos = static_cast<WORD>(stream->pos + chunk);
    stream->seek += static_cast<DWORD>(chunk);
    if (at_end) stream->size += static_cast<DWORD>(chunk);
    cache::mark_written();
  }
  return done;
}

// The checks FSfread and FSfwrite make, in this order, once the call has
// bytes to move: CE_INVALID_ARGUMENT for no caller's buffer, CE_NOT_INIT for
// an object on no mounted volume, else CE_GOOD.
inline CETYPE check_target(const void* ptr, const FSFILE* stream) {
  if (ptr == nullptr) return CE_INVALID_ARGUMENT;
  return volume_mounted(stream) ? CE_GOOD : CE_NOT_INIT;
}

// What the short way of a write did: all of it; nothing because the call
// is not of that kind (the long way writes it all); nothing because its run
// of whole sectors failed (the long way then goes on through the buffer,
// which reports it); or some or nothing, after which the call ends with
// FSerrno set.
enum class Shortcut : BYTE { done, passed, failed, stopped };

// The common writes, all inside the file or all appended to it. Whole
// sectors from the end of the sector written last, nothing pending in the
// buffer: straight to the card, within its cluster or, from the end of a
// cluster, within the next one. Bytes inside the sector this stream holds,
// past its first byte (a sector entered at its first byte is cleared or
// read first): copied into the buffer; at the end of the file, less than a
// sector more goes on into the next sector (of the next cluster from the
// end of one), taken without reading it. Every step and failure is the long
// way's, written out. (A mounted volume's sectors are kSectorBytes long.)
// With Shortcut::stopped, `taken` counts the bytes written.
struct ShortWay {
  Shortcut way;
  WORD taken;
};
[[gnu::always_inline]] inline ShortWay write_short(FSFILE* stream, const BYTE* in, std::size_t total) {
  DISK* dsk = stream->dsk;
  const DWORD seek = stream->seek;
  const DWORD size = stream->size;
  const bool at_end = seek == size || stream->flags.FileWriteEOF;
  if (total > (at_end ? 0xFFFFFFFF - size : size - seek)) return {Shortcut::passed, 0};
  const DWORD pos = stream->pos;
  const DWORD next_sec = static_cast<DWORD>(stream->sec) + 1;
  if (pos == kSectorBytes) {
    if (gNeedDataWrite || total % kSectorBytes != 0) return {Shortcut::passed, 0};
    const DWORD per_cluster = dsk->SecPerClus;
    const DWORD count = static_cast<DWORD>(total / kSectorBytes);
    DWORD first = next_sec;
    const bool step = count > per_cluster - first;
    if (step && (first != per_cluster || count > per_cluster)) return {Shortcut::passed, 0};
    const bool eof_before = stream->flags.FileWriteEOF != 0;
    if (seek == size) stream->flags.FileWriteEOF = 1;
    if (step) {
      // From the end of a cluster, at most a cluster's sectors: one step
      // first, as the long way takes it (appending a cluster at the end of
      // the file), and with its answers to a failed step: a full volume
      // undoes everything of the call, another failure leaves the position
      // at the end of the cluster.
      const DWORD here = stream->ccls;
      const WORD sec = stream->sec;
      const BYTE next = next_write_cluster(stream);
      if (next != CE_GOOD) return {Shortcut::stopped, answer_failed_step(stream, next, here, sec, eof_before, 0)};
      // At the start of the new cluster: where the long way goes on from
      // if the run fails (through the buffer, which reports the failure).
      stream->sec = 0;
      stream->pos = 0;
      first = 0;
    }
    if (!cache::write_run(stream, dsk, Cluster2Sector(dsk, stream->ccls) + first, count, in)) {
      return {Shortcut::failed, 0};
    }
    // Taken from the object again rather than kept across the write
    // (FileWriteEOF is set now exactly when the call appends): the end of
    // the run's last sector, counted from the start of the new cluster
    // (pos 0) or from the end of the sector before the run.
    stream->sec = static_cast<WORD>(stream->sec + total / kSectorBytes - (stream->pos == 0 ? 1 : 0));
    stream->pos = kSectorBytes;
    stream->seek += static_cast<DWORD>(total);
    if (stream->flags.FileWriteEOF) stream->size += static_cast<DWORD>(total);
    return {Shortcut::done, 0};
  }
  if (gBufferOwner != stream || pos == 0) return {Shortcut::passed, 0};
  BYTE* to = dsk->buffer + pos;
  if (pos + total <= kSectorBytes) {
    // The object first, then the bytes: nothing but the copy is left to do.
    if (seek == size) stream->flags.FileWriteEOF = 1;
    stream->pos = static_cast<WORD>(pos + total);
    cache::mark_written();
    stream->seek = seek + static_cast<DWORD>(total);
    if (at_end) stream->size = size + static_cast<DWORD>(total);
    std::memcpy(to, in, total);
    return {Shortcut::done, 0};
  }
  // At the end of the file, into less than the next sector; the long way
  // takes every other call whole.
  const std::size_t chunk = kSectorBytes - pos;
  const std::size_t rest = total - chunk;
  if (!at_end || rest >= kSectorBytes) return {Shortcut::passed, 0};
  const bool eof_before = stream->flags.FileWriteEOF != 0;
  if (seek == size) stream->flags.FileWriteEOF = 1;
  stream->pos = kSectorBytes;
  cache::mark_written();
  stream->seek = seek + static_cast<DWORD>(chunk);
  stream->size = size + static_cast<DWORD>(chunk);
  std::memcpy(to, in, chunk);
  // What the long way does next, written out: the full sector goes to the
  // card (a failure leaves it pending, the position at its end); from the
  // end of a cluster, a step to the next one, with the long way's answers
  // to a failed step (a full volume undoes the call, which only grew the
  // file; another failure keeps the bytes written); and the next sector,
  // past the end of the file, is taken without reading: the rest of the
  // call, then zeros.
  const DWORD here = stream->ccls;
  const WORD sec = stream->sec;
  DWORD sector = Cluster2Sector(dsk, here) + sec;
  if (!cache::write_back_sector(sector, dsk)) {
    FSerrno = CE_WRITE_ERROR;
    return {Shortcut::stopped, static_cast<WORD>(chunk)};
  }
  ++sector;
  DWORD into = next_sec;
  if (into >= dsk->SecPerClus) {
    const BYTE next = next_write_cluster(stream);
    if (next != CE_GOOD) {
      return {Shortcut::stopped, answer_failed_step(stream, next, here, sec, eof_before, static_cast<WORD>(chunk))};
    }
    into = 0;
    sector = Cluster2Sector(dsk, stream->ccls);
  }
  stream->pos = 0;
  stream->sec = static_cast<WORD>(into);
  cache::take_fresh(stream, sector);
  std::memcpy(dsk->buffer, in + chunk, rest);
  std::memset(dsk->buffer + rest, 0, kSectorBytes - rest);
  stream->pos = static_cast<WORD>(rest);
  cache::mark_written();
  stream->seek += static_cast<DWORD>(rest);
  stream->size += static_cast<DWORD>(rest);
  return {Shortcut::done, 0};
}

}  // namespace
}  // namespace fsio

using namespace fsio;

// ---- Reading, seeking and position ------------------------------------------

std::size_t FSfread(void* ptr, std::size_t size, std::size_t n, FSFILE* stream) {
  fsio::CallLock lock;
  FSerrno = CE_GOOD;
  if (stream == nullptr || !object_usable(stream)) {
    FSerrno = CE_FILENOTOPENED;
    return 0;
  }
  if (!stream->flags.read) {
    FSerrno = CE_WRITEONLY;
    return 0;
  }
  std::size_t total = 0;
  if (!byte_count(size, n, &total)) total = static_cast<std::size_t>(-1);  // bounded by the file
  if (total == 0) return 0;  // size 0 or n 0: nothing to read, nothing to divide
  const CETYPE reachable = check_target(ptr, stream);
  if (reachable != CE_GOOD) {
    FSerrno = reachable;
    return 0;
  }
  if (!cache::write_back()) {
    FSerrno = CE_WRITE_ERROR;
    return 0;
  }
  BYTE* out = static_cast<BYTE*>(ptr);
  DISK* dsk = stream->dsk;
  // The common reads (a mounted volume's sectors are kSectorBytes long).
  const DWORD in_file = stream->size - stream->seek;
  const DWORD pos = stream->pos;
  if (total <= in_file) {
    if (pos == kSectorBytes && total % kSectorBytes == 0) {
      // Whole sectors from the end of the sector read last, within its
      // cluster: straight to the caller. From the end of a cluster, at most a
      // cluster's sectors: as read_bytes would take them, one step along the
      // chain first (a failed step, or a failed run after it, puts the
      // position back at the end of the cluster; read_bytes then reports the
      // run's failure, stepping again within the FAT sector held).
      const DWORD per_cluster = dsk->SecPerClus;
      const DWORD sec = stream->sec;
      const DWORD count = static_cast<DWORD>(total / kSectorBytes);
      DWORD first = sec + 1;
      const DWORD here = stream->ccls;
      if (count > per_cluster - first) {
        if (first != per_cluster || count > per_cluster) return read_bytes(stream, out, total, true) / size;
        const BYTE next = next_cluster(stream);
        if (next != CE_GOOD) {
          FSerrno = next == CE_CHAIN_LOOP ? CE_CHAIN_LOOP : CE_COULD_NOT_GET_CLUSTER;
          back_to_sector_end(stream, here, static_cast<WORD>(sec));
          return 0;
        }
        first = 0;
      }
      if (!cache::read_run(stream, Cluster2Sector(dsk, stream->ccls) + first, count, out)) {
        back_to_sector_end(stream, here, static_cast<WORD>(sec));
        return read_bytes(stream, out, total, false) / size;
      }
      stream->sec = static_cast<WORD>(first + count - 1);
      stream->seek += static_cast<DWORD>(total);
      return n;
    } else if (gBufferOwner == stream) {
      if (pos + total <= kSectorBytes) {
        // Bytes of the sector this stream holds in the buffer: copied from
        // there, once the object has moved on (nothing is kept across the copy).
        const BYTE* from = dsk->buffer + pos;
        stream->pos = static_cast<WORD>(pos + total);
        stream->seek += static_cast<DWORD>(total);
        std::memcpy(out, from, total);
        return n;
      }
      const std::size_t chunk = kSectorBytes - pos;
      const std::size_t rest = total - chunk;
      const DWORD next_sec = static_cast<DWORD>(stream->sec) + 1;
      if (rest < kSectorBytes && next_sec < dsk->SecPerClus) {
        // On into less than the next sector of the same cluster, as
        // read_bytes would go: the rest of this sector, then the next one
        // read into the buffer. A failed read leaves the position at the end
        // of this sector, the bytes copied counted.
        std::memcpy(out, dsk->buffer + pos, chunk);
        stream->pos = kSectorBytes;
        stream->seek += static_cast<DWORD>(chunk);
        if (cache::load(stream, Cluster2Sector(dsk, stream->ccls) + next_sec, cache::Fill::read) != CE_GOOD) {
          FSerrno = CE_BAD_SECTOR_READ;
          return chunk / size;
        }
        stream->sec = static_cast<WORD>(next_sec);
        stream->pos = static_cast<WORD>(rest);
        stream->seek += static_cast<DWORD>(rest);
        std::memcpy(out + chunk, dsk->buffer, rest);
        return n;
      }
    }
  }
  return read_bytes(stream, out, total, true) / size;
}

CETYPE fsio::seek_to(FSFILE* stream, long long target) {
  if (!cache::write_back()) return CE_WRITE_ERROR;
  if (target < 0 || target > static_cast<long long>(stream->size)) return CE_INVALID_ARGUMENT;
  DISK* dsk = stream->dsk;
  const DWORD new_seek = static_cast<DWORD>(target);
  const Position before = save_position(stream);

  if (!is_data_cluster(dsk, stream->cluster)) {
    // A file without a cluster of its own can only be empty; nothing to read.
    if (stream->size != 0) return CE_COULD_NOT_GET_CLUSTER;
    stream->ccls = stream->cluster;
    stream->sec = 0;
    stream->pos = 0;
    stream->seek = 0;
    stream->flags.FileWriteEOF = 0;
    cache::release(stream);
    return CE_GOOD;
  }

  const DWORD sector_bytes = dsk->sectorSize;
  DWORD pos = new_seek % sector_bytes;
  const DWORD ordinal = new_seek / sector_bytes;
  DWORD skip = ordinal / dsk->SecPerClus;
  DWORD sec = ordinal % dsk->SecPerClus;

  // A target at or after the current cluster is reached by walking on from
  // it; one before it by walking from the first cluster.
  DWORD from = current_cluster_ordinal(stream);
  if (from > skip) {
    stream->ccls = stream->cluster;
    from = 0;
  }
  // Links of the known run are taken in one stride.
  if (link_known(stream, stream->ccls)) {
    DWORD stride = stream->chk - (stream->ccls - stream->cluster);
    if (stride > skip - from) stride = skip - from;
    stream->ccls += stride;
    from += stride;
  }
  // Past the run, the links are read from the FAT (and extend the run when
  // they lead to the next cluster in line): those in line in the FAT sector
  // held in one stride, any other one by one.
  bool ok = true;
  bool looped = false;
  for (DWORD i = from; i < skip && ok; ++i) {
    const DWORD last = stream->ccls;
    const DWORD in_line = links_in_line(dsk, last, skip - i);
    if (in_line != 0) {
      learn_links(stream, last, in_line);
      stream->ccls = last + in_line;
      i += in_line - 1;
      continue;
    }
    BYTE stepped = FILEget_next_cluster(stream, 1);
    if (stepped == CE_GOOD && !chain_goes_on(stream, i + 1)) stepped = CE_CHAIN_LOOP;
    if (stepped == CE_GOOD) {
      learn_link(stream, last, stream->ccls);
      continue;
    }
    // The chain may end exactly where the file ends, when the file fills a
    // whole number of clusters and the target is its end.
    if (stepped == kCeEndOfChain && i + 1 == skip && pos == 0 && sec == 0 && new_seek == stream->size) {
      stream->ccls = last;
      if (stream->flags.write && !write_protected()) {
        if (FILEallocate_new_cluster(stream, 0) == CE_GOOD) {
          learn_link(stream, last, stream->ccls);
        } else {
          ok = false;
        }
      } else {
        sec = static_cast<DWORD>(dsk->SecPerClus) - 1;
        pos = sector_bytes;
      }
    } else {
      ok = false;
      if (stepped == CE_CHAIN_LOOP) looped = true;
    }
  }
  if (!ok) {
    restore_position(stream, before);
    return looped ? CE_CHAIN_LOOP : CE_COULD_NOT_GET_CLUSTER;
  }
  // The sector at the new position is not read here: the next read or write
  // loads it when it needs it, and a write that covers it whole never does.
  cache::release(stream);
  stream->sec = static_cast<WORD>(sec);
  stream->pos = static_cast<WORD>(pos);
  stream->seek = new_seek;
  stream->flags.FileWriteEOF = 0;
  return CE_GOOD;
}

int FSfseek(FSFILE* stream, long offset, int whence) {
  fsio::CallLock lock;
  if (stream == nullptr || !object_usable(stream)) {
    FSerrno = CE_FILENOTOPENED;
    return -1;
  }
  if (!volume_mounted(stream)) {
    FSerrno = CE_NOT_INIT;
    return -1;
  }
  long long target = offset;
  if (whence == 1) {
    target = static_cast<long long>(stream->seek) + offset;
  } else if (whence == 2) {
    target = static_cast<long long>(stream->size) - offset;
  }
  FSerrno = seek_to(stream, target);
  return FSerrno == CE_GOOD ? 0 : -1;
}

long FSftell(FSFILE* fo) {
  fsio::CallLock lock;
  if (fo == nullptr) {
    FSerrno = CE_FILENOTOPENED;
    return -1;
  }
  FSerrno = CE_GOOD;
  return static_cast<long>(fo->seek);
}

int FSfeof(FSFILE* stream) {
  fsio::CallLock lock;
  if (stream == nullptr) {
    FSerrno = CE_FILENOTOPENED;
    return -1;
  }
  FSerrno = CE_GOOD;
  return stream->seek == stream->size ? 1 : 0;
}

void FSrewind(FSFILE* fo) {
  fsio::CallLock lock;
  if (fo == nullptr || !object_usable(fo)) {
    FSerrno = CE_FILENOTOPENED;
    return;
  }
  if (!cache::write_back()) {
    // The pending bytes stay with their owner for a later write-back. If they
    // are this file's, its position must keep naming their sector.
    FSerrno = CE_WRITE_ERROR;
    if (gBufferOwner == fo) return;
  }
  fo->seek = 0;
  fo->pos = 0;
  fo->sec = 0;
  fo->ccls = fo->cluster;
  fo->flags.FileWriteEOF = 0;
  if (!gNeedDataWrite) cache::drop_owner();
}

// ---- Writing ------------------------------------------------------------------

#if FSIO_HAS_WRITE

std::size_t FSfwrite(const void* ptr, std::size_t size, std::size_t n, FSFILE* stream) {
  fsio::CallLock lock;
  // Asked first and used in its place among the checks below (the card's
  // answer is the same a moment later): the arguments are then all that
  // lives across the driver's call.
  const bool protected_card = write_protected();
  if (stream == nullptr || !object_usable(stream)) {
    FSerrno = CE_FILENOTOPENED;
    return 0;
  }
  std::size_t total = 0;
  if (!byte_count(size, n, &total)) {
    FSerrno = CE_INVALID_ARGUMENT;
    return 0;
  }
  if (!stream->flags.write) {
    FSerrno = CE_READONLY;
    return 0;
  }
  if (total == 0) return 0;
  const CETYPE reachable = check_target(ptr, stream);
  if (reachable != CE_GOOD) {
    FSerrno = reachable;
    return 0;
  }
  if (protected_card) {
    FSerrno = CE_WRITE_PROTECTED;
    return 0;
  }
  DISK* dsk = stream->dsk;
  // Every position is reached from the file's first cluster (or is that of
  // a file without one, cluster 0): when its cluster is a data cluster, the
  // first one is as well.
  if (!is_data_cluster(dsk, stream->ccls)) {
    // Only an empty file may lack a cluster; it gets one before the first byte.
    if (is_data_cluster(dsk, stream->cluster) || stream->size != 0 || stream->seek != 0) {
      FSerrno = CE_INVALID_CLUSTER;
      return 0;
    }
    const BYTE given = give_first_cluster(stream);
    if (given != CE_GOOD) {
      stream->ccls = stream->cluster;
      FSerrno = given;
      return 0;
    }
  }

  const BYTE* in = static_cast<const BYTE*>(ptr);
  const ShortWay short_way = write_short(stream, in, total);
  if (short_way.way == Shortcut::done) return n;
  if (short_way.way == Shortcut::stopped) return short_way.taken / size;
  return write_bytes(stream, in, total, short_way.way == Shortcut::passed) / size;
}

#endif  // FSIO_HAS_WRITE

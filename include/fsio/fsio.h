/* The file-system library's public interface, usable from C99 and C++: mount,
 * stdio-like file calls, directory calls, wildcard search, format and
 * partition table. C++ programs may include <fsio/FSIO.hpp> instead, which
 * includes this header and adds a few C++ names.
 *
 * Conventions: public calls return 0 (or a pointer, or a count) on success and
 * -1 (or a null pointer, or a short count) on failure, with the reason in
 * FSerrno. No call is re-entrant; one call at a time.
 *
 * When data is on the card: written bytes, FAT changes and a file's directory
 * entry (its size and write time) are held in the library's two one-sector
 * buffers and reach the card when another sector needs the buffer and, at the
 * latest, when the file is closed with FSfclose or flushed with FSfflush.
 * There is no unmount: close every file before the card is removed.
 *
 * What survives a power cut. The power may go after any sector write. Every
 * change is written so that the card mounts again afterwards and nothing on
 * it names a cluster that is free or belongs to something else:
 *  - A file's bytes, size and write time are on the card once FSfclose or
 *    FSfflush has returned 0. Bytes written after that are in the file after
 *    a cut only once the next FSfclose or FSfflush returns; until then the
 *    file reads back as at its last close or flush (bytes overwritten in
 *    place may read old or new, sector by sector).
 *  - A new file's entry names no cluster until its first close or flush: a
 *    cut before that leaves an empty file (or no file, if its entry had not
 *    been written yet). An empty file owns no cluster.
 *  - FSmkdir: each directory made along the path either exists whole (its
 *    "." and "..", its cluster marked in every FAT copy) or does not exist.
 *  - FSremove, FSrename and FSattrib change one entry in one sector write:
 *    after a cut the entry is wholly old or wholly new. FSrmdir with subtree
 *    removes entry by entry; a cut leaves a part of the tree, every part whole.
 *  - Long names (FSIO_USE_LFN): a new name's long-name entries and its 8.3
 *    entry are written in one sector write whenever they fit in one sector
 *    (names of up to 195 UTF-16 code units; the library places them so), and
 *    removal and a rename in place erase or rewrite them the same way: after a
 *    cut the name is wholly old or wholly new. A longer name's entries span
 *    two sectors: a cut between the two writes leaves long-name entries with
 *    no 8.3 entry after them (orphans, which other systems' checkers report
 *    and remove; they name no cluster). A rename to a name that needs more
 *    entries than stand free in front of the old one moves the entry: the old
 *    one is erased first, so a cut between leaves the file's clusters lost
 *    (recovered by checkers) rather than named twice.
 *  - What a cut may leave behind: clusters marked used that nothing names
 *    (lost clusters: space, not data), the second FAT copy behind the first,
 *    the FAT32 free count marked unknown, a file's chain longer than its size.
 *    Other systems' checkers report these and mend them without loss.
 * Outside the guarantee: a sector the card itself tears in the middle of a
 * write (the card must finish or drop each single-sector write), and a card
 * that reports a write as done that it did not store.
 */
#ifndef FSIO_FSIO_H
#define FSIO_FSIO_H

#include <stddef.h>
#include <stdint.h>

#include "config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of the library. The order and values are part of the interface. */
enum CETYPE {
  CE_GOOD = 0,
  CE_ERASE_FAIL,
  CE_NOT_PRESENT,
  CE_NOT_FORMATTED,
  CE_BAD_PARTITION,
  CE_UNSUPPORTED_FS,
  CE_INIT_ERROR,
  CE_NOT_INIT,
  CE_BAD_SECTOR_READ,
  CE_WRITE_ERROR,
  CE_INVALID_CLUSTER,
  CE_FILE_NOT_FOUND,
  CE_DIR_NOT_FOUND,
  CE_BAD_FILE,
  CE_DONE,
  CE_COULD_NOT_GET_CLUSTER,
  CE_FILENAME_2_LONG,
  CE_FILENAME_EXISTS,
  CE_INVALID_FILENAME,
  CE_DELETE_DIR,
  CE_DIR_FULL,
  CE_DISK_FULL,
  CE_DIR_NOT_EMPTY,
  CE_NONSUPPORTED_SIZE,
  CE_WRITE_PROTECTED,
  CE_FILENOTOPENED,
  CE_SEEK_ERROR,
  CE_BADCACHEREAD,
  CE_CARDFAT32,
  CE_READONLY,
  CE_WRITEONLY,
  CE_INVALID_ARGUMENT,
  CE_TOO_MANY_FILES_OPEN,
  CE_UNSUPPORTED_SECTOR_SIZE,
  /* A file's cluster chain comes back to a cluster it passed (or would hold
   * more clusters than the volume has): a read stops after the bytes before
   * the loop, a seek past them fails. (A chain that ends before the file's
   * size ends the read with CE_COULD_NOT_GET_CLUSTER.) */
  CE_CHAIN_LOOP
};
typedef enum CETYPE CETYPE;

/* Left in FSerrno by FSfread when the end of the file ended the read (a value
 * outside CETYPE; C++ also has it as fsio::kCeEndOfFile). */
#define FSIO_CE_END_OF_FILE 61

struct DISK; /* the mounted volume (internal to the library) */

/* Access and state flags of a file object: one 32-bit word of three bits. */
typedef struct FILEFLAGS {
  unsigned int write : 1;        /* the object may be written */
  unsigned int read : 1;         /* the object may be read */
  unsigned int FileWriteEOF : 1; /* writing is at the end: each byte written grows the file */
} FILEFLAGS;

/* A file object: an open file, a directory being searched or created, or the
 * current directory. Callers hold pointers to the library's objects and read
 * no field. */
typedef struct FSFILE {
  struct DISK* dsk;  /* the volume (always gDiskData) */
  uint32_t cluster;  /* first cluster of the chain; 0 for a file without clusters */
  uint32_t ccls;     /* cluster holding the current position */
  uint16_t sec;      /* sector of the position within ccls */
  uint16_t pos;      /* byte of the position within that sector; 512 = used up */
  uint32_t seek;     /* position in bytes from the start of the file */
  uint32_t size;     /* file size in bytes */
  FILEFLAGS flags;
  uint16_t time;     /* packed FAT time of the entry */
  uint16_t date;     /* packed FAT date of the entry */
  char name[11];     /* 11-character short name (name blank-padded to 8, extension to 3) */
  uint16_t entry;    /* index of the object's entry within its directory */
  uint16_t chk;      /* links of the chain known to run on: the FAT entry of cluster + i
                        holds cluster + i + 1 for every i < chk (learnt as the chain is walked) */
  uint16_t attributes; /* attribute bits of the entry (low 8 bits) */
  uint32_t dirclus;  /* first cluster of the directory holding the entry */
  uint32_t dirccls;  /* directory cluster of the most recent entry access */
  uint32_t loopcls;  /* a cluster met while walking the chain (0: none), to see a
                        chain that loops back on itself */
  uint32_t loopat;   /* its place in the chain (0: the first cluster) */
} FSFILE;

#if FSIO_HAS_SEARCH
/* Search record of FindFirst/FindNext, owned by the caller. */
typedef struct SearchRec {
  char filename[13];         /* name found, "NAME.EXT", zero-terminated */
  unsigned char attributes;  /* DIR_Attr of the entry found */
  uint32_t filesize;         /* DIR_FileSize of the entry found */
  uint32_t timestamp;        /* packed date * 65536 + packed time */
  uint32_t entry;            /* index of the entry found; the next search continues after it */
  char searchname[13];       /* the pattern as passed to FindFirst */
  unsigned char searchattr;  /* attribute mask given to FindFirst */
  uint32_t cwdclus;          /* dirclus of the current directory when FindFirst ran */
  unsigned char initialized; /* 1 after a successful FindFirst */
#if FSIO_USE_LFN
  char longname[766];        /* the name found in UTF-8: its long name, else the 8.3 name as PCs show it */
  char longpattern[256];     /* the pattern as passed to FindFirst (UTF-8, up to 255 bytes) */
#endif
} SearchRec;
#endif /* FSIO_HAS_SEARCH */

/* Code of the last failure of a public call: a CETYPE value, or
 * FSIO_CE_END_OF_FILE left by FSfread. */
extern uint8_t FSerrno;

/* ---- Mount ---------------------------------------------------------------- */

/* Resets the library's state (all file slots free, buffers empty), brings up
 * the card and mounts its FAT volume; the root becomes the current directory.
 * Returns 1 on success (FSerrno = CE_GOOD), 0 on failure. FSerrno: CE_INIT_ERROR,
 * CE_UNSUPPORTED_SECTOR_SIZE, CE_BAD_SECTOR_READ, CE_BAD_PARTITION,
 * CE_UNSUPPORTED_FS, CE_NOT_FORMATTED. */
int FSInit(void);

/* Returns FSerrno; changes nothing. */
int FSerror(void);

/* ---- Files ---------------------------------------------------------------- */

/* Opens or creates fileName in the current directory with mode "r", "r+", "w",
 * "w+", "a", "a+". An open that would write a file that another object has
 * open fails with CE_INVALID_ARGUMENT (opening for reading is always allowed).
 * A created or emptied file has size 0 and no cluster until it is written. A
 * directory that cannot be read to its end fails with CE_BADCACHEREAD and
 * creates nothing. Returns a slot or a null pointer. FSerrno: CE_GOOD on success, else
 * CE_FILE_NOT_FOUND, CE_INVALID_ARGUMENT, CE_TOO_MANY_FILES_OPEN,
 * CE_INVALID_FILENAME, CE_WRITE_PROTECTED, CE_SEEK_ERROR, CE_WRITE_ERROR,
 * CE_BADCACHEREAD, CE_BAD_SECTOR_READ, CE_ERASE_FAIL, CE_DIR_FULL, CE_DISK_FULL,
 * CE_NOT_INIT. A read-only build (FSIO_READ_ONLY) opens with "r" only: every
 * other mode fails with CE_WRITE_PROTECTED. */
FSFILE* FSfopen(const char* fileName, const char* mode);

/* Ends the use of a file; a file open for writing gets its data, FAT changes
 * and directory entry (size, write time, first cluster) written, in that
 * order, and clusters beyond its end given back; an empty file gives back all
 * of its clusters and records cluster 0. Everything written survives a power
 * cut from the moment it returns 0. Returns 0 or -1; after -1 the file stays
 * open and the call may be repeated (except when only giving back an empty
 * file's clusters failed: those stay lost, the file is closed).
 * FSerrno: CE_GOOD, CE_WRITE_ERROR, CE_BADCACHEREAD,
 * CE_WRITE_PROTECTED, CE_FILENOTOPENED (null, or a slot not open), CE_NOT_INIT. */
int FSfclose(FSFILE* fo);

/* For files held open a long time (data loggers): writes the pending data, the
 * FAT and the directory entry (size, write time) as FSfclose does, so that
 * everything written before it survives a power cut, and leaves the file open
 * at the same position. A file open for reading only, or on a write-protected
 * card: 0, nothing written. Returns 0 or -1 (EOF). FSerrno: CE_GOOD,
 * CE_WRITE_ERROR, CE_BADCACHEREAD, CE_FILENOTOPENED, CE_NOT_INIT. */
int FSfflush(FSFILE* fo);

/* Reads up to size*n bytes (any count; size 0 reads nothing and returns 0);
 * returns the number of whole items read. After a failure the position is
 * that of the last byte read. FSerrno: CE_GOOD, FSIO_CE_END_OF_FILE at the end
 * of the file, CE_WRITEONLY, CE_WRITE_ERROR, CE_BAD_SECTOR_READ,
 * CE_COULD_NOT_GET_CLUSTER, CE_CHAIN_LOOP, CE_INVALID_CLUSTER, CE_FILENOTOPENED,
 * CE_INVALID_ARGUMENT, CE_NOT_INIT. */
size_t FSfread(void* ptr, size_t size, size_t n, FSFILE* stream);

#if FSIO_HAS_WRITE
/* Writes size*n bytes (any count); returns the number of whole items written.
 * A failure returns the items written so far, the position after the last
 * byte written; CE_DISK_FULL and CE_BADCACHEREAD in a call that replaced no
 * byte of the file (it only grew it) return 0 with the position and size as
 * before the call. FSerrno is
 * changed only on failure: CE_READONLY, CE_WRITE_PROTECTED, CE_WRITE_ERROR,
 * CE_BADCACHEREAD, CE_DISK_FULL, CE_COULD_NOT_GET_CLUSTER, CE_INVALID_CLUSTER,
 * CE_NONSUPPORTED_SIZE (4 GiB - 1), CE_FILENOTOPENED, CE_INVALID_ARGUMENT, CE_NOT_INIT. */
size_t FSfwrite(const void* ptr, size_t size, size_t n, FSFILE* stream);
#endif /* FSIO_HAS_WRITE */

/* Moves to offset from the start (whence 0), the current position (1) or
 * backwards from the end (2). Returns 0 (FSerrno = CE_GOOD) or -1 with the
 * position unchanged. FSerrno: CE_INVALID_ARGUMENT, CE_WRITE_ERROR,
 * CE_COULD_NOT_GET_CLUSTER, CE_CHAIN_LOOP, CE_BADCACHEREAD, CE_FILENOTOPENED, CE_NOT_INIT. */
int FSfseek(FSFILE* stream, long offset, int whence);

/* The position in bytes; FSerrno = CE_GOOD. */
long FSftell(FSFILE* fo);

/* 1 when the position is at the end of the file, else 0; FSerrno = CE_GOOD. */
int FSfeof(FSFILE* stream);

/* Moves to position 0. Leaves FSerrno unchanged, except CE_WRITE_ERROR when
 * pending data could not be written back (the bytes stay pending; a file whose
 * own bytes they are stays where it was) and CE_FILENOTOPENED. */
void FSrewind(FSFILE* fo);

#if FSIO_HAS_WRITE
/* Deletes fileName of the current directory (entry and cluster chain).
 * A file that is open is not removed (CE_INVALID_ARGUMENT).
 * Returns 0 or -1. FSerrno: CE_GOOD, CE_WRITE_PROTECTED, CE_INVALID_FILENAME,
 * CE_FILE_NOT_FOUND, CE_DELETE_DIR, CE_ERASE_FAIL, CE_INVALID_ARGUMENT, CE_NOT_INIT. */
int FSremove(const char* fileName);

/* Renames the entry described by fo within its directory; fo keeps its old
 * name on failure. Returns 0 or -1. FSerrno: CE_GOOD, CE_FILENOTOPENED,
 * CE_INVALID_FILENAME, CE_FILENAME_EXISTS, CE_BADCACHEREAD, CE_WRITE_ERROR,
 * CE_WRITE_PROTECTED, CE_NOT_INIT. */
int FSrename(const char* fileName, FSFILE* fo);

/* Sets the attribute byte of the entry described by file (bits 0x01 0x02 0x04
 * 0x20 only). Returns 0 or -1. FSerrno: CE_GOOD, CE_FILENOTOPENED,
 * CE_INVALID_ARGUMENT, CE_BADCACHEREAD, CE_WRITE_ERROR, CE_WRITE_PROTECTED, CE_NOT_INIT. */
int FSattrib(FSFILE* file, unsigned char attributes);
#endif /* FSIO_HAS_WRITE */

/* ---- Directories ---------------------------------------------------------- */

#if FSIO_HAS_DIRS
/* Makes the directory named by path current (backslash separators, leading
 * backslash for the root, "." and ".."). Returns 0 or -1; on failure the current
 * directory is unchanged. FSerrno: CE_GOOD, CE_INVALID_ARGUMENT,
 * CE_INVALID_FILENAME, CE_DIR_NOT_FOUND, CE_BADCACHEREAD, CE_INVALID_CLUSTER
 * (a directory entry pointing outside the data area), CE_NOT_INIT. */
int FSchdir(const char* path);
#endif /* FSIO_HAS_DIRS */

#if FSIO_HAS_DIR_EDIT
/* Makes every missing directory along path. Each new directory's cluster,
 * "." and ".." and FAT marks are on the card before its entry names it, so a
 * failure (or a power cut) leaves no entry of a half-made directory. Returns 0
 * (also when all existed) or -1. FSerrno: CE_GOOD, CE_WRITE_PROTECTED, CE_INVALID_ARGUMENT,
 * CE_INVALID_FILENAME, CE_BADCACHEREAD, CE_WRITE_ERROR, CE_DIR_FULL, CE_DISK_FULL,
 * CE_FILENAME_EXISTS (a component names a file or a directory that cannot be
 * entered), CE_INVALID_CLUSTER, CE_NOT_INIT. */
int FSmkdir(const char* path);

/* Removes the directory named by path; with rmsubdirs non-zero everything
 * below it too, else it must be empty. Returns 0 or -1. FSerrno: CE_GOOD,
 * CE_DIR_NOT_FOUND, CE_INVALID_ARGUMENT (the root, the current directory or
 * one above it, a tree holding an open file), CE_BADCACHEREAD,
 * CE_DIR_NOT_EMPTY, CE_ERASE_FAIL, CE_NOT_INIT. */
int FSrmdir(const char* path, unsigned char rmsubdirs);
#endif /* FSIO_HAS_DIR_EDIT */

#if FSIO_HAS_DIRS
/* Writes the current directory's path ("\\" for the root, "\\ONE\\TWO") into
 * path (numchars bytes incl. the terminator) or, when path is null, into a
 * static 10-byte buffer; numchars below 1 is refused, above 127 used as 127.
 * Returns the buffer or a null pointer. FSerrno: CE_GOOD, CE_INVALID_ARGUMENT,
 * CE_BADCACHEREAD, CE_BAD_SECTOR_READ, CE_NOT_INIT. */
char* FSgetcwd(char* path, int numchars);
#endif /* FSIO_HAS_DIRS */

/* ---- Search --------------------------------------------------------------- */

#if FSIO_HAS_SEARCH
/* Starts a search of the current directory for pattern fileName (with * and ?)
 * among entries whose attribute bits all lie in attr. Returns 0 or -1.
 * FSerrno: CE_GOOD, CE_INVALID_FILENAME, CE_FILE_NOT_FOUND, CE_BADCACHEREAD,
 * CE_INVALID_ARGUMENT (no record), CE_NOT_INIT. */
int FindFirst(const char* fileName, unsigned int attr, SearchRec* rec);

/* The next match after rec->entry. Returns 0 or -1. FSerrno: CE_GOOD,
 * CE_INVALID_FILENAME, CE_FILE_NOT_FOUND, CE_NOT_INIT, CE_INVALID_ARGUMENT. */
int FindNext(SearchRec* rec);
#endif /* FSIO_HAS_SEARCH */

/* ---- Format and partition table ------------------------------------------- */

#if FSIO_HAS_FORMAT
/* Formats the card: mode 0 keeps the boot sector and clears FATs and root,
 * mode 1 writes a new boot sector in partition 0 first. All files must be
 * closed. Returns 0 or -1. FSerrno: CE_GOOD, CE_INIT_ERROR, CE_BAD_PARTITION,
 * CE_BADCACHEREAD, CE_INVALID_ARGUMENT, CE_WRITE_ERROR. */
int FSformat(char mode, long int serialNumber, const char* volumeID);

/* Writes a master boot record with one FAT12/FAT16 partition covering
 * firstSector to numSectors - 1 (numSectors: the card's size in sectors, at
 * most its capacity). Brings the card up itself first, so it may be the first
 * call on a blank card; FSformat(1, ...) then formats the partition and FSInit
 * mounts it. Returns 0 (FSerrno unchanged) or -1. FSerrno: CE_INVALID_ARGUMENT
 * (firstSector 0, the partition empty, 4193632 sectors or more, or past the
 * card's end; nothing written), CE_INIT_ERROR, CE_UNSUPPORTED_SECTOR_SIZE,
 * CE_WRITE_ERROR. */
int FSCreateMBR(long unsigned int firstSector, long unsigned int numSectors);
#endif /* FSIO_HAS_FORMAT */

#if FSIO_USE_EXTRA_CALLS
/* ---- Everyday calls (FSIO_USE_EXTRA_CALLS) ---------------------------------
 * Paths: backslash separators, a leading backslash for the root, "." and ".."
 * inside the path, as FSchdir takes them; the last component is looked up as
 * FSfopen looks up a name. */

/* Free space of the mounted volume: *free_clusters free clusters of
 * *cluster_bytes bytes each (either pointer may be null). The count is kept
 * in RAM once known: from a FAT32 FSInfo sector whose signatures are right and
 * whose counts fit the volume (no sector read), otherwise from one pass over
 * the FAT on the first call; later calls read nothing. On FAT32 the counts
 * are marked unknown in FSInfo before the first FAT change after a mount and
 * written back true when the volume is quiet (a file closed or flushed, a
 * remove, mkdir or rmdir, with no other file open for writing; FSunmount).
 * Returns 0 or -1. FSerrno: CE_GOOD, CE_NOT_INIT, CE_BAD_SECTOR_READ. */
int FSgetfree(uint32_t* free_clusters, uint32_t* cluster_bytes);

/* Cuts a file open for writing to `length` bytes, or extends it with zeros,
 * as ftruncate does; clusters past the new end go back to the volume. A cut
 * writes the entry with the new size before it frees any cluster, so a power
 * cut leaves at worst lost clusters; the file's size and write time are on
 * the card when it returns 0. The position stays unless it lay past the new
 * end, which it then becomes. Returns 0 or -1. FSerrno: CE_GOOD,
 * CE_FILENOTOPENED, CE_READONLY (not open for writing), CE_WRITE_PROTECTED,
 * CE_WRITE_ERROR, CE_DISK_FULL, CE_BADCACHEREAD, CE_NONSUPPORTED_SIZE, CE_NOT_INIT. */
int FSftruncate(FSFILE* fo, uint32_t length);

/* What FSstat tells of an entry: packed FAT dates and times as the entry
 * holds them (date: years since 1980 << 9 | month << 5 | day; time: hours <<
 * 11 | minutes << 5 | seconds / 2). */
typedef struct FSSTAT {
  uint32_t size;            /* bytes (0 for a directory) */
  uint32_t first_cluster;   /* 0 for an empty file or the root of FAT12/16 */
  uint8_t attributes;       /* the entry's attribute bits */
  uint8_t is_directory;     /* 1 for a directory, the root included */
  uint8_t create_tenths;    /* creation time, 10 ms units past create_time's two seconds */
  uint16_t create_time, create_date;
  uint16_t write_time, write_date;
  uint16_t access_date;
} FSSTAT;

/* Fills *st for the file or directory named by path, without opening it
 * ("\\" and the path of the current directory's root give the root: a
 * directory with zero times). Returns 0 or -1. FSerrno: CE_GOOD,
 * CE_INVALID_ARGUMENT (null, a path too long, a last component "." or ".."),
 * CE_INVALID_FILENAME, CE_FILE_NOT_FOUND, CE_DIR_NOT_FOUND, CE_BADCACHEREAD,
 * CE_INVALID_CLUSTER, CE_NOT_INIT. */
int FSstat(const char* path, FSSTAT* st);

/* The volume label into label (at least 12 bytes): the root's label entry, or
 * the boot sector's field when the root has none; "" when the volume has no
 * label. Returns 0 or -1. FSerrno: CE_GOOD, CE_INVALID_ARGUMENT, CE_BADCACHEREAD, CE_NOT_INIT. */
int FSgetlabel(char* label);

/* Sets the volume label (up to 11 characters: letters, folded to upper case,
 * digits, blanks and ! # $ % & ' ( ) - @ ^ _ ` { } ~; "" or null removes it):
 * the root's label entry first, then the boot sector's field (and its FAT32
 * backup's), as PCs keep both. A power cut between the two leaves them
 * different, which checkers report and mend from the root's entry.
 * Returns 0 or -1. FSerrno: CE_GOOD, CE_INVALID_ARGUMENT (a character outside the set,
 * more than 11), CE_WRITE_PROTECTED, CE_BADCACHEREAD, CE_WRITE_ERROR,
 * CE_DIR_FULL, CE_NOT_INIT. */
int FSsetlabel(const char* label);

/* A packed FAT date and time (see FSSTAT). */
typedef struct FSTIME {
  uint16_t date;
  uint16_t time;
} FSTIME;

/* Sets the time stamps of the file or directory named by path: the write
 * time (modified), the creation time (created) and the access date (accessed,
 * its time ignored); a null pointer leaves that stamp as it is. A file open
 * for writing gets its write time again when it is closed or flushed.
 * Returns 0 or -1. FSerrno: those of FSstat, CE_INVALID_ARGUMENT (the root,
 * which has no entry), CE_WRITE_PROTECTED, CE_WRITE_ERROR. */
int FSutime(const char* path, const FSTIME* modified, const FSTIME* created, const FSTIME* accessed);

/* The clock new entries and writes take their time from: a routine filling
 * the packed date, time and tenths (10 ms units, 0 to 199), or null for the
 * board's RTCC (the default). For a port without an RTCC, or a PC program. */
typedef void (*FSclock)(uint16_t* date, uint16_t* time, uint8_t* tenths);
void FSsetclock(FSclock clock);

/* Moves the file or directory `from` to the path `to`, in another directory
 * of the volume or the same one; a moved directory's ".." names its new
 * parent. FAT cannot do this in one write: the new entry is written first,
 * then the "..", then the old entry is erased, so a power cut may leave the
 * entry in both directories (checkers then report the clusters as shared by
 * two names; either may be removed), never in neither. Returns 0 or -1.
 * FSerrno: CE_GOOD, those of FSstat for `from`, CE_FILENAME_EXISTS (`to`
 * exists), CE_INVALID_ARGUMENT (an open file, a directory into itself or below
 * itself, the root), CE_WRITE_PROTECTED, CE_DIR_FULL, CE_WRITE_ERROR, CE_ERASE_FAIL. */
int FSmove(const char* from, const char* to);

/* FSInit for a chosen partition: 0 the first (or the card without partition
 * table, as FSInit), 1 to 4 that entry of the partition table (a card without
 * a table takes 0 and 1 only). Later FSInit calls mount the same choice.
 * Returns 1 or 0 as FSInit. FSerrno: those of FSInit, CE_INVALID_ARGUMENT. */
int FSmount(int partition);

/* Partitions a blank card (sector 0 without the 0x55 0xAA signature of a
 * partition table or boot sector) of any size, as the SD Association's formatter
 * does: one partition from a 4 MiB boundary (a smaller one on a card too
 * small for it) to the card's end, FAT32 (LBA, type 0x0C) when it is too big
 * for FAT16, else as FSCreateMBR writes it. FSformat(1, ...) then fills it.
 * Brings the card up itself. Returns 0 or -1. FSerrno: CE_INIT_ERROR,
 * CE_UNSUPPORTED_SECTOR_SIZE, CE_BADCACHEREAD, CE_INVALID_ARGUMENT (a card
 * that is not blank, or too small for a volume; nothing written), CE_WRITE_ERROR. */
int FScreatecard(void);

/* Ends the use of the volume: pending data and FAT changes are written, then
 * the true FSInfo counts (FAT32); every call then fails with CE_NOT_INIT
 * until FSInit. A file still open is refused (CE_INVALID_ARGUMENT, nothing
 * changed) unless `force` is non-zero: then each is closed with FSfclose
 * first. Returns 0 or -1 (the volume stays mounted). FSerrno: CE_GOOD,
 * CE_NOT_INIT, CE_INVALID_ARGUMENT, CE_WRITE_ERROR, CE_BADCACHEREAD, CE_BAD_SECTOR_READ. */
int FSunmount(int force);
#endif /* FSIO_USE_EXTRA_CALLS */

#if FSIO_USE_LOCK
/* Lock hooks (FSIO_USE_LOCK): `lock` is called on entry to every public call
 * and `unlock` on its return, so that tasks of a multitasking system may call
 * the library at the same time. Some calls make others (FSunmount closes
 * files): the lock must allow the same task to take it again (a recursive
 * mutex). Null hooks (the default) do nothing. */
typedef void (*FSlockhook)(void);
void FSsetlockhooks(FSlockhook lock, FSlockhook unlock);
#endif /* FSIO_USE_LOCK */

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* FSIO_FSIO_H */

// Internal routines and shared state of the file-system library. Not part of
// the public interface; the library's own files and the tests include it.
//
// Every piece of shared state exists once. Where each group is defined:
//   fs/FSIO.cpp      volume, buffers, FAT and slots: gDiskData,
//                    FatRootDirClusterValue, gDataBuffer, gFATBuffer,
//                    gBufferOwner, gNeedDataWrite, gLastDataSectorRead,
//                    gBufferZeroed, gNeedFATWrite, gLastFATSectorRead,
//                    gFileSlotOpen, gFileArray, gFileTemp, FSerrno
//   fs/direntry.cpp  names, entries, lookup, creation, time stamps:
//                    gTimeCrtMS, gTimeCrtTime, gTimeCrtDate, gTimeAccDate,
//                    gTimeWrtTime, gTimeWrtDate, nextClusterIsLast
//   fs/dirtree.cpp   directory tree (and fs/search.cpp for search):
//                    cwd, cwdptr, tempCWDobj, defaultString, defaultArray,
//                    dirCleared, recache
//   fs/file.cpp      the file calls (no shared state of their own)
//   fs/format.cpp    format and partition table (no shared state of their own)
//
// Routines by file: volume.cpp (mount, boot records, byte helpers, file-object
// helpers), fat.cpp (buffers write-back, FAT entries, cluster chains),
// direntry.cpp, file.cpp, dirtree.cpp, search.cpp, format.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FSIO.hpp"
#include "SD-SPI.hpp"
#include "fsio_types.hpp"

namespace fsio {

// Sector and buffer size the library works with, whatever the volume says.
inline constexpr WORD kSectorBytes = 512;
// Records of the buffers: "holds no sector".
inline constexpr DWORD kNoSector = 0xFFFFFFFF;
inline constexpr int kFileSlots = 3;
inline constexpr WORD kDirEntryBytes = 32;
inline constexpr WORD kDirEntriesPerSector = kSectorBytes / kDirEntryBytes;

// FAT type codes held in DISK::type.
inline constexpr BYTE kFat12 = 1;
inline constexpr BYTE kFat16 = 2;
inline constexpr BYTE kFat32 = 3;

// FAT entry markers per type. ReadFAT returns any value at or above the last
// cluster limit as the limit itself, so "end of chain" is one value per type.
inline constexpr DWORD kLastClusterFat12 = 0xFF8;
inline constexpr DWORD kLastClusterFat16 = 0xFFF8;
inline constexpr DWORD kLastClusterFat32 = 0x0FFFFFF8;
inline constexpr DWORD kBadClusterFat12 = 0xFF7;
inline constexpr DWORD kBadClusterFat16 = 0xFFF7;
inline constexpr DWORD kBadClusterFat32 = 0x0FFFFFF7;
// Result of ReadFAT/WriteFAT when the FAT cannot be read or written.
inline constexpr DWORD kClusterFailFat16 = 0xFFFF;  // FAT12 and FAT16
inline constexpr DWORD kClusterFailFat32 = 0x0FFFFFFF;
inline constexpr DWORD kFat32ClusterMask = 0x0FFFFFFF;

// End-of-chain limit (also the end-of-chain value written) of a FAT type.
constexpr DWORD last_cluster_limit(BYTE type) {
  return type == kFat12 ? kLastClusterFat12 : type == kFat16 ? kLastClusterFat16 : kLastClusterFat32;
}
// Bad-cluster mark of a FAT type.
constexpr DWORD bad_cluster_value(BYTE type) {
  return type == kFat12 ? kBadClusterFat12 : type == kFat16 ? kBadClusterFat16 : kBadClusterFat32;
}
// Failure value of ReadFAT/WriteFAT for a FAT type (0x0FFFFFFF for an unknown type).
constexpr DWORD cluster_fail_value(BYTE type) {
  return (type == kFat12 || type == kFat16) ? kClusterFailFat16 : kClusterFailFat32;
}

// Little-endian stores, twins of ReadWord/ReadDWord.
inline void store_word(BYTE* buffer, WORD index, WORD value) {
  buffer[index] = static_cast<BYTE>(value & 0xFF);
  buffer[index + 1] = static_cast<BYTE>(value >> 8);
}
inline void store_dword(BYTE* buffer, WORD index, DWORD value) {
  store_word(buffer, index, static_cast<WORD>(value & 0xFFFF));
  store_word(buffer, static_cast<WORD>(index + 2), static_cast<WORD>(value >> 16));
}

}  // namespace fsio

// ---- On-card boot structures ----------------------------------------------
// Records of bytes only (no padding, no alignment): fields are read and written
// through ReadWord/ReadDWord and the store twins at the offsets below, never by
// loading multi-byte members.

// Partition entry of the master boot record.
struct PTE_MBR {
  BYTE PTE_BootDes;          // boot indicator
  BYTE PTE_FrstPartSect[3];  // CHS address of the first sector
  BYTE PTE_FSDesc;           // partition type code
  BYTE PTE_LstPartSect[3];   // CHS address of the last sector
  BYTE PTE_FrstSect[4];      // first sector (LBA)
  BYTE PTE_NumSect[4];       // number of sectors
};
static_assert(sizeof(PTE_MBR) == 16);
static_assert(offsetof(PTE_MBR, PTE_FSDesc) == 4 && offsetof(PTE_MBR, PTE_FrstSect) == 8 &&
              offsetof(PTE_MBR, PTE_NumSect) == 12);

// Master boot record, sector 0.
struct _PT_MBR {
  BYTE ConsChkRtn[446];
  PTE_MBR Partition0;
  PTE_MBR Partition1;
  PTE_MBR Partition2;
  PTE_MBR Partition3;
  BYTE Signature0;  // 0x55
  BYTE Signature1;  // 0xAA
};
using PT_MBR = _PT_MBR*;
static_assert(sizeof(_PT_MBR) == 512);
static_assert(offsetof(_PT_MBR, Partition0) == 446 && offsetof(_PT_MBR, Partition1) == 462 &&
              offsetof(_PT_MBR, Partition2) == 478 && offsetof(_PT_MBR, Partition3) == 494 &&
              offsetof(_PT_MBR, Signature0) == 510);

// BIOS parameter block of FAT12 (FAT16 differs only in two names).
struct _BPB_FAT12 {
  BYTE BootSec_JumpCmd[3];
  BYTE BootSec_OEMName[8];
  BYTE BootSec_BPS[2];
  BYTE BootSec_SPC;
  BYTE BootSec_ResrvSec[2];
  BYTE BootSec_FATCount;
  BYTE BootSec_RootDirEnts[2];
  BYTE BootSec_TotSec16[2];
  BYTE BootSec_MDesc;
  BYTE BootSec_SPF[2];
  BYTE BootSec_SPT[2];
  BYTE BootSec_HeadCnt[2];
  BYTE BootSec_HiddenSecCnt[4];
  BYTE BootSec_Reserved[4];  // total sectors when BootSec_TotSec16 is 0
  BYTE BootSec_DriveNum;
  BYTE BootSec_Reserved2;
  BYTE BootSec_BootSig;
  BYTE BootSec_VolID[4];
  BYTE BootSec_VolLabel[11];
  BYTE BootSec_FSType[8];
};
static_assert(sizeof(_BPB_FAT12) == 62);

struct _BPB_FAT16 {
  BYTE BootSec_JumpCmd[3];
  BYTE BootSec_OEMName[8];
  BYTE BootSec_BPS[2];
  BYTE BootSec_SPC;
  BYTE BootSec_ResrvSec[2];
  BYTE BootSec_FATCount;
  BYTE BootSec_RootDirEnts[2];
  BYTE BootSec_TotSec16[2];
  BYTE BootSec_MDesc;
  BYTE BootSec_SPF[2];
  BYTE BootSec_SPT[2];
  BYTE BootSec_HeadCnt[2];
  BYTE BootSec_HiddenSecCnt[4];
  BYTE BootSec_TotSec32[4];
  BYTE BootSec_DriveNum;
  BYTE BootSec_Reserved;
  BYTE BootSec_BootSig;
  BYTE BootSec_VolID[4];
  BYTE BootSec_VolLabel[11];
  BYTE BootSec_FSType[8];
};
static_assert(sizeof(_BPB_FAT16) == 62);
static_assert(offsetof(_BPB_FAT16, BootSec_BPS) == 11 && offsetof(_BPB_FAT16, BootSec_SPC) == 13 &&
              offsetof(_BPB_FAT16, BootSec_ResrvSec) == 14 && offsetof(_BPB_FAT16, BootSec_FATCount) == 16 &&
              offsetof(_BPB_FAT16, BootSec_RootDirEnts) == 17 && offsetof(_BPB_FAT16, BootSec_TotSec16) == 19 &&
              offsetof(_BPB_FAT16, BootSec_SPF) == 22 && offsetof(_BPB_FAT16, BootSec_TotSec32) == 32 &&
              offsetof(_BPB_FAT16, BootSec_BootSig) == 38 && offsetof(_BPB_FAT16, BootSec_VolID) == 39 &&
              offsetof(_BPB_FAT16, BootSec_VolLabel) == 43 && offsetof(_BPB_FAT16, BootSec_FSType) == 54);

struct _BPB_FAT32 {
  BYTE BootSec_jmpBoot[3];
  BYTE BootSec_OEMName[8];
  BYTE BootSec_BytsPerSec[2];
  BYTE BootSec_SecPerClus;
  BYTE BootSec_RsvdSecCnt[2];
  BYTE BootSec_NumFATs;
  BYTE BootSec_RootEntCnt[2];
  BYTE BootSec_TotSec16[2];
  BYTE BootSec_Media;
  BYTE BootSec_FATSz16[2];
  BYTE BootSec_SecPerTrk[2];
  BYTE BootSec_NumHeads[2];
  BYTE BootSec_HiddSec[4];
  BYTE BootSec_TotSec32[4];
  BYTE BootSec_FATSz32[4];
  BYTE BootSec_ExtFlags[2];
  BYTE BootSec_FSVers[2];
  BYTE BootSec_RootClus[4];
  BYTE BootSec_FSInfo[2];
  BYTE BootSec_BkBootSec[2];
  BYTE BootSec_Reserved[12];
  BYTE BootSec_DrvNum;
  BYTE BootSec_Reserved1;
  BYTE BootSec_BootSig;
  BYTE BootSec_VolID[4];
  BYTE BootSec_VolLab[11];
  BYTE BootSec_FilSysType[8];
};
static_assert(sizeof(_BPB_FAT32) == 90);
static_assert(offsetof(_BPB_FAT32, BootSec_FATSz32) == 36 && offsetof(_BPB_FAT32, BootSec_RootClus) == 44 &&
              offsetof(_BPB_FAT32, BootSec_BkBootSec) == 50 && offsetof(_BPB_FAT32, BootSec_Reserved) == 52 &&
              offsetof(_BPB_FAT32, BootSec_BootSig) == 66 && offsetof(_BPB_FAT32, BootSec_VolLab) == 71 &&
              offsetof(_BPB_FAT32, BootSec_FilSysType) == 82);

// Boot sector of the volume.
struct _BootSec {
  union {
    _BPB_FAT32 FAT_32;
    _BPB_FAT16 FAT_16;
    _BPB_FAT12 FAT_12;
  } FAT;
  BYTE Reserved[420];
  BYTE Signature0;  // 0x55
  BYTE Signature1;  // 0xAA
};
using BootSec = _BootSec*;
static_assert(sizeof(_BootSec) == 512);
static_assert(offsetof(_BootSec, Reserved) == 90 && offsetof(_BootSec, Signature0) == 510);

namespace fsio {
// Byte offsets of the fields the library reads and writes, within a sector.
namespace mbr {
inline constexpr WORD kPartition0 = offsetof(_PT_MBR, Partition0);
inline constexpr WORD kPartitionFsDesc = kPartition0 + offsetof(PTE_MBR, PTE_FSDesc);       // 450
inline constexpr WORD kPartitionFirstSector = kPartition0 + offsetof(PTE_MBR, PTE_FrstSect);  // 454
inline constexpr WORD kPartitionNumSectors = kPartition0 + offsetof(PTE_MBR, PTE_NumSect);    // 458
inline constexpr WORD kSignature0 = 510;
inline constexpr WORD kSignature1 = 511;
static_assert(kPartitionFsDesc == 450 && kPartitionFirstSector == 454 && kPartitionNumSectors == 458);
}  // namespace mbr

namespace bpb {
inline constexpr WORD kBytesPerSector = offsetof(_BPB_FAT16, BootSec_BPS);           // 11
inline constexpr WORD kSecPerClus = offsetof(_BPB_FAT16, BootSec_SPC);               // 13
inline constexpr WORD kReservedSectors = offsetof(_BPB_FAT16, BootSec_ResrvSec);     // 14
inline constexpr WORD kFatCount = offsetof(_BPB_FAT16, BootSec_FATCount);            // 16
inline constexpr WORD kRootEntries = offsetof(_BPB_FAT16, BootSec_RootDirEnts);      // 17
inline constexpr WORD kTotalSectors16 = offsetof(_BPB_FAT16, BootSec_TotSec16);      // 19
inline constexpr WORD kMedia = offsetof(_BPB_FAT16, BootSec_MDesc);                  // 21
inline constexpr WORD kFatSize16 = offsetof(_BPB_FAT16, BootSec_SPF);                // 22
inline constexpr WORD kSectorsPerTrack = offsetof(_BPB_FAT16, BootSec_SPT);          // 24
inline constexpr WORD kHeads = offsetof(_BPB_FAT16, BootSec_HeadCnt);                // 26
inline constexpr WORD kHiddenSectors = offsetof(_BPB_FAT16, BootSec_HiddenSecCnt);   // 28
inline constexpr WORD kTotalSectors32 = offsetof(_BPB_FAT16, BootSec_TotSec32);      // 32
// FAT12/FAT16 extended fields
inline constexpr WORD kBootSig16 = offsetof(_BPB_FAT16, BootSec_BootSig);            // 38
inline constexpr WORD kVolId16 = offsetof(_BPB_FAT16, BootSec_VolID);                // 39
inline constexpr WORD kVolLabel16 = offsetof(_BPB_FAT16, BootSec_VolLabel);          // 43
inline constexpr WORD kFsType16 = offsetof(_BPB_FAT16, BootSec_FSType);              // 54
// FAT32 fields
inline constexpr WORD kFatSize32 = offsetof(_BPB_FAT32, BootSec_FATSz32);            // 36
inline constexpr WORD kExtFlags32 = offsetof(_BPB_FAT32, BootSec_ExtFlags);          // 40
inline constexpr WORD kFsVersion32 = offsetof(_BPB_FAT32, BootSec_FSVers);           // 42
inline constexpr WORD kRootCluster32 = offsetof(_BPB_FAT32, BootSec_RootClus);       // 44
inline constexpr WORD kFsInfo32 = offsetof(_BPB_FAT32, BootSec_FSInfo);              // 48
inline constexpr WORD kBackupBoot32 = offsetof(_BPB_FAT32, BootSec_BkBootSec);       // 50
inline constexpr WORD kReserved32 = offsetof(_BPB_FAT32, BootSec_Reserved);          // 52, 12 bytes
inline constexpr WORD kDriveNum32 = offsetof(_BPB_FAT32, BootSec_DrvNum);            // 64
inline constexpr WORD kBootSig32 = offsetof(_BPB_FAT32, BootSec_BootSig);            // 66
inline constexpr WORD kVolId32 = offsetof(_BPB_FAT32, BootSec_VolID);                // 67
inline constexpr WORD kVolLabel32 = offsetof(_BPB_FAT32, BootSec_VolLab);            // 71
inline constexpr WORD kFsType32 = offsetof(_BPB_FAT32, BootSec_FilSysType);          // 82
inline constexpr WORD kSignature0 = offsetof(_BootSec, Signature0);                  // 510
inline constexpr WORD kSignature1 = offsetof(_BootSec, Signature1);                  // 511
static_assert(kTotalSectors32 == 32 && kBootSig16 == 38 && kFsType16 == 54 && kRootCluster32 == 44 &&
              kBootSig32 == 66 && kFsType32 == 82 && kSignature1 == 511);
}  // namespace bpb
}  // namespace fsio

// ---- Directory entry --------------------------------------------------------

// A 32-byte FAT directory entry. DIRENTRY points at one inside the data buffer.
struct _DIRENTRY {
  char DIR_Name[8];           // name part, blank-padded; [0] 0x00 = end, 0xE5 = deleted
  char DIR_Extension[3];      // extension, blank-padded
  BYTE DIR_Attr;              // attribute bits; 0x0F = long-name entry
  BYTE DIR_NTRes;             // reserved, 0
  BYTE DIR_CrtTimeTenth;      // creation time, 10 ms units
  BYTE DIR_CrtTime[2];        // creation time, packed
  BYTE DIR_CrtDate[2];        // creation date, packed
  BYTE DIR_LstAccDate[2];     // last access date
  BYTE DIR_FstClusHI[2];      // first cluster, high 16 bits
  BYTE DIR_WrtTime[2];        // time of last write
  BYTE DIR_WrtDate[2];        // date of last write
  BYTE DIR_FstClusLO[2];      // first cluster, low 16 bits
  BYTE DIR_FileSize[4];       // size in bytes
};
using DIRENTRY = _DIRENTRY*;
static_assert(sizeof(_DIRENTRY) == 32);
static_assert(offsetof(_DIRENTRY, DIR_Attr) == 11 && offsetof(_DIRENTRY, DIR_CrtTime) == 14 &&
              offsetof(_DIRENTRY, DIR_FstClusHI) == 20 && offsetof(_DIRENTRY, DIR_WrtTime) == 22 &&
              offsetof(_DIRENTRY, DIR_FstClusLO) == 26 && offsetof(_DIRENTRY, DIR_FileSize) == 28);

namespace fsio::dirent {
inline constexpr WORD kName = 0;
inline constexpr WORD kExtension = 8;
inline constexpr WORD kAttr = offsetof(_DIRENTRY, DIR_Attr);                  // 11
inline constexpr WORD kNtRes = offsetof(_DIRENTRY, DIR_NTRes);                // 12
inline constexpr WORD kCrtTimeTenth = offsetof(_DIRENTRY, DIR_CrtTimeTenth);  // 13
inline constexpr WORD kCrtTime = offsetof(_DIRENTRY, DIR_CrtTime);            // 14
inline constexpr WORD kCrtDate = offsetof(_DIRENTRY, DIR_CrtDate);            // 16
inline constexpr WORD kLstAccDate = offsetof(_DIRENTRY, DIR_LstAccDate);      // 18
inline constexpr WORD kFstClusHi = offsetof(_DIRENTRY, DIR_FstClusHI);        // 20
inline constexpr WORD kWrtTime = offsetof(_DIRENTRY, DIR_WrtTime);            // 22
inline constexpr WORD kWrtDate = offsetof(_DIRENTRY, DIR_WrtDate);            // 24
inline constexpr WORD kFstClusLo = offsetof(_DIRENTRY, DIR_FstClusLO);        // 26
inline constexpr WORD kFileSize = offsetof(_DIRENTRY, DIR_FileSize);          // 28
inline constexpr BYTE kAttrReadOnly = 0x01;
inline constexpr BYTE kAttrHidden = 0x02;
inline constexpr BYTE kAttrSystem = 0x04;
inline constexpr BYTE kAttrVolume = 0x08;
inline constexpr BYTE kAttrDirectory = 0x10;
inline constexpr BYTE kAttrArchive = 0x20;
inline constexpr BYTE kAttrLongName = 0x0F;
inline constexpr BYTE kEmpty = 0x00;    // first name byte: end of directory
inline constexpr BYTE kDeleted = 0xE5;  // first name byte: deleted entry
}  // namespace fsio::dirent

// ---- The mounted volume -----------------------------------------------------

struct DISK {
  BYTE* buffer;      // the data buffer, gDataBuffer
  DWORD firsts;      // first sector of the volume
  DWORD fat;         // first sector of the first FAT
  DWORD root;        // first sector after the FATs (fixed root of FAT12/16)
  DWORD data;        // first sector of cluster 2
  WORD maxroot;      // root directory entries (0 on FAT32)
  WORD freeFrom;     // clusters below freeFrom * 128 are all in use (fat.cpp; 0 at mount)
  DWORD maxcls;      // number of data clusters (clusters 2 .. maxcls + 1)
  DWORD sectorSize;  // sector size of the medium (512)
  DWORD fatsize;     // sectors per FAT
  BYTE fatcopy;      // number of FAT copies
  BYTE SecPerClus;   // sectors per cluster
  BYTE type;         // 1 FAT12, 2 FAT16, 3 FAT32
  BYTE mount;        // TRUE once mounted
};

// Lookup commands of FILEfind.
enum { LOOK_FOR_EMPTY_ENTRY = 0, LOOK_FOR_MATCHING_ENTRY = 1 };

// ---- Shared state (see the top of this file for the defining files) ---------

// Volume
extern DISK gDiskData;
extern DWORD FatRootDirClusterValue;  // cluster standing for the root: 0 on FAT12/16

// Sector buffers and their records
extern BYTE gDataBuffer[fsio::kSectorBytes];
extern BYTE gFATBuffer[fsio::kSectorBytes];
extern FSFILE* gBufferOwner;        // file whose current sector the data buffer holds, or null
extern BYTE gNeedDataWrite;         // data buffer holds unwritten bytes of gBufferOwner
extern DWORD gLastDataSectorRead;   // sector in the data buffer, or 0xFFFFFFFF
extern BYTE gBufferZeroed;          // data buffer holds 512 zeros
extern BYTE gNeedFATWrite;          // FAT buffer holds changes not on the card
extern DWORD gLastFATSectorRead;    // FAT sector in the FAT buffer, or 0xFFFFFFFF

// File slots and scratch objects
extern BYTE gFileSlotOpen[fsio::kFileSlots];  // TRUE = slot free
extern FSFILE gFileArray[fsio::kFileSlots];
extern FSFILE gFileTemp;

// Directory tree
extern FSFILE cwd;
extern FSFILE* cwdptr;             // always &cwd
extern FSFILE tempCWDobj;
extern char defaultString[13];
extern char defaultArray[10];
extern BYTE dirCleared;
extern BYTE recache;

// Directory entries and time stamps
extern BYTE nextClusterIsLast;
extern BYTE gTimeCrtMS;
extern WORD gTimeCrtTime;
extern WORD gTimeCrtDate;
extern WORD gTimeAccDate;
extern WORD gTimeWrtTime;
extern WORD gTimeWrtDate;

namespace fsio {
// FAT32: the FSInfo sector's free count and next-free hint have been marked
// unknown since the volume was mounted (fat.cpp; cleared by DISKmount).
extern BYTE gFsInfoMarked;
// Checksum of an 11-byte short name, as long-name entries carry it.
BYTE short_name_checksum(const BYTE* name11);
// What reading a directory entry found.
enum class DirRead : BYTE {
  entry,   // the entry, in the data buffer
  end,     // the directory ends before it: its cluster chain or the fixed root area ends
  failed,  // a card access failed (a FAT or sector read, or the write-back of pending data)
  broken,  // no entry there, though the directory has not ended: a chain that leaves the
           // data area, the last 16-bit index, or no mounted volume
};
// Reads entry `index` of fo's directory into the data buffer. A forced read
// walks the chain from fo->dirccls (the caller sets it to the first cluster);
// otherwise an index inside the sector held is taken from the buffer, and the
// first index of a cluster steps one link on from fo->dirccls. fo->dirccls
// names the entry's cluster after a read.
DirRead load_entry(FILEOBJ fo, WORD index, bool forced, DIRENTRY* out);

// A scan of a directory, entry by entry, through the data buffer. Entries of
// a sector already read are taken from the buffer; when something else takes
// the buffer during a scan (an erase, a load of another sector), seek() makes
// the next entry come from the card again.
struct DirCursor {
  FSFILE* dir;  // the directory: dirclus its first cluster, dirccls the cluster of `index`
  WORD index;   // the position of the entry last returned (before the first: the first to return)
  bool started = false;
  bool walk = true;  // the next read walks the chain from the first cluster
  DirCursor(FSFILE* d, WORD first) : dir(d), index(first) {}
  // The next entry returned is `at`: read walking the chain from the first
  // cluster, or (walk false) taken on from the sector and cluster the buffer
  // and dir->dirccls hold, when they are this directory's.
  void seek(WORD at, bool walk_chain = true) {
    index = at;
    started = false;
    walk = walk_chain;
  }
};
// Moves to the next entry (the first call: to the start) and reads it.
DirRead dir_next(DirCursor& c, DIRENTRY* out);

// FILEfind's scan: CE_GOOD (foDest describes the entry found), CE_FILE_NOT_FOUND
// (the directory ended, or an end mark), CE_BADCACHEREAD (a card access failed
// before the scan could decide). *started: at least one entry was read.
CETYPE find_entry(FILEOBJ foDest, FILEOBJ foCompareTo, BYTE cmd, BYTE mode, bool* started);
// find_entry of a name (LOOK_FOR_MATCHING_ENTRY, mode 0) that, when the name
// is missing, also leaves in *free_slot the index from which a free slot for
// it is searched: every slot before it is in use.
CETYPE find_entry_or_slot(FILEOBJ foDest, FILEOBJ foCompareTo, bool* started, WORD* free_slot);
// CreateFileEntry with the search for a free slot starting at *fHandle rather
// than at 0: every slot before it is known to be in use.
CETYPE create_entry_from(FILEOBJ fo, WORD* fHandle, BYTE mode);

// The free-slot search of FindEmptyEntries, with the reason when there is
// none: CE_DIR_FULL (no room, no cluster to grow by), CE_BADCACHEREAD,
// CE_WRITE_ERROR (the new cluster cannot be zeroed or linked).
CETYPE find_empty_slot(FILEOBJ fo, WORD* fHandle);
// Makes the directory entry of CreateFileEntry's directory mode in the free
// slot *fHandle: its cluster is zeroed, given "." and "..", and marked in
// every FAT copy before the entry that names it is written. CE_GOOD,
// CE_DISK_FULL, CE_WRITE_ERROR, CE_BADCACHEREAD.
CETYPE create_directory_entry(FILEOBJ fo, const char* name, WORD* fHandle);
// Marks deleted the long-name entries standing right before entry `index` of
// fo's directory that belong to the short name `name11` (direntry.cpp).
// Returns false when a directory sector cannot be read or written.
bool erase_long_name(FILEOBJ fo, WORD index, const BYTE* name11);
}  // namespace fsio

// ---- Volume mount and boot records (volume.cpp) -----------------------------

// Initialises the device and fills dsk from the partition table and boot
// sector. Returns a CETYPE; stores failures in FSerrno.
BYTE DISKmount(DISK* dsk);
// Reads sector 0: sets firsts and a preliminary type. Returns a CETYPE.
BYTE LoadMBR(DISK* dsk);
// Reads and checks the boot sector at firsts (FAT32: backups on failure) and
// fills the geometry and FatRootDirClusterValue. Returns a CETYPE.
BYTE LoadBootSector(DISK* dsk);
BYTE ReadByte(BYTE* pBuffer, WORD index);
WORD ReadWord(BYTE* pBuffer, WORD index);    // little-endian
DWORD ReadDWord(BYTE* pBuffer, WORD index);  // little-endian

// Copies the whole record.
void FileObjectCopy(FILEOBJ foDest, FILEOBJ foSource);

// ---- Sector buffers, FAT entries, cluster chains (fat.cpp) ------------------

// Writes the data buffer to its owner's current sector. CE_GOOD or
// CE_WRITE_ERROR (buffer stays dirty and owned).
BYTE flushData(void);
// FAT entry of ccls; end of chain comes back as the type's last cluster limit;
// fsio::cluster_fail_value(type) when the FAT cannot be read or written back.
DWORD ReadFAT(DISK* dsk, DWORD ccls);
// Sets an entry in the FAT buffer (forceWrite false), or writes the FAT buffer
// to every FAT copy (forceWrite true). 0 or the failure value.
DWORD WriteFAT(DISK* dsk, DWORD ccls, DWORD value, BYTE forceWrite);
// First sector of a cluster (FAT12/16 clusters 0 and 1: the fixed root).
DWORD Cluster2Sector(DISK* dsk, DWORD cluster);
// Moves fo->ccls n links along the chain. CE_GOOD, CE_BAD_SECTOR_READ,
// CE_INVALID_CLUSTER or fsio::kCeEndOfChain.
BYTE FILEget_next_cluster(FILEOBJ fo, DWORD n);
// A free cluster, searching from fo->ccls; 0 if none or the FAT cannot be read.
DWORD FATfindEmptyCluster(FILEOBJ fo);
// Appends a free cluster after fo->ccls (mode 1: zeroed too) and moves ccls to
// it. CE_GOOD, CE_DISK_FULL, CE_WRITE_ERROR.
BYTE FILEallocate_new_cluster(FILEOBJ fo, BYTE mode);
// Allocates and zeroes the single cluster of a new chain into *cluster.
// CE_GOOD, CE_DISK_FULL, CE_WRITE_ERROR.
CETYPE FILECreateHeadCluster(FILEOBJ fo, DWORD* cluster);
// Frees the chain starting at cluster. TRUE when freed (or nothing to free).
BYTE FAT_erase_cluster_chain(DWORD cluster, DISK* dsk);
// Writes zeros to every sector of cluster. CE_GOOD or CE_WRITE_ERROR.
BYTE EraseCluster(DISK* disk, DWORD cluster);

// ---- Short names (direntry.cpp) ----------------------------------------------

BYTE ValidateChars(char* FileName, BYTE mode);
BYTE FormatFileName(const char* fileName, char* fN2, BYTE mode);
BYTE FormatDirName(char* string, BYTE mode);

// ---- Directory entries, lookup, creation, time stamps (direntry.cpp) --------

DIRENTRY Cache_File_Entry(FILEOBJ fo, WORD* curEntry, BYTE ForceRead);
BYTE Write_File_Entry(FILEOBJ fo, WORD* curEntry);
DIRENTRY LoadDirAttrib(FILEOBJ fo, WORD* fHandle);
DWORD GetFullClusterNumber(DIRENTRY entry);
BYTE Fill_File_Object(FILEOBJ fo, WORD* fHandle);
CETYPE FILEfind(FILEOBJ foDest, FILEOBJ foCompareTo, BYTE cmd, BYTE mode);
CETYPE FILEopen(FILEOBJ fo, WORD* fHandle, char type);
CETYPE CreateFileEntry(FILEOBJ fo, WORD* fHandle, BYTE mode);
BYTE FindEmptyEntries(FILEOBJ fo, WORD* fHandle);
BYTE PopulateEntries(FILEOBJ fo, char* name, WORD* fHandle, BYTE mode);
CETYPE CreateFirstCluster(FILEOBJ fo);
CETYPE FILEerase(FILEOBJ fo, WORD* fHandle, BYTE EraseClusters);
void CacheTime(void);

// ---- Directory tree (dirtree.cpp) --------------------------------------------

int chdirhelper(BYTE mode, const char* ramptr, const char* romptr);
BYTE GetPreviousEntry(FSFILE* fo);
int mkdirhelper(BYTE mode, const char* ramptr, const char* romptr);
int CreateDIR(char* path);
BYTE writeDotEntries(DISK* disk, DWORD dotAddress, DWORD dotdotAddress);
int rmdirhelper(BYTE mode, const char* ramptr, const char* romptr, unsigned char rmsubdirs);
int eraseDir(char* path);

// ---- The write fence (fence.cpp) ---------------------------------------------

namespace fsio {
// The mounted volume, as the mount checked it against the partition table and
// the card: sectors gMountedFirst .. gMountedEnd - 1 (the boot sector to the
// last sector of the last cluster). Both 0 while nothing is mounted.
extern DWORD gMountedFirst;
extern DWORD gMountedEnd;
// The part of the mounted volume a write is meant for.
enum class Area : BYTE {
  reserved,   // after the boot sector, before the first FAT (FSInfo)
  fat,        // every FAT copy
  directory,  // the fixed root area and the data clusters
  data,       // the data clusters
};
// Writes one sector to the card only when first <= sector < end; TRUE or FALSE
// (FALSE without card access when the sector lies outside).
BYTE write_sector_within(DWORD first, DWORD end, DWORD sector, BYTE* buffer, BYTE allowWriteToZero);
// Writes one sector of the mounted volume only when it lies in `area` of dsk
// and inside the mounted volume; TRUE or FALSE (FALSE without card access).
BYTE write_volume_sector(const DISK* dsk, Area area, DWORD sector, BYTE* buffer);
// Writes `count` sectors from `buffer` to the consecutive sectors from `sector`
// on with one multi-block command, only when all of them lie in `area` of
// dsk and inside the mounted volume; TRUE or FALSE (FALSE without card access
// when any lies outside).
BYTE write_volume_run(const DISK* dsk, Area area, DWORD sector, DWORD count, const BYTE* buffer);
}  // namespace fsio

namespace fsio {
// First sector past the space the volume being mounted may fill: the end of
// the card, or of partition entry 0 of the partition table (volume.cpp).
// Set by LoadMBR; LoadBootSector refuses a boot sector whose volume reaches
// past it (CE_BAD_PARTITION).
extern DWORD gVolumeLimit;
// That limit for partition entry 0 of the partition table in sector0: the
// end of the partition, cut at the end of the card and at the start of any
// other partition that begins inside it; 0 when entry 0 names no sectors, sector
// 0 or sectors past the card.
DWORD partition_end(const BYTE* sector0);
// First sector past the card as the media driver reports its capacity
// (0xFFFFFFFF when it does not know it).
DWORD card_end();
}  // namespace fsio

namespace fsio::dirent {
// An entry names a directory when it carries the directory bit and is neither
// a volume label nor a long-name part. The read-only, hidden, system and
// archive bits change nothing: cards that have been in other systems carry
// directories such as one of attribute 0x16.
constexpr bool is_directory(BYTE attr) { return (attr & (kAttrDirectory | kAttrVolume)) == kAttrDirectory; }
static_assert(is_directory(0x10) && is_directory(0x16) && is_directory(0x31) && !is_directory(0x18) &&
              !is_directory(0x0F) && !is_directory(0x20));
}  // namespace fsio::dirent

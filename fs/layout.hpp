// The card's bytes: sector and entry sizes, FAT type codes and entry marks,
// and the byte layouts of the partition table, the boot sector and the
// 32-byte directory entry, with the little-endian helpers that read and
// write their fields. Nothing here holds state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FSIO.hpp"
#include "SD-SPI.hpp"
#include "fsio_types.hpp"
#include "options.hpp"

namespace fsio {

// Sector and buffer size the library works with, whatever the volume says.
inline constexpr WORD kSectorBytes = 512;
// Records of the buffers: "holds no sector".
inline constexpr DWORD kNoSector = 0xFFFFFFFF;
// Open-file records: the build configuration's FSIO_MAX_FILES_OPEN.
inline constexpr int kFileSlots = options::kMaxFilesOpen;
inline constexpr WORD kDirEntryBytes = 32;
inline constexpr WORD kDirEntriesPerSector = kSectorBytes / kDirEntryBytes;
// Sectors that a fixed root area of `entries` entries fills, the last one
// perhaps in part. Wide: a damaged boot sector's counts must not wrap round.
constexpr std::uint64_t root_area_sectors(std::uint64_t entries, std::uint64_t bytes_per_sector = kSectorBytes) {
  return (entries * kDirEntryBytes + bytes_per_sector - 1) / bytes_per_sector;
}

// FAT type codes held in DISK::type.
inline constexpr BYTE kFat12 = 1;
inline constexpr BYTE kFat16 = 2;
inline constexpr BYTE kFat32 = 3;
// The FAT type follows from the count of data clusters alone, on every
// system that reads the card: FAT12 up to 4084, FAT16 up to 65524.
inline constexpr DWORD kFat12MaxClusters = 4084;
inline constexpr DWORD kFat16MaxClusters = 65524;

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

// Little-endian loads, inline twins of ReadWord/ReadDWord for the FAT's
// entries (read byte by byte: no alignment needed). Always inline: the FAT's
// lookups that need no call use them.
[[gnu::always_inline]] inline WORD load_word(const BYTE* buffer, WORD index) {
  return static_cast<WORD>(buffer[index] | (buffer[index + 1] << 8));
}
[[gnu::always_inline]] inline DWORD load_dword(const BYTE* buffer, WORD index) {
  return load_word(buffer, index) | (static_cast<DWORD>(load_word(buffer, static_cast<WORD>(index + 2))) << 16);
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
// The extended boot signature: the label and type fields after it are valid.
inline constexpr BYTE kExtBootSig = 0x29;
// Either boot signature a FAT32 boot sector may carry: the extended one, or
// the older 0x28 (the volume serial number only).
inline bool fat32_boot_signature(BYTE sig) { return sig == kExtBootSig || sig == 0x28; }
}  // namespace bpb

// A partition table or a boot sector ends in 0x55 0xAA (the same two bytes
// of both).
inline bool has_signature(const BYTE* sector) {
  static_assert(mbr::kSignature0 == bpb::kSignature0 && mbr::kSignature1 == bpb::kSignature1);
  return sector[bpb::kSignature0] == 0x55 && sector[bpb::kSignature1] == 0xAA;
}

// What a sector that may be a boot sector says of itself: kFat16 for the
// FAT12/16 layout (type field "FAT1..."), kFat32 for the FAT32 layout
// ("FAT3..."), each behind the extended boot signature; 0 when it is no boot
// sector (a partition table, or something else). The signature at its end is
// not looked at here.
inline BYTE boot_sector_layout(const BYTE* sector) {
  const auto says = [sector](WORD type_at, WORD sig_at, char digit) {
    return sector[type_at] == 'F' && sector[type_at + 1] == 'A' && sector[type_at + 2] == 'T' &&
           sector[type_at + 3] == digit && sector[sig_at] == bpb::kExtBootSig;
  };
  if (says(bpb::kFsType16, bpb::kBootSig16, '1')) return kFat16;
  if (says(bpb::kFsType32, bpb::kBootSig32, '3')) return kFat32;
  return 0;
}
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
inline constexpr WORD kNameLength = 11;  // name and extension, blank-padded, without the dot
// The highest 16-bit index is never an entry: a scan that reaches it has met
// the end of the directory, so an index never wraps back to 0.
inline constexpr WORD kIndexLimit = 0xFFFF;
inline constexpr BYTE kEmpty = 0x00;    // first name byte: end of directory
inline constexpr BYTE kDeleted = 0xE5;  // first name byte: deleted entry
}  // namespace fsio::dirent

namespace fsio {
BYTE ReadByte(BYTE* pBuffer, WORD index);
WORD ReadWord(BYTE* pBuffer, WORD index);    // little-endian
DWORD ReadDWord(BYTE* pBuffer, WORD index);  // little-endian
}  // namespace fsio

namespace fsio::dirent {
// Stores the first cluster of an entry: the low 16 bits, and the high 12 of a
// FAT32 cluster number (its top 4 bits are not part of it).
inline void store_first_cluster(BYTE* entry, DWORD cluster) {
  store_word(entry, kFstClusHi, static_cast<WORD>((cluster & 0x0FFF0000) >> 16));
  store_word(entry, kFstClusLo, static_cast<WORD>(cluster & 0xFFFF));
}
}  // namespace fsio::dirent

// The FAT32 FSInfo sector: a free-cluster count and a next-free hint between
// three signatures.
namespace fsio::fsinfo {
inline constexpr WORD kLeadSig = 0;
inline constexpr WORD kStrucSig = 484;
inline constexpr WORD kFreeCount = 488;
inline constexpr WORD kNextFree = 492;
inline constexpr WORD kTrailSig = 508;
inline constexpr DWORD kLeadSigValue = 0x41615252;
inline constexpr DWORD kStrucSigValue = 0x61417272;
inline constexpr DWORD kTrailSigValue = 0xAA550000;
inline constexpr DWORD kUnknown = 0xFFFFFFFF;  // count or hint not known: readers recount
}  // namespace fsio::fsinfo

namespace fsio::dirent {
// An entry names a directory when it carries the directory bit and is neither
// a volume label nor a long-name part. The read-only, hidden, system and
// archive bits change nothing: cards that have been in other systems carry
// directories such as one of attribute 0x16.
constexpr bool is_directory(BYTE attr) { return (attr & (kAttrDirectory | kAttrVolume)) == kAttrDirectory; }
static_assert(is_directory(0x10) && is_directory(0x16) && is_directory(0x31) && !is_directory(0x18) &&
              !is_directory(0x0F) && !is_directory(0x20));
}  // namespace fsio::dirent

// The library's own code names these without the namespace.
using fsio::ReadByte;
using fsio::ReadWord;
using fsio::ReadDWord;

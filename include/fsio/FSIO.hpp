// Public interface of the FAT12/16/32 file-system library for C++ programs.
// The calls, records and error codes, with their contracts, are declared in
// fsio.h (C linkage, usable from C as well); this header adds the codes
// outside CETYPE as C++ constants. The historic fixed-width names (BYTE,
// DWORD, TRUE, ...) are in <fsio/fsio_types.hpp>, for code that wants them.
//
// When written data is on the card (the durability points): see fsio.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fsio.h"

static_assert(CE_UNSUPPORTED_SECTOR_SIZE == 33);
static_assert(CE_CHAIN_LOOP == 34);
static_assert(sizeof(FILEFLAGS) == 4);

namespace fsio {
// Codes outside CETYPE.
// Result of a cluster step that met the end of the chain (FILEget_next_cluster;
// only FSfseek tests it).
inline constexpr std::uint8_t kCeEndOfChain = 60;
// Left in FSerrno by FSfread when the end of the file ended the read.
inline constexpr std::uint8_t kCeEndOfFile = FSIO_CE_END_OF_FILE;
static_assert(kCeEndOfFile == 61);
}  // namespace fsio

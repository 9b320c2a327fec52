// The historic fixed-width names (BYTE, WORD, DWORD, SWORD, BOOL, TRUE, FALSE)
// and FILEOBJ, for C++ code that wants them: include this header yourself.
// No other public header includes it, so a program whose own headers define
// any of these names (a vendor header with BOOL or FALSE) is not disturbed by
// the library's headers.
#pragma once

#include <cstdint>

#include "fsio.h"

namespace fsio::historic {
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SWORD = std::int16_t;
using BOOL = BYTE;
using FILEOBJ = FSFILE*;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
}  // namespace fsio::historic

using fsio::historic::BOOL;
using fsio::historic::BYTE;
using fsio::historic::DWORD;
using fsio::historic::FALSE;
using fsio::historic::FILEOBJ;
using fsio::historic::SWORD;
using fsio::historic::TRUE;
using fsio::historic::WORD;

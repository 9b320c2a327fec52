// Fixed-width names shared by the firmware, the card driver and the board.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SWORD = std::int16_t;
using BOOL = BYTE;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

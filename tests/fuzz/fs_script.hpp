// One fuzz case: a small sparse card image and a short script of file-system
// calls run against it. Shared by the fuzz target (clang, libFuzzer) and the
// replay of kept cases in the test suite (any compiler, no fuzzer).
//
// Input layout (little-endian):
//   0..2  card capacity in sectors (kept between 8 and kMaxSectors)
//   3     flags: bit 0 the card is write-protected, bit 1 one transfer fails
//   4..5  number of the transfer that fails (counted from 1)
//   6     number of sector records R
//   then R records of 3 bytes sector number (taken modulo the capacity) and
//   512 bytes of contents; every other sector reads as zeros
//   then the script: operations of one code byte and their argument bytes.
//
// After each call the case checks that the call's result agrees with FSerrno,
// that FSerrno holds a known code, that no sector outside the volume was
// written, and that the call ended within a budget of sector transfers. A
// broken rule prints what broke and aborts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fsio::fuzz {

inline constexpr std::uint32_t kMaxSectors = 1u << 23;  // 4 GiB, sparse
inline constexpr std::size_t kHeaderBytes = 7;
inline constexpr std::size_t kRecordBytes = 3 + 512;

// Operation codes of the script (the code byte is taken modulo kOpCount).
enum Op : std::uint8_t {
  kMount, kWalk, kOpen, kRead, kWrite, kSeek, kClose, kMkdir, kRmdir, kChdir,
  kRename, kRemove, kAttrib, kFormat, kCreateMbr, kGetcwd, kTell, kFind, kOpCount
};

void run_input(const std::uint8_t* data, std::size_t size);

// Builds an input from the non-zero sectors of an image and a script.
std::vector<std::uint8_t> make_input(std::uint32_t capacity,
                                     const std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 512>>>& sectors,
                                     const std::vector<std::uint8_t>& script);

}  // namespace fsio::fuzz

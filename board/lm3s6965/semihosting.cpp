/*
 * Sends text and the program's exit to the debugger through ARM semihosting: call puts an
 * operation in r0 and an argument pointer in r1, then traps with bkpt 0xAB. The number writers
 * build NUL-ended strings on the stack for write_text.
 */
#include "semihosting.hpp"

namespace lm3s6965 {
namespace {

constexpr std::uint32_t kSysWrite0 = 0x04;
constexpr std::uint32_t kSysExitExtended = 0x20;
constexpr std::uint32_t kApplicationExit = 0x20026;

std::uint32_t call(std::uint32_t operation, const void* argument) {
  register std::uint32_t r0 asm("r0") = operation;
  register const void* r1 asm("r1") = argument;
  // The memory clobber makes pending stores to the text or block land before the host reads them.
  asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void write_text(const char* text) { (void)call(kSysWrite0, text); }

void write_decimal(std::uint32_t value) {
  // Ten digits fit 4294967295, plus the NUL.
  char digits[11];
  char* p = digits + sizeof digits;
  *--p = '\0';
  // Runs once for zero, so it prints "0".
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  write_text(p);
}

void write_hex(std::uint32_t value) {
  char digits[11] = "0x";
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t nibble = (value >> (28 - 4 * i)) & 0xF;
    digits[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
  }
  digits[10] = '\0';
  write_text(digits);
}

void exit_with_status(std::uint32_t status) {
  const std::uint32_t block[2] = {kApplicationExit, status};
  (void)call(kSysExitExtended, block);
  for (;;) {
  }
}

}  // namespace lm3s6965

// Output and exit through the debugger (ARM semihosting): the board's console.
#pragma once

#include <cstdint>

namespace lm3s6965 {

void write_text(const char* text);
void write_decimal(std::uint32_t value);
void write_hex(std::uint32_t value);
// Ends the program (the emulator exits) with the given status; 0 = passed.
[[noreturn]] void exit_with_status(std::uint32_t status);

}  // namespace lm3s6965

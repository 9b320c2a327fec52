// What the LM3S6965 port adds to the platform operations of board.hpp: the
// millisecond clock, the firmware's exit statuses and the steps it runs
// around the demonstration.
#pragma once

#include <cstdint>

namespace lm3s6965 {

// Semihosting exit statuses of the firmware.
inline constexpr std::uint32_t kExitPassed = 0;
inline constexpr std::uint32_t kExitWorkloadFailed = 1;
inline constexpr std::uint32_t kExitDemonstrationFailed = 2;
inline constexpr std::uint32_t kExitCardPreparationFailed = 3;
inline constexpr std::uint32_t kExitFault = 4;

// SysTick at 1 kHz from the core clock; the count drives Delayms and the RTCC.
void start_millisecond_timer();
void count_millisecond();  // the SysTick interrupt
std::uint32_t milliseconds();

// Every byte on the card's bus goes to the console while on, as the byte sent
// and the byte received (0xSSRR), with chip-select changes: the way to see what
// a card answers. Built on from the start with -DLM3S6965_TRACE_BUS=1.
#ifndef LM3S6965_TRACE_BUS
#define LM3S6965_TRACE_BUS 0
#endif
inline constexpr bool kTraceBusFromStart = LM3S6965_TRACE_BUS != 0;
void trace_bus(bool on);

// Before the demonstration: the card is initialised, must refuse a sector past
// its end, and its last sector is read (the test marks it); then a blank card
// (sector 0 all zero) has multi-block transfers checked near its end and gets
// a partition table and a new volume. Cards with anything on them are left alone.
bool prepare_card();
// After the demonstration passed: files across cluster boundaries written,
// read back and checked, directories made and removed. True when all passed.
bool run_workload();

// The firmware after start-up (C++ forbids calling main, so start-up calls this).
[[noreturn]] void run_firmware();

}  // namespace lm3s6965

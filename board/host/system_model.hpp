// The PC board's system registers: oscillator control with its unlock key,
// cache control, bus matrix, the processor's configuration register, the
// interrupt enable, DMA suspend, and port E. Tests and PC programs read them
// here after the firmware's start-up has run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

struct SystemRegisters {
    std::uint32_t osc_control = 0;    // peripheral-bus divisor field in bits 20-19
    std::uint32_t cache_control = 0;  // wait states 2-0, prefetch 5-4
    std::uint32_t bus_matrix = 0;     // data-RAM wait state bit 6
    std::uint32_t cp0_config = 0;     // kseg0 cache attribute in bits 2-0
    bool interrupts_enabled = false;
    bool multi_vector = false;
    bool dma_suspended = false;
    bool key_unlocked = false;
    std::uint32_t porte_latch = 0;
    std::uint32_t porte_inputs = 0;  // direction bits: 1 = input

    // Counters of the unlock protocol: complete unlocks, and rule breaks
    // (an oscillator write while locked, an unlock with interrupts on or DMA
    // running, a cache or bus-matrix write with interrupts on).
    unsigned unlocks = 0;
    unsigned protocol_faults = 0;
    // Times DMA was suspended and resumed by the protocol.
    unsigned dma_suspends = 0;
    unsigned dma_resumes = 0;
};

// The system clock the configuration words give: primary oscillator through
// the PLL (8 MHz / 2 x 20 / 1).
inline constexpr std::uint32_t kSystemClockHz = 80000000u;

// Exit statuses of the firmware on the PC board.
inline constexpr int kExitPassed = 0;       // halted with the status pin high
inline constexpr int kExitFailedCheck = 1;  // halted with the status pin low

const SystemRegisters& system_registers();
// Power-up state: divisor 2, 7 wait states, prefetch off, data-RAM wait state
// on, kseg0 uncached, interrupts off, DMA running, port E inputs, latch 0.
void system_reset();
// A test knob: DMA suspended (or not) before the next unlock.
void set_dma_suspended(bool suspended);

std::uint32_t peripheral_bus_hz();
unsigned flash_wait_states();
bool prefetch_enabled();       // both prefetch bits set
bool ram_wait_state_enabled();
bool kseg0_cacheable();
bool status_pin_high();        // port E pin 4: latch high and driven as output

// One line describing the clock and cache set-up, e.g.
// "80 MHz system clock, 40 MHz peripheral bus, 2 flash wait states, ...".
std::string describe_system();

// What `board::halt` reports for a step number: "passed" for 0, else the
// demonstration step ("step 17: FSmkdir FOUR\\FIVE\\SIX").
std::string describe_halt_step(unsigned step);

// "2012-12-31 23:59:47; alarm pulses on the output pin: 0".
std::string describe_rtcc();
// The card in the slot and what the firmware did with it: type and size,
// mount attempts (card bring-ups), bus traffic and simulated time.
std::string describe_card();
// The board, RTCC and card lines, once the firmware's start-up has run
// (nothing before). Printed when the firmware halts or a wait is cut short.
void print_firmware_report(std::FILE* out);

}  // namespace host

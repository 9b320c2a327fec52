// Clock, cache and interrupt set-up, port E with the status output, and
// halting. The firmware's start-up calls these in the order of its main.
#pragma once

#include <fsio/fsio_types.hpp>

// --- Interrupt controller -------------------------------------------------

// Multi-vector mode, then interrupts enabled globally.
void INTEnableSystemMultiVectoredInt();
// Disables interrupts; returns the previous enable state for INTRestoreInterrupts.
unsigned int INTDisableInterrupts();
void INTRestoreInterrupts(unsigned int status);

// --- Processor and oscillator ---------------------------------------------

// kseg0 cacheable: cache attribute 3 in the K0 field (bits 2-0) of the
// processor's configuration register.
void CheKseg0CacheOn();

// Writes the 2-bit peripheral-bus divisor field (bits 20-19) of the oscillator
// control register through the system unlock protocol: interrupts off, DMA
// suspended, system key unlocked, read-modify-write-read, key locked, DMA and
// interrupts back as they were. Field values: see board::kPbDiv*.
void OSCSetPBDIV(unsigned int pb_div_field);

namespace board {

// Peripheral-bus divisor field values: bus clock = system clock / 1, 2, 4, 8.
inline constexpr unsigned int kPbDiv1 = 0;
inline constexpr unsigned int kPbDiv2 = 1;
inline constexpr unsigned int kPbDiv4 = 2;
inline constexpr unsigned int kPbDiv8 = 3;
inline constexpr DWORD kOscPbDivShift = 19;
inline constexpr DWORD kOscPbDivMask = 3u << kOscPbDivShift;
// Secondary oscillator enable in the oscillator control register.
inline constexpr DWORD kOscSecondaryEnable = 1u << 1;

// Cache control register: flash wait states in bits 2-0, prefetch enable in
// bits 5-4 (both set: prefetch for cacheable and non-cacheable regions).
inline constexpr DWORD kCacheWaitStateMask = 7u;
inline constexpr DWORD kCachePrefetchAll = 3u << 4;
// Bus matrix control register: data-RAM access wait state.
inline constexpr DWORD kBusMatrixRamWaitState = 1u << 6;

// Flash needs one wait state for every 30 MHz of system clock above the first.
inline constexpr DWORD kFlashHzPerWaitState = 30000000u;
// The peripheral bus runs at most this fast.
inline constexpr DWORD kMaxPeripheralBusHz = 80000000u;

DWORD cache_control();                 // read the cache control register
void set_cache_control(DWORD value);   // write it whole
void clear_bus_matrix_bits(DWORD mask);

// Read-modify-write of the oscillator control register (clear, then set the
// given bits) under the system unlock protocol; returns the value read back.
DWORD update_oscillator_control(DWORD clear_mask, DWORD set_mask);

// --- Port E -----------------------------------------------------------------

inline constexpr DWORD kStatusPin = 1u << 4;      // high after a passed demonstration
inline constexpr DWORD kCardDetectPin = 1u << 8;  // the card driver's input

void porte_write_latch(DWORD value);   // the whole output latch
void porte_set_directions(DWORD inputs);  // 1 = input, 0 = output, per pin
void porte_clear_bits(DWORD mask);
void porte_set_bits(DWORD mask);

// --- Halting ------------------------------------------------------------------

// The endless loop the firmware stops in. `step` is the step of the
// demonstration whose check failed, or 0 when it ended normally. On the chip
// this spins for ever; elsewhere the board may report the status output and
// the step, and end the program.
[[noreturn]] void halt(unsigned int step);

}  // namespace board

// Register addresses of the LM3S6965 and the Cortex-M3 core that the board
// port uses, and volatile access to them.
#pragma once

#include <cstdint>

namespace lm3s6965 {

inline volatile std::uint32_t& reg(std::uint32_t address) {
  return *reinterpret_cast<volatile std::uint32_t*>(address);
}

// The system clock after reset: the internal oscillator, no PLL.
inline constexpr std::uint32_t kSystemClockHz = 12000000;

// System control: run-mode clock gating.
inline constexpr std::uint32_t kSysctlRcgc1 = 0x400FE104;  // bit 4: SSI0
inline constexpr std::uint32_t kSysctlRcgc2 = 0x400FE108;  // bit 0: GPIO A, bit 3: GPIO D
inline constexpr std::uint32_t kRcgc1Ssi0 = 1u << 4;
inline constexpr std::uint32_t kRcgc2GpioA = 1u << 0;
inline constexpr std::uint32_t kRcgc2GpioD = 1u << 3;

// GPIO ports. The data register is reached through a masked address: bits
// 9-2 of the address select the pins a write changes.
inline constexpr std::uint32_t kGpioA = 0x40004000;
inline constexpr std::uint32_t kGpioD = 0x40007000;
inline constexpr std::uint32_t kGpioDir = 0x400;
inline constexpr std::uint32_t kGpioAfsel = 0x420;
inline constexpr std::uint32_t kGpioDen = 0x51C;
inline constexpr std::uint32_t gpio_data(std::uint32_t port, std::uint32_t pins) { return port + (pins << 2); }

// SSI0 pins on port A: clock (2), receive (4), transmit (5). The port's frame
// signal (pin 3) selects the board's display on the same bus; it stays a plain
// output held high, so the display never takes the card's bytes.
inline constexpr std::uint32_t kSsi0Pins = (1u << 2) | (1u << 4) | (1u << 5);
inline constexpr std::uint32_t kDisplaySelectPin = 1u << 3;
// The card's chip select: port D pin 0, low selects.
inline constexpr std::uint32_t kCardSelectPin = 1u << 0;

// SSI0, a synchronous serial port in SPI (frame format 0) mode.
inline constexpr std::uint32_t kSsi0 = 0x40008000;
inline constexpr std::uint32_t kSsiCr0 = 0x00;   // SCR 15-8, SPH 7, SPO 6, FRF 5-4, DSS 3-0
inline constexpr std::uint32_t kSsiCr1 = 0x04;   // SSE 1 (port on), MS 2 (0 = master)
inline constexpr std::uint32_t kSsiDr = 0x08;
inline constexpr std::uint32_t kSsiSr = 0x0C;    // RNE 2, TNF 1
inline constexpr std::uint32_t kSsiCpsr = 0x10;  // clock prescaler, even, 2 to 254
inline constexpr std::uint32_t kSsiCr0Data8 = 7;
inline constexpr std::uint32_t kSsiCr0Spo = 1u << 6;
inline constexpr std::uint32_t kSsiCr0Sph = 1u << 7;
inline constexpr std::uint32_t kSsiCr1Enable = 1u << 1;
inline constexpr std::uint32_t kSsiSrTxNotFull = 1u << 1;
inline constexpr std::uint32_t kSsiSrRxNotEmpty = 1u << 2;

// SysTick timer of the core.
inline constexpr std::uint32_t kSysTickCtrl = 0xE000E010;
inline constexpr std::uint32_t kSysTickLoad = 0xE000E014;
inline constexpr std::uint32_t kSysTickVal = 0xE000E018;
inline constexpr std::uint32_t kSysTickOnCoreClockWithInterrupt = 7;

}  // namespace lm3s6965

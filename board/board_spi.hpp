// The reference board's SPI port 2: its control word and the divisor that
// sets its rate. The operations the SD card driver calls (SPI byte exchange,
// chip select, card detect, delays) are declared in <fsio/port.hpp>; on this
// board they drive SPI port 2 and the pins below.
//
// Wiring: chip select on port G pin 9 (low selects the card), card detect on
// port E pin 8 (low means a card is in the slot), SPI port 2 clock, data out
// and data in on port G pins 6, 8 and 7. The board has no write-protect input.
#pragma once

#include <fsio/port.hpp>
#include <fsio/fsio_types.hpp>

namespace board {

// SPI port 2 control word bits (the port's control register).
inline constexpr unsigned int kSpiControlMaster = 1u << 5;     // master mode
inline constexpr unsigned int kSpiControlClockIdleHigh = 1u << 6;
inline constexpr unsigned int kSpiControlClockEdge = 1u << 8;  // output changes active -> idle
inline constexpr unsigned int kSpiControlSampleEnd = 1u << 9;  // input sampled at end of output time
inline constexpr unsigned int kSpiControlMode16 = 1u << 10;
inline constexpr unsigned int kSpiControlMode32 = 1u << 11;
inline constexpr unsigned int kSpiControlOn = 1u << 15;

// The card's mode: 8-bit master, clock idle low, card samples on the rising edge.
inline constexpr unsigned int kSpiControlCardMode =
    kSpiControlOn | kSpiControlSampleEnd | kSpiControlClockEdge | kSpiControlMaster;
static_assert(kSpiControlCardMode == 0x8320);

// Peripheral-bus clock the SPI divisor is computed from: fsio_port_spi_open and
// fsio_port_spi_set_clock turn a requested rate into a divisor with
// SPICalutateBRG(kPeripheralClockHz, clock_hz); the SPI clock is then
// kPeripheralClockHz / (2 * (divisor + 1)).
inline constexpr unsigned int kPeripheralClockHz = 40000000;

}  // namespace board

// SPI divisor for a requested clock `spi_clk` from the peripheral-bus clock
// `pb_clk`: the resulting clock is never faster than requested, the divisor
// is capped at 255.
inline constexpr unsigned char SPICalutateBRG(unsigned int pb_clk, unsigned int spi_clk) {
  if (spi_clk == 0) {
    return 255;  // slowest possible rate rather than a division by zero
  }
  const unsigned long long twice = 2ull * spi_clk;
  unsigned long long d = pb_clk / twice;
  if (pb_clk % twice != 0) {
    d += 1;
  }
  if (d > 256) {
    d = 256;
  }
  if (d != 0) {
    d -= 1;
  }
  return static_cast<unsigned char>(d);
}

static_assert(SPICalutateBRG(40000000, 400000) == 49);
static_assert(SPICalutateBRG(40000000, 20000000) == 0);
static_assert(SPICalutateBRG(40000000, 30000000) == 0);
static_assert(SPICalutateBRG(40000000, 50000) == 255);
static_assert(SPICalutateBRG(40000000, 0) == 255);

// Board template: every operation the library and its SD card driver need from
// a board (<fsio/port.hpp>), stubbed. Copy this file into your firmware, fill
// in each body for your chip and wiring, and link it with fsio::fsio and
// fsio::sdspi. docs/PORTING.md says what each operation must do.
// board_template.c beside it is the same template in C.
//
// As it stands the template compiles and links: the SPI port returns 0xFF (no
// card answers), the slot reports a card, the clock reads a fixed time. So
// FSInit fails with CE_INIT_ERROR until the SPI operations are real.
#include <fsio/port.hpp>

// ---- SPI port ---------------------------------------------------------------

// Switch the SPI peripheral on: master, 8-bit frames, mode 0 (CPOL 0, CPHA 0),
// MSB first, at the fastest rate not above clock_hz. Compute the divisor from
// your peripheral clock and round it up (a slower clock is always safe). Also
// route the SCK, MOSI and MISO pins to the peripheral here if your chip needs
// it; MISO wants a pull-up (a card that is not driving it must read 0xFF).
void fsio_port_spi_open(uint32_t clock_hz) {
  (void)clock_hz;
  // e.g. SSI0->CR1 = 0; SSI0->CPSR = 2; SSI0->CR0 = scr << 8 | 0x7; SSI0->CR1 = SSE;
}

// Change the rate of the running port. The driver calls this once per card
// bring-up, with the transfer rate, between commands (chip select high).
void fsio_port_spi_set_clock(uint32_t clock_hz) {
  (void)clock_hz;
  // e.g. wait until the port is idle, then rewrite the divisor.
}

// Send `out` and return the byte clocked in at the same time. Block until the
// transfer is complete (poll the receive-not-empty flag). Every byte the card
// sees goes through here, so this is the routine to make fast.
uint8_t fsio_port_spi_exchange(uint8_t out) {
  (void)out;
  // e.g. while (!(SSI0->SR & TNF)) {} SSI0->DR = out; while (!(SSI0->SR & RNE)) {} return SSI0->DR;
  return 0xFF;  // what the bus reads when no card drives it
}

// Switch the SPI peripheral off (only ZAVO_SDSPI_ShutdownMedia calls this).
void fsio_port_spi_close() {}

// ---- Card signals -------------------------------------------------------------

// Chip select is active low. Set the CS pin's output latch to the level given:
// 1 high (card released), 0 low (card selected). The driver sets it high
// before fsio_port_card_select_make_output, so the pin never glitches low.
void fsio_port_card_select_latch(uint8_t high) {
  (void)high;
  // e.g. GPIOD->DATA[CS_MASK] = high ? CS_MASK : 0;
}

// Make the chip-select pin a push-pull output (the latch is already high).
void fsio_port_card_select_make_output() {
  // e.g. enable the port clock; GPIOD->DIR |= CS_MASK; GPIOD->DEN |= CS_MASK;
}

// Make the card-detect pin an input (with a pull-up for a switch to ground).
// Nothing to do on a slot without a card-detect switch.
void fsio_port_card_detect_make_input() {}

// 0 (low) when a card is in the slot, 1 when the slot is empty. Invert
// the pin here if your switch reads high with a card. Without a switch, return
// 0 (always a card). Only your application asks (ZAVO_SDSPI_MediaDetect);
// the library itself finds a missing card when FSInit fails.
uint8_t fsio_port_card_detect_level() { return 0; }

// 1 when the card must not be written (the slot's write-protect switch).
// Without the signal, return 0.
uint8_t fsio_port_card_write_protect_level() { return 0; }

// ---- Calendar time --------------------------------------------------------------

// Time and date that stamp directory entries, in BCD, one field per byte:
// hours, minutes, seconds, 0 / year of the century, month, day, weekday.
// Read your RTC here; without one, return a fixed time. The library re-reads
// until two reads agree, so no locking is needed against a ticking clock.
uint32_t fsio_port_rtcc_time_word() { return 0x12000000; }  // 12:00:00
uint32_t fsio_port_rtcc_date_word() { return 0x24010100; }  // 2024-01-01

// ---- Delay ------------------------------------------------------------------------

// Wait at least `milliseconds` ms (a timer, or a calibrated busy loop). The
// driver waits 1 or 2 ms during card bring-up; longer is harmless.
void fsio_port_delay_ms(uint8_t milliseconds) {
  (void)milliseconds;
  // e.g. SysTick-based: const uint32_t start = ticks_ms; while (ticks_ms - start < milliseconds) {}
}

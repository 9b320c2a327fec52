// What the library needs from the board: the operations a port implements
// (docs/PORTING.md; board/template/ has every one stubbed). Exactly one
// implementation is linked. The SD card driver (fsio::sdspi) uses the SPI
// port, the card's signals and the delay; the file system (fsio::fsio) uses
// only the calendar time for its time stamps.
//
// None of these may fail or report an error: a card that does not answer
// shows up as 0xFF bytes on the bus, which the driver handles.
#pragma once

#include "fsio_types.hpp"

namespace board {

// ---- SPI port (SD card driver) ----------------------------------------------

// Switches the card's SPI port on as an 8-bit master in SPI mode 0 (clock idle
// low, data sampled on the rising edge, most significant bit first) at the
// fastest rate the port can make that is not above clock_hz. Re-opening an
// open port restarts it. The driver opens at 400 kHz (card identification)
// and then raises the rate with spi_set_clock.
void spi_open(DWORD clock_hz);
// Changes the rate of the open port (same rule: not above clock_hz); the next
// byte runs at the new rate.
void spi_set_clock(DWORD clock_hz);
// One full-duplex 8-bit transfer: sends `out`, returns the byte received at the
// same time. Returns when both are done; the driver calls it only on an open port.
BYTE spi_exchange(BYTE out);
// Switches the port off.
void spi_close();

// ---- Card signals (SD card driver) -----------------------------------------

// Chip select of the card, active low: FALSE selects the card, TRUE releases
// it. Sets the output latch; the pin may not be an output yet.
void card_select_latch(BOOL high);
// Makes the chip-select pin an output (the driver sets the latch high first).
void card_select_make_output();
// Makes the card-detect pin an input.
void card_detect_make_input();
// Card detect, active low: FALSE when a card is in the slot. A board whose
// switch reads the other way inverts here; a slot without a switch returns FALSE.
BOOL card_detect_level();
// Write protect, active high: TRUE when the card may not be written. A slot
// without the signal returns FALSE.
BOOL card_write_protect_level();

// ---- Calendar time (file system) -------------------------------------------

// The time and date that stamp new and changed directory entries, in
// binary-coded decimal, one field per byte, most significant byte first:
//   time word: hours (31-24), minutes (23-16), seconds (15-8), bits 7-0 zero;
//   date word: year of the century (31-24), month (23-16), day (15-8),
//              weekday 0 to 6 (7-0, not used).
// The library reads each word until two consecutive reads agree, so a clock
// that ticks between two reads is fine. A board without a clock returns a
// fixed date and time.
DWORD rtcc_time_word();
DWORD rtcc_date_word();

}  // namespace board

// ---- Delay (SD card driver) -------------------------------------------------

// Waits at least `milliseconds` milliseconds. 0 returns at once.
void Delayms(BYTE milliseconds);

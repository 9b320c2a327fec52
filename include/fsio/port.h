/* What the library needs from the board: the operations a port implements
 * (docs/PORTING.md; board/template/ has every one stubbed, in C and in C++).
 * Exactly one implementation is linked. The SD card driver (fsio::sdspi) uses
 * the SPI port, the card's signals and the delay; the file system (fsio::fsio)
 * uses only the calendar time for its time stamps.
 *
 * Usable from C99 and C++; every operation has C linkage, so a board may be
 * written in either language. None of them may fail or report an error: a
 * card that does not answer shows up as 0xFF bytes on the bus, which the
 * driver handles.
 */
#ifndef FSIO_PORT_H
#define FSIO_PORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- SPI port (SD card driver) ------------------------------------------- */

/* Switches the card's SPI port on as an 8-bit master in SPI mode 0 (clock idle
 * low, data sampled on the rising edge, most significant bit first) at the
 * fastest rate the port can make that is not above clock_hz. Re-opening an
 * open port restarts it. The driver opens at 400 kHz (card identification)
 * and then raises the rate with fsio_port_spi_set_clock. */
void fsio_port_spi_open(uint32_t clock_hz);
/* Changes the rate of the open port (same rule: not above clock_hz); the next
 * byte runs at the new rate. */
void fsio_port_spi_set_clock(uint32_t clock_hz);
/* One full-duplex 8-bit transfer: sends `out`, returns the byte received at
 * the same time. Returns when both are done; the driver calls it only on an
 * open port. */
uint8_t fsio_port_spi_exchange(uint8_t out);
/* Switches the port off. */
void fsio_port_spi_close(void);

/* ---- Card signals (SD card driver) --------------------------------------- */

/* Chip select of the card, active low: 0 selects the card, 1 releases it.
 * Sets the output latch; the pin may not be an output yet. */
void fsio_port_card_select_latch(uint8_t high);
/* Makes the chip-select pin an output (the driver sets the latch high first). */
void fsio_port_card_select_make_output(void);
/* Makes the card-detect pin an input. */
void fsio_port_card_detect_make_input(void);
/* Card detect, active low: 0 when a card is in the slot. A board whose switch
 * reads the other way inverts here; a slot without a switch returns 0. */
uint8_t fsio_port_card_detect_level(void);
/* Write protect, active high: 1 when the card may not be written. A slot
 * without the signal returns 0. */
uint8_t fsio_port_card_write_protect_level(void);

/* ---- Delay (SD card driver) ---------------------------------------------- */

/* Waits at least `milliseconds` milliseconds. 0 returns at once. */
void fsio_port_delay_ms(uint8_t milliseconds);

/* ---- Calendar time (file system) ----------------------------------------- */

/* The time and date that stamp new and changed directory entries, in
 * binary-coded decimal, one field per byte, most significant byte first:
 *   time word: hours (31-24), minutes (23-16), seconds (15-8), bits 7-0 zero;
 *   date word: year of the century (31-24), month (23-16), day (15-8),
 *              weekday 0 to 6 (7-0, not used).
 * The library reads each word until two consecutive reads agree, so a clock
 * that ticks between two reads is fine. A board without a clock returns a
 * fixed date and time. */
uint32_t fsio_port_rtcc_time_word(void);
uint32_t fsio_port_rtcc_date_word(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FSIO_PORT_H */

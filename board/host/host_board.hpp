// The PC board: a simulated SPI port 2 wired to a card model, the chip-select
// and card-detect pins, a virtual clock and the bus accounting.
//
// Time is simulated: every byte on the bus costs 8 bit times at the current
// SPI rate, fsio_port_delay_ms(n) advances the clock by n ms without sleeping, and a
// card-detect read is charged kPinReadNs so that a loop polling the pin still
// moves the clock. Waits that never end on the chip end here: once the
// firmware-driven time since the last reset passes the time limit (default
// 600 simulated seconds, env SIM_TIME_LIMIT_S, 0 = none), or when the firmware
// exchanges a byte on a switched-off port, the program prints why on stderr
// and exits with kExitUnboundedWait.
//
// When the program attaches no card itself, the first board operation attaches
// the image file named by env CARD_IMAGE as a card of type CARD_TYPE (sdhc,
// sdhc-acmd41, sdsc, sdv1, mmc, none; sdhc by default). Without CARD_IMAGE the
// slot is empty.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card_model.hpp"

namespace host {

inline constexpr int kExitUnboundedWait = 75;  // a wait with no end on the chip
inline constexpr int kExitBadCardSetting = 66;  // CARD_IMAGE / CARD_TYPE unusable
inline constexpr std::uint64_t kPinReadNs = 10000;
inline constexpr double kDefaultTimeLimitSeconds = 600.0;

// A zeroed sparse memory card of `sectors` 512-byte sectors. Replaces any card.
sim::CardModel& attach_memory_card(sim::CardType type, std::uint64_t sectors);
// An image file (or block device), read and written in place. Replaces any
// card. Throws std::runtime_error when the file cannot be opened for reading
// and writing (for reading only with `read_only`: the card then fails writes).
sim::CardModel& attach_image_card(sim::CardType type, const std::string& path, bool read_only = false);
// A card over a store the program made (a copy of a prepared volume, ...).
// Replaces any card.
sim::CardModel& attach_card(sim::CardType type, std::unique_ptr<sim::Store> store);
// Empties the slot.
void detach_card();
// The card in the slot, or nullptr. A card of type none is never in the slot.
sim::CardModel* card();
// Virtual clock, bus statistics, pins, SPI port, write-protect switch and time
// limit back to power-up; the card (if any) is power-cycled and its counters cleared.
void reset_board();

struct BusStats {
  std::uint64_t bytes = 0;                    // bytes exchanged on SPI port 2
  std::uint64_t elapsed_ns = 0;               // simulated time since the last reset
  double seconds() const { return static_cast<double>(elapsed_ns) / 1e9; }
  std::array<std::uint64_t, 128> commands{};  // commands the card received, by number (ACMDn at 64 + n)
  std::uint64_t sectors_read = 0;
  std::uint64_t sectors_written = 0;
};
BusStats bus_stats();

// The virtual clock, in ns since the last reset_board().
std::uint64_t now_ns();
// Moves the clock on (for other parts of the PC board and tests); this time
// does not count towards the time limit.
void advance_clock_ns(std::uint64_t ns);
// Time limit for firmware-driven time since the last reset; 0 disables it.
void set_time_limit_seconds(double seconds);
// Prints `what` and ends the program with kExitUnboundedWait.
[[noreturn]] void end_unbounded_wait(const std::string& what);

struct Pins {
  bool chip_select_latch_high = false;
  bool chip_select_output = false;
  bool card_detect_input = true;
  bool spi_on = false;
  unsigned int spi_control = 0;
  std::uint8_t spi_divisor = 0;
  std::uint64_t card_detect_setups = 0;  // card-detect pin made an input: once per card bring-up
  std::uint32_t spi_clock_hz() const;
  // The level on the card's chip-select line: an undriven pin floats high.
  bool chip_select_high() const { return !chip_select_output || chip_select_latch_high; }
};
Pins pins();

// Write-protect switch of the slot, as fsio_port_card_write_protect_level reads it.
void set_write_protect(bool on);

// A record of every byte on SPI port 2 while logging is on (off after reset_board).
struct BusByte {
  std::uint8_t out;   // sent by the firmware
  std::uint8_t in;    // received by the firmware
  bool selected;      // chip select was low
};
void start_bus_log();  // clears the record and starts recording
void stop_bus_log();
const std::vector<BusByte>& bus_log();

}  // namespace host

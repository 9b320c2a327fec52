/*
 * Keeps one board state, built on first use, and runs the firmware's SPI, pin and delay operations
 * against it. Each operation that takes time charges the virtual clock through
 * spend_firmware_time, which ends the program once firmware time passes the limit. The first
 * operation fills the slot from CARD_IMAGE and CARD_TYPE, unless the program already attached or
 * detached a card. Chip-select changes reach the card only when the line level really changes. The
 * host functions let tests swap cards, reset the board, read counters and record bus bytes.
 */
#include "host_board.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "board_spi.hpp"
#include "system_model.hpp"

namespace host {
namespace {

struct Board {
  std::unique_ptr<sim::CardModel> card;
  bool card_chosen = false;  // the program attached or detached a card itself
  Pins pins;
  bool write_protect = false;
  // now_ns also includes advance_clock_ns time; only firmware_ns is checked against the time
  // limit.
  std::uint64_t now_ns = 0;
  std::uint64_t firmware_ns = 0;  // time spent by firmware operations since reset
  std::uint64_t bytes = 0;
  double time_limit_s = kDefaultTimeLimitSeconds;
  bool logging = false;
  std::vector<BusByte> log;
};

// An unparsable or negative value falls back to the default: "abc" leaves end == v and gives 600.
// "0" parses and disables the limit.
double time_limit_from_env() {
  if (const char* v = std::getenv("SIM_TIME_LIMIT_S")) {
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    if (end != v && s >= 0) return s;
  }
  return kDefaultTimeLimitSeconds;
}

Board& board() {
  // The environment is read once, on the first call; reset_board reads the limit again.
  static Board b = [] {
    Board init;
    init.time_limit_s = time_limit_from_env();
    return init;
  }();
  return b;
}

[[noreturn]] void bad_card_setting(const std::string& what) {
  std::fprintf(stderr, "board: %s\n", what.c_str());
  std::fflush(stderr);
  // _Exit skips destructors and atexit handlers and ends with code 66.
  std::_Exit(kExitBadCardSetting);
}

// Attaches the card named by CARD_IMAGE / CARD_TYPE unless the program chose one.
void ensure_default_card() {
  Board& b = board();
  // The flag is set before the environment is read, so the default card is tried at most once,
  // even when that attempt leaves the slot empty.
  if (b.card_chosen) return;
  b.card_chosen = true;
  const char* image = std::getenv("CARD_IMAGE");
  const char* type_name = std::getenv("CARD_TYPE");
  sim::CardType type = sim::CardType::sdhc;
  if (type_name && *type_name) {
    auto parsed = sim::card_type_from_name(type_name);
    if (!parsed) {
      bad_card_setting(std::string("unknown CARD_TYPE '") + type_name +
                       "' (sdhc, sdhc-acmd41, sdsc, sdv1, mmc, none)");
    }
    type = *parsed;
  }
  // A type of none is still checked for spelling, but it leaves the slot empty like a missing
  // image.
  if (!image || !*image || type == sim::CardType::none) return;
  std::string error;
  auto store = sim::ImageStore::open(image, &error);
  if (!store) bad_card_setting(error);
  b.card = std::make_unique<sim::CardModel>(type, std::move(store));
}

sim::CardModel* present_card() {
  ensure_default_card();
  Board& b = board();
  // A card of type none counts as an empty slot, so the firmware reads no card detect and gets
  // 0xFF on the bus.
  if (!b.card || b.card->type() == sim::CardType::none) return nullptr;
  return b.card.get();
}

void spend_firmware_time(std::uint64_t ns) {
  Board& b = board();
  b.now_ns += ns;
  b.firmware_ns += ns;
  // With a 600 s limit, firmware_ns of 600000000001 gives 600.000000001 s, which is over the
  // limit, so the run ends. A limit of 0 skips the check.
  if (b.time_limit_s > 0 && static_cast<double>(b.firmware_ns) / 1e9 > b.time_limit_s) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "simulated time limit of %.0f s passed: the firmware is in a wait that does not end",
                  b.time_limit_s);
    end_unbounded_wait(text);
  }
}

sim::CardModel& install(sim::CardType type, std::unique_ptr<sim::Store> store) {
  Board& b = board();
  // Marking the slot as chosen keeps ensure_default_card from replacing a card the program
  // attached.
  b.card_chosen = true;
  b.card = std::make_unique<sim::CardModel>(type, std::move(store));
  return *b.card;
}

}  // namespace

sim::CardModel& attach_memory_card(sim::CardType type, std::uint64_t sectors) {
  return install(type, std::make_unique<sim::MemoryStore>(sectors));
}

sim::CardModel& attach_image_card(sim::CardType type, const std::string& path, bool read_only) {
  std::string error;
  auto store = sim::ImageStore::open(path, &error, read_only);
  if (!store) throw std::runtime_error(error);
  return install(type, std::move(store));
}

sim::CardModel& attach_card(sim::CardType type, std::unique_ptr<sim::Store> store) {
  return install(type, std::move(store));
}

void detach_card() {
  Board& b = board();
  // Also marks the slot as chosen, so a later operation does not attach the CARD_IMAGE card.
  b.card_chosen = true;
  b.card.reset();
}

sim::CardModel* card() { return present_card(); }

void reset_board() {
  Board& b = board();
  b.pins = Pins{};
  b.write_protect = false;
  b.now_ns = 0;
  b.firmware_ns = 0;
  b.bytes = 0;
  b.time_limit_s = time_limit_from_env();
  b.logging = false;
  b.log.clear();
  // The card stays in the slot across a reset but goes through a power cycle, so it must be
  // brought up again.
  if (b.card) {
    b.card->cut_power();
    b.card->restore_power();
    b.card->control().reset_counters();
    b.card->control().protocol_errors.clear();
  }
}

BusStats bus_stats() {
  Board& b = board();
  BusStats s;
  s.bytes = b.bytes;
  s.elapsed_ns = b.now_ns;
  // With no card, the command and sector counts stay zero.
  if (b.card) {
    const auto& c = b.card->control().counters;
    s.commands = c.commands;
    s.sectors_read = c.sectors_read;
    s.sectors_written = c.sectors_written;
  }
  return s;
}

std::uint64_t now_ns() { return board().now_ns; }

void advance_clock_ns(std::uint64_t ns) { board().now_ns += ns; }

void set_time_limit_seconds(double seconds) { board().time_limit_s = seconds < 0 ? 0 : seconds; }

void end_unbounded_wait(const std::string& what) {
  print_firmware_report(stdout);
  std::fprintf(stderr, "board: %s (simulated time %.3f s)\n", what.c_str(),
               static_cast<double>(board().now_ns) / 1e9);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(kExitUnboundedWait);
}

// Divisor 49 gives 40000000 / (2 * 50) = 400 kHz.
std::uint32_t Pins::spi_clock_hz() const { return board::kPeripheralClockHz / (2u * (spi_divisor + 1u)); }

Pins pins() { return board().pins; }

void set_write_protect(bool on) { board().write_protect = on; }

void start_bus_log() {
  board().log.clear();
  board().logging = true;
}

void stop_bus_log() { board().logging = false; }

const std::vector<BusByte>& bus_log() { return board().log; }

}  // namespace host

// ---------------------------------------------------------------- platform operations

using board::kPeripheralClockHz;
using board::kSpiControlCardMode;

// The reference board's SPI port 2 in the card's mode, with the divisor that
// gives the fastest rate not above the one asked for.
void fsio_port_spi_open(DWORD clock_hz) {
  // Attaching here means the first exchange already finds the default card.
  host::ensure_default_card();
  auto& p = host::board().pins;
  p.spi_control = kSpiControlCardMode;
  p.spi_divisor = SPICalutateBRG(kPeripheralClockHz, clock_hz);
  p.spi_on = true;
}

void fsio_port_spi_set_clock(DWORD clock_hz) { host::board().pins.spi_divisor = SPICalutateBRG(kPeripheralClockHz, clock_hz); }

BYTE fsio_port_spi_exchange(BYTE out) {
  auto& b = host::board();
  const auto& p = b.pins;
  if (!p.spi_on) {
    host::end_unbounded_wait("byte exchange on SPI port 2 while it is switched off: the port's flags never set");
  }
  // 8 bit times of 2 * (divisor + 1) peripheral clocks (25 ns each at 40 MHz).
  host::spend_firmware_time(8ull * 2ull * (p.spi_divisor + 1ull) * 25ull);
  ++b.bytes;
  sim::CardModel* card = host::present_card();
  const bool selected = !p.chip_select_high();
  // The card sees every byte with its select state. An empty slot returns 0xFF, as an idle data-in
  // line does.
  const BYTE in = card ? card->exchange(out, selected) : BYTE{0xFF};
  if (b.logging) b.log.push_back(host::BusByte{out, in, selected});
  return in;
}

void fsio_port_spi_close() { host::board().pins.spi_on = false; }

namespace {
// Tells the card about a change of the chip-select line.
template <typename Change>
void change_chip_select(Change change) {
  auto& p = host::board().pins;
  const bool was_high = p.chip_select_high();
  change(p);
  // Making the pin an output while its latch is high leaves the line high, so the card is not
  // told.
  if (p.chip_select_high() != was_high) {
    if (sim::CardModel* card = host::present_card()) card->chip_select(!p.chip_select_high());
  }
}
}  // namespace

void fsio_port_card_select_latch(BOOL high) {
  change_chip_select([high](host::Pins& p) { p.chip_select_latch_high = high != FALSE; });
}

void fsio_port_card_select_make_output() {
  change_chip_select([](host::Pins& p) { p.chip_select_output = true; });
}

void fsio_port_card_detect_make_input() {
  auto& p = host::board().pins;
  p.card_detect_input = true;
  ++p.card_detect_setups;
}

BOOL fsio_port_card_detect_level() {
  host::spend_firmware_time(host::kPinReadNs);
  // The line is low when a card is present, so a present card returns FALSE. Each read costs
  // kPinReadNs, so a polling loop still reaches the time limit.
  return host::present_card() ? FALSE : TRUE;
}

BOOL fsio_port_card_write_protect_level() { return host::board().write_protect ? TRUE : FALSE; }

// At most 255 ms per call. The delay counts against the time limit.
void fsio_port_delay_ms(BYTE milliseconds) { host::spend_firmware_time(std::uint64_t{milliseconds} * 1000000ull); }

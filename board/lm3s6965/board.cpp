// The platform operations on the LM3S6965: the card on SSI0 with chip select
// on port D pin 0, SysTick for delays and the calendar, the chip's system
// set-up calls mapped to what this core has, and halting through semihosting.
#include "board.hpp"

#include "FSIO.hpp"
#include "lm3s6965_board.hpp"
#include "registers.hpp"
#include "semihosting.hpp"

namespace lm3s6965 {
namespace {

volatile std::uint32_t g_milliseconds = 0;
bool g_trace = kTraceBusFromStart;

// The status output has no pin here; halt reports its level.
std::uint32_t g_status_latch = 0;
// Registers of the reference chip that this one lacks, kept so the set-up
// sequence reads back what it wrote.
std::uint32_t g_cache_control = 0;
std::uint32_t g_oscillator_control = 0;

// SSI0's clock: system clock / (prescaler * (1 + scr)). The port runs at the
// fastest rate that is not faster than the one the driver asks for.
void set_bit_rate(DWORD wanted_hz) {
  if (wanted_hz == 0) wanted_hz = 1;
  constexpr std::uint32_t prescaler = 2;
  std::uint32_t scr = (kSystemClockHz + prescaler * wanted_hz - 1) / (prescaler * wanted_hz);
  scr = scr == 0 ? 0 : scr - 1;
  if (scr > 255) scr = 255;
  // The port takes a new rate while it is off; every byte has been received
  // by now, so nothing is cut short.
  const std::uint32_t cr1 = reg(kSsi0 + kSsiCr1);
  reg(kSsi0 + kSsiCr1) = cr1 & ~kSsiCr1Enable;
  const std::uint32_t cr0 = reg(kSsi0 + kSsiCr0);
  reg(kSsi0 + kSsiCr0) = (cr0 & 0xFFu) | (scr << 8);
  reg(kSsi0 + kSsiCpsr) = prescaler;
  reg(kSsi0 + kSsiCr1) = cr1;
}

void trace_byte(BYTE out, BYTE in) {
  write_hex((std::uint32_t{out} << 8) | in);
  write_text("\n");
}

}  // namespace

void start_millisecond_timer() {
  reg(kSysTickLoad) = kSystemClockHz / 1000 - 1;
  reg(kSysTickVal) = 0;
  reg(kSysTickCtrl) = kSysTickOnCoreClockWithInterrupt;
}

void count_millisecond() { g_milliseconds = g_milliseconds + 1; }

std::uint32_t milliseconds() { return g_milliseconds; }

void trace_bus(bool on) { g_trace = on; }

}  // namespace lm3s6965

using namespace lm3s6965;

// ---------------------------------------------------------------- SPI and card pins

void fsio_port_spi_open(DWORD clock_hz) {
  reg(kSysctlRcgc1) = reg(kSysctlRcgc1) | kRcgc1Ssi0;
  reg(kSysctlRcgc2) = reg(kSysctlRcgc2) | kRcgc2GpioA;
  reg(gpio_data(kGpioA, kDisplaySelectPin)) = kDisplaySelectPin;
  reg(kGpioA + kGpioDir) = reg(kGpioA + kGpioDir) | kDisplaySelectPin;
  reg(kGpioA + kGpioAfsel) = (reg(kGpioA + kGpioAfsel) & ~kDisplaySelectPin) | kSsi0Pins;
  reg(kGpioA + kGpioDen) = reg(kGpioA + kGpioDen) | kSsi0Pins | kDisplaySelectPin;

  reg(kSsi0 + kSsiCr1) = 0;  // off while it is set up; master
  // SPI mode 0: clock idle low (SPO 0), the card samples on the first edge (SPH 0).
  reg(kSsi0 + kSsiCr0) = kSsiCr0Data8;
  set_bit_rate(clock_hz);
  // Whatever a previous session left in the receive queue goes.
  while ((reg(kSsi0 + kSsiSr) & kSsiSrRxNotEmpty) != 0) {
    const std::uint32_t stale = reg(kSsi0 + kSsiDr);
    (void)stale;
  }
  reg(kSsi0 + kSsiCr1) = kSsiCr1Enable;
}

void fsio_port_spi_set_clock(DWORD clock_hz) { set_bit_rate(clock_hz); }

BYTE fsio_port_spi_exchange(BYTE out) {
  while ((reg(kSsi0 + kSsiSr) & kSsiSrTxNotFull) == 0) {
  }
  reg(kSsi0 + kSsiDr) = out;
  while ((reg(kSsi0 + kSsiSr) & kSsiSrRxNotEmpty) == 0) {
  }
  const BYTE in = static_cast<BYTE>(reg(kSsi0 + kSsiDr));
  if (g_trace) trace_byte(out, in);
  return in;
}

void fsio_port_spi_close() { reg(kSsi0 + kSsiCr1) = 0; }

void fsio_port_card_select_latch(BOOL high) {
  if (g_trace) write_text(high ? "deselect\n" : "select\n");
  reg(gpio_data(kGpioD, kCardSelectPin)) = high ? kCardSelectPin : 0;
}

void fsio_port_card_select_make_output() {
  reg(kSysctlRcgc2) = reg(kSysctlRcgc2) | kRcgc2GpioD;
  reg(kGpioD + kGpioDen) = reg(kGpioD + kGpioDen) | kCardSelectPin;
  reg(kGpioD + kGpioDir) = reg(kGpioD + kGpioDir) | kCardSelectPin;
}

// The board's card socket has no card-detect or write-protect switch wired:
// a card is always there and writable.
void fsio_port_card_detect_make_input() {}
BOOL fsio_port_card_detect_level() { return FALSE; }
BOOL fsio_port_card_write_protect_level() { return FALSE; }

void fsio_port_delay_ms(BYTE milliseconds) {
  const std::uint32_t start = lm3s6965::milliseconds();
  // One tick more than asked: the first may end at once.
  while (lm3s6965::milliseconds() - start <= milliseconds && milliseconds != 0) {
  }
}

// ---------------------------------------------------------------- interrupts and clocks

void INTEnableSystemMultiVectoredInt() { asm volatile("cpsie i" ::: "memory"); }

unsigned int INTDisableInterrupts() {
  std::uint32_t primask = 0;
  asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
  return (primask & 1u) == 0 ? 1u : 0u;  // 1: they were enabled
}

void INTRestoreInterrupts(unsigned int status) {
  if ((status & 1u) != 0) asm volatile("cpsie i" ::: "memory");
}

// This core has no cache, no peripheral-bus divisor and no bus matrix wait
// state: the set-up calls keep their values and change nothing.
void CheKseg0CacheOn() {}
void OSCSetPBDIV(unsigned int pb_div_field) {
  g_oscillator_control = (g_oscillator_control & ~board::kOscPbDivMask) |
                         ((pb_div_field << board::kOscPbDivShift) & board::kOscPbDivMask);
}
DWORD board::cache_control() { return g_cache_control; }
void board::set_cache_control(DWORD value) { g_cache_control = value; }
void board::clear_bus_matrix_bits(DWORD) {}
DWORD board::update_oscillator_control(DWORD clear_mask, DWORD set_mask) {
  g_oscillator_control = (g_oscillator_control & ~clear_mask) | set_mask;
  return g_oscillator_control;
}

void board::porte_write_latch(DWORD value) { g_status_latch = value; }
void board::porte_set_directions(DWORD) {}
void board::porte_clear_bits(DWORD mask) { g_status_latch &= ~mask; }
void board::porte_set_bits(DWORD mask) { g_status_latch |= mask; }

void board::halt(unsigned int step) {
  if (step != 0 || (g_status_latch & board::kStatusPin) == 0) {
    write_text("demonstration: FAILED at step ");
    write_decimal(step);
    write_text(", FSerrno ");
    write_decimal(FSerrno);
    write_text("\n");
    exit_with_status(kExitDemonstrationFailed);
  }
  write_text("demonstration: passed (status output high)\n");
  const bool passed = run_workload();
  write_text(passed ? "workload: passed\n" : "workload: FAILED\n");
  exit_with_status(passed ? kExitPassed : kExitWorkloadFailed);
}

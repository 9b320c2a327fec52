// The PC board's system registers and the platform routines that work on
// them: interrupts, the unlock protocol of the oscillator control register,
// cache and bus-matrix set-up, port E, and halting.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_system.hpp"
#include "card_model.hpp"
#include "host_board.hpp"
#include "rtcc_model.hpp"
#include "system_model.hpp"

namespace {

// The key pair this model accepts after a zero write. The chip has its own
// pair; nothing outside this file depends on the values.
constexpr std::uint32_t kKeyWord1 = 0x3C1E5AA5u;
constexpr std::uint32_t kKeyWord2 = 0xC3E1A55Au;
// Any write that is not the next expected key word sends the sequence back to locked, so this
// value closes the unlock window once the oscillator write is done.
constexpr std::uint32_t kKeyLock = 0x33333333u;

// The kseg0 attribute sits in the low three bits of cp0_config. CheKseg0CacheOn rewrites only
// those bits, and kseg0_cacheable compares them with kKseg0Cacheable.
constexpr std::uint32_t kKseg0Mask = 7u;
constexpr std::uint32_t kKseg0Cacheable = 3u;
constexpr std::uint32_t kKseg0Uncached = 2u;

// An unlock needs three writes in a row: zero, kKeyWord1, then kKeyWord2. Each state records how
// far that sequence has got.
enum class KeyState { locked, zero_written, first_word };

// With the latch at 0 and every port E pin an input, status_pin_high is false, so a halt before
// the firmware drives the pin exits with kExitFailedCheck.
host::SystemRegisters power_up_registers() {
    host::SystemRegisters r;
    r.osc_control = board::kPbDiv2 << board::kOscPbDivShift;
    r.cache_control = 7u;
    r.bus_matrix = board::kBusMatrixRamWaitState;
    r.cp0_config = kKseg0Uncached;
    r.porte_inputs = 0xFFFFu;  // every pin an input after reset
    return r;
}

// The platform routines and the host accessors below share this state. system_reset restores both
// variables together, so no half-finished key sequence survives a reset.
host::SystemRegisters g_sys = power_up_registers();
KeyState g_key = KeyState::locked;

// A zero restarts the sequence from any state. A completed sequence unlocks and then sets g_key
// back to locked, so the next unlock must begin with zero again. It counts a fault if interrupts
// are on or DMA is running at that moment.
void write_system_key(std::uint32_t value) {
    if (value == 0) {
        g_key = KeyState::zero_written;
        g_sys.key_unlocked = false;
    } else if (g_key == KeyState::zero_written && value == kKeyWord1) {
        g_key = KeyState::first_word;
    } else if (g_key == KeyState::first_word && value == kKeyWord2) {
        g_key = KeyState::locked;
        g_sys.key_unlocked = true;
        ++g_sys.unlocks;
        if (g_sys.interrupts_enabled || !g_sys.dma_suspended) ++g_sys.protocol_faults;
    } else {
        g_key = KeyState::locked;
        g_sys.key_unlocked = false;
    }
}

// While locked, the register keeps its old value. key_unlocked stays set after a write until
// another key write clears it.
void write_osc_control(std::uint32_t value) {
    if (!g_sys.key_unlocked) {
        ++g_sys.protocol_faults;  // the hardware ignores the write
        return;
    }
    g_sys.osc_control = value;
}

// The counters change only on a real transition, so two suspends in a row count once.
void write_dma_suspend(bool suspend) {
    if (suspend && !g_sys.dma_suspended) ++g_sys.dma_suspends;
    if (!suspend && g_sys.dma_suspended) ++g_sys.dma_resumes;
    g_sys.dma_suspended = suspend;
}

// This only records the rule break; callers still make their write.
void check_interrupts_off() {
    if (g_sys.interrupts_enabled) ++g_sys.protocol_faults;
}

// The table is indexed by the halt step number. Entry 0 stays empty because step 0 means the
// demonstration finished, and describe_halt_step handles it before using the table.
constexpr const char* kStepNames[] = {
    nullptr,
    "FSfopen FILE1.TXT w",
    "FSfwrite 21 bytes to FILE1.TXT",
    "FSftell FILE1.TXT",
    "FSfseek FILE1.TXT 1 back from the end",
    "FSfwrite 1 byte to FILE1.TXT",
    "FSfclose FILE1.TXT",
    "FSfopen FILE2.TXT w",
    "FSfwrite 21 bytes to FILE2.TXT",
    "FSfclose FILE2.TXT",
    "FSfopen FILE1.TXT r",
    "FSfread 4 bytes of FILE1.TXT",
    "FSfeof FILE1.TXT",
    "FSfclose FILE1.TXT",
    "compare the bytes read with \"This\"",
    "FSmkdir .\\ONE\\TWO\\THREE",
    "FSchdir ONE\\TWO\\THREE",
    "FSmkdir FOUR\\FIVE\\SIX",
    "FSfopen FILE3.TXT w",
    "FSgetcwd",
    "count the path characters",
    "FSfwrite the path to FILE3.TXT",
    "FSfclose FILE3.TXT",
    "FSmkdir FOUR\\FIVE\\SEVEN\\..\\EIGHT\\..\\..\\NINE\\TEN\\..\\ELEVEN\\..\\TWELVE",
    "FSrmdir \\ONE\\TWO\\THREE\\FOUR\\FIVE\\EIGHT",
    "FSrmdir FOUR\\NINE with subdirectories",
    "FSchdir \\",
    "FindFirst FILE*.TXT",
    "FindNext up to FILE2.TXT",
    "FSremove FILE2.TXT",
};

}  // namespace

// --- Platform routines ----------------------------------------------------------

void INTEnableSystemMultiVectoredInt() {
    g_sys.multi_vector = true;
    g_sys.interrupts_enabled = true;
}

// Returns 1 if interrupts were on. INTRestoreInterrupts looks only at bit 0 of that value.
unsigned int INTDisableInterrupts() {
    const unsigned int previous = g_sys.interrupts_enabled ? 1u : 0u;
    g_sys.interrupts_enabled = false;
    return previous;
}

void INTRestoreInterrupts(unsigned int status) { g_sys.interrupts_enabled = (status & 1u) != 0; }

void CheKseg0CacheOn() { g_sys.cp0_config = (g_sys.cp0_config & ~kKseg0Mask) | kKseg0Cacheable; }

// The field is cut to two bits and goes through the full unlock sequence, so it counts as one
// unlock.
void OSCSetPBDIV(unsigned int pb_div_field) {
    board::update_oscillator_control(board::kOscPbDivMask, (pb_div_field & 3u) << board::kOscPbDivShift);
}

namespace board {

// The order matters: interrupts go off and DMA is suspended before the key words, or the unlock
// counts a fault. The value is read back before relocking, and DMA and interrupts then return to
// their earlier states. The wait loop ends at once here, because write_dma_suspend sets the flag
// itself.
DWORD update_oscillator_control(DWORD clear_mask, DWORD set_mask) {
    const unsigned int interrupts = INTDisableInterrupts();
    const bool was_suspended = g_sys.dma_suspended;
    if (!was_suspended) {
        write_dma_suspend(true);
        while (!g_sys.dma_suspended) {
        }
    }
    write_system_key(0);
    write_system_key(kKeyWord1);
    write_system_key(kKeyWord2);
    write_osc_control((g_sys.osc_control & ~clear_mask) | set_mask);
    const DWORD read_back = g_sys.osc_control;
    write_system_key(kKeyLock);
    write_dma_suspend(was_suspended);
    INTRestoreInterrupts(interrupts);
    return read_back;
}

DWORD cache_control() { return g_sys.cache_control; }

// With interrupts on, this counts a protocol fault but still stores the value.
void set_cache_control(DWORD value) {
    check_interrupts_off();
    g_sys.cache_control = value;
}

void clear_bus_matrix_bits(DWORD mask) {
    check_interrupts_off();
    g_sys.bus_matrix &= ~mask;
}

// Port E registers are 16 bits wide. porte_clear_bits needs no mask because clearing bits can
// never set any above bit 15.
void porte_write_latch(DWORD value) { g_sys.porte_latch = value & 0xFFFFu; }
void porte_set_directions(DWORD inputs) { g_sys.porte_inputs = inputs & 0xFFFFu; }
void porte_clear_bits(DWORD mask) { g_sys.porte_latch &= ~mask; }
void porte_set_bits(DWORD mask) { g_sys.porte_latch = (g_sys.porte_latch | mask) & 0xFFFFu; }

// The pin is sampled before any printing. The exit status depends only on that level, while the
// step number appears only in the message.
[[noreturn]] void halt(unsigned int step) {
    const bool high = host::status_pin_high();
    host::print_firmware_report(stdout);
    std::printf("halted: %s; status pin %s\n", host::describe_halt_step(step).c_str(), high ? "high" : "low");
    std::fflush(stdout);
    std::exit(high ? host::kExitPassed : host::kExitFailedCheck);
}

}  // namespace board

// --- PC-side access -------------------------------------------------------------

namespace host {

const SystemRegisters& system_registers() { return g_sys; }

void system_reset() {
    g_sys = power_up_registers();
    g_key = KeyState::locked;
}

// Unlike write_dma_suspend, this sets the flag without touching the suspend and resume counters.
void set_dma_suspended(bool suspended) { g_sys.dma_suspended = suspended; }

std::uint32_t peripheral_bus_hz() {
    // Each step of the divisor field halves the clock: field 1 gives 80 MHz >> 1 = 40 MHz, and
    // field 3 gives 10 MHz.
    const std::uint32_t field = (g_sys.osc_control & board::kOscPbDivMask) >> board::kOscPbDivShift;
    return kSystemClockHz >> field;
}

unsigned flash_wait_states() { return g_sys.cache_control & board::kCacheWaitStateMask; }
bool prefetch_enabled() { return (g_sys.cache_control & board::kCachePrefetchAll) == board::kCachePrefetchAll; }
bool ram_wait_state_enabled() { return (g_sys.bus_matrix & board::kBusMatrixRamWaitState) != 0; }
bool kseg0_cacheable() { return (g_sys.cp0_config & kKseg0Mask) == kKseg0Cacheable; }

bool status_pin_high() {
    // The pin reads high only when its latch bit is set and its direction bit is 0 (an output). A
    // high latch on an input pin still counts as low.
    return (g_sys.porte_latch & board::kStatusPin) != 0 && (g_sys.porte_inputs & board::kStatusPin) == 0;
}

std::string describe_system() {
    std::string s = std::to_string(kSystemClockHz / 1000000u) + " MHz system clock, ";
    s += std::to_string(peripheral_bus_hz() / 1000000u) + " MHz peripheral bus, ";
    s += std::to_string(flash_wait_states()) + " flash wait states, ";
    s += prefetch_enabled() ? "prefetch on, " : "prefetch off, ";
    s += ram_wait_state_enabled() ? "data-RAM wait state on, " : "data-RAM wait state off, ";
    s += kseg0_cacheable() ? "kseg0 cacheable" : "kseg0 uncached";
    if (g_sys.protocol_faults != 0) s += ", " + std::to_string(g_sys.protocol_faults) + " unlock protocol faults";
    return s;
}

std::string describe_halt_step(unsigned step) {
    if (step == 0) return "end of the demonstration";
    // kSteps includes the empty entry 0, so steps 1 to kSteps - 1 get a name, and larger steps get
    // only their number.
    constexpr unsigned kSteps = sizeof(kStepNames) / sizeof(kStepNames[0]);
    if (step < kSteps) return "stopped at step " + std::to_string(step) + " (" + kStepNames[step] + ")";
    return "stopped at step " + std::to_string(step);
}

std::string describe_rtcc() {
    const RtccModel::Fields f = rtcc().fields();
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d; alarm pulses on the output pin: %llu", 2000 + f.year,
                  f.month, f.day, f.hour, f.minute, f.second, static_cast<unsigned long long>(rtcc_output_pulses()));
    return text;
}

std::string describe_card() {
    const BusStats bus = bus_stats();
    std::string s;
    if (sim::CardModel* c = card()) {
        s = std::string(sim::card_type_name(c->type())) + " card of " + std::to_string(c->sector_count()) + " sectors";
    } else {
        s = "none in the slot";
    }
    char text[160];
    std::snprintf(text, sizeof text, "; mount attempts: %llu; sectors read: %llu, written: %llu; %.3f s simulated",
                  static_cast<unsigned long long>(pins().card_detect_setups),
                  static_cast<unsigned long long>(bus.sectors_read), static_cast<unsigned long long>(bus.sectors_written),
                  bus.seconds());
    return s + text;
}

void print_firmware_report(std::FILE* out) {
    // multi_vector is set only by INTEnableSystemMultiVectoredInt and cleared by system_reset, so
    // before start-up this prints nothing.
    if (!g_sys.multi_vector) return;  // the firmware's start-up has not run
    std::fprintf(out, "board: %s\n", describe_system().c_str());
    std::fprintf(out, "rtcc: %s\n", describe_rtcc().c_str());
    std::fprintf(out, "card: %s\n", describe_card().c_str());
    std::fflush(out);
}

}  // namespace host

// Start-up of the Cortex-M3: the vector table, the reset handler (static data
// copied from flash, .bss cleared, constructors run), the SysTick millisecond
// count and the fault handlers, which report through semihosting.
#include <cstdint>

#include "lm3s6965_board.hpp"
#include "semihosting.hpp"

extern "C" {
extern std::uint32_t __data_load[], __data_start[], __data_end[];
extern std::uint32_t __bss_start[], __bss_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern std::uint32_t __stack_top[];

[[noreturn]] void Reset_Handler();
void SysTick_Handler();
[[noreturn]] void Fault_Handler();
void* __dso_handle = nullptr;
}



namespace {

using Handler = void (*)();

void unexpected_interrupt() { Fault_Handler(); }

}  // namespace

// Initial stack pointer, then the 15 core exceptions, then the chip's
// interrupts (none used; they all report as faults).
__attribute__((section(".vectors"), used)) const Handler vector_table[16 + 48] = {
    reinterpret_cast<Handler>(__stack_top),
    Reset_Handler,
    Fault_Handler,  // NMI
    Fault_Handler,  // hard fault
    Fault_Handler,  // memory management
    Fault_Handler,  // bus fault
    Fault_Handler,  // usage fault
    nullptr, nullptr, nullptr, nullptr,
    Fault_Handler,  // SVCall
    Fault_Handler,  // debug monitor
    nullptr,
    Fault_Handler,  // PendSV
    SysTick_Handler,
    // 48 interrupts of the chip.
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
    unexpected_interrupt, unexpected_interrupt, unexpected_interrupt, unexpected_interrupt,
};

void Reset_Handler() {
  for (std::uint32_t *src = __data_load, *dst = __data_start; dst < __data_end;) {
    *dst++ = *src++;
  }
  for (std::uint32_t* dst = __bss_start; dst < __bss_end;) {
    *dst++ = 0;
  }
  for (auto** ctor = __init_array_start; ctor < __init_array_end; ++ctor) {
    (*ctor)();
  }
  lm3s6965::start_millisecond_timer();
  lm3s6965::run_firmware();
}

void SysTick_Handler() { lm3s6965::count_millisecond(); }

void Fault_Handler() {
  std::uint32_t ipsr = 0;
  asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  lm3s6965::write_text("firmware: fault, exception ");
  lm3s6965::write_decimal(ipsr & 0x1FF);
  lm3s6965::write_text("\n");
  lm3s6965::exit_with_status(lm3s6965::kExitFault);
}

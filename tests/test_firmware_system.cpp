// The PC board's system registers: the unlock protocol around the oscillator
// control register, the clock figures derived from it, and port E.
#include <gtest/gtest.h>

#include <string>

#include "board.hpp"
#include "system_model.hpp"

namespace {

// Each test starts from the reset state, and the counts checked below rely on it: four divisor
// changes must give exactly four unlocks, and a fault count must start from zero.
class SystemRegisters : public ::testing::Test {
protected:
    void SetUp() override { host::system_reset(); }
};

// The interrupt and DMA state set up before OSCSetPBDIV runs; all four combinations are
// instantiated below.
struct UnlockCase {
    bool interrupts_on;
    bool dma_suspended_before;
};

class UnlockProtocol : public SystemRegisters, public ::testing::WithParamInterface<UnlockCase> {};

// Whatever the interrupt and DMA state before, the divisor field changes, the
// key ends locked and interrupts and DMA are back as they were.
TEST_P(UnlockProtocol, ChangesOnlyTheDivisorAndRestoresTheState) {
    const UnlockCase c = GetParam();
    if (c.interrupts_on) INTEnableSystemMultiVectoredInt();
    host::set_dma_suspended(c.dma_suspended_before);
    // Every register bit outside the divisor field is captured before the call, so the test can
    // prove that only the divisor moved.
    const std::uint32_t other_bits = host::system_registers().osc_control & ~board::kOscPbDivMask;

    OSCSetPBDIV(board::kPbDiv8);

    const host::SystemRegisters& r = host::system_registers();
    // The field is masked and then shifted down, so it compares as a plain divisor code such as
    // kPbDiv8.
    EXPECT_EQ((r.osc_control & board::kOscPbDivMask) >> board::kOscPbDivShift, board::kPbDiv8);
    EXPECT_EQ(r.osc_control & ~board::kOscPbDivMask, other_bits);
    // One unlock and no protocol fault together mean the unlock sequence ran once and in the
    // required order around the write.
    EXPECT_EQ(r.unlocks, 1u);
    EXPECT_EQ(r.protocol_faults, 0u);
    EXPECT_FALSE(r.key_unlocked);
    // Both states are compared with what was set up, so a call that leaves interrupts off or DMA
    // suspended fails here in every case.
    EXPECT_EQ(r.interrupts_enabled, c.interrupts_on);
    EXPECT_EQ(r.dma_suspended, c.dma_suspended_before);
    // DMA that was running is suspended for the change and resumed after it.
    EXPECT_EQ(r.dma_suspends, c.dma_suspended_before ? 0u : 1u);
    EXPECT_EQ(r.dma_resumes, c.dma_suspended_before ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(States, UnlockProtocol,
                         ::testing::Values(UnlockCase{false, false}, UnlockCase{true, false},
                                           UnlockCase{false, true}, UnlockCase{true, true}),
                         [](const ::testing::TestParamInfo<UnlockCase>& param_info) {
                             // Both flags go into the case name, for example
                             // interrupts_on_dma_suspended.
                             return std::string(param_info.param.interrupts_on ? "interrupts_on" : "interrupts_off") +
                                    (param_info.param.dma_suspended_before ? "_dma_suspended" : "_dma_running");
                         });

TEST_F(SystemRegisters, PeripheralBusFollowsTheDivisorField) {
    // After a reset the field selects divisor 2; the cases imply 80 MHz divided by 1, 2, 4 or 8.
    EXPECT_EQ(host::peripheral_bus_hz(), 40000000u) << "divisor 2 after reset";
    const std::pair<unsigned, std::uint32_t> cases[] = {
        {board::kPbDiv1, 80000000u}, {board::kPbDiv2, 40000000u}, {board::kPbDiv4, 20000000u}, {board::kPbDiv8, 10000000u}};
    for (const auto& [field, hz] : cases) {
        OSCSetPBDIV(field);
        EXPECT_EQ(host::peripheral_bus_hz(), hz) << "field " << field;
    }
    // Every OSCSetPBDIV call unlocks once, including the one that sets divisor 2, which was
    // already in force.
    EXPECT_EQ(host::system_registers().unlocks, 4u);
}

TEST_F(SystemRegisters, CacheAndBusMatrixWritesCountAsFaultsWithInterruptsOn) {
    INTEnableSystemMultiVectoredInt();
    // The 2 is the flash wait-state count, which flash_wait_states reports in the second half.
    board::set_cache_control(2);
    board::clear_bus_matrix_bits(board::kBusMatrixRamWaitState);
    EXPECT_EQ(host::system_registers().protocol_faults, 2u);

    // The reset clears the two faults from the first half, so the zero below counts only the
    // protected sequence.
    host::system_reset();
    // The same writes are repeated with interrupts disabled, and the earlier state is put back
    // only after all of them.
    const unsigned int previous = INTDisableInterrupts();
    board::set_cache_control(2 | board::kCachePrefetchAll);
    board::clear_bus_matrix_bits(board::kBusMatrixRamWaitState);
    CheKseg0CacheOn();
    INTRestoreInterrupts(previous);
    EXPECT_EQ(host::system_registers().protocol_faults, 0u);
    EXPECT_EQ(host::flash_wait_states(), 2u);
    EXPECT_TRUE(host::prefetch_enabled());
    EXPECT_FALSE(host::ram_wait_state_enabled());
    EXPECT_TRUE(host::kseg0_cacheable());
}

TEST_F(SystemRegisters, InterruptStateNestsThroughDisableAndRestore) {
    INTEnableSystemMultiVectoredInt();
    EXPECT_TRUE(host::system_registers().multi_vector);
    const unsigned int outer = INTDisableInterrupts();
    const unsigned int inner = INTDisableInterrupts();
    INTRestoreInterrupts(inner);
    // The inner value was taken while interrupts were already off, so restoring it keeps them off;
    // only the outer value turns them back on.
    EXPECT_FALSE(host::system_registers().interrupts_enabled) << "inner restore keeps them off";
    INTRestoreInterrupts(outer);
    EXPECT_TRUE(host::system_registers().interrupts_enabled);
}

// The status output counts as high only when pin 4 drives its latch.
TEST_F(SystemRegisters, StatusPinIsHighOnlyWhenDrivenHigh) {
    EXPECT_FALSE(host::status_pin_high());
    board::porte_set_bits(board::kStatusPin);
    // The latch bit is set, but the pin does not count as high while its direction is still input.
    EXPECT_FALSE(host::status_pin_high()) << "still an input after reset";
    // The mask names the pins that stay inputs; leaving the status pin out of it makes that pin an
    // output.
    board::porte_set_directions(board::kCardDetectPin);
    EXPECT_TRUE(host::status_pin_high());
    board::porte_clear_bits(board::kStatusPin);
    EXPECT_FALSE(host::status_pin_high());
    // Writing the whole latch sets the status bit too, and the pin is still an output, so it reads
    // high.
    board::porte_write_latch(0xFFFF);
    EXPECT_TRUE(host::status_pin_high());
    board::porte_write_latch(0);
    EXPECT_FALSE(host::status_pin_high());
}

TEST(HaltReport, NamesTheFailedStep) {
    // Step 0 means the run finished, a known step carries its call's description, and an unknown
    // step gets only its number.
    EXPECT_EQ(host::describe_halt_step(0), "end of the demonstration");
    EXPECT_EQ(host::describe_halt_step(17), "stopped at step 17 (FSmkdir FOUR\\FIVE\\SIX)");
    EXPECT_EQ(host::describe_halt_step(29), "stopped at step 29 (FSremove FILE2.TXT)");
    EXPECT_EQ(host::describe_halt_step(99), "stopped at step 99");
}

// Halting ends the PC program: status 0 only with the status output high.
TEST(HaltReport, ExitStatusFollowsTheStatusPin) {
    // halt ends the process, so each block runs in a child process; with the status pin an output
    // and driven high, the exit status is kExitPassed.
    EXPECT_EXIT(
        {
            host::system_reset();
            board::porte_set_directions(0);
            board::porte_set_bits(board::kStatusPin);
            board::halt(0);
        },
        ::testing::ExitedWithCode(host::kExitPassed), "");
    // The same sequence without setting the latch leaves the output low, which gives
    // kExitFailedCheck.
    EXPECT_EXIT(
        {
            host::system_reset();
            board::porte_set_directions(0);
            board::halt(0);
        },
        ::testing::ExitedWithCode(host::kExitFailedCheck), "");
}

}  // namespace

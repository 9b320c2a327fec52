// The PC board's RTCC: calendar roll-over, start-up routines, alarm and output
// pin. The model is driven by explicit times here; the board-level routines
// by the board's virtual clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "board_rtcc.hpp"
#include "fixture.hpp"
#include "host_board.hpp"
#include "rtcc_model.hpp"

namespace {

constexpr std::uint64_t kSec = 1'000'000'000ULL;

struct Rollover {
    std::uint32_t time, date;
    std::uint64_t seconds;
    std::uint32_t want_time, want_date;
};

class RtccRollover : public ::testing::TestWithParam<Rollover> {};

TEST_P(RtccRollover, CountsLikeACalendar) {
    const Rollover& c = GetParam();
    host::RtccModel m;
    m.set_oscillator(true);
    m.load(c.time, c.date);
    m.start(5 * kSec);
    m.advance_to(5 * kSec + c.seconds * kSec + kSec / 2);
    EXPECT_EQ(m.time_word(), c.want_time) << std::hex << m.time_word();
    EXPECT_EQ(m.date_word(), c.want_date) << std::hex << m.date_word();
}

// date word: year, month, day, weekday; time word: hours, minutes, seconds, 0.
INSTANTIATE_TEST_SUITE_P(
    Calendar, RtccRollover,
    ::testing::Values(
        Rollover{0x23594500, 0x12123100, 0, 0x23594500, 0x12123100},
        Rollover{0x23594500, 0x12123100, 14, 0x23595900, 0x12123100},
        Rollover{0x23594500, 0x12123100, 15, 0x00000000, 0x13010101},  // new year
        Rollover{0x00005900, 0x01010100, 1, 0x00010000, 0x01010100},    // minute
        Rollover{0x09595900, 0x01010100, 1, 0x10000000, 0x01010100},    // BCD hour tens
        Rollover{0x23595900, 0x12022806, 1, 0x00000000, 0x12022900},    // 2012 leap day
        Rollover{0x23595900, 0x13022802, 1, 0x00000000, 0x13030103},    // 2013 no leap day
        Rollover{0x23595900, 0x00022806, 1, 0x00000000, 0x00022900},    // 2000 is a leap year
        Rollover{0x23595900, 0x13043003, 1, 0x00000000, 0x13050104},    // 30-day month
        Rollover{0x23595900, 0x13093001, 1, 0x00000000, 0x13100102},    // BCD month tens
        Rollover{0x23595900, 0x99123104, 1, 0x00000000, 0x00010105},    // century wraps
        Rollover{0x00000000, 0x13010100, 86400 * 365, 0x00000000, 0x14010101}),
    [](const ::testing::TestParamInfo<Rollover>& param_info) {
        return "date" + fsio::test::hex_part(param_info.param.date) + "_time" + fsio::test::hex_part(param_info.param.time) +
               "_plus" + std::to_string(param_info.param.seconds) + "s";
    });

TEST(RtccModel, StoppedClockHoldsItsValueAndRestartsWithAFreshPhase) {
    host::RtccModel m;
    m.set_oscillator(true);
    m.load(0x12000000, 0x13060100);
    m.start(0);
    m.advance_to(kSec * 3 / 2);  // 1.5 s: one tick
    m.stop(kSec * 3 / 2);
    m.advance_to(100 * kSec);
    EXPECT_EQ(m.time_word(), 0x12000100u);
    m.start(100 * kSec);
    m.advance_to(100 * kSec + kSec - 1);
    EXPECT_EQ(m.time_word(), 0x12000100u);
    m.advance_to(101 * kSec);
    EXPECT_EQ(m.time_word(), 0x12000200u);
}

TEST(RtccModel, ClockWithoutOscillatorDoesNotCount) {
    host::RtccModel m;
    m.start(0);
    m.advance_to(10 * kSec);
    EXPECT_EQ(m.time_word(), 0u);
    EXPECT_EQ(m.date_word(), 0x00010106u);
}

struct AlarmCase {
    int mask, repeat;
    bool chime;
    std::uint64_t seconds;
    std::uint64_t want_alarms;
    bool want_enabled;
};

class RtccAlarm : public ::testing::TestWithParam<AlarmCase> {};

// The clock starts at 2012-12-31 23:59:45 with the alarm at 00:00:00 on 1 January.
TEST_P(RtccAlarm, FiresByPeriodAndRepeatCount) {
    const AlarmCase& c = GetParam();
    host::RtccModel m;
    m.set_oscillator(true);
    m.load(0x23594500, 0x12123100);
    m.set_alarm(0x00000000, 0x13010100);
    m.set_alarm_mask(c.mask);
    m.set_alarm_repeat(c.repeat);
    m.set_chime(c.chime);
    m.set_alarm_enabled(true);
    m.start(0);
    m.advance_to(c.seconds * kSec);
    EXPECT_EQ(m.alarm_count(), c.want_alarms);
    EXPECT_EQ(m.alarm_enabled(), c.want_enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, RtccAlarm,
    ::testing::Values(AlarmCase{6, 0, false, 14, 0, true},          // not yet midnight
                      AlarmCase{6, 0, false, 15, 1, false},         // once, then off
                      AlarmCase{6, 0, false, 2 * 86400 + 15, 1, false},
                      AlarmCase{6, 2, false, 3 * 86400 + 15, 3, false},  // count 2: three alarms
                      AlarmCase{6, 0, true, 3 * 86400 + 15, 4, true},    // chime keeps going
                      AlarmCase{1, 255, false, 10, 10, true},            // every second
                      AlarmCase{0, 255, false, 10, 20, true},            // every half second
                      AlarmCase{3, 255, false, 150, 3, true},            // every minute at :00
                      AlarmCase{9, 255, false, 15, 1, true},             // 1 January matches
                      AlarmCase{8, 255, false, 86400 * 31 + 15, 2, true},  // 1st of the month
                      AlarmCase{15, 255, false, 86400, 0, true}),          // reserved period
    [](const ::testing::TestParamInfo<AlarmCase>& param_info) {
        const AlarmCase& c = param_info.param;
        return "mask" + std::to_string(c.mask) + "_repeat" + std::to_string(c.repeat) + (c.chime ? "_chime" : "") +
               "_after" + std::to_string(c.seconds) + "s";
    });

TEST(RtccModel, OutputPinCountsWhatItIsSetToEmit) {
    host::RtccModel m;
    m.set_oscillator(true);
    m.set_alarm_mask(1);
    m.set_alarm_repeat(255);
    m.set_alarm_enabled(true);
    m.start(0);
    m.advance_to(3 * kSec);
    EXPECT_EQ(m.output_pulses(), 0u);  // pin off
    m.set_output_enabled(true);
    m.advance_to(5 * kSec);
    EXPECT_EQ(m.output_pulses(), 2u);  // alarm pulses
    m.select_seconds_output(true);
    m.set_alarm_enabled(false);
    m.advance_to(9 * kSec);
    EXPECT_EQ(m.output_pulses(), 6u);  // seconds clock
}

// The board routines as the firmware start-up calls them.
class RtccBoard : public ::testing::Test {
protected:
    void SetUp() override {
        host::reset_board();
        host::rtcc_reset();
    }
};

// The firmware's start-up calls after RtccInit: the clock opened at 15 s
// before a new year, the pulse output on, one alarm at the new year.
rtccRes open_as_firmware_does() {
    const rtccRes opened = RtccOpen(0x23594500, 0x12123100, 0);
    RtccSelectPulseOutput(0);
    RtccOutputEnable(1);
    RtccChimeDisable();
    RtccSetAlarmRptCount(0);
    RtccSetAlarmRpt(6);
    RtccSetAlarmTimeDate(0x00000000, 0x13010100);
    RtccAlarmEnable();
    return opened;
}

TEST_F(RtccBoard, StartUpSequenceLoadsTheClockAndArmsAOneShotAlarm) {
    EXPECT_EQ(RtccGetClkStat(), RTCC_SOSC_NRDY);
    EXPECT_EQ(RtccInit(), RTCC_CLK_ON);
    EXPECT_EQ(RtccGetClkStat(), RTCC_CLK_ON);
    EXPECT_EQ(open_as_firmware_does(), RTCC_CLK_ON);
    EXPECT_EQ(fsio_port_rtcc_time_word(), 0x23594500u);
    EXPECT_EQ(fsio_port_rtcc_date_word(), 0x12123100u);
    EXPECT_TRUE(host::rtcc().alarm_enabled());
    EXPECT_TRUE(host::rtcc().output_enabled());
    EXPECT_EQ(host::rtcc_alarm_count(), 0u);
}

// The clock runs on the board's virtual time: fifteen seconds after the
// firmware's start value it is new year, and the alarm pulses once.
TEST_F(RtccBoard, RunsOnVirtualTimeAndPulsesOnce) {
    RtccInit();
    open_as_firmware_does();
    host::advance_clock_ns(14 * kSec + kSec / 2);
    EXPECT_EQ(fsio_port_rtcc_time_word(), 0x23595900u);
    EXPECT_EQ(host::rtcc_output_pulses(), 0u);
    host::advance_clock_ns(kSec / 2);
    EXPECT_EQ(fsio_port_rtcc_time_word(), 0x00000000u);
    EXPECT_EQ(fsio_port_rtcc_date_word(), 0x13010101u);
    EXPECT_EQ(host::rtcc_alarm_count(), 1u);
    EXPECT_EQ(host::rtcc_output_pulses(), 1u);
    EXPECT_FALSE(host::rtcc().alarm_enabled());
    host::advance_clock_ns(2 * 86400 * kSec);
    EXPECT_EQ(host::rtcc_output_pulses(), 1u);
    EXPECT_EQ(fsio_port_rtcc_date_word(), 0x13010303u);
}

TEST_F(RtccBoard, OpenStopsAlarmAndOutputUntilSetAgain) {
    RtccOpen(0x10000000, 0x13010100, 0);
    RtccAlarmEnable();
    RtccOutputEnable(1);
    RtccOpen(0x11000000, 0x13010100, 0x3FF);
    EXPECT_FALSE(host::rtcc().alarm_enabled());
    EXPECT_FALSE(host::rtcc().output_enabled());
    EXPECT_EQ(host::rtcc().drift(), 0x3FF);
    EXPECT_EQ(fsio_port_rtcc_time_word(), 0x11000000u);
}

TEST_F(RtccBoard, TornReadsDifferFromEachOtherAndFromTheStableWord) {
    host::rtcc_set(0x23594500, 0x12123100);
    host::rtcc_tear_next_reads(2);
    const DWORD a = fsio_port_rtcc_time_word();
    const DWORD b = fsio_port_rtcc_time_word();
    EXPECT_NE(a, b);
    EXPECT_NE(a, 0x23594500u);
    EXPECT_NE(b, 0x23594500u);
    EXPECT_EQ(fsio_port_rtcc_time_word(), 0x23594500u);
}

}  // namespace

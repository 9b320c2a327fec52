// Time stamps: CacheTime packs the RTCC's BCD time and date into FAT form.
#include <gtest/gtest.h>

#include <cstdint>

#include "FSIO_internal.hpp"
#include "board_rtcc.hpp"
#include "fixture.hpp"
#include "host_board.hpp"
#include "rtcc_model.hpp"

namespace {

// One second in nanoseconds, the unit host::advance_clock_ns takes.
constexpr std::uint64_t kSec = 1'000'000'000ULL;

// The time and date words as they are loaded into the RTCC, in BCD, with the packed FAT date and
// time and the creation tenth that CacheTime should give for them. In the first case 0x23594500 is
// 23:59:45 and 0x12123100 is 2012-12-31. The date packs as (32 << 9) + (12 << 5) + 31 = 0x419F,
// and the time as (23 << 11) + (59 << 5) + 45/2 = 0xBF76.
struct Stamp {
    std::uint32_t time, date;
    WORD packed_date, packed_time;
    BYTE tenth;
};

class CacheTimeTable : public ::testing::TestWithParam<Stamp> {
protected:
    void SetUp() override {
        host::reset_board();
        host::rtcc_reset();
    }
};

TEST_P(CacheTimeTable, PacksDateAndTime) {
    const Stamp& s = GetParam();
    host::rtcc_set(s.time, s.date);
    // One CacheTime call fills the creation, write and access stamps, so every date field must
    // match the one packed date.
    CacheTime();
    EXPECT_EQ(gTimeCrtDate, s.packed_date);
    EXPECT_EQ(gTimeCrtTime, s.packed_time);
    // The packed time holds seconds / 2, so the tenth is 100 for an odd second (45, 3, 1 below)
    // and 0 for an even one.
    EXPECT_EQ(gTimeCrtMS, s.tenth);
    EXPECT_EQ(gTimeWrtDate, s.packed_date);
    EXPECT_EQ(gTimeAccDate, s.packed_date);
    EXPECT_EQ(gTimeWrtTime, s.packed_time);
}

// Packs a FAT date: years since 1980 at bit 9, month at bit 5, day at bit 0. For example,
// date(2013, 9, 30) = 33*512 + 288 + 30 = 17214. The cases show that BCD year 99 is read as 2099
// and 00 as 2000, and that the low byte of the date word (02, 06) plays no part.
constexpr WORD date(int year, int month, int day) { return static_cast<WORD>((year - 1980) * 512 + month * 32 + day); }
constexpr WORD time(int h, int m, int s) { return static_cast<WORD>(h * 2048 + m * 32 + s / 2); }

INSTANTIATE_TEST_SUITE_P(
    Rtcc, CacheTimeTable,
    ::testing::Values(Stamp{0x23594500, 0x12123100, 0x419F, 0xBF76, 100},
                      Stamp{0x00000000, 0x13010100, 0x4221, 0x0000, 0},
                      Stamp{0x12304400, 0x13093002, date(2013, 9, 30), time(12, 30, 44), 0},
                      Stamp{0x12304500, 0x13103002, date(2013, 10, 30), time(12, 30, 44), 100},
                      Stamp{0x01020300, 0x13111502, date(2013, 11, 15), time(1, 2, 3), 100},
                      Stamp{0x00000100, 0x99122806, date(2099, 12, 28), time(0, 0, 0), 100},
                      Stamp{0x23595800, 0x00010106, date(2000, 1, 1), time(23, 59, 58), 0}),
    [](const ::testing::TestParamInfo<Stamp>& param_info) {
        // Each instance is named after the hex of its date and time words, so a failing case can
        // be told apart from the others.
        return "date" + fsio::test::hex_part(param_info.param.date) + "_time" + fsio::test::hex_part(param_info.param.time);
    });

class CacheTimeClock : public ::testing::Test {
protected:
    void SetUp() override {
        host::reset_board();
        host::rtcc_reset();
    }
};

// The start-up value of the firmware, and the same clock fifteen seconds on.
TEST_F(CacheTimeClock, FollowsTheRunningClockOverTheNewYear) {
    RtccOpen(0x23594500, 0x12123100, 0);
    CacheTime();
    EXPECT_EQ(gTimeCrtDate, 0x419F);
    EXPECT_EQ(gTimeCrtTime, 0xBF76);
    EXPECT_EQ(gTimeCrtMS, 100);
    // Fourteen seconds on from 23:59:45 is 23:59:59. That second is odd, and it packs as 29 in the
    // seconds field.
    host::advance_clock_ns(14 * kSec);
    CacheTime();
    EXPECT_EQ(gTimeCrtTime, time(23, 59, 59));
    // One more second rolls the clock over to 2013-01-01 00:00:00. That packs to 0x4221 and 0, and
    // the tenth drops back to 0.
    host::advance_clock_ns(kSec);
    CacheTime();
    EXPECT_EQ(gTimeCrtDate, 0x4221);
    EXPECT_EQ(gTimeCrtTime, 0);
    EXPECT_EQ(gTimeCrtMS, 0);
}

// A register caught while the RTCC updates it is read again until two reads agree.
TEST_F(CacheTimeClock, IgnoresWordsCaughtInMidUpdate) {
    host::rtcc_set(0x23594500, 0x12123100);
    // The next five register reads return torn words. CacheTime must still give the stamp of the
    // set time.
    host::rtcc_tear_next_reads(5);
    CacheTime();
    EXPECT_EQ(gTimeCrtDate, 0x419F);
    EXPECT_EQ(gTimeCrtTime, 0xBF76);
}

}  // namespace

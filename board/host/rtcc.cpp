// The RTCC of the PC board: the calendar model, the platform routines the
// firmware calls, and the register reads of the time stamps.
#include "rtcc_model.hpp"

#include "board_rtcc.hpp"
#include "host_board.hpp"

namespace host {
namespace {

constexpr std::uint64_t kSecondNs = 1'000'000'000ULL;

int bcd_to_int(std::uint32_t byte) { return static_cast<int>(((byte >> 4) & 0x0F) * 10 + (byte & 0x0F)); }
std::uint32_t int_to_bcd(int value) {
    return static_cast<std::uint32_t>(((value / 10) % 10) << 4 | (value % 10));
}

int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0) return 29;  // 2000..2099: every fourth year
    if (month < 1 || month > 12) return 31;
    return kDays[month - 1];
}

}  // namespace

void RtccModel::reset() { *this = RtccModel{}; }

void RtccModel::load(std::uint32_t time_word, std::uint32_t date_word) {
    now_.hour = bcd_to_int(time_word >> 24);
    now_.minute = bcd_to_int(time_word >> 16);
    now_.second = bcd_to_int(time_word >> 8);
    now_.year = bcd_to_int(date_word >> 24);
    now_.month = bcd_to_int(date_word >> 16);
    now_.day = bcd_to_int(date_word >> 8);
    now_.weekday = static_cast<int>(date_word & 0x07);
}

std::uint32_t RtccModel::time_word() const {
    return int_to_bcd(now_.hour) << 24 | int_to_bcd(now_.minute) << 16 | int_to_bcd(now_.second) << 8;
}

std::uint32_t RtccModel::date_word() const {
    return int_to_bcd(now_.year) << 24 | int_to_bcd(now_.month) << 16 | int_to_bcd(now_.day) << 8 |
           static_cast<std::uint32_t>(now_.weekday);
}

void RtccModel::start(std::uint64_t now_ns) {
    advance_to(now_ns);
    if (!running_) phase_ns_ = now_ns;
    running_ = true;
}

void RtccModel::stop(std::uint64_t now_ns) {
    advance_to(now_ns);
    running_ = false;
}

void RtccModel::advance_to(std::uint64_t now_ns) {
    if (!running_ || !sosc_on_) {
        // A stopped clock keeps its phase where it is; starting sets it anew.
        return;
    }
    if (now_ns < phase_ns_) {
        // The virtual clock was reset under a running RTCC: count from here.
        phase_ns_ = now_ns;
        return;
    }
    std::uint64_t seconds = (now_ns - phase_ns_) / kSecondNs;
    phase_ns_ += seconds * kSecondNs;
    for (; seconds > 0; --seconds) tick();
}

void RtccModel::tick() {
    if (++now_.second >= 60) {
        now_.second = 0;
        if (++now_.minute >= 60) {
            now_.minute = 0;
            if (++now_.hour >= 24) {
                now_.hour = 0;
                now_.weekday = (now_.weekday + 1) % 7;
                if (++now_.day > days_in_month(now_.year, now_.month)) {
                    now_.day = 1;
                    if (++now_.month > 12) {
                        now_.month = 1;
                        now_.year = (now_.year + 1) % 100;
                    }
                }
            }
        }
    }
    if (output_on_ && output_seconds_) ++output_pulses_;
    if (alarm_on_ && alarm_matches()) fire_alarm(alarm_mask_ == 0 ? 2 : 1);
}

bool RtccModel::alarm_matches() const {
    const int a_hour = bcd_to_int(alarm_time_ >> 24);
    const int a_minute = bcd_to_int(alarm_time_ >> 16);
    const int a_second = bcd_to_int(alarm_time_ >> 8);
    const int a_month = bcd_to_int(alarm_date_ >> 16);
    const int a_day = bcd_to_int(alarm_date_ >> 8);
    const int a_weekday = static_cast<int>(alarm_date_ & 0x07);
    const bool hms = now_.hour == a_hour && now_.minute == a_minute && now_.second == a_second;
    switch (alarm_mask_) {
    case 0:
    case 1: return true;
    case 2: return now_.second % 10 == a_second % 10;
    case 3: return now_.second == a_second;
    case 4: return now_.minute % 10 == a_minute % 10 && now_.second == a_second;
    case 5: return now_.minute == a_minute && now_.second == a_second;
    case 6: return hms;
    case 7: return hms && now_.weekday == a_weekday;
    case 8: return hms && now_.day == a_day;
    case 9: return hms && now_.day == a_day && now_.month == a_month;
    default: return false;  // reserved periods never match
    }
}

void RtccModel::fire_alarm(int events) {
    for (int i = 0; i < events && alarm_on_; ++i) {
        ++alarm_count_;
        if (output_on_ && !output_seconds_) ++output_pulses_;
        if (alarm_repeat_ == 0) {
            if (chime_) alarm_repeat_ = 0xFF;
            else alarm_on_ = false;
        } else {
            --alarm_repeat_;
        }
    }
}

}  // namespace host

// ---------------------------------------------------------------------------
// The board's RTCC and its virtual time.

namespace {

host::RtccModel g_rtcc;
unsigned g_torn_reads = 0;
unsigned g_torn_serial = 0;

// Simulated time of the board; reset_board() sets it back to 0, and the
// model then counts on from there with the registers it holds.
std::uint64_t now_ns() { return host::now_ns(); }

// A register read that a test asked to catch in mid-update: each one differs
// from the stable value and from the torn read before it.
std::uint32_t maybe_torn(std::uint32_t word) {
    if (g_torn_reads == 0) return word;
    --g_torn_reads;
    g_torn_serial = g_torn_serial % 0xFF + 1;
    return word ^ (g_torn_serial << 8);
}

rtccRes clock_status(const host::RtccModel& r) {
    if (!r.oscillator_on()) return RTCC_SOSC_NRDY;
    if (!r.running()) return RTCC_CLK_NRDY;
    return RTCC_CLK_ON;
}

// The common start of RtccInit and RtccOpen: oscillator on, RTCC stopped,
// alarm off, output pin off. The model's oscillator is stable at once and the
// clock stops at once, so the bounded wait for the stop ends immediately.
void stop_for_setup(host::RtccModel& r) {
    r.set_oscillator(true);
    r.stop(now_ns());
    r.set_alarm_enabled(false);
    r.set_output_enabled(false);
}

}  // namespace

namespace host {

RtccModel& rtcc() {
    g_rtcc.advance_to(now_ns());
    return g_rtcc;
}

void rtcc_reset() {
    g_rtcc.reset();
    g_torn_reads = 0;
    g_torn_serial = 0;
}

void rtcc_set(std::uint32_t time_word, std::uint32_t date_word) {
    const std::uint64_t t = now_ns();
    g_rtcc.set_oscillator(true);
    g_rtcc.stop(t);
    g_rtcc.load(time_word, date_word);
    g_rtcc.start(t);
}

void rtcc_tear_next_reads(unsigned n) { g_torn_reads = n; }
std::uint64_t rtcc_alarm_count() { return rtcc().alarm_count(); }
std::uint64_t rtcc_output_pulses() { return rtcc().output_pulses(); }

}  // namespace host

// ---------------------------------------------------------------------------
// Platform routines.

rtccRes RtccInit() {
    host::RtccModel& r = host::rtcc();
    stop_for_setup(r);
    r.start(now_ns());
    return clock_status(r);
}

rtccRes RtccGetClkStat() { return clock_status(host::rtcc()); }

rtccRes RtccOpen(DWORD tm, DWORD dt, int drift) {
    host::RtccModel& r = host::rtcc();
    stop_for_setup(r);
    r.load(tm, dt);
    r.set_drift(drift & 0x3FF);
    r.start(now_ns());
    return clock_status(r);
}

void RtccSelectPulseOutput(int secPulse) { host::rtcc().select_seconds_output(secPulse != 0); }
void RtccOutputEnable(int enable) { host::rtcc().set_output_enabled(enable != 0); }
void RtccChimeDisable() { host::rtcc().set_chime(false); }
void RtccSetAlarmRptCount(int rptCnt) { host::rtcc().set_alarm_repeat(rptCnt); }
void RtccSetAlarmRpt(int rpt) { host::rtcc().set_alarm_mask(rpt); }
void RtccSetAlarmTimeDate(DWORD alTime, DWORD alDate) { host::rtcc().set_alarm(alTime, alDate); }
void RtccAlarmEnable() { host::rtcc().set_alarm_enabled(true); }

DWORD fsio_port_rtcc_time_word() { return maybe_torn(host::rtcc().time_word()); }
DWORD fsio_port_rtcc_date_word() { return maybe_torn(host::rtcc().date_word()); }

// The RTCC of the PC board. The model counts whole seconds of simulated time
// from the moment the clock was last started, rolling the BCD time and date
// over as a calendar does (years 2000 to 2099, leap every fourth year), and
// fires the alarm as the hardware would: once per matching second, counting
// down the repeat count and switching itself off after the last repeat unless
// the chime is on.
#pragma once

#include <cstdint>

namespace host {

class RtccModel {
public:
    struct Fields {
        int year = 0;  // of the century, 0..99
        int month = 1;
        int day = 1;
        int weekday = 6;  // 2000-01-01 was a Saturday
        int hour = 0;
        int minute = 0;
        int second = 0;
    };

    // Power-up state: oscillator off, clock stopped at 2000-01-01 00:00:00.
    void reset();

    // Brings the registers up to simulated time now_ns (never backwards).
    void advance_to(std::uint64_t now_ns);

    void set_oscillator(bool on) { sosc_on_ = on; }
    // Starting resets the sub-second phase: the first tick comes 1 s later.
    void start(std::uint64_t now_ns);
    void stop(std::uint64_t now_ns);
    void load(std::uint32_t time_word, std::uint32_t date_word);
    void set_drift(int drift) { drift_ = drift; }

    void set_alarm(std::uint32_t time_word, std::uint32_t date_word) { alarm_time_ = time_word; alarm_date_ = date_word; }
    void set_alarm_mask(int mask) { alarm_mask_ = mask & 0x0F; }
    void set_alarm_repeat(int count) { alarm_repeat_ = count & 0xFF; }
    void set_alarm_enabled(bool on) { alarm_on_ = on; }
    void set_chime(bool on) { chime_ = on; }
    void select_seconds_output(bool seconds) { output_seconds_ = seconds; }
    void set_output_enabled(bool on) { output_on_ = on; }

    std::uint32_t time_word() const;
    std::uint32_t date_word() const;
    Fields fields() const { return now_; }
    bool oscillator_on() const { return sosc_on_; }
    bool running() const { return running_; }
    bool alarm_enabled() const { return alarm_on_; }
    int alarm_repeat() const { return alarm_repeat_; }
    bool output_enabled() const { return output_on_; }
    int drift() const { return drift_; }
    std::uint64_t alarm_count() const { return alarm_count_; }
    std::uint64_t output_pulses() const { return output_pulses_; }

private:
    void tick();
    bool alarm_matches() const;
    void fire_alarm(int events);

    Fields now_{};
    bool sosc_on_ = false;
    bool running_ = false;
    std::uint64_t phase_ns_ = 0;  // time of the last whole-second tick (or start)
    int drift_ = 0;
    std::uint32_t alarm_time_ = 0;
    std::uint32_t alarm_date_ = 0;
    int alarm_mask_ = 0;
    int alarm_repeat_ = 0;
    bool alarm_on_ = false;
    bool chime_ = false;
    bool output_seconds_ = false;
    bool output_on_ = false;
    std::uint64_t alarm_count_ = 0;
    std::uint64_t output_pulses_ = 0;
};

// The board's one RTCC, driven by the board's virtual clock. The Rtcc*
// platform routines and the register reads work on it.
RtccModel& rtcc();

// Test helpers: power-up state; load a time and date and run from now; make
// the next n register reads return a word caught in mid-update.
void rtcc_reset();
void rtcc_set(std::uint32_t time_word, std::uint32_t date_word);
void rtcc_tear_next_reads(unsigned n);
// Alarm events so far, and pulses seen on the RTCC output pin.
std::uint64_t rtcc_alarm_count();
std::uint64_t rtcc_output_pulses();

}  // namespace host

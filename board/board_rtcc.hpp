// The real-time clock and calendar (RTCC): start-up, alarm and output-pin
// set-up, and the two register reads the file system's time stamps use.
//
// Register layout, binary-coded decimal, one field per byte, most significant
// byte first:
//   time word: hours (31-24), minutes (23-16), seconds (15-8), bits 7-0 zero;
//   date word: year of the century (31-24), month (23-16), day (15-8),
//              weekday 0 to 6 (7-0).
// The alarm uses the same layouts; the alarm date has no year (its top byte
// is ignored).
#pragma once

#include <fsio/port.hpp>
#include <fsio/fsio_types.hpp>

// Clock status, as RtccInit, RtccOpen and RtccGetClkStat report it.
enum rtccRes : BYTE {
    RTCC_CLK_ON = 0,     // secondary oscillator stable and the RTCC clock running
    RTCC_SOSC_NRDY = 1,  // secondary oscillator off or not yet stable
    RTCC_CLK_NRDY = 2,   // RTCC clock not running
    RTCC_WR_DSBL = 3,    // RTCC registers could not be unlocked for writing
};

// Secondary oscillator on, RTCC interrupt off, RTCC stopped (bounded wait for
// the clock to stop), alarm off, interrupt flag cleared, RTCC started again,
// registers locked, output pin off. Returns the clock status.
rtccRes RtccInit();

rtccRes RtccGetClkStat();

// As RtccInit, and while the RTCC is stopped loads the time and date words and
// the drift calibration (10 bits, signed). The clock counts on from these.
rtccRes RtccOpen(DWORD tm, DWORD dt, int drift);

// What the RTCC output pin emits: 0 = the alarm pulse, otherwise the seconds clock.
void RtccSelectPulseOutput(int secPulse);
// Switches the RTCC output pin on (non-zero) or off.
void RtccOutputEnable(int enable);

void RtccChimeDisable();
// Alarm repeats after the first one (8 bits); counts down at each alarm.
void RtccSetAlarmRptCount(int rptCnt);
// Alarm period (4 bits): 0 half second, 1 second, 2 ten seconds, 3 minute,
// 4 ten minutes, 5 hour, 6 day, 7 week, 8 month, 9 year.
void RtccSetAlarmRpt(int rpt);
void RtccSetAlarmTimeDate(DWORD alTime, DWORD alDate);
void RtccAlarmEnable();

// The plain reads of the time and date registers that stamp directory
// entries, fsio_port_rtcc_time_word and fsio_port_rtcc_date_word, are declared in
// <fsio/port.hpp>. The hardware may update a register between two reads; the
// library reads until two consecutive reads agree.

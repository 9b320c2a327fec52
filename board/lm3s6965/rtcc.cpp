// The calendar for time stamps: this chip has no RTCC, so the time and date
// RtccOpen loads count on with the SysTick milliseconds (whole seconds,
// across midnight, month and year ends). The alarm and output-pin calls have
// nothing to drive and change nothing.
#include "board.hpp"
#include "lm3s6965_board.hpp"

namespace {

DWORD g_time_word = 0;  // as loaded by RtccOpen
DWORD g_date_word = 0x00010100;  // 2000-01-01 until RtccOpen
std::uint32_t g_loaded_ms = 0;

int from_bcd(DWORD byte) { return static_cast<int>(((byte >> 4) & 0x0F) * 10 + (byte & 0x0F)); }
DWORD to_bcd(int value) { return static_cast<DWORD>(((value / 10) << 4) | (value % 10)); }

int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0) return 29;  // years of one century: every fourth is a leap year
  return kDays[(month - 1) % 12];
}

struct Now {
  DWORD time_word;
  DWORD date_word;
};

Now now() {
  const std::uint32_t elapsed_s = (lm3s6965::milliseconds() - g_loaded_ms) / 1000;
  std::uint32_t second_of_day = static_cast<std::uint32_t>(from_bcd(g_time_word >> 24) * 3600 +
                                                           from_bcd((g_time_word >> 16) & 0xFF) * 60 +
                                                           from_bcd((g_time_word >> 8) & 0xFF)) +
                                elapsed_s;
  std::uint32_t days = second_of_day / 86400;
  second_of_day %= 86400;
  int year = from_bcd(g_date_word >> 24);
  int month = from_bcd((g_date_word >> 16) & 0xFF);
  int day = from_bcd((g_date_word >> 8) & 0xFF);
  int weekday = static_cast<int>(g_date_word & 0xFF);
  if (month < 1 || month > 12) month = 1;
  for (; days != 0; --days) {
    weekday = (weekday + 1) % 7;
    if (++day > days_in_month(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        year = (year + 1) % 100;
      }
    }
  }
  const int h = static_cast<int>(second_of_day / 3600);
  const int m = static_cast<int>(second_of_day / 60 % 60);
  const int s = static_cast<int>(second_of_day % 60);
  return {(to_bcd(h) << 24) | (to_bcd(m) << 16) | (to_bcd(s) << 8),
          (to_bcd(year) << 24) | (to_bcd(month) << 16) | (to_bcd(day) << 8) | static_cast<DWORD>(weekday)};
}

}  // namespace

rtccRes RtccInit() { return RTCC_CLK_ON; }
rtccRes RtccGetClkStat() { return RTCC_CLK_ON; }

rtccRes RtccOpen(DWORD tm, DWORD dt, int) {
  g_time_word = tm;
  g_date_word = dt;
  g_loaded_ms = lm3s6965::milliseconds();
  return RTCC_CLK_ON;
}

void RtccSelectPulseOutput(int) {}
void RtccOutputEnable(int) {}
void RtccChimeDisable() {}
void RtccSetAlarmRptCount(int) {}
void RtccSetAlarmRpt(int) {}
void RtccSetAlarmTimeDate(DWORD, DWORD) {}
void RtccAlarmEnable() {}

DWORD fsio_port_rtcc_time_word() { return now().time_word; }
DWORD fsio_port_rtcc_date_word() { return now().date_word; }

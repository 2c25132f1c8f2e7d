#include "util/calendar.h"

#include <time.h>

#include "util/clock.h"

namespace zel {
namespace {

constexpr uint32_t kDaysPerCycle = 1461;  // four years, the first a leap year

void TmToSystemTime(const struct tm& tm, uint32_t ms, SystemTime& st) {
  st.wYear = uint16_t(tm.tm_year + 1900);
  st.wMonth = uint16_t(tm.tm_mon + 1);
  st.wDayOfWeek = uint16_t(tm.tm_wday);
  st.wDay = uint16_t(tm.tm_mday);
  st.wHour = uint16_t(tm.tm_hour);
  st.wMinute = uint16_t(tm.tm_min);
  st.wSecond = uint16_t(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // leap second folds into :59
  st.wMilliseconds = uint16_t(ms);
}

// The clock's time now, broken down by gmtime_r or localtime_r.
void NowBrokenDown(struct tm* (*breakDown)(const time_t*, struct tm*), SystemTime& st) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  breakDown(&ts.tv_sec, &tm);
  TmToSystemTime(tm, uint32_t(ts.tv_nsec / 1000000), st);
}

}  // namespace

void GetSystemTimeUtc(SystemTime& st) { NowBrokenDown(gmtime_r, st); }

void GetLocalSystemTime(SystemTime& st) { NowBrokenDown(localtime_r, st); }

void UnixMsToSystemTime(int64_t unixMs, SystemTime& st) {
  int64_t sec = unixMs / 1000;
  int64_t ms = unixMs % 1000;
  if (ms < 0) {
    ms += 1000;
    --sec;
  }
  const time_t t = time_t(sec);
  struct tm tm {};
  gmtime_r(&t, &tm);
  TmToSystemTime(tm, uint32_t(ms), st);
}

uint8_t DaysInMonth(uint8_t month, uint32_t year) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 2:
      return (year & 3) == 0 ? 29 : 28;
    default:
      return 30;  // April, June, September, November, and any other value
  }
}

uint32_t DaysSince2000(uint16_t year, uint8_t month, uint8_t day) {
  if (year < 2000) return 0;
  const uint32_t k = uint32_t(year) - 2000;
  const uint32_t r = k & 3;
  uint32_t days = (k >> 2) * kDaysPerCycle + 365 * r + (r != 0 ? 1 : 0);
  for (uint32_t j = 1; j < month; ++j) days += DaysInMonth(uint8_t(j), r);
  return days + uint32_t(day) - 1;
}

void DaysToDate(uint32_t n, DateTimeRec& dt) {
  const uint32_t q = n / kDaysPerCycle;
  uint32_t r = n % kDaysPerCycle;
  uint32_t e = 0;
  if (r >= 366) {
    r -= 366;
    e = 1 + r / 365;
    r %= 365;
  }
  dt.year = uint16_t(2000 + 4 * q + e);
  uint8_t month = 1;
  while (month < 12) {
    const uint32_t dim = DaysInMonth(month, e);
    if (r < dim) break;
    r -= dim;
    ++month;
  }
  dt.month = month;
  dt.day = uint8_t(r + 1);
}

uint32_t SecondsSince2000(const DateTimeRec& dt) {
  return DaysSince2000(dt.year, dt.month, dt.day) * 86400u + uint32_t(dt.hour) * 3600u +
         uint32_t(dt.minute) * 60u + dt.second;
}

uint64_t MsSince2000(const DateTimeRec& dt) {
  const uint64_t s = uint64_t(DaysSince2000(dt.year, dt.month, dt.day)) * 86400u + uint64_t(dt.hour) * 3600u +
                     uint64_t(dt.minute) * 60u + dt.second;
  return s * 1000u + dt.milliseconds;
}

void SecondsToDateTime(uint32_t s, DateTimeRec& dt) {
  DaysToDate(s / 86400u, dt);
  const uint32_t t = s % 86400u;
  dt.hour = uint8_t(t / 3600u);
  dt.minute = uint8_t((t % 3600u) / 60u);
  dt.second = uint8_t(t % 60u);
}

void SystemTimeToDateTimeRec(const SystemTime& st, DateTimeRec& dt) {
  dt.year = st.wYear;
  dt.month = uint8_t(st.wMonth);
  dt.day = uint8_t(st.wDay);
  dt.hour = uint8_t(st.wHour);
  dt.minute = uint8_t(st.wMinute);
  dt.second = uint8_t(st.wSecond);
  dt.dayOfWeek = uint8_t(st.wDayOfWeek);
  dt.milliseconds = st.wMilliseconds;
}

void DateTimeRecToSystemTime(const DateTimeRec& dt, SystemTime& st) {
  st.wYear = dt.year;
  st.wMonth = dt.month;
  st.wDay = dt.day;
  st.wHour = dt.hour;
  st.wMinute = dt.minute;
  st.wSecond = dt.second;
  st.wDayOfWeek = dt.dayOfWeek;
  st.wMilliseconds = dt.milliseconds;
}

uint64_t SystemTimeToMs2000(const SystemTime& st) {
  DateTimeRec dt{};
  SystemTimeToDateTimeRec(st, dt);
  return MsSince2000(dt);
}

uint64_t NowMsSince2000() {
  SystemTime st{};
  GetSystemTimeUtc(st);
  // 64-bit throughout, so the stamp does not wrap with the 32-bit second count.
  return SystemTimeToMs2000(st);
}

uint64_t NowSecondsSince2000() {
  SystemTime st{};
  GetSystemTimeUtc(st);
  DateTimeRec dt{};
  SystemTimeToDateTimeRec(st, dt);
  return SecondsSince2000(dt);
}

void DelayMicroseconds(uint32_t us) {
  // The monotonic clock counts in nanoseconds, well above the 100 MHz from
  // which a precise wait is worth it. The kernel's sleep is accurate to well
  // under a millisecond, so the wait sleeps until about 2 ms remain and spins
  // only over that last stretch instead of a whole second.
  if (us == 0) return;
  const uint64_t start = MonotonicUs();
  const uint64_t target = us;
  for (;;) {
    const uint64_t elapsed = MonotonicUs() - start;
    if (elapsed >= target) return;
    const uint64_t left = target - elapsed;
    if (left > 2000) SleepMs(unsigned((left - 1000) / 1000));
  }
}

}  // namespace zel

// Calendar, clock and delay.
//
// Time is counted from 2000-01-01 00:00:00 as unsigned 32-bit seconds or
// unsigned 64-bit milliseconds. Every year with (year & 3) == 0 is a leap year
// here, 2100 included: stamps already written by the programmer follow this rule.
#pragma once

#include <cstdint>

namespace zel {

// The broken-down time the calendar routines exchange.
struct DateTimeRec {
  uint16_t year;  // 2000 or later
  uint8_t month;  // 1..12
  uint8_t day;    // 1..31
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t dayOfWeek;  // carried to and from SystemTime, not used in counts
  uint16_t milliseconds;
};

// The system clock's broken-down time, with the fields and order of the
// Windows SYSTEMTIME record.
struct SystemTime {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// The current time, UTC or local, from the system's real-time clock.
void GetSystemTimeUtc(SystemTime& st);
void GetLocalSystemTime(SystemTime& st);
// A time in milliseconds since 1970-01-01 00:00 UTC (file times) as UTC SystemTime.
void UnixMsToSystemTime(int64_t unixMs, SystemTime& st);

// 31, 30, 29 or 28; only the low 2 bits of year count; a month outside 1..12 gives 30.
uint8_t DaysInMonth(uint8_t month, uint32_t year);
// Days since 2000-01-01 (years before 2000 give 0).
uint32_t DaysSince2000(uint16_t year, uint8_t month, uint8_t day);
// Sets year, month and day.
void DaysToDate(uint32_t days, DateTimeRec& dt);
// Wraps after 2^32 seconds (February 2136).
uint32_t SecondsSince2000(const DateTimeRec& dt);
uint64_t MsSince2000(const DateTimeRec& dt);
// Sets year, month, day, hour, minute, second; leaves day of week and milliseconds.
void SecondsToDateTime(uint32_t seconds, DateTimeRec& dt);
void SystemTimeToDateTimeRec(const SystemTime& st, DateTimeRec& dt);
void DateTimeRecToSystemTime(const DateTimeRec& dt, SystemTime& st);
// MsSince2000 of the record's fields as the caller filled them (UTC or local).
uint64_t SystemTimeToMs2000(const SystemTime& st);
// Current UTC time since 2000.
uint64_t NowMsSince2000();
uint64_t NowSecondsSince2000();  // high 32 bits zero

// Returns after at least us microseconds: sleeps while more than a couple of
// milliseconds remain, then spins only for the last stretch.
void DelayMicroseconds(uint32_t us);

}  // namespace zel

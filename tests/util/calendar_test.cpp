/*
 * Checks the calendar conversions, which count days, seconds and milliseconds from 2000-01-01 and
 * treat every fourth year as a leap year. Dates are compared with std::chrono over the span where
 * that rule agrees with the Gregorian calendar, and with a separate Julian-rule day-number formula
 * over the whole range up to year 65535. DaysToDate and DaysSince2000 are checked in both
 * directions, and the seconds and milliseconds forms round-trip through DateTimeRec. SystemTime
 * records convert both ways, the current time must fall between two system_clock readings, and the
 * delays are timed with MonotonicUs.
 */
#include "util/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

#include "util/clock.h"

namespace zel {
namespace {

using namespace std::chrono;

// Day number of a date in a calendar whose only leap rule is "every fourth
// year" (the Julian rule), from the published Julian-calendar day-number
// formula; our epoch is that calendar's 2000-01-01.
int64_t JulianRuleDayNumber(int64_t y, int64_t m, int64_t d) {
  // a is 1 for January and February and 0 otherwise, so the year counts from March and the leap
  // day falls at its end; for 2000-03-01 a=0, yy=6800 and mm=0, and subtracting the 2000-01-01
  // value leaves 60, as in the EdgeDays table.
  const int64_t a = (14 - m) / 12;
  const int64_t yy = y + 4800 - a;
  const int64_t mm = m + 12 * a - 3;
  // (153 * mm + 2) / 5 gives the days before month mm of the March-based year, and yy / 4 adds one
  // leap day for every fourth year, with no century exception.
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - 32083;
}
int64_t DaysFromEpochJulianRule(int64_t y, int64_t m, int64_t d) {
  return JulianRuleDayNumber(y, m, d) - JulianRuleDayNumber(2000, 1, 1);
}

TEST(Calendar, DaysInMonth) {
  struct Case {
    uint8_t month;
    uint32_t year;
    uint8_t want;
  } cases[] = {{1, 2001, 31}, {2, 0, 29},   {2, 2000, 29}, {2, 2100, 29}, {2, 2101, 28}, {2, 1, 28},
               {4, 2001, 30}, {6, 0, 30},   {9, 0, 30},    {11, 0, 30},   {12, 0, 31},   {13, 0, 30},
               {0, 0, 30},    {255, 0, 30}, {7, 3, 31},    {8, 3, 31}};
  // Years 0 and 2100 count as leap years here, and months outside 1..12 (0, 13, 255) give 30.
  for (const auto& c : cases)
    EXPECT_EQ(DaysInMonth(c.month, c.year), c.want) << int(c.month) << "/" << c.year;
  // Month lengths against the standard library for years of each leap phase
  // (2000..2003 share their leap rule with ours).
  for (uint32_t y = 2000; y < 2004; ++y)
    for (unsigned m = 1; m <= 12; ++m) {
      const auto last = year_month_day_last(year(int(y)), month_day_last(month(m)));
      EXPECT_EQ(unsigned(DaysInMonth(uint8_t(m), y)), unsigned(last.day()));
    }
}

TEST(Calendar, EdgeDays) {
  struct Case {
    uint32_t days;
    uint16_t y;
    uint8_t m, d;
  } cases[] = {{0, 2000, 1, 1},      {59, 2000, 2, 29},    {60, 2000, 3, 1},   {365, 2000, 12, 31},
               {366, 2001, 1, 1},    {1460, 2003, 12, 31}, {1461, 2004, 1, 1}, {36524, 2099, 12, 31},
               {36584, 2100, 2, 29}, {36585, 2100, 3, 1}};
  // Day 36584 is 2100-02-29, a date the Gregorian calendar lacks: 2000..2099 hold 36525 days under
  // this rule, so 2100-01-01 is day 36525 and February 29 comes 59 days later.
  for (const auto& c : cases) {
    DateTimeRec dt{};
    DaysToDate(c.days, dt);
    EXPECT_EQ(dt.year, c.y) << c.days;
    EXPECT_EQ(dt.month, c.m) << c.days;
    EXPECT_EQ(dt.day, c.d) << c.days;
    // Each case also runs backward, so the two conversions must be inverses at these edges.
    EXPECT_EQ(DaysSince2000(c.y, c.m, c.d), c.days);
  }
}

TEST(Calendar, MatchesStdChronoWhereTheRulesAgree) {
  // Until 2100-02-28 every fourth year is a leap year in the Gregorian calendar too.
  const sys_days epoch = year(2000) / January / 1;
  // This is day 36583, the last day on which both calendars agree, and the ASSERT requires the
  // library to count the same.
  const uint32_t lastCommon = DaysSince2000(2100, 2, 28);
  ASSERT_EQ(lastCommon, uint32_t((sys_days(year(2100) / February / 28) - epoch).count()));
  // ASSERT stops at the first wrong day instead of reporting every later one.
  for (uint32_t n = 0; n <= lastCommon; ++n) {
    const year_month_day ymd(epoch + days(n));
    DateTimeRec dt{};
    DaysToDate(n, dt);
    ASSERT_EQ(int(dt.year), int(ymd.year())) << n;
    ASSERT_EQ(unsigned(dt.month), unsigned(ymd.month())) << n;
    ASSERT_EQ(unsigned(dt.day), unsigned(ymd.day())) << n;
    ASSERT_EQ(DaysSince2000(dt.year, dt.month, dt.day), n);
  }
}

TEST(Calendar, WholeRangeFollowsTheEveryFourthYearRule) {
  // Every day from 2000-01-01 to the last day of year 65535.
  const uint32_t end = DaysSince2000(65535, 12, 31);
  // The end count, about 23.2 million days, is first checked against the separate formula.
  ASSERT_EQ(int64_t(end), DaysFromEpochJulianRule(65535, 12, 31));
  DateTimeRec prev{};
  DaysToDate(0, prev);
  for (uint32_t n = 1; n <= end; ++n) {
    DateTimeRec dt{};
    DaysToDate(n, dt);
    // Consecutive days: the next day of the month, or the first of the next month or year.
    const bool nextDay = dt.year == prev.year && dt.month == prev.month && dt.day == prev.day + 1;
    // A month change requires the previous day to be the last of its month, so a skipped or
    // repeated day fails.
    const bool nextMonth = dt.year == prev.year && dt.month == prev.month + 1 && dt.day == 1 &&
                           prev.day == DaysInMonth(prev.month, prev.year);
    const bool nextYear =
        dt.year == prev.year + 1 && dt.month == 1 && dt.day == 1 && prev.month == 12 && prev.day == 31;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << n;
    ASSERT_EQ(DaysSince2000(dt.year, dt.month, dt.day), n);
    // Only day counts that are multiples of 97 are compared with the formula; the step checks
    // above run on every day.
    if (n % 97 == 0) {
      ASSERT_EQ(int64_t(n), DaysFromEpochJulianRule(dt.year, dt.month, dt.day)) << n;
    }
    prev = dt;
  }
}

TEST(Calendar, SecondsAndMilliseconds) {
  // The last initializer, 984, is the milliseconds, which MsSince2000 adds to the seconds times
  // 1000.
  DateTimeRec dt{2008, 11, 30, 21, 32, 13, 0, 984};
  const uint32_t s = SecondsSince2000(dt);
  const auto chronoSecs = sys_days(year(2008) / November / 30) + hours(21) + minutes(32) + seconds(13) -
                          sys_days(year(2000) / January / 1);
  EXPECT_EQ(s, uint32_t(chronoSecs.count()));
  EXPECT_EQ(MsSince2000(dt), uint64_t(s) * 1000 + 984);
  DateTimeRec back{};
  back.dayOfWeek = 5;
  back.milliseconds = 77;
  SecondsToDateTime(s, back);
  EXPECT_EQ(back.year, 2008);
  EXPECT_EQ(back.month, 11);
  EXPECT_EQ(back.day, 30);
  EXPECT_EQ(back.hour, 21);
  EXPECT_EQ(back.minute, 32);
  EXPECT_EQ(back.second, 13);
  EXPECT_EQ(back.dayOfWeek, 5);      // untouched
  EXPECT_EQ(back.milliseconds, 77);  // untouched

  // 2^32 seconds after the epoch: the 32-bit count wraps, the 64-bit milliseconds do not.
  DateTimeRec wrap{};
  // 0xFFFFFFFF seconds is about 49710 days, some 136 years, so the date falls in February 2136.
  SecondsToDateTime(0xFFFFFFFFu, wrap);
  EXPECT_EQ(wrap.year, 2136);
  EXPECT_EQ(wrap.month, 2);
  wrap.milliseconds = 0;
  EXPECT_EQ(SecondsSince2000(wrap), 0xFFFFFFFFu);
  wrap.second = uint8_t(wrap.second + 1);
  // One second later the 32-bit count wraps to 0.
  EXPECT_EQ(SecondsSince2000(wrap), 0u);
  EXPECT_EQ(MsSince2000(wrap), 0x100000000ull * 1000);
  DateTimeRec far{65535, 12, 31, 23, 59, 59, 0, 999};
  EXPECT_EQ(MsSince2000(far), (uint64_t(DaysSince2000(65535, 12, 31)) * 86400 + 86399) * 1000 + 999);

  // Each seeded 32-bit seconds value must map to a date and back to itself.
  std::mt19937 rng(2);
  for (int k = 0; k < 100000; ++k) {
    const uint32_t v = rng();
    DateTimeRec r{};
    SecondsToDateTime(v, r);
    ASSERT_EQ(SecondsSince2000(r), v);
  }
}

TEST(Calendar, SystemTimeRecords) {
  // The third value, 4, is the day of week and the fourth, 29, is the day, as the checks below
  // show.
  const SystemTime st{2024, 2, 4, 29, 23, 59, 58, 123};
  DateTimeRec dt{};
  SystemTimeToDateTimeRec(st, dt);
  EXPECT_EQ(dt.year, 2024);
  EXPECT_EQ(dt.month, 2);
  EXPECT_EQ(dt.day, 29);
  EXPECT_EQ(dt.dayOfWeek, 4);
  EXPECT_EQ(dt.milliseconds, 123);
  SystemTime back{};
  DateTimeRecToSystemTime(dt, back);
  // The record must come back byte for byte, day of week and milliseconds included.
  EXPECT_EQ(std::memcmp(&back, &st, sizeof st), 0);
  EXPECT_EQ(SystemTimeToMs2000(st), MsSince2000(dt));

  SystemTime u{};
  UnixMsToSystemTime(946684800000LL + 1500, u);  // 2000-01-01 00:00:01.500 UTC, a Saturday
  EXPECT_EQ(SystemTimeToMs2000(u), 1500u);
  EXPECT_EQ(u.wDayOfWeek, 6);
}

TEST(Calendar, NowAgreesWithTheSystemClock) {
  const auto before =
      duration_cast<milliseconds>(system_clock::now() - sys_days(year(2000) / January / 1)).count();
  // Both readings are taken between the two system_clock readings, so they must fall inside that
  // bracket.
  const uint64_t ms = NowMsSince2000();
  const uint64_t s = NowSecondsSince2000();
  const auto after =
      duration_cast<milliseconds>(system_clock::now() - sys_days(year(2000) / January / 1)).count();
  EXPECT_GE(int64_t(ms), int64_t(before));
  EXPECT_LE(int64_t(ms), int64_t(after));
  EXPECT_GE(int64_t(s), int64_t(before / 1000));
  EXPECT_LE(int64_t(s), int64_t(after / 1000));
  // The seconds count must still fit in 32 bits.
  EXPECT_EQ(s >> 32, 0u);
}

TEST(Delay, WaitsAtLeastTheTime) {
  const uint64_t t0 = MonotonicUs();
  DelayMicroseconds(0);
  DelayMicroseconds(1);
  DelayMicroseconds(999);
  const uint64_t t1 = MonotonicUs();
  // The three delays add up to 1000 microseconds, the least time that may pass.
  EXPECT_GE(t1 - t0, 1000u);
  DelayMicroseconds(25000);
  EXPECT_GE(MonotonicUs() - t1, 25000u);
}

}  // namespace
}  // namespace zel

/*
 * Runs literal dates through the calendar arithmetic on CALCDate, a plain set of fields with no
 * time zone, and compares whole structs with the expected result. The tests go from day numbers
 * and leap years to carrying, adding, subtracting and comparing. They share no state but the
 * helper that builds dates, and several pass out-of-range fields on purpose, since the functions
 * must carry these and not trust them.
 */
#include <gtest/gtest.h>

#include "backend/synchro/CALCore/CALCDate.h"

namespace conduit::calcore {
namespace {

// The struct holds its fields from second up to year, so this helper turns the order round to let
// tests write a date year first. A time left out means midnight.
CALCDate at(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour = 0, std::int64_t minute = 0,
            std::int64_t second = 0) {
  return {second, minute, hour, day, month, year};
}

TEST(CALCDate, CountsDaysOfTheGregorianCalendar) {
  for (const auto year : {2000, 2024, 1600}) EXPECT_EQ(CALCIsLeapYear(year), 1) << year;
  for (const auto year : {1900, 2023, 2100}) EXPECT_EQ(CALCIsLeapYear(year), 0) << year;
  // Day 0 is 1 January of year 1, a Monday, and weekdays count from Monday as 1, so Friday 15
  // March 2024 gives 5.
  EXPECT_EQ(CALCDateDayNumber(at(1, 1, 1)), 0);
  EXPECT_EQ(CALCDateDayOfWeek(at(1, 1, 1)), 1);
  EXPECT_EQ(CALCDateDayOfWeek(at(2024, 3, 15)), 5);
  const CALCDate epoch = at(1970, 1, 1);
  EXPECT_EQ(CALCDateAbsoluteSeconds(&epoch), SecondsTo1970);
  // A null pointer is answered with 0 and not read.
  EXPECT_EQ(CALCDateAbsoluteSeconds(nullptr), 0);
  EXPECT_EQ(CALCDateDayOfYear(at(2024, 12, 31)), 366);

  const struct {
    std::int64_t dayNumber;
    CALCDate date;
  } days[] = {{0, at(1, 1, 1)}, {3'652'058, at(9999, 12, 31)}, {4'194'138, at(11484, 2, 29)}, {-1, at(0, 12, 31)}};
  // Each pair is checked both ways, so the two conversions must stay exact inverses, also for day
  // -1, which falls in year 0, and for years beyond four digits.
  for (const auto& [dayNumber, date] : days) {
    CALCDate converted;
    CALCDateFromDayNumber(converted, dayNumber);
    EXPECT_EQ(converted, date) << dayNumber;
    EXPECT_EQ(CALCDateDayNumber(date), dayNumber);
  }
}

TEST(CALCDate, CarriesMonthsIntoRangeBeforeReadingTables) {
  const struct {
    // Month 0 is the December before, so -12 in 2024 lands in December 2022, and 14 lands in
    // February 2025 with 28 days.
    std::int64_t month;
    std::int64_t year, carried;
    // Zero days marks a month too far out to give an expected date; that row only has to come
    // back.
    int days;
  } months[] = {
      {0, 2023, 12, 31}, {-12, 2022, 12, 31}, {13, 2025, 1, 31}, {14, 2025, 2, 28}, {-1'000'000'000'000, 0, 0, 0}};
  for (const auto& [month, year, carried, days] : months) {
    CALCDate date = at(2024, month, 1);
    // No routine reads past its tables, however far out the month.
    EXPECT_GE(CALCDaysInMonth(date), 28) << month;
    CALCDateNormalizeDate(date);
    if (days == 0) continue;
    EXPECT_EQ(date, at(year, carried, 1)) << month;
    EXPECT_EQ(CALCDaysInMonth(date), days) << month;
  }
}

TEST(CALCDate, AddsAndNormalises) {
  const struct {
    // Fields left out of a delta are zero. A month added to 31 January gives 31 February, which
    // runs over into March: the 3rd in 2023, the 2nd in leap year 2024.
    CALCDate date, delta, expected;
  } cases[] = {
      {at(2023, 12, 31, 23, 59, 59), {.second = 1}, at(2024, 1, 1)},
      {at(2024, 1, 1), {.second = -1}, at(2023, 12, 31, 23, 59, 59)},
      {at(2023, 1, 31), {.month = 1}, at(2023, 3, 3)},  // The day is carried after the month.
      {at(2024, 1, 31), {.month = 1}, at(2024, 3, 2)},
      {at(2023, 3, 1), {.day = -1}, at(2023, 2, 28)},
      {at(2024, 3, 1), {.day = -1}, at(2024, 2, 29)},
      {at(2024, 3, 1), {.hour = -48}, at(2024, 2, 28)},
      {at(2024, 1, 1), {.second = 86400 * 366}, at(2025, 1, 1)},
  };
  for (const auto& [date, delta, expected] : cases) {
    CALCDate sum = date;
    CALCDateAdd(sum, delta);
    EXPECT_EQ(sum, expected) << date.year << "-" << date.month << "-" << date.day;
  }
}

TEST(CALCDate, SubtractsInTheUnitsAsked) {
  const struct {
    // The result is a minus b. From 31 January to 1 March 2023 is one month less two days, because
    // 31 January plus a month already reaches 3 March; asked for days alone, the same pair gives
    // 29.
    CALCDate a, b;
    unsigned units;
    CALCDate expected;
  } cases[] = {
      {at(2024, 3, 1, 9), at(2023, 2, 28, 10), CALCAllUnits, {0, 0, 23, 1, 0, 1}},
      {at(2023, 3, 1), at(2023, 1, 31), CALCAllUnits, {0, 0, 0, -2, 1, 0}},
      {at(2023, 1, 31), at(2023, 3, 1), CALCAllUnits, {0, 0, 0, 2, -1, 0}},
      {at(2023, 3, 1), at(2023, 1, 31), CALCDays, {0, 0, 0, 29, 0, 0}},
      {at(2024, 6, 15, 12, 30), at(2024, 1, 1), CALCDays | CALCSeconds, {45'000, 0, 0, 166, 0, 0}},
      {at(2024, 1, 1), at(2023, 12, 31, 23, 59, 59), CALCSeconds, {1, 0, 0, 0, 0, 0}},
      {at(2024, 1, 1), at(2023, 12, 31, 23, 59, 59), CALCAllUnits, {1, 0, 0, 0, 0, 0}},
      {at(2024, 1, 1), at(2023, 12, 31, 23, 59, 59), CALCDays | CALCSeconds, {1, 0, 0, 0, 0, 0}},
      {at(2024, 5, 5, 5), at(2024, 5, 5, 5), CALCAllUnits, {}},
  };
  for (const auto& [a, b, units, expected] : cases) {
    CALCDate difference;
    CALCDateDifference(a, b, difference, units);
    EXPECT_EQ(difference, expected) << a.year << "-" << a.month << "-" << a.day << " units " << units;
  }
}

TEST(CALCDate, ComparesFieldByField) {
  // The day outweighs the hour, so 23:00 on the 1st still comes before midnight on the 2nd. Both
  // comparisons are strict: equal dates are neither before nor after.
  EXPECT_TRUE(CALCDateIsBefore(at(2024, 1, 1, 23), at(2024, 1, 2)));
  EXPECT_TRUE(CALCDateIsAfter(at(2024, 1, 2), at(2024, 1, 1, 23)));
  EXPECT_FALSE(CALCDateIsBefore(at(2024, 1, 1), at(2024, 1, 1)));
  EXPECT_FALSE(CALCDateIsAfter(at(2024, 1, 1), at(2024, 1, 1)));
  EXPECT_TRUE(CALCDateIsBefore(at(-1'000'000, 1, 1), at(1, 1, 1)));

  int month = 0, day = 0;
  EXPECT_TRUE(CALCMonthDayFromDayOfYear(60, 2024, month, day));
  // Month and day are folded into one number: day 60 of 2024 is 31 + 29, so 29 February reads as
  // 229. Day 366 is refused for 2023, which has 365.
  EXPECT_EQ(month * 100 + day, 229);
  EXPECT_FALSE(CALCMonthDayFromDayOfYear(366, 2023, month, day));
}

}  // namespace
}  // namespace conduit::calcore

#pragma once

#include <cstdint>

#include "platform/Export.h"

// Calendar arithmetic on six plain fields, in the proleptic Gregorian calendar counted from 0001-01-01.
// Everything the calendar core computes on dates goes through these routines. They know nothing of time zones: whether
// a value holds GMT or a wall clock is the business of CALDate. None of them allocates or fails, and any thread may
// call them. The whole calendar core (dates, ranges, rules, the exploder, the record converters) lives in namespace
// conduit::calcore.
namespace conduit::calcore {

// Between steps a field may stand outside its range; CALCDateAdd carries it back. The same structure serves as a
// delta and as the result of a difference. The field order is also the layout of the archive.
struct CONDUIT_EXPORT CALCDate {
  std::int64_t second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;

  bool operator==(const CALCDate&) const = default;
};

inline constexpr std::int64_t SecondsTo1970 = 62'135'596'800;  // 1970-01-01 00:00:00
inline constexpr std::int64_t SecondsTo2001 = 63'113'904'000;  // 2001-01-01 00:00:00, the platform's reference date
inline constexpr std::int64_t DaySeconds = 86'400;

// Units of CALCDateDifference, one bit each.
enum CALCUnit : unsigned {
  CALCSeconds = 0x01,
  CALCMinutes = 0x02,
  CALCHours = 0x04,
  CALCDays = 0x08,
  CALCMonths = 0x10,
  CALCYears = 0x20,
  CALCAllUnits = 0x3f
};

CONDUIT_EXPORT int CALCIsLeapYear(std::int64_t year);  // 1 for a leap year: it indexes the tables.
CONDUIT_EXPORT std::int64_t CALCDaysBeforeYear(std::int64_t year);
// A month outside 1 to 12 is carried into the year first, so that month 13 is January of the next year.
CONDUIT_EXPORT std::int64_t CALCDayNumberOfMonthStart(std::int64_t year, std::int64_t month);
CONDUIT_EXPORT std::int64_t CALCDateDayNumber(const CALCDate& date);  // 0001-01-01 is day 0.
CONDUIT_EXPORT int CALCDaysInMonth(const CALCDate& date);
CONDUIT_EXPORT int CALCDateDayOfYear(const CALCDate& date);                 // 1 for January 1.
CONDUIT_EXPORT int CALCDateDayOfWeek(const CALCDate& date);                 // 0 is Sunday; 0001-01-01 was a Monday.
CONDUIT_EXPORT std::int64_t CALCDateAbsoluteSeconds(const CALCDate* date);  // 0 for none.
// Sets year, month and day; leaves the time alone.
CONDUIT_EXPORT void CALCDateFromDayNumber(CALCDate& date, std::int64_t dayNumber);
// Carries seconds, minutes and hours into range, the surplus into the day. Answers whether the day changed.
CONDUIT_EXPORT bool CALCDateNormalizeTime(CALCDate& date);
// Carries the month into 1 to 12, then a day outside its month through the day number (day 0 is the day before the
// 1st).
CONDUIT_EXPORT void CALCDateNormalizeDate(CALCDate& date);
CONDUIT_EXPORT void CALCDateAdd(CALCDate& date, const CALCDate& delta);
CONDUIT_EXPORT void CALCDateAddSeconds(CALCDate& date, std::int64_t seconds);
// a - b in the units asked for; units not asked for are folded into the next smaller one that is.
CONDUIT_EXPORT void CALCDateDifference(const CALCDate& a, const CALCDate& b, CALCDate& result, unsigned units);
// Fills hour, minute and second of the result; answers the day borrowed (1, -1 when a is earlier, or 0).
CONDUIT_EXPORT int CALCDateTimeOfDayDifference(const CALCDate& a, const CALCDate& b, CALCDate& result);
CONDUIT_EXPORT bool CALCDateIsEqual(const CALCDate& a, const CALCDate& b);
CONDUIT_EXPORT bool CALCDateIsBefore(const CALCDate& a, const CALCDate& b);
CONDUIT_EXPORT bool CALCDateIsAfter(const CALCDate& a, const CALCDate& b);
CONDUIT_EXPORT bool CALCDateIsValidTime(const CALCDate& date);
CONDUIT_EXPORT bool CALCDateIsValidDate(const CALCDate& date);
// False for a day that the year does not have.
CONDUIT_EXPORT bool CALCMonthDayFromDayOfYear(int dayOfYear, std::int64_t year, int& month, int& day);

// The value at a count of seconds since 0001-01-01 00:00:00.
CONDUIT_EXPORT CALCDate CALCDateFromAbsoluteSeconds(std::int64_t seconds);

}  // namespace conduit::calcore

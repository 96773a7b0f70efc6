/*
 * Converts between calendar fields, day numbers and seconds, and builds addition, difference and
 * comparison of dates on those conversions. The way out leads from the month tables to a day
 * number and on to seconds; CALCDateFromDayNumber leads back. Addition lets fields run out of
 * range and then carries the time into the day, the month into the year, and a stray day through
 * the day number. Differences are taken between the earlier and the later date, and the sign is
 * put back at the end. The only shared data are constant tables.
 */
#include "backend/synchro/CALCore/CALCDate.h"

#include <cstdlib>

namespace conduit::calcore {
namespace {

// Indexed by the leap flag, then by month; entry 13 is the length of the year.
constexpr std::int16_t DaysBeforeMonth[2][14] = {{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                                 {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
constexpr std::int8_t DaysInMonth[2][13] = {{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                            {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
constexpr std::int64_t DaysIn400Years = 146'097;

// Rounds down where the language's division rounds toward zero, so that dates before year 1 carry
// the right way: floorDiv(-1, 12) is -1, and floorMod(-1, 12) is 11.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - b * floorDiv(a, b); }

// Every table lookup goes through here, so that no month outside 1 to 12 can index past a table.
struct YearMonth {
  std::int64_t year;
  int month;
};
YearMonth carried(std::int64_t year, std::int64_t month) {
  // Months are counted from 0 for the division. Month 0 of 2024 gives k = -1, hence year 2023 and
  // month 12.
  const std::int64_t k = month - 1;
  return {year + floorDiv(k, 12), static_cast<int>(floorMod(k, 12)) + 1};
}

std::int64_t timeOfDay(const CALCDate& date) { return date.second + 60 * date.minute + 3600 * date.hour; }

void stepMonth(CALCDate& date) {
  if (++date.month > 12) {
    date.month = 1;
    ++date.year;
  }
}

// Folds the units that were not asked for into the next smaller one, from years down.
void fold(CALCDate& result, const CALCDate& earlier, unsigned units) {
  // The order matters: each step may enlarge the next smaller unit, which is then folded in its
  // turn.
  if (!(units & CALCYears)) {
    result.month += 12 * result.year;
    result.year = 0;
  }
  if (!(units & CALCMonths)) {
    // Months have no fixed length, so they are counted out from the earlier date's month: one
    // month from January adds 31 days, one from February 28 or 29.
    const std::int64_t target = CALCDayNumberOfMonthStart(earlier.year, earlier.month + result.month);
    result.day += target - CALCDayNumberOfMonthStart(earlier.year, earlier.month);
    result.month = 0;
  }
  if (!(units & CALCDays)) {
    result.hour += 24 * result.day;
    result.day = 0;
  }
  if (!(units & CALCHours)) {
    result.minute += 60 * result.hour;
    result.hour = 0;
  }
  if (!(units & CALCMinutes)) {
    result.second += 60 * result.minute;
    result.minute = 0;
  }
  // Nothing smaller is left to take the seconds, so they are dropped.
  if (!(units & CALCSeconds)) result.second = 0;
}

void negate(CALCDate& date) { date = {-date.second, -date.minute, -date.hour, -date.day, -date.month, -date.year}; }

}  // namespace

int CALCIsLeapYear(std::int64_t year) {
  return floorMod(year, 4) == 0 && (floorMod(year, 100) != 0 || floorMod(floorDiv(year, 100), 4) == 0);
}

std::int64_t CALCDaysBeforeYear(std::int64_t year) {
  const std::int64_t y = year - 1;
  // Counts the whole years before this one, with a leap day every 4 years, none every 100, and one
  // again every 400. Year 1 gives 0 and year 0 gives -366, because year 0 exists here and is a
  // leap year.
  return 365 * y + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(floorDiv(y, 100), 4);
}

std::int64_t CALCDayNumberOfMonthStart(std::int64_t year, std::int64_t month) {
  const YearMonth at = carried(year, month);
  return CALCDaysBeforeYear(at.year) + DaysBeforeMonth[CALCIsLeapYear(at.year)][at.month];
}

std::int64_t CALCDateDayNumber(const CALCDate& date) {
  return CALCDayNumberOfMonthStart(date.year, date.month) + date.day - 1;
}

int CALCDaysInMonth(const CALCDate& date) {
  const YearMonth at = carried(date.year, date.month);
  return DaysInMonth[CALCIsLeapYear(at.year)][at.month];
}

int CALCDateDayOfYear(const CALCDate& date) {
  const YearMonth at = carried(date.year, date.month);
  return DaysBeforeMonth[CALCIsLeapYear(at.year)][at.month] + static_cast<int>(date.day);
}

int CALCDateDayOfWeek(const CALCDate& date) { return static_cast<int>(floorMod(CALCDateDayNumber(date) + 1, 7)); }

std::int64_t CALCDateAbsoluteSeconds(const CALCDate* date) {
  if (!date) return 0;
  return CALCDateDayNumber(*date) * DaySeconds + timeOfDay(*date);
}

void CALCDateFromDayNumber(CALCDate& date, std::int64_t dayNumber) {
  // The March-based conversion holds for day 0 on; earlier days borrow whole 400-year cycles.
  std::int64_t cycles = 0;
  if (dayNumber < 0) {
    // Rounded up, so that the shifted day number is never negative. Day -1 borrows one cycle,
    // becomes day 146,096, December 31 of year 400, and ends as December 31 of year 0.
    cycles = (-dayNumber + DaysIn400Years - 1) / DaysIn400Years;
    dayNumber += cycles * DaysIn400Years;
  }
  // Years are counted from March, which puts the leap day last. Months 13 and 14 are then January
  // and February of the next year. Day 0 gives a = 307, y = 0, f = 307 and m = 13, which becomes
  // January 1 of year 1.
  const std::int64_t a = dayNumber + 307;
  const std::int64_t c = (4 * a - 1) / DaysIn400Years;
  const std::int64_t d = c - c / 4;
  const std::int64_t y = (4 * d + 4 * a - 1) / 1461;
  const std::int64_t f = d + a - (1461 * y) / 4;
  const std::int64_t m = (5 * f + 456) / 153;
  date.day = f - (153 * m - 457) / 5;
  date.year = (m > 12 ? y + 1 : y) - 400 * cycles;
  date.month = m > 12 ? m - 12 : m;
}

bool CALCDateNormalizeTime(CALCDate& date) {
  const std::int64_t dayBefore = date.day;
  // Seconds go first, then minutes, then hours, since each carry can push the next unit over. With
  // floored division -1 second becomes second 59 of the minute before.
  date.minute += floorDiv(date.second, 60);
  date.second = floorMod(date.second, 60);
  date.hour += floorDiv(date.minute, 60);
  date.minute = floorMod(date.minute, 60);
  date.day += floorDiv(date.hour, 24);
  date.hour = floorMod(date.hour, 24);
  return date.day != dayBefore;
}

void CALCDateNormalizeDate(CALCDate& date) {
  // The month must be in range before it can index the table of lengths below.
  const YearMonth at = carried(date.year, date.month);
  date.year = at.year;
  date.month = at.month;
  if (date.day >= 1 && date.day <= DaysInMonth[CALCIsLeapYear(date.year)][date.month]) return;
  // A day past the end of its month runs on into the next: February 31, 2023 becomes March 3.
  CALCDateFromDayNumber(date, CALCDateDayNumber(date));
}

void CALCDateAdd(CALCDate& date, const CALCDate& delta) {
  bool dayMoved = false;
  if (delta.second || delta.minute || delta.hour) {
    date.second += delta.second;
    date.minute += delta.minute;
    date.hour += delta.hour;
    dayMoved = CALCDateNormalizeTime(date);
  }
  const bool dateAdded = delta.day || delta.month || delta.year;
  if (dateAdded) {
    date.day += delta.day;
    date.month += delta.month;
    date.year += delta.year;
  }
  // Skipped when only the time moved within its day. A value without a date, with year, month and
  // day 0, thus keeps its zeros.
  if (dayMoved || dateAdded) CALCDateNormalizeDate(date);
}

void CALCDateAddSeconds(CALCDate& date, std::int64_t seconds) {
  if (seconds) CALCDateAdd(date, CALCDate{.second = seconds});
}

void CALCDateDifference(const CALCDate& a, const CALCDate& b, CALCDate& result, unsigned units) {
  // Cleared before a and b are read, so the result must not be the same object as either of them.
  result = {};
  if (CALCDateIsEqual(a, b)) return;
  const bool aIsEarlier = CALCDateIsBefore(a, b);
  const CALCDate& later = aIsEarlier ? b : a;
  const CALCDate& earlier = aIsEarlier ? a : b;

  const int borrow = std::abs(CALCDateTimeOfDayDifference(later, earlier, result));
  CALCDate from = earlier;
  // When the later time of day is the smaller one, a day is taken from the span. From 23:00 on the
  // 1st to 01:00 on the 3rd is 2 hours with one day borrowed, which leaves 1 day.
  from.day += borrow;
  if (later.day >= from.day) {
    result.day = later.day - from.day;
  } else {
    // Borrows the month before the later date; month 0 is carried to December. From January 20 to
    // March 5, 2023 this gives 28 + 5 - 20 = 13 days, and the start steps to February, leaving 1
    // month. Folded to days that is 31 + 13 = 44.
    result.day = CALCDaysInMonth({.month = later.month - 1, .year = later.year}) + later.day - from.day;
    stepMonth(from);
  }
  if (later.month >= from.month) {
    result.month = later.month - from.month;
  } else {
    result.month = later.month + 12 - from.month;
    ++from.year;
  }
  result.year = later.year - from.year;

  fold(result, earlier, units);
  // Every field changes sign, so the parts of a negative difference all point the same way.
  if (aIsEarlier) negate(result);
}

int CALCDateTimeOfDayDifference(const CALCDate& a, const CALCDate& b, CALCDate& result) {
  result.hour = result.minute = result.second = 0;
  if (CALCDateIsEqual(a, b)) return 0;
  const bool aIsEarlier = CALCDateIsBefore(a, b);
  const CALCDate& later = aIsEarlier ? b : a;
  const CALCDate& earlier = aIsEarlier ? a : b;
  std::int64_t delta = timeOfDay(later) - timeOfDay(earlier);
  int borrow = 0;
  if (delta < 0) {
    delta += DaySeconds;
    borrow = 1;
  }
  // The sign applies to the parts and to the borrowed day alike. Day, month and year of the result
  // are not touched here.
  const int sign = aIsEarlier ? -1 : 1;
  result.hour = sign * (delta / 3600);
  result.minute = sign * ((delta % 3600) / 60);
  result.second = sign * (delta % 60);
  return sign * borrow;
}

bool CALCDateIsEqual(const CALCDate& a, const CALCDate& b) { return a == b; }

bool CALCDateIsBefore(const CALCDate& a, const CALCDate& b) {
  // Compares from the year down, against the order in which the fields are stored. The fields
  // count as they stand, so both dates should be normalized: month 13 of 2023 sorts before January
  // 2024, although it names the same month.
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  if (a.day != b.day) return a.day < b.day;
  if (a.hour != b.hour) return a.hour < b.hour;
  if (a.minute != b.minute) return a.minute < b.minute;
  return a.second < b.second;
}

bool CALCDateIsAfter(const CALCDate& a, const CALCDate& b) { return CALCDateIsBefore(b, a); }

bool CALCDateIsValidTime(const CALCDate& date) {
  return date.second >= 0 && date.second <= 59 && date.minute >= 0 && date.minute <= 59 && date.hour >= 0 &&
         date.hour <= 23;
}

bool CALCDateIsValidDate(const CALCDate& date) {
  return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= CALCDaysInMonth(date);
}

bool CALCMonthDayFromDayOfYear(int dayOfYear, std::int64_t year, int& month, int& day) {
  const auto& before = DaysBeforeMonth[CALCIsLeapYear(year)];
  // Entry 13 is the length of the year, which also guarantees that the search below stops by month
  // 12. On false, month and day are left as they were.
  if (dayOfYear < 1 || dayOfYear > before[13]) return false;
  month = 1;
  while (before[month + 1] < dayOfYear) ++month;
  // Day 60 is March 1 in a common year (60 - 59) and February 29 in a leap year (60 - 31).
  day = dayOfYear - before[month];
  return true;
}

CALCDate CALCDateFromAbsoluteSeconds(std::int64_t seconds) {
  // Floored, so that the rest always lies between 0 and 86,399: -1 second is 23:59:59 on day -1.
  const std::int64_t dayNumber = floorDiv(seconds, DaySeconds);
  const std::int64_t rest = seconds - dayNumber * DaySeconds;
  CALCDate date{.second = rest % 60, .minute = (rest / 60) % 60, .hour = rest / 3600};
  CALCDateFromDayNumber(date, dayNumber);
  return date;
}

}  // namespace conduit::calcore

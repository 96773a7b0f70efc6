#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/CALCore/CALCDate.h"
#include "backend/synchro/CALCore/CALDuration.h"
#include "platform/CalendarDate.h"
#include "platform/Export.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

namespace conduit::calcore {

// The calendar core's date, in one of three kinds, because a sync calendar needs more than instants:
// - a zoned date (DateTime) is an instant; its fields hold GMT and its zone gives the local reading;
// - a floating date (FloatingDateTime) is what a wall clock shows, wherever the user is; it has no zone;
// - a day (DateOnly) is a floating date whose time is always 00:00:00: an all-day event's date.
// A plain value of fixed size that never allocates; the zone's offset is worked out whenever the value changes, so
// every reading is a few additions. Any thread may use its own copies.
//
// Where a floating date or a day meets a zoned one, the zoned one is read on its own wall clock: a floating 10:00
// equals a zoned 10:00 in any zone.
class CONDUIT_EXPORT CALDate {
 public:
  enum class Kind : std::uint8_t { DateTime, FloatingDateTime, DateOnly };

  // 0000-00-00 00:00:00 GMT, zoned: nothing has set it yet.
  CALDate() = default;
  // A copy leaves the calendar format behind: it tells how this very date was read, not what it holds.
  CALDate(const CALDate& other) : CALDate(other._kind, other._cdate, other._zone) { _offset = other._offset; }
  CALDate& operator=(const CALDate& other);
  CALDate(CALDate&&) noexcept = default;
  CALDate& operator=(CALDate&&) noexcept = default;

  // The local setter. Parts outside their range are kept as they are, to be carried by a later addition. A local time
  // that a change of clocks skips ends an hour later (02:30 becomes 03:30).
  static CALDate dateTime(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour = 0,
                          std::int64_t minute = 0, std::int64_t second = 0, TimeZone zone = {});
  // From GMT fields.
  static CALDate dateTimeFromGMT(const CALCDate& gmt, TimeZone zone = {});
  static CALDate floatingDateTime(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour = 0,
                                  std::int64_t minute = 0, std::int64_t second = 0);
  static CALDate dateOnly(std::int64_t year, std::int64_t month, std::int64_t day);
  // A time of day with year, month and day 0, zoned (through the local setter) or floating; a day has no time, so
  // that kind gives a floating value.
  static CALDate timeOnly(Kind kind, std::int64_t hour, std::int64_t minute, std::int64_t second, TimeZone zone = {});
  // A date of the given kind from a local reading; the zone counts only for a zoned date.
  static CALDate withKind(Kind kind, const CALCDate& local, TimeZone zone = {});
  // January 1 of the year -1000000 or 1000000: bounds that only compare.
  static CALDate distantPast(Kind kind = Kind::DateTime);
  static CALDate distantFuture(Kind kind = Kind::DateTime);
  // The other's local reading in the given kind: a floating kind takes its wall time, a zoned one its instant.
  static CALDate dateWithDate(Kind kind, const CALDate& other);
  static CALDate dateOnlyFromDate(const CALDate& other) { return dateWithDate(Kind::DateOnly, other); }
  // Year, month and day of the first date's reading with the time of the second's, in the given zone, else in the
  // first date's.
  static CALDate dateWithDatePartFrom(Kind kind, const CALDate& datePart, const CALDate& timePart,
                                      std::optional<TimeZone> zone = std::nullopt);
  static CALDate now(Kind kind);

  Kind kind() const { return _kind; }
  // Floating dates and days.
  bool isFloating() const { return _kind != Kind::DateTime; }
  // The stored fields: GMT for a zoned date, the wall clock otherwise.
  const CALCDate& cdate() const { return _cdate; }
  // What the date's own wall clock shows.
  CALCDate localReading() const;
  const TimeZone& timeZone() const { return _zone; }
  std::int64_t offsetFromGMT() const { return _offset; }
  std::int64_t offsetFromGMTForTimeZone(const TimeZone& zone) const;

  std::int64_t yearOfCommonEra() const { return localReading().year; }
  std::int64_t monthOfYear() const { return localReading().month; }
  std::int64_t dayOfMonth() const { return localReading().day; }
  std::int64_t hourOfDay() const { return localReading().hour; }
  std::int64_t minuteOfHour() const { return localReading().minute; }
  std::int64_t secondOfMinute() const { return localReading().second; }
  int dayOfWeek() const { return CALCDateDayOfWeek(localReading()); }  // 0 is Sunday.
  int dayOfYear() const { return CALCDateDayOfYear(localReading()); }
  std::int64_t dayOfCommonEra() const { return CALCDateDayNumber(localReading()); }
  int dayCountInMonth() const { return CALCDaysInMonth(localReading()); }
  int weekOfYear() const { return dayOfYear() / 7 + 1; }
  bool isMidnight() const;
  bool isDateOnly() const { return isMidnight(); }
  // Each part of the local reading whose pointer is given.
  void year(std::int32_t* year, std::int32_t* month, std::int32_t* day, std::int32_t* dayOfWeek,
            std::int32_t* dayOfYear, std::int32_t* hour, std::int32_t* minute, std::int32_t* second) const;

  double timeIntervalSince1970() const;
  double absoluteTimeInterval() const;
  // Wall-clock seconds from the other to this date, on this date's clock: across a change of clocks it counts the
  // time shown, not the time that passed.
  double timeIntervalSinceDate(const CALDate& other) const;
  // Seconds from now to this date; a floating date's wall clock counts as GMT.
  double timeIntervalSinceNow() const;
  // This date minus the other in the units asked for (CALCUnit bits), on this date's wall clock.
  CALCDate differenceSince(const CALDate& other, unsigned units) const;

  // Changing a date. A zoned date keeps the local time of day across a change of clocks: one day later may be 23 or
  // 25 hours later.
  void addYears(std::int64_t years, std::int64_t months, std::int64_t days, std::int64_t hours, std::int64_t minutes,
                std::int64_t seconds);
  void addSecondsInGMT(std::int64_t seconds);
  // A new local reading in the date's own kind, as its factory makes one; the zone counts only for a zoned date.
  void setYear(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
               std::int64_t second, TimeZone zone = {});
  // Keeping the instant moves the local reading; keeping the local date moves the instant. Floating kinds ignore it.
  void setTimeZone(TimeZone zone, bool keepingLocalDate = false);
  void roundToDay();
  void takeValueFrom(const CALDate& other);

  CALDate dateByAddingRawInterval(double seconds) const;
  CALDate dateByAddingYears(std::int64_t years, std::int64_t months, std::int64_t days, std::int64_t hours = 0,
                            std::int64_t minutes = 0, std::int64_t seconds = 0) const;
  CALDate dateByAddingDuration(const CALDuration& duration) const {
    return dateByAddingRawInterval(duration.rawInterval());
  }
  CALDate dateBySubstractingDuration(const CALDuration& duration) const {
    return dateByAddingRawInterval(-duration.rawInterval());
  }
  CALDate dateRoundedToMinute() const;
  CALDate dateRoundedToHour() const;
  CALDate dateRoundedToDay() const;
  // The next midnight, also from a midnight.
  CALDate dateRoundedToNextDay() const;
  CALDate dateRoundedToPreviousDay() const;
  CALDate dateRoundedToMonth() const;
  CALDate dateRoundedToYear() const;
  CALDate dateWithHour(std::int64_t hour) const;
  CALDate dateWithHour(std::int64_t hour, std::int64_t minute, std::int64_t second) const;

  // -1, 0 or 1.
  int compare(const CALDate& other) const;
  bool isEqualToDate(const CALDate& other) const { return compare(other) == 0; }
  bool isBefore(const CALDate& other) const { return compare(other) < 0; }
  bool isBeforeOrEqual(const CALDate& other) const { return compare(other) <= 0; }
  bool isAfter(const CALDate& other) const { return compare(other) > 0; }
  bool isAfterOrEqual(const CALDate& other) const { return compare(other) >= 0; }
  // Conditions are bits that may be joined: equal 1, before 2, after 4. A date meets any condition with equal in it.
  enum Condition : unsigned { Equal = 1, Before = 2, After = 4 };
  bool meetComparisonCondition(unsigned condition, const CALDate& other) const;
  bool isEqualToDateAsLocaltime(const CALDate& other) const { return localReading() == other.localReading(); }
  bool isEqualAsDateOnly(const CALDate& other) const;
  // Dates of different kinds are never equal, even when they compare equal; that is worth a warning.
  bool isEqual(const CALDate& other) const;
  // The same kind and the same moment, without a warning: for containers.
  bool operator==(const CALDate& other) const { return _kind == other._kind && isEqualToDate(other); }
  std::uint32_t hash() const;

  // To the platform's calendar date. A day stands for 12:00 GMT of that day, as all-day dates are kept in records; a
  // floating date keeps its wall clock in the floating zone.
  CalendarDate FqCalendarDate() const;
  // Seconds since the platform's reference date; a day at 12:00 GMT.
  double FqDate() const;
  std::string descriptionWithCalendarFormat(std::string_view format) const;
  // The platform's calendar formats hold no month or weekday names, so a locale cannot change their text; callers
  // that keep one may pass it all the same.
  std::string descriptionWithCalendarFormat(std::string_view format, const Dictionary& locale) const;
  // The format a date was read with, kept for its owner's information; nothing converts by it.
  const std::string* calendarFormat() const { return _calendarFormat.get(); }
  void setCalendarFormat(std::optional<std::string> format);
  std::string isoStringRepresentation() const;
  std::string description() const;

  // From the platform's calendar date: the same instant in its zone, a floating date for the floating zone.
  static CALDate fromCalendarDate(const CalendarDate& date);
  // The day that the calendar date shows in its own zone.
  static CALDate dateOnlyFromCalendarDate(const CalendarDate& date);
  // Whole seconds from 1970 or 2001 in GMT: a zoned GMT date, a floating date with the GMT wall time, the GMT day.
  static CALDate dateWithTimeIntervalSince1970(Kind kind, double seconds);
  static CALDate dateWithTimeIntervalSince2001(Kind kind, double seconds);
  // The whole seconds after the other date: after its stored fields, in its zone, for a zoned date; after its local
  // reading for the floating kinds.
  static CALDate dateWithTimeInterval(Kind kind, double seconds, const CALDate& since);
  // Nothing for text that does not read as a date in that format. A date read with a format given keeps it.
  static std::optional<CALDate> dateWithString(Kind kind, std::string_view text);
  static std::optional<CALDate> dateWithString(Kind kind, std::string_view text, std::string_view format);
  // A day for "20240315", a floating date for "20240315T103000", a zoned one with a numeric offset after the T.
  static std::optional<CALDate> dateFromIsoString(std::string_view text);

  // An archive with its class and the six fields; a zoned date keeps its zone.
  Value toValue() const;
  static std::optional<CALDate> fromValue(const Value& value);
  // The six stored fields alone, second first, for archives that keep no keys: the zone is not part of it, so a zoned
  // date comes back with the same GMT fields, in GMT.
  Value toSequentialValue() const;
  static std::optional<CALDate> fromSequentialValue(Kind kind, const Value& value);

 private:
  CALDate(Kind kind, const CALCDate& fields, TimeZone zone) : _cdate(fields), _zone(zone), _kind(kind) {}
  void setLocal(const CALCDate& local, TimeZone zone);
  void refreshOffset();
  void clearTime();
  CALDate withLocal(const CALCDate& local) const { return withKind(_kind, local, _zone); }
  // What this date is compared with another by.
  CALCDate comparisonValue(const CALDate& other) const;

  CALCDate _cdate;
  TimeZone _zone;
  std::int32_t _offset = 0;  // Local = GMT + offset; 0 for the floating kinds.
  Kind _kind = Kind::DateTime;
  // Shared, so that moving a date never copies text; copies drop it.
  std::shared_ptr<const std::string> _calendarFormat;
};

// A day for an all-day record, else the same instant in the date's zone.
CONDUIT_EXPORT CALDate CALDateFromFqCalendarDate(const CalendarDate& date, bool allDay);

}  // namespace conduit::calcore

template <>
struct std::hash<conduit::calcore::CALDate> {
  std::size_t operator()(const conduit::calcore::CALDate& date) const noexcept { return date.hash(); }
};

#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Export.h"
#include "platform/TimeZone.h"

namespace conduit::inline platform {

inline constexpr int SecondsPerHour = 3600;
inline constexpr int SecondsPerDay = 86400;

// What a calendar and a clock on the wall show.
struct CONDUIT_EXPORT CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;

  // Whether no field lies outside its range: 30 February and 24:00 do.
  bool isValid() const;
  CivilTime at(int newHour, int newMinute = 0, int newSecond = 0) const {
    return {year, month, day, newHour, newMinute, newSecond};
  }
  auto operator<=>(const CivilTime&) const = default;
};

// A distance in calendar units. Years, months and days move the wall clock; the rest is time that passes.
struct CONDUIT_EXPORT CivilSpan {
  std::int64_t years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;

  bool operator==(const CivilSpan&) const = default;
};

// An instant, in whole seconds, and the zone in which it is shown. Immutable. Dates compare by their instant alone.
// Instants saturate a few million years from now in either direction, so no arithmetic on them overflows.
// Any thread may use a date; the clock override is shared by all.
class CONDUIT_EXPORT CalendarDate {
 public:
  CalendarDate() = default;
  explicit CalendarDate(std::int64_t secondsSince1970, TimeZone zone = {});
  // Fields outside their range carry over: month 13 is January of the next year.
  CalendarDate(const CivilTime& time, TimeZone zone);

  // In the system zone.
  static CalendarDate now();
  // Stops the clock at the given date until it is called with nothing.
  static void overrideNow(std::optional<CalendarDate> date);

  // Calendar formats know %Y %m %d %H %M %S, %z (+0100) and %Z (the zone's name), and %% for a percent sign. Reading,
  // %Y takes four digits and the other numbers one or two; %z also takes "+01:00" and "Z".
  static constexpr std::string_view DefaultFormat = "%Y-%m-%d %H:%M:%S %z";
  // Nothing unless the whole text fits and names a real date. Without %z or %Z the time is read in `zone`; with %z
  // alone the date is shown at the offset read.
  static std::optional<CalendarDate> parse(std::string_view text, std::string_view format = DefaultFormat,
                                           TimeZone zone = TimeZone::system());
  std::string descriptionWithCalendarFormat(std::string_view format) const;
  std::string description() const { return descriptionWithCalendarFormat(DefaultFormat); }

  std::int64_t timeIntervalSince1970() const { return _instant; }
  std::int64_t timeIntervalSince(const CalendarDate& earlier) const { return _instant - earlier._instant; }
  TimeZone timeZone() const { return _zone; }
  int offsetFromGMT() const { return _zone.offsetAt(_instant); }
  CivilTime local() const;
  int dayOfWeek() const;  // 0 is Sunday.

  // The same instant, shown in another zone.
  CalendarDate inTimeZone(TimeZone zone) const { return CalendarDate(_instant, zone); }
  CalendarDate addingSeconds(std::int64_t seconds) const;
  // A day that the month reached does not have becomes that month's last.
  CalendarDate adding(const CivilSpan& span) const;
  // What `adding` takes to get from `start` to this date, in the largest units that fit.
  CivilSpan spanSince(const CalendarDate& start) const;

  bool operator==(const CalendarDate& other) const { return _instant == other._instant; }
  std::strong_ordering operator<=>(const CalendarDate& other) const { return _instant <=> other._instant; }

 private:
  std::int64_t _instant = 0;
  TimeZone _zone;
};

}  // namespace conduit::inline platform

#include "backend/synchro/vobject/vcal/VCalDates.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALCDate.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/vobject/vcal/VCalZones.h"
#include "platform/Text.h"

namespace conduit::vobject {
namespace {

// The fields of "YYYYMMDDTHHMMSS" and its trailing character, counted as a scanf reading "%4d%2d%2dT%2d%2d%2d%c"
// would count them, but digits only.
struct DateFields {
  CivilTime time;
  int converted = 0;
  char suffix = 0;
};

DateFields readFields(std::string_view text) {
  DateFields fields;
  std::size_t position = 0;
  const auto number = [&](std::size_t maxDigits, int& target) {
    const std::size_t start = position;
    int value = 0;
    while (position < text.size() && position - start < maxDigits && isASCIIDigit(text[position])) {
      value = value * 10 + (text[position++] - '0');
    }
    if (position == start) return false;
    target = value;
    ++fields.converted;
    return true;
  };
  CivilTime& t = fields.time;
  t.hour = t.minute = t.second = 0;
  if (!number(4, t.year) || !number(2, t.month) || !number(2, t.day)) return fields;
  if (position >= text.size() || text[position] != 'T') return fields;
  ++position;
  if (!number(2, t.hour) || !number(2, t.minute) || !number(2, t.second)) return fields;
  if (position < text.size()) {
    fields.suffix = text[position];
    ++fields.converted;
  }
  return fields;
}

// Month 13 or 15:75 is no date; 24:00:00 is the end of a day, which OMA phones write.
bool isPossible(const CivilTime& time) {
  if (time.month < 1 || time.month > 12 || time.day < 1) return false;
  if (time.day > calcore::CALCDaysInMonth({.day = 1, .month = time.month, .year = time.year})) return false;
  if (time.hour == 24) return time.minute == 0 && time.second == 0;
  return time.hour < 24 && time.minute < 60 && time.second < 60;
}

// A wall clock at a fixed offset, by arithmetic: most phones write UTC, and no zone database need be asked.
CalendarDate atFixedOffset(const CivilTime& time, int offset, TimeZone zone) {
  const calcore::CALCDate fields{.second = time.second,
                                 .minute = time.minute,
                                 .hour = time.hour,
                                 .day = time.day,
                                 .month = time.month,
                                 .year = time.year};
  return CalendarDate(calcore::CALCDateAbsoluteSeconds(&fields) - calcore::SecondsTo1970 - offset, zone);
}

void appendNumber(std::string& out, int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  out += buffer;
}

std::string dayText(const CivilTime& time) {
  std::string out;
  appendNumber(out, time.year, 4);
  appendNumber(out, time.month, 2);
  appendNumber(out, time.day, 2);
  return out;
}

std::string dateTimeText(const CivilTime& time, bool utc) {
  std::string out = dayText(time);
  out += 'T';
  appendNumber(out, time.hour, 2);
  appendNumber(out, time.minute, 2);
  appendNumber(out, time.second, 2);
  if (utc) out += 'Z';
  return out;
}

bool sameDay(const CivilTime& a, const CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// Days are kept at 12:00 GMT; any other time is an instant, such as a to-do's until date read from the phone.
bool atNoonGMT(const CalendarDate& value) {
  const CivilTime time = value.inTimeZone(TimeZone::gmt()).local();
  return time.hour == 12 && time.minute == 0 && time.second == 0;
}

}  // namespace

std::optional<CalendarDate> VCalDates::parseDate(std::string_view text, bool middayGMT, bool ignoreTZ,
                                                 int boundOffset) {
  if (text.empty() || !isASCII(text)) return std::nullopt;
  const DateFields fields = readFields(text);
  if (fields.converted != 3 && fields.converted != 6 && fields.converted != 7) return std::nullopt;
  if (!isPossible(fields.time)) return std::nullopt;
  if (fields.converted == 3) _marks.noTime = true;
  if (fields.time.hour == 24) _marks.at240000 = true;
  _marks.written = fields.time;

  const bool utc = fields.converted == 7 && fields.suffix == 'Z';
  const bool declaredZone = _vcal.supportsTZ && _zones.declared();
  // A day read as a day keeps it, whatever zone the phone or the object declares; only a UTC time needs a zone to
  // fall on a day, and that is the phone's.
  if (middayGMT && !utc) return calcore::allDayDateWithYear(fields.time.year, fields.time.month, fields.time.day);

  const TimeZone phoneZone = _zones.phoneZone();
  // Both bounds of a DAYLIGHT period lie inside it: a local time there is at the period's own offset.
  const TimeZone zone = utc             ? TimeZone::gmt()
                        : !declaredZone ? phoneZone
                        : ignoreTZ      ? TimeZone::fixed(boundOffset)
                                        : _zones.zoneForLocalTime(fields.time);
  CalendarDate date = utc ? atFixedOffset(fields.time, 0, TimeZone::gmt()) : CalendarDate(fields.time, zone);
  if (!declaredZone || middayGMT || ignoreTZ) {
    if (!(date.timeZone() == phoneZone)) date = date.inTimeZone(phoneZone);
  } else {
    // UTC times of such an object belong to its zone too, so that the object is written back with the same one.
    if (utc) date = date.inTimeZone(_zones.zoneAtInstant(date.timeIntervalSince1970()));
    date = date.inTimeZone(_zones.chooseNamedZone(date));
  }
  if (middayGMT) return calcore::convertToMiddayInTimeZone(date, TimeZone::gmt());
  return date;
}

// An end at 24:00, the OMA phones' end of a day, stands for that day.
std::optional<CalendarDate> VCalDates::parseDayBound(std::string_view text) {
  _marks.at240000 = false;
  std::optional<CalendarDate> date = parseDate(text);
  if (date && _marks.at240000) date = date->addingSeconds(-1);
  return date;
}

void VCalDates::resetWriting() {
  _refTZ.reset();
  _localDates = !_vcal.supportsGMTDates;
  _trigger.reset();
}

TimeZone VCalDates::referenceZone() const { return _refTZ ? *_refTZ : _zones.phoneZone(); }

TimeFormat VCalDates::startTimeFormat(AllDayFormat format) {
  switch (format) {
    case AllDayFormat::WithoutTime:
      return TimeFormat::DateOnly;
    case AllDayFormat::OMA:
      return TimeFormat::LocalMidnight;
    case AllDayFormat::Midnight:
    case AllDayFormat::FromMidnightTo235900:
    case AllDayFormat::CategoriesAndMidnight:
      return TimeFormat::Midnight;
    default:
      return TimeFormat::Plain;
  }
}

TimeFormat VCalDates::endTimeFormat(AllDayFormat format) const {
  switch (format) {
    case AllDayFormat::WithoutTime:
      return TimeFormat::DateOnly;
    case AllDayFormat::OMA:
      return TimeFormat::EndOfDay;
    case AllDayFormat::Midnight:
    case AllDayFormat::CategoriesAndMidnight:
      return TimeFormat::Midnight;
    case AllDayFormat::FromMidnightTo235900:
      return _vcal.allDayEventWithEndDateAt235959 ? TimeFormat::At235959 : TimeFormat::At2359;
    default:
      return TimeFormat::Plain;
  }
}

std::string VCalDates::genDate(const CalendarDate& date, TimeFormat format, bool forceInLocal, bool dateOnly) const {
  const TimeZone reference = referenceZone();
  CalendarDate value = date;
  if (format != TimeFormat::Plain) {
    // The wall clock that the date shows in its own zone, taken in the reference zone.
    const CivilTime shown = date.local();
    if (format == TimeFormat::DateOnly) return dayText(shown);
    if (format == TimeFormat::EndOfDay) return dayText(shown) + "T240000";
    const bool lateInDay = format == TimeFormat::At2359 || format == TimeFormat::At235959;
    const CivilTime pinned = lateInDay ? shown.at(23, 59, format == TimeFormat::At235959 ? 59 : 0) : shown.at(0);
    value = CalendarDate(pinned, reference);
  }
  const bool day = dateOnly && format == TimeFormat::Plain && atNoonGMT(value);
  bool local = _localDates || format == TimeFormat::LocalMidnight || forceInLocal;
  // Outside the periods written, a reader takes the standard offset: a time at another one goes in UTC.
  if (local && _zones.linesWritten() && format != TimeFormat::LocalMidnight) {
    const int offset = value.inTimeZone(reference).offsetFromGMT();
    local = _zones.writtenOffsetForLocalTime(value.timeIntervalSince1970() + offset) == offset;
  }
  if (day) return local ? localDayText(value) : utcDayText(value);
  if (!local) return dateTimeText(value.inTimeZone(TimeZone::gmt()).local(), true);
  return dateTimeText(value.inTimeZone(reference).local(), false);
}

// A local time is read on the day that it shows: where noon GMT shows another one, noon of the day itself is written.
std::string VCalDates::localDayText(const CalendarDate& value) const {
  const CivilTime day = value.inTimeZone(TimeZone::gmt()).local();
  const CivilTime shown = value.inTimeZone(referenceZone()).local();
  return dateTimeText(sameDay(day, shown) ? shown : day.at(12), false);
}

// A UTC time is read on its day at the offset that the reader takes it at: where noon GMT falls on another day there,
// the instant of noon at that offset is written instead.
std::string VCalDates::utcDayText(const CalendarDate& value) const {
  const CivilTime day = value.inTimeZone(TimeZone::gmt()).local();
  const std::int64_t instant = value.timeIntervalSince1970();
  if (sameDay(day, CalendarDate(instant, TimeZone::fixed(_zones.readingOffsetAt(instant))).local())) {
    return dateTimeText(day, true);
  }
  // The offset at noon there may differ from the one at noon GMT, as across a change of offset; once is enough.
  const std::int64_t noon = CalendarDate(day, TimeZone::gmt()).timeIntervalSince1970();
  const std::int64_t moved = noon - _zones.readingOffsetAt(noon - _zones.readingOffsetAt(instant));
  return dateTimeText(CalendarDate(moved, TimeZone::gmt()).local(), true);
}

bool VCalDates::isWithinVCalYears(const CalendarDate& date) {
  const int year = date.inTimeZone(TimeZone::gmt()).local().year;
  return year >= 1 && year <= 9999;
}

namespace {

// Both numbers are the phone's: far beyond any calendar, they are cut rather than overflow. The dates that they move
// saturate long before.
std::int64_t daysOf(std::int64_t weeks, std::int64_t days) {
  constexpr std::int64_t Limit = std::numeric_limits<std::int64_t>::max() / 8;
  return std::clamp(weeks, -Limit, Limit) * 7 + std::clamp(days, -Limit, Limit);
}

}  // namespace

// P[nY][nM][nW][nD][T[nH][nM][nS]]. Each number stands before its letter; a letter that is missing leaves its part 0.
std::optional<CivilSpan> VCalDates::parseDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  if (text[0] != 'P') {
    QVL_LOG("Bad duration value: %@", text);
    return std::nullopt;
  }
  const std::size_t timeStart = std::min(text.find('T'), text.size());
  CivilSpan span;
  std::size_t cursor = 1;
  const auto part = [&](std::size_t end, char letter) -> std::int64_t {
    const std::size_t found = text.substr(0, end).find(letter, cursor);
    if (found == std::string_view::npos) return 0;
    const std::int64_t value = leadingInteger64(text.substr(cursor, found - cursor));
    cursor = found + 1;
    return value;
  };
  span.years = part(timeStart, 'Y');
  span.months = part(timeStart, 'M');
  const std::int64_t weeks = part(timeStart, 'W');
  span.days = daysOf(weeks, part(timeStart, 'D'));
  if (timeStart == text.size()) return span;
  cursor = timeStart + 1;
  span.hours = part(text.size(), 'H');
  span.minutes = part(text.size(), 'M');
  span.seconds = part(text.size(), 'S');
  return span;
}

// Durations are measured from the trigger of the alarm being written; without one there is nothing to measure from.
// A duration that reaches beyond the years of a vCalendar date means nothing, and would be measured in calendar units
// for as long as the years that it spans.
std::optional<std::string> VCalDates::genDuration(std::int64_t seconds) const {
  const std::optional<CalendarDate> end =
      _trigger ? std::optional<CalendarDate>(_trigger->addingSeconds(seconds)) : std::nullopt;
  if (!end || !isWithinVCalYears(*_trigger) || !isWithinVCalYears(*end)) {
    QVL_LOG("Failed to generate duration : %@", seconds);
    return std::nullopt;
  }
  const CivilSpan span = end->spanSince(*_trigger);
  if (span == CivilSpan{}) {
    QVL_LOG("Strange, we have a ZERO duration !");
    return std::string();
  }
  std::string text = "P";
  const auto add = [&](std::int64_t value, char letter) {
    if (value != 0) text += std::to_string(value) + letter;
  };
  add(span.years, 'Y');
  add(span.months, 'M');
  add(span.days, 'D');
  if (span.hours != 0 || span.minutes != 0 || span.seconds != 0) {
    text += 'T';
    add(span.hours, 'H');
    add(span.minutes, 'M');
    add(span.seconds, 'S');
  }
  return text;
}

}  // namespace conduit::vobject

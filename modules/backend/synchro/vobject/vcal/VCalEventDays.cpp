#include "backend/synchro/vobject/vcal/VCalEventDays.h"

#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/vobject/CommonParser.h"

namespace conduit::vobject {
namespace {

constexpr const char* StartKey = TavoxAttribute_Calendars_Event_StartDate;
constexpr const char* EndKey = TavoxAttribute_Calendars_Event_EndDate;
constexpr const char* ExDatesKey = TavoxAttribute_Calendars_Event_ExceptionDates;

bool atMidnight(const CivilTime& time) { return time.hour == 0 && time.minute == 0 && time.second == 0; }

CalendarDate middayOf(const CivilTime& day) { return calcore::allDayDateWithYear(day.year, day.month, day.day); }

CalendarDate middayOfOwnDay(const CalendarDate& date) { return middayOf(date.local()); }

// A day alone, the start of a day or the end of one (24:00) names its day as written: a phone writes its all-day
// values so, in UTC as often as in local time. Any other time is an instant, whose day is the phone's. `daysBack` is
// what the date was moved back already, as an end at the midnight after the last day is.
CalendarDate middayOfDay(const CalendarDate& date, const std::optional<CivilTime>& written, int daysBack = 0) {
  if (written && (written->hour == 24 || atMidnight(*written))) return middayOf(*written).adding({.days = -daysBack});
  return middayOfOwnDay(date);
}

}  // namespace

void VCalEventDays::reset() {
  _allDay = false;
  _writtenStart.reset();
  _writtenEnd.reset();
  _writtenExDates.clear();
}

void VCalEventDays::noteWrittenExDate(std::size_t index, const std::optional<CivilTime>& written) {
  _writtenExDates.resize(index);
  _writtenExDates.push_back(written);
}

void VCalEventDays::finish(Dictionary& record, std::string_view rulesKey, const CategoryOf& categoryOf) {
  allDayFromCategories(record, categoryOf);
  Bounds bounds = allDayFromMidnights(record);
  record.set(TavoxAttribute_Calendars_Event_AllDay, _allDay);
  endNotBeforeStart(record, bounds);
  if (_allDay) keepWholeDays(record, bounds);
  if (Value* rules = record.find(rulesKey); rules && rules->array()) normalizeRules(record, *rules->array());
  exceptionDays(record);
}

// Phones that keep all-day events as timed ones mark them with a category.
void VCalEventDays::allDayFromCategories(const Dictionary& record, const CategoryOf& categoryOf) {
  if (_vcal.allDayCategories.empty()) return;
  for (const Value& raw : record[RawPropertiesKey].elements()) {
    const std::optional<std::string> value = categoryOf(raw);
    if (value && contains(_vcal.allDayCategories, *value)) {
      QVL_LOG("Setting AllDay to event (CATEGORIES value is %@)", *value);
      _allDay = true;
      return;
    }
  }
}

// In the midnight formats an event from a midnight to a midnight, or to 23:59 of its last day, lasts whole days; an
// end at the midnight after the last day is taken back onto that day.
VCalEventDays::Bounds VCalEventDays::allDayFromMidnights(const Dictionary& record) {
  Bounds bounds{record[StartKey].date(), record[EndKey].date()};
  const AllDayFormat format = _vcal.allDayEventFormat;
  const bool midnightFormat = format == AllDayFormat::Midnight || format == AllDayFormat::FromMidnightTo235900 ||
                              format == AllDayFormat::CategoriesAndMidnight;
  if (!midnightFormat) return bounds;
  std::optional<CalendarDate>& end = bounds.end;
  if (bounds.start && end && atMidnight(bounds.start->local())) {
    const CivilTime endTime = end->local();
    if (atMidnight(endTime)) {
      _allDay = true;
      end = end->adding({.days = -1});
      bounds.endMovedBack = true;
    } else if (endTime.hour == 23 && endTime.minute == 59) {
      _allDay = true;
    }
  }
  // An all-day end without start, written at the midnight after the last day, still ends on that day.
  if (!bounds.start && end && _allDay && atMidnight(end->local())) {
    end = end->adding({.days = -1});
    bounds.endMovedBack = true;
  }
  return bounds;
}

// An event that the phone has end before it starts ends when it starts.
void VCalEventDays::endNotBeforeStart(Dictionary& record, Bounds& bounds) const {
  if (!bounds.start || !bounds.end || !(*bounds.start > *bounds.end)) return;
  record.set(EndKey, *bounds.start);
  bounds.end = bounds.start;
  bounds.endIsStart = true;
}

// An all-day event is kept from noon GMT of its first day to noon GMT of the day after its last.
void VCalEventDays::keepWholeDays(Dictionary& record, Bounds bounds) const {
  const bool hadExDates = record.contains(ExDatesKey);
  // Without an end the event lasts its one day. An end without start is still the day after the last.
  if (!bounds.end) {
    bounds.endIsStart = true;
    bounds.end = bounds.start;
  }
  const std::optional<CalendarDate> first =
      bounds.start ? std::optional<CalendarDate>(middayOfDay(*bounds.start, _writtenStart)) : std::nullopt;
  if (first) record.set(StartKey, *first);
  if (bounds.end) {
    const CalendarDate last =
        bounds.endIsStart ? *first : middayOfDay(*bounds.end, _writtenEnd, bounds.endMovedBack ? 1 : 0);
    record.set(EndKey, last.adding({.days = 1}));
  }
  if (hadExDates && _vcal.allDayEventFormat != AllDayFormat::None) {
    Array& dates = *record.find(ExDatesKey)->array();
    for (std::size_t index = 0; index < dates.size(); ++index) {
      const std::optional<CivilTime> written =
          index < _writtenExDates.size() ? _writtenExDates[index] : std::optional<CivilTime>();
      dates[index] = Value(middayOfDay(*dates[index].date(), written));
    }
  }
}

// The normalisation gives a yearly rule the start's month; a rule by day of the year has none, and would become
// another rule.
void VCalEventDays::normalizeRules(const Dictionary& record, Array& rules) const {
  std::vector<bool> byYearDay;
  for (const Value& rule : rules) {
    byYearDay.push_back(rule[TavoxAttribute_Calendars_Recurrence_Byyearday].isPresent() &&
                        rule[TavoxAttribute_Calendars_Recurrence_Bymonth].isAbsent());
  }
  calcore::normalizeRecurrences(rules, record[StartKey].date(), std::nullopt, _allDay, _vcal.untilDateIsDateOnly);
  for (std::size_t index = 0; index < rules.size(); ++index) {
    if (byYearDay[index] && rules[index].dictionary()) {
      rules[index].dictionary()->remove(TavoxAttribute_Calendars_Recurrence_Bymonth);
    }
  }
}

// Two times of one day are one exception date once both stand for the day.
void VCalEventDays::exceptionDays(Dictionary& record) const {
  Value* dates = record.find(ExDatesKey);
  if (!dates || !dates->array()) return;
  if (_vcal.exDatesAreDateOnly && !_allDay) {
    for (Value& date : *dates->array()) date = Value(middayOfOwnDay(*date.date()));
  }
  *dates = Value(calcore::normalizedExDates(*dates->array()));
}

}  // namespace conduit::vobject

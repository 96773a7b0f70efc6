/*
 * Answers questions about calendar records held as dictionaries of schema keys, and rewrites their
 * dates and recurrence rules in place. Nothing is kept between calls; the record passed in carries
 * the state. The zone conversion picks the keys that apply to the record's kind, moves plain dates
 * directly and goes one level down into alarms and recurrences, where a rule may also have to
 * follow the event's start. Normalization is a separate path that fills in what a rule leaves to
 * its start and brings date-only end dates to midday GMT. Both paths rest on the small date
 * converters at the end, which keep the wall clock or the civil day rather than the instant.
 */
#include "backend/synchro/CALCore/CALRecords.h"

#include <algorithm>
#include <iterator>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecordKeys.h"

namespace conduit::calcore {
namespace {

bool isEntity(const Dictionary& record, std::string_view entity) { return entityNameOf(record) == entity; }

bool isAbsentOrEmpty(const Value& value) { return value.isAbsent() || value.elements().empty(); }

// Null when the list is empty or its first element is not a dictionary. The pointer leads into the
// record, so it is good only while the record lives and that list is unchanged.
const Dictionary* firstOf(const Dictionary& record, const char* relationship) {
  const Array& alarms = record[relationship].elements();
  return alarms.empty() ? nullptr : alarms.front().dictionary();
}

// Gives the date the source zone (same instant), then the target zone's wall clock. Answers whether either moved it.
bool move(CalendarDate& date, const std::optional<TimeZone>& target, const std::optional<TimeZone>& source) {
  // The order matters: the source step fixes which wall clock is read, the target step then keeps
  // that reading. With source London and target New York, a winter 09:00 in Paris becomes 08:00 in
  // London and then 08:00 in New York, a different instant.
  bool changed = false;
  if (source && date.timeZone() != *source) {
    date = date.inTimeZone(*source);
    changed = true;
  }
  if (target && date.timeZone() != *target) {
    date = convertInTimeZone(date, *target);
    changed = true;
  }
  return changed;
}

// A single value that follows the start is moved along with it.
bool follow(Dictionary& rule, const char* key, const Value& before, const Value& after) {
  const Array& values = rule[key].elements();
  // Only a list holding exactly the start's own old value counts as following it. A weekly rule on
  // Monday and Wednesday, or one on a day other than the start's, is left as it is.
  if (values.size() != 1 || values.front() != before || before == after) return false;
  QVL_LOG("Converting recurrence: %@", rule);
  rule.set(key, Array{after});
  QVL_LOG("Converted recurrence: %@", rule);
  return true;
}

// A weekly or monthly rule that repeats on the start's weekday or day, or a yearly one on its month and day, would
// slip to another day when the start is read in another zone.
bool followStart(Dictionary& rule, const CalendarDate& before, const CalendarDate& after) {
  const std::string& frequency = rule[keys::Frequency].textValue();
  const CivilTime old = before.local(), moved = after.local();
  bool changed = false;
  // For example, a start on Monday 01:00 in Berlin is Sunday 19:00 in New York, so a weekly rule
  // on Monday alone becomes one on Sunday. A start on 1 March likewise moves a yearly rule to the
  // last day of February, which takes both the day and the month.
  if (frequency == "weekly" || frequency == "monthly")
    changed |= follow(rule, keys::DayDays, DayNames[before.dayOfWeek()], DayNames[after.dayOfWeek()]);
  if (frequency == "monthly" || frequency == "yearly") changed |= follow(rule, keys::MonthDay, old.day, moved.day);
  if (frequency == "yearly") changed |= follow(rule, keys::Month, old.month, moved.month);
  return changed;
}

// Picks the one date to move in an alarm or a recurrence. Null means there is none, or that the
// end date stands for a day and must not shift with the zone.
const char* dateKeyOf(const Dictionary& element, bool untilDateIsDateOnly) {
  if (element.contains(keys::TriggerDate)) return keys::TriggerDate;
  if (element.contains(keys::Until) && !untilDateIsDateOnly) return keys::Until;
  return nullptr;
}

// What one conversion hands down to the sub-records. The original start is the one from before the
// conversion, and is set only for events that are not all-day, so other records' rules do not
// follow anything.
struct Conversion {
  std::optional<TimeZone> target, source;
  bool untilDateIsDateOnly;
  std::optional<CalendarDate> originalStart;
};

// Moves the date of each sub-record; a recurrence also follows the start.
bool convertSubRecords(Array& elements, const char* key, const Conversion& conversion) {
  bool anyChanged = false;
  for (Value& element : elements) {
    Dictionary* sub = element.dictionary();
    if (!sub) continue;
    bool changed = false;
    if (const char* dateKey = dateKeyOf(*sub, conversion.untilDateIsDateOnly)) {
      if (std::optional<CalendarDate> date = (*sub)[dateKey].date();
          date && move(*date, conversion.target, conversion.source)) {
        sub->set(dateKey, *date);
        changed = true;
      }
    }
    const CalendarDate* start = conversion.originalStart ? &*conversion.originalStart : nullptr;
    // The key is compared by its text, not its address. Only the source step can change the
    // weekday, day or month, since the target step keeps the wall clock; a start already in the
    // source zone therefore needs no change to the rule.
    if (std::string_view(key) == keys::Recurrences && start && conversion.source &&
        start->timeZone() != *conversion.source)
      changed |= followStart(*sub, *start, start->inTimeZone(*conversion.source));
    anyChanged |= changed;
  }
  return anyChanged;
}

// All-day dates name a day rather than an instant, so an all-day event has only its alarms
// converted and an all-day task keeps its due date. A task's completion date is judged by its own
// flag.
std::vector<const char*> keysToConvert(const Dictionary& record, bool completionDateIsDateOnly) {
  if (!_isEvent(record)) {
    std::vector<const char*> keys{keys::DisplayAlarms, keys::AudioAlarms};
    if (!isAllDayTask(record)) keys.insert(keys.begin(), TavoxAttribute_Calendars_Task_DueDate);
    if (!completionDateIsDateOnly) keys.push_back(TavoxAttribute_Calendars_Task_CompletionDate);
    return keys;
  }
  if (isAllDayEvent(record)) return {keys::DisplayAlarms, keys::AudioAlarms};
  return {TavoxAttribute_Calendars_Event_OriginalDate,
          keys::StartDate,
          keys::EndDate,
          keys::DisplayAlarms,
          keys::AudioAlarms,
          keys::Recurrences};
}

void convertValue(Dictionary& record, const char* key, const Conversion& conversion) {
  Value* value = record.find(key);
  if (!value) return;
  if (std::optional<CalendarDate> date = value->date()) {
    if (move(*date, conversion.target, conversion.source)) *value = *date;
  } else if (const Array* elements = value->array()) {
    // Works on a copy and stores it only if a sub-record changed, so an untouched list is not
    // written back.
    Array converted = *elements;
    if (convertSubRecords(converted, key, conversion)) *value = std::move(converted);
  }
}

}  // namespace

// The index has the numbering of dayOfWeek(), which is used to read the same table. The name must
// match exactly; any other text gives no value.
std::optional<int> weekdayOfDayName(std::string_view name) {
  const auto found =
      std::find_if(std::begin(DayNames), std::end(DayNames), [&](const char* dayName) { return name == dayName; });
  if (found == std::end(DayNames)) return std::nullopt;
  return static_cast<int>(found - std::begin(DayNames));
}

bool isCalendarReadOnly(const Dictionary& record) {
  KYV_ASSERT_MESSAGE(isEntity(record, TavoxEntity_Calendars_Calendar), "record is not a calendar");
  return record[TavoxAttribute_Calendars_Calendar_ReadOnly].boolValue();
}

// The entity name is a precondition: a record without one trips the assertion instead of quietly
// passing as a task.
bool _isEvent(const Dictionary& record) {
  const bool type = record.contains(TavoxRecordEntityNameKey);
  KYV_ASSERT(type);
  return isEntity(record, TavoxEntity_Calendars_Event);
}

bool isRecurrent(const Dictionary& record) { return !record[keys::Recurrences].elements().empty(); }

std::optional<CalendarDate> isDetached(const Dictionary& record) {
  return record[TavoxAttribute_Calendars_Event_OriginalDate].date();
}

// Display alarms come before audio alarms, whatever their trigger times. The relation is written
// only when a list with elements is found, so the caller's string keeps its old content otherwise.
const Dictionary* getFirstAlarmWithRelation(const Dictionary& record, std::string* relation) {
  for (const char* key : {keys::DisplayAlarms, keys::AudioAlarms}) {
    if (record[key].elements().empty()) continue;
    if (relation) *relation = key;
    return firstOf(record, key);
  }
  return nullptr;
}

const Dictionary* getFirstAlarm(const Dictionary& record) { return getFirstAlarmWithRelation(record, nullptr); }

// Empty also when the first alarm has no trigger date, as with one given by a duration; later
// alarms are not tried.
std::optional<CalendarDate> getFirstAlarmDate(const Dictionary& record) {
  const Dictionary* alarm = getFirstAlarm(record);
  if (!alarm) return std::nullopt;
  return (*alarm)[TavoxAttribute_Calendars_AudioAlarm_Triggerdate].date();
}

bool isAllDayEvent(const Dictionary& record) {
  return isEntity(record, TavoxEntity_Calendars_Event) && record[TavoxAttribute_Calendars_Event_AllDay].boolValue();
}

bool isAllDayTask(const Dictionary& record) {
  return isEntity(record, TavoxEntity_Calendars_Task) &&
         record[TavoxAttribute_Calendars_Task_DueDateIsDateOnly].boolValue();
}

bool isAllDayEventOrTask(const Dictionary& record) { return isAllDayEvent(record) || isAllDayTask(record); }

// Measures length, not midnights crossed: 23:00 to 01:00 is not multi-day, nor is exactly 24
// hours, but one second more is. A missing start or end answers false.
bool isMultiDayEvent(const Dictionary& record) {
  const std::optional<CalendarDate> start = record[keys::StartDate].date(), end = record[keys::EndDate].date();
  return start && end && end->timeIntervalSince(*start) > SecondsPerDay;
}

// A record that is not an event is read as a task. The zone affects only all-day dates: 5 May at
// 12:00 GMT with Tokyo as the zone gives 5 May 00:00 in Tokyo. Timed dates come back unchanged,
// and a missing date reports false for all-day.
std::optional<CalendarDate> referenceDateForAlarmComputationInTimeZone(const Dictionary& record,
                                                                       std::optional<TimeZone> zone, bool* allDayDate) {
  const bool event = isEntity(record, TavoxEntity_Calendars_Event);
  std::optional<CalendarDate> date = record[event ? keys::StartDate : TavoxAttribute_Calendars_Task_DueDate].date();
  const bool allDay =
      date && record[event ? TavoxAttribute_Calendars_Event_AllDay : TavoxAttribute_Calendars_Task_DueDateIsDateOnly]
                  .boolValue();
  if (allDay && zone) date = convertToMidnightInTimeZone(*date, *zone);
  if (allDayDate) *allDayDate = allDay;
  return date;
}

bool isDisplayAlarm(const Dictionary& record) { return isEntity(record, TavoxEntity_Calendars_DisplayAlarm); }

bool isAbsoluteAlarm(const Dictionary& record) {
  return record.contains(TavoxAttribute_Calendars_MailAlarm_Triggerdate);
}

// A trigger date wins over a duration and needs no reference. Otherwise the duration in seconds is
// added to the reference, so -900 with a reference of 10:00 gives 09:45.
std::optional<CalendarDate> getAbsoluteAlarmForReferenceDate(const Dictionary& alarm,
                                                             std::optional<CalendarDate> reference) {
  if (std::optional<CalendarDate> date = alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerdate].date()) return date;
  const Value& duration = alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
  if (!reference || duration.isAbsent()) return std::nullopt;
  return reference->addingSeconds(duration.int64Value());
}

// A missing interval counts as 1. The other keys disqualify a rule by being present, even with an
// empty value, so a plain yearly rule no longer passes once normalizeRecurrence has filled in its
// month.
bool kyv_isSimpleYearlyEvent(const Dictionary& recurrence) {
  const Value& interval = recurrence[TavoxAttribute_Calendars_Recurrence_Interval];
  if (recurrence[keys::Frequency].textValue() != "yearly" || (interval.isPresent() && interval.int64Value() != 1))
    return false;
  constexpr const char* Limits[] = {keys::Until,
                                    TavoxAttribute_Calendars_Recurrence_Count,
                                    keys::Month,
                                    TavoxAttribute_Calendars_Recurrence_Byweeknumber,
                                    TavoxAttribute_Calendars_Recurrence_Byyearday,
                                    keys::MonthDay,
                                    keys::DayPositions,
                                    keys::DayDays,
                                    TavoxAttribute_Calendars_Recurrence_Bysetpos};
  return std::none_of(std::begin(Limits), std::end(Limits), [&](const char* key) { return recurrence.contains(key); });
}

// Replaces the whole audio list with one alarm that holds just the trigger date; display alarms
// stay. Without a date the record is left alone.
void setFirstAlarm(Dictionary& record, std::optional<CalendarDate> date) {
  if (!date) return;
  record.set(keys::AudioAlarms, Array{Value(Dictionary{{keys::TriggerDate, *date}})});
}

// The original date is not removed, so isDetached gives the same answer afterwards.
void cleanFromRecurrenceStuff(Dictionary& record) {
  record.remove(keys::Recurrences);
  record.remove(TavoxRelationship_Calendars_Event_DetachedEvents);
  record.remove(keys::ExceptionDates);
}

void convertDatesInTimeZone(Dictionary& record, std::optional<TimeZone> target, std::optional<TimeZone> source,
                            bool completionDateIsDateOnly, bool untilDateIsDateOnly, bool exDatesAreDateOnly) {
  Conversion conversion{target, source, untilDateIsDateOnly, std::nullopt};
  // Must be read before the loop, which converts the start date ahead of the recurrences;
  // afterwards the old weekday, day and month would be lost.
  if (_isEvent(record) && !isAllDayEvent(record)) conversion.originalStart = record[keys::StartDate].date();
  for (const char* key : keysToConvert(record, completionDateIsDateOnly)) convertValue(record, key, conversion);

  Value* exceptions = record.find(keys::ExceptionDates);
  if (isAllDayEventOrTask(record) || !exceptions || exDatesAreDateOnly) return;
  Array moved;
  for (const Value& exception : exceptions->elements()) {
    std::optional<CalendarDate> date = exception.date();
    if (!date) {
      // Entries without a date are carried over as they are, so the list keeps its length and
      // order.
      moved.push_back(exception);
      continue;
    }
    move(*date, target, source);
    moved.push_back(*date);
  }
  *exceptions = std::move(moved);
}

void kyv_normalizeAssembledEvent(Dictionary& event) {
  Value* recurrences = event.find(keys::Recurrences);
  if (!recurrences || !recurrences->array()) return;
  // No week start is supplied, and the end date is not taken as date-only, so it changes only for
  // all-day events.
  normalizeRecurrences(*recurrences->array(), event[keys::StartDate].date(), std::nullopt, isAllDayEvent(event), false);
}

void normalizeRecurrence(Dictionary& recurrence, std::optional<CalendarDate> start,
                         const std::optional<std::string>& weekStartDay, bool isAllDay, bool untilDateIsDateOnly) {
  // Noted before the weekly branch fills in a day, because afterwards a derived day could not be
  // told from one the rule brought along.
  const bool hadDays = !isAbsentOrEmpty(recurrence[keys::DayDays]);
  const std::string frequency = recurrence[keys::Frequency].textValue();
  if (recurrence.contains(keys::Frequency)) {
    if (frequency == "weekly") {
      if (!hadDays && start) {
        recurrence.set(keys::DayDays, Array{DayNames[start->dayOfWeek()]});
        recurrence.set(keys::DayPositions, Array{0});
      }
      // A rule whose only day comes from its start gets no week start.
      if (hadDays && !recurrence.contains(TavoxAttribute_Calendars_Recurrence_Weekstartday) && weekStartDay)
        recurrence.set(TavoxAttribute_Calendars_Recurrence_Weekstartday, *weekStartDay);
    } else if (frequency == "monthly") {
      // A start on the 15th gives month day 15. A rule that already names weekdays or month days
      // keeps its own choice.
      if (!hadDays && isAbsentOrEmpty(recurrence[keys::MonthDay]) && start)
        recurrence.set(keys::MonthDay, Array{start->local().day});
    } else if (frequency == "yearly") {
      // Only the month is filled in; the day within it is still left to the start.
      if (isAbsentOrEmpty(recurrence[keys::Month]) && start) recurrence.set(keys::Month, Array{start->local().month});
    }
    if (!recurrence.contains(TavoxAttribute_Calendars_Recurrence_Interval))
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Interval, 1);
  }
  std::optional<CalendarDate> until = recurrence[keys::Until].date();
  if (!until || !(isAllDay || untilDateIsDateOnly)) return;
  // The end date's civil day has to be read in the start's zone before the time is replaced. An
  // end of 10 March 23:00 GMT with a winter start in Berlin is 11 March there and becomes 11 March
  // 12:00 GMT; without this step it would end a day early. All-day rules keep the day as written.
  if (!isAllDay && start) until = until->inTimeZone(start->timeZone());
  recurrence.set(keys::Until, convertToMiddayInTimeZone(*until, TimeZone::gmt()));
}

void normalizeRecurrences(Array& recurrences, std::optional<CalendarDate> start,
                          const std::optional<std::string>& weekStartDay, bool isAllDay, bool untilDateIsDateOnly) {
  for (Value& recurrence : recurrences)
    if (Dictionary* rule = recurrence.dictionary())
      normalizeRecurrence(*rule, start, weekStartDay, isAllDay, untilDateIsDateOnly);
}

// Sorting brings equal dates together, so comparing with the last one kept finds every duplicate.
// The result is ascending, and the input is not changed.
Array normalizedExDates(const Array& dates) {
  Array sorted = dates;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Value& a, const Value& b) { return a < b; });
  Array kept;
  for (Value& date : sorted) {
    if (!kept.empty() && kept.back() == date) {
      QVL_LOG("Removing duplicate exdate: %@", date);
      continue;
    }
    kept.push_back(std::move(date));
  }
  return kept;
}

// No value means the event has no detached events; an empty list means it has some, but none with
// an original date. A zone changes how the dates are expressed, not their instants.
std::optional<std::vector<CalendarDate>> datesOfDetachedEventsForIdentifier(const TavoxRecordSnapshot& snapshot,
                                                                            std::string_view identifier,
                                                                            std::optional<TimeZone> zone) {
  const Names detached =
      snapshot.targetIdentifiersForRelationshipName(TavoxRelationship_Calendars_Event_DetachedEvents, identifier);
  if (detached.empty()) return std::nullopt;
  std::vector<CalendarDate> dates;
  for (const auto& [detachedIdentifier, record] : snapshot.recordsWithIdentifiers(detached)) {
    const std::optional<CalendarDate> original = isDetached(record);
    if (!original) {
      QVL_LOG("Corruption found in the truth.  The following event is detached but does not have a recurrence id:\n%@",
              record);
      continue;
    }
    dates.push_back(zone ? original->inTimeZone(*zone) : *original);
  }
  return dates;
}

// Keeps the civil day as read in the date's own zone and drops its time. The instant may move,
// since the day is not first translated into the new zone.
CalendarDate convertToMidnightInTimeZone(const CalendarDate& date, TimeZone zone) {
  return CalendarDate(date.local().at(0), zone);
}

CalendarDate convertToMiddayInTimeZone(const CalendarDate& date, TimeZone zone) {
  return CalendarDate(date.local().at(12), zone);
}

// Keeps the wall clock and changes the instant, unlike inTimeZone: 09:00 in Paris becomes 09:00 in
// New York.
CalendarDate convertInTimeZone(const CalendarDate& date, TimeZone zone) { return CalendarDate(date.local(), zone); }

// Midday GMT is the same form that normalizeRecurrence gives to date-only end dates. It falls on
// the same civil day in zones from 12 hours behind GMT to just under 12 hours ahead.
CalendarDate allDayDateWithYear(int year, int month, int day) {
  return CalendarDate(CivilTime{year, month, day, 12, 0, 0}, TimeZone::gmt());
}

}  // namespace conduit::calcore

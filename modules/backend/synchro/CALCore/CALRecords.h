#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/TavoxRecordSnapshot.h"
#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

// What the calendar code of every floor asks of an engine calendar record (event, task, alarm, recurrence, calendar):
// whether it is all-day, multi-day or recurrent, its alarms, its recurrence data, and its dates moved between zones.
// Records are Dictionaries keyed by the schema constants; in a record changed here, alarms and recurrences are held as
// arrays of sub-record dictionaries (an assembled record). The functions change only what they are handed, so any
// thread may call them on records of its own.
//
// Two ways of giving a calendar date another zone differ: `inTimeZone` keeps the instant and moves the wall clock;
// `convertInTimeZone` keeps the wall clock and moves the instant.
namespace conduit::calcore {

// The day names that records use, indexed by weekday (0 is Sunday).
inline constexpr const char* DayNames[] = {"sunday",   "monday", "tuesday", "wednesday",
                                           "thursday", "friday", "saturday"};
// The weekday of a day name, or none for a name that is not one (names are matched exactly).
std::optional<int> weekdayOfDayName(std::string_view name);

// Asserts that the record is a calendar: only our own code hands records here.
bool isCalendarReadOnly(const Dictionary& record);
// Asserts that the record names its entity.
bool _isEvent(const Dictionary& record);
bool isRecurrent(const Dictionary& record);
// The original date of a detached occurrence; none for any other record.
std::optional<CalendarDate> isDetached(const Dictionary& record);
// The first display alarm, else the first audio alarm, with the name of its relationship written out.
const Dictionary* getFirstAlarmWithRelation(const Dictionary& record, std::string* relation);
const Dictionary* getFirstAlarm(const Dictionary& record);
std::optional<CalendarDate> getFirstAlarmDate(const Dictionary& record);
bool isAllDayEvent(const Dictionary& record);
bool isAllDayTask(const Dictionary& record);
bool isAllDayEventOrTask(const Dictionary& record);
// Ending more than a day after it starts: exactly one day is not.
bool isMultiDayEvent(const Dictionary& record);
// An event's start or a task's due date; an all-day one at midnight in the zone when one is given.
std::optional<CalendarDate> referenceDateForAlarmComputationInTimeZone(const Dictionary& record,
                                                                       std::optional<TimeZone> zone,
                                                                       bool* allDayDate = nullptr);
bool isDisplayAlarm(const Dictionary& record);
bool isAbsoluteAlarm(const Dictionary& record);
// The alarm's own date, else the reference date plus its trigger duration.
std::optional<CalendarDate> getAbsoluteAlarmForReferenceDate(const Dictionary& alarm,
                                                             std::optional<CalendarDate> reference);
// Every year on the start's day, and nothing else: such events survive the old-event filter.
bool kyv_isSimpleYearlyEvent(const Dictionary& recurrence);

void setFirstAlarm(Dictionary& record, std::optional<CalendarDate> date);
void cleanFromRecurrenceStuff(Dictionary& record);
// Moves every date of the record: first the instant into the source zone, then the wall clock into the target zone.
// A rule whose single weekday, month day or month follows the start keeps following it.
void convertDatesInTimeZone(Dictionary& record, std::optional<TimeZone> target, std::optional<TimeZone> source,
                            bool completionDateIsDateOnly, bool untilDateIsDateOnly, bool exDatesAreDateOnly);
void kyv_normalizeAssembledEvent(Dictionary& event);
// Fills in what a rule leaves to its start (the weekday of a weekly rule, the day of a monthly one, the month of a
// yearly one) and an interval of 1; an all-day until date becomes 12:00 GMT of its day.
void normalizeRecurrence(Dictionary& recurrence, std::optional<CalendarDate> start,
                         const std::optional<std::string>& weekStartDay, bool isAllDay, bool untilDateIsDateOnly);
void normalizeRecurrences(Array& recurrences, std::optional<CalendarDate> start,
                          const std::optional<std::string>& weekStartDay, bool isAllDay, bool untilDateIsDateOnly);
// Sorted, each once.
Array normalizedExDates(const Array& dates);
// None when the event has no detached events, which is not the same as an empty list.
std::optional<std::vector<CalendarDate>> datesOfDetachedEventsForIdentifier(const TavoxRecordSnapshot& snapshot,
                                                                            std::string_view identifier,
                                                                            std::optional<TimeZone> zone);

CalendarDate convertToMidnightInTimeZone(const CalendarDate& date, TimeZone zone);
CalendarDate convertToMiddayInTimeZone(const CalendarDate& date, TimeZone zone);
CalendarDate convertInTimeZone(const CalendarDate& date, TimeZone zone);
// 12:00 GMT of the day: how records keep all-day dates.
CalendarDate allDayDateWithYear(int year, int month, int day);

}  // namespace conduit::calcore

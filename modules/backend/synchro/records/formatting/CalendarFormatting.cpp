#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "platform/Exception.h"

// Events, tasks and recurrences as a phone holds them: default classification and status, priorities that survive
// the phone's coarser scale, all-day dates at the hour the phone expects, recurrence limits in the one form the phone
// knows, and due dates moved from a whole day to a time.
namespace conduit::records {
namespace {

using calcore::CALEventExploder;

// What a calendar shows as the day of a date, in the zone the date is shown in.
CivilTime dayOf(const CalendarDate& date) { return date.local().at(0); }

bool sameDay(const CalendarDate& one, const CalendarDate& other) { return dayOf(one) == dayOf(other); }

CalendarDate atHour(const CalendarDate& date, int hour, TimeZone zone) {
  return CalendarDate(dayOf(date).at(hour), zone);
}

Value textOrDefault(const Value& value, const char* fallback) {
  const std::string* text = value.text();
  return text && !text->empty() ? value : Value(fallback);
}

std::int64_t seconds(const Value& duration) { return static_cast<std::int64_t>(duration.realValue()); }

// Priorities run from 1 (highest) to 9, 0 being none; a phone's run from 1 to its maximum.
int toPhoneScale(int priority, int maximum) {
  return static_cast<int>(std::rint((priority - 1) * (maximum - 1) / 8.0)) + 1;
}

int fromPhoneScale(int priority, int maximum) {
  return static_cast<int>(std::rint((priority - 1) * 8.0 / (maximum - 1))) + 1;
}

}  // namespace

Value FormattingMethods::setClassificationIfNotSet(const Value& value) const { return textOrDefault(value, "public"); }

Value FormattingMethods::setStatusDefaultIfNotSet(const Value& value) const {
  return textOrDefault(value, "needsaction");
}

Value FormattingMethods::mapPriorityLikeNolt(const Value& value, int withPriorityMax, int noPriorityValue) const {
  if (withPriorityMax < 2)
    raiseInvalidArgument("a priority scale needs a maximum of 2 or more, not %d", withPriorityMax);
  const int original = value.intValue();
  if (original == 0) return noPriorityValue == 0 ? value : Value(fromPhoneScale(noPriorityValue, withPriorityMax));
  int priority = original;
  if (priority > 9) {
    QVL_LOG("%@ parameter invalid", "strange val is too big");
    priority = 9;
  }
  const int stored = fromPhoneScale(toPhoneScale(priority, withPriorityMax), withPriorityMax);
  return stored == original ? value : Value(stored);
}

Value FormattingMethods::middayGMT(const Value& value) const {
  const std::optional<CalendarDate> date = value.date();
  return date ? Value(atHour(*date, 12, TimeZone::gmt())) : value;
}

Value FormattingMethods::roundToMidnight(const Value& value) const {
  const std::optional<CalendarDate> date = value.date();
  return date ? Value(atHour(*date, 0, _phoneTimeZone)) : value;
}

Value FormattingMethods::roundCompletionDate(const Value& value) const {
  const std::optional<CalendarDate> date = value.date();
  return date ? roundToMidnight(Value(date->inTimeZone(_phoneTimeZone))) : value;
}

Value FormattingMethods::setDefaultDueDateIfNotSet(const Value& value) const {
  return value.isPresent() ? value : middayGMT(Value(CalendarDate::now()));
}

std::optional<Dictionary> FormattingMethods::convertRecurrenceLimitToDate(Dictionary recurrence) const {
  if (!recurrence.contains(TavoxAttribute_Calendars_Recurrence_Count)) return recurrence;
  const std::optional<Dictionary> owner =
      mainRecordFromRelation(recurrence[TavoxRelationship_Calendars_Recurrence_Owner]);
  if (!owner) {
    // Without its event the count cannot become a date, and a phone that knows only dates would repeat it forever.
    QVL_LOG("strange recurrence:\n%@", recurrence);
    return std::nullopt;
  }
  CALEventExploder::convertRuleFromCountToUntilDate(recurrence, *owner);
  return recurrence;
}

Dictionary FormattingMethods::convertRecurrenceLimitToCount(Dictionary recurrence) const {
  const std::optional<Dictionary> owner =
      mainRecordFromRelation(recurrence[TavoxRelationship_Calendars_Recurrence_Owner]);
  if (owner) CALEventExploder::convertRuleFromUntilDateToCount(recurrence, *owner);
  return recurrence;
}

Dictionary FormattingMethods::convertRecurrenceLimitToLastOcurrenceDate(Dictionary recurrence) const {
  const std::optional<Dictionary> owner =
      mainRecordFromRelation(recurrence[TavoxRelationship_Calendars_Recurrence_Owner]);
  if (owner) CALEventExploder::convertRuleFromUntilDateToLastOcurrenceDate(recurrence, *owner);
  return recurrence;
}

Dictionary FormattingMethods::formatRecurrenceSortByDayDays(Dictionary recurrence) {
  const Array* days = recurrence[TavoxAttribute_Calendars_Recurrence_Bydaydays].array();
  const Array* positions = recurrence[TavoxAttribute_Calendars_Recurrence_Bydayfreq].array();
  if (!days || !positions || days->size() != positions->size()) return recurrence;

  // "The first and the third Monday" are two entries of one day: only a pair written twice is one too many.
  struct Entry {
    int weekday;
    Value day, position;
  };
  std::vector<Entry> entries;
  for (std::size_t index = 0; index < days->size(); ++index) {
    const std::optional<int> weekday = calcore::weekdayOfDayName((*days)[index].textValue());
    if (!weekday) continue;  // No day of the week: the phone could not place it.
    const bool repeated = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
      return entry.day == (*days)[index] && entry.position == (*positions)[index];
    });
    if (!repeated) entries.push_back({*weekday, (*days)[index], (*positions)[index]});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& one, const Entry& other) {
    if (one.weekday != other.weekday) return one.weekday < other.weekday;
    return one.position < other.position;
  });

  Array sortedDays, sortedPositions;
  for (Entry& entry : entries) {
    sortedDays.push_back(std::move(entry.day));
    sortedPositions.push_back(std::move(entry.position));
  }
  recurrence.set(TavoxAttribute_Calendars_Recurrence_Bydaydays, std::move(sortedDays));
  recurrence.set(TavoxAttribute_Calendars_Recurrence_Bydayfreq, std::move(sortedPositions));
  return recurrence;
}

Dictionary FormattingMethods::fixAlarmTimeIfDateOnlyDueDate(Dictionary alarm) const {
  const std::optional<Dictionary> task = mainRecordFromRelation(alarm[TavoxRelationship_Calendars_AudioAlarm_Owner]);
  if (!task || !(*task)[TavoxAttribute_Calendars_Task_DueDateIsDateOnly].boolValue()) return alarm;
  const std::optional<CalendarDate> due = (*task)[TavoxAttribute_Calendars_Task_DueDate].date();
  if (!due) return alarm;

  // The phone puts a date-only due date at noon: a trigger counted from the start of the day is moved to count from
  // there, and one later on the day itself rings at noon.
  const CalendarDate noon = atHour(*due, 12, _phoneTimeZone);
  QVL_LOG("Converting DateOnly due date (%@) alarm: %@\nPhone Timezone: %@", *due, alarm, _phoneTimeZone);
  const CalendarDate midnight = calcore::convertToMidnightInTimeZone(noon, _phoneTimeZone);
  const Value& duration = alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
  if (duration.isAbsent()) return alarm;
  const CalendarDate trigger = midnight.addingSeconds(seconds(duration));
  const std::int64_t fromNoon = trigger > noon && sameDay(trigger, noon) ? 0 : trigger.timeIntervalSince(noon);
  alarm.set(TavoxAttribute_Calendars_AudioAlarm_Triggerduration, fromNoon);
  return alarm;
}

Dictionary FormattingMethods::setTimedDueDate(Dictionary task) const {
  if (task[TavoxAttribute_Calendars_Task_DueDateIsDateOnly].boolValue()) {
    task.set(TavoxAttribute_Calendars_Task_DueDateIsDateOnly, false);
    if (const std::optional<CalendarDate> due = task[TavoxAttribute_Calendars_Task_DueDate].date())
      task.set(TavoxAttribute_Calendars_Task_DueDate, atHour(*due, 12, _phoneTimeZone));
  }
  const std::optional<CalendarDate> due = task[TavoxAttribute_Calendars_Task_DueDate].date();
  if (!due) return task;

  const Array* alarms = task[TavoxRelationship_Calendars_Task_AudioAlarms].array();
  if (!alarms || alarms->empty()) alarms = task[TavoxRelationship_Calendars_Task_DisplayAlarms].array();
  if (!alarms || alarms->empty() || !alarms->front().text()) return task;
  const Records found = recordWithIdentifier(*alarms->front().text());
  if (found.empty()) return task;
  const Dictionary& alarm = found.begin()->second;

  std::optional<CalendarDate> trigger = alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerdate].date();
  const Value& duration = alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
  if (!trigger && duration.isPresent()) trigger = atHour(*due, 0, _phoneTimeZone).addingSeconds(seconds(duration));
  if (!trigger) {
    QVL_LOG("No alarm duration in : %@", alarm);
    return task;
  }
  // A phone that rings at the due time would otherwise ring before the alarm that the user set for that day.
  if (*trigger > *due && sameDay(*trigger, *due)) {
    task.set(TavoxAttribute_Calendars_Task_DueDate, *trigger);
    QVL_LOG("DueDate (%@) set to Alarm date (%@)", *due, *trigger);
  }
  return task;
}

Dictionary FormattingMethods::setDueDateToCompletionDateIfCompleted(Dictionary task) const {
  if (task[TavoxAttribute_Calendars_Task_Status].textValue() != "completed") return task;
  task.set(TavoxAttribute_Calendars_Task_CompletionDate, task[TavoxAttribute_Calendars_Task_DueDate]);
  return task;
}

}  // namespace conduit::records

#include "backend/synchro/dataclasses/calendars/EventFormatting.h"

#include <algorithm>
#include <cstdlib>

#include "api/Schema.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/dataclasses/calendars/CalendarParserQueries.h"
#include "backend/synchro/dataclasses/calendars/EventDates.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "backend/synchro/engine/DataClassManager.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "platform/Exception.h"

namespace conduit::dataclasses {
namespace {

using dates::dateAt;
using dates::sameDay;

constexpr std::int64_t TwoDays = 2 * SecondsPerDay;

bool isTask(const Dictionary& record) { return record[TavoxRecordEntityNameKey] == Value(TavoxEntity_Calendars_Task); }

CalendarDate noonOfOwnDay(const CalendarDate& date) {
  return calcore::convertToMiddayInTimeZone(date, date.timeZone());
}

// Defaults that some phones need before they take a record; like-named event and task keys share their values.
void setClassStatusAndPriority(Dictionary& record, const EventTransformerOptions& o) {
  if (o.setDefaultClass && !record.contains(TavoxAttribute_Calendars_Event_Classification))
    record.set(TavoxAttribute_Calendars_Event_Classification, "public");
  const Value& status = record[TavoxAttribute_Calendars_Event_Status];
  if (o.setDefaultStatus && (status.isAbsent() || status == Value("none")))
    record.set(TavoxAttribute_Calendars_Event_Status, "needsaction");
  if (o.defaultPriority.isPresent() && record[TavoxAttribute_Calendars_Event_Priority].intValue() == 0)
    record.set(TavoxAttribute_Calendars_Event_Priority, o.defaultPriority);
}

}  // namespace

// Events.

Dictionary EventFormatting::formatEventRecord(Dictionary record) {
  setClassStatusAndPriority(record, o);
  formatYearlyEvent(record);
  formatAllDayEventRecord(record);
  formatTimedEventRecord(record);
  return record;
}

// The old-event filter lets simple yearly events through; they go to the phone from their first occurrence on or
// after the cut-off, so that the phone shows the birthday without the years before.
void EventFormatting::formatYearlyEvent(Dictionary& record) {
  const std::optional<CalendarDate> start = dateAt(record, TavoxAttribute_Calendars_Event_StartDate);
  const std::optional<CalendarDate> end = dateAt(record, TavoxAttribute_Calendars_Event_EndDate);
  if (!start || !end) {
    QVL_LOG("event with no start date or end date:%@", record);
    return;
  }
  const std::optional<CalendarDate>& cutOff = o.dontSyncEventBeforeDate;
  if (!cutOff || *cutOff <= *start) return;
  const Value& relation = record[TavoxRelationship_Calendars_Event_Recurrences];
  if (relation.elements().size() != 1) return;
  const std::optional<Dictionary> rule = t.mainRecordFromRelation(relation);
  if (!rule || !calcore::kyv_isSimpleYearlyEvent(*rule)) return;

  // Both years on the start's clock, so that a cut-off near a new year in another zone never counts backwards.
  std::int64_t years = cutOff->inTimeZone(start->timeZone()).local().year - start->local().year;
  if (start->adding({.years = years}) < *cutOff) ++years;
  record.set(TavoxAttribute_Calendars_Event_StartDate, start->adding({.years = years}));
  record.set(TavoxAttribute_Calendars_Event_EndDate, end->adding({.years = years}));
}

void EventFormatting::formatAllDayEventRecord(Dictionary& record) {
  if (!calcore::isAllDayEvent(record)) return;
  privateConvertToTimedEvent(record);
  if (o.allDayHaveNoLocation) record.remove(TavoxAttribute_Calendars_Event_Location);
}

// A phone without all-day events, or without long ones, gets the days as a timed event from midnight to the last
// minute of its last day; the push marks it so that the phone's copy does not overwrite the engine's.
bool EventFormatting::privateConvertToTimedEvent(Dictionary& record) {
  if ((o.hasAllDayEvents && o.hasAllDayMultiDay) || !calcore::isAllDayEvent(record)) return false;
  const std::optional<CalendarDate> start = dateAt(record, TavoxAttribute_Calendars_Event_StartDate);
  const std::optional<CalendarDate> end = dateAt(record, TavoxAttribute_Calendars_Event_EndDate);
  const bool longEvent = start && end && end->timeIntervalSince(*start) >= TwoDays;
  if (o.hasAllDayEvents && !longEvent) return false;

  record.set(TavoxAttribute_Calendars_Event_AllDay, false);
  if (start) {
    const CalendarDate startDay = calcore::convertToMidnightInTimeZone(*start, phoneZone);
    record.set(TavoxAttribute_Calendars_Event_StartDate, startDay);
    // An end on or before the start still means the start's one day.
    const CalendarDate endDay =
        std::max(end ? calcore::convertToMidnightInTimeZone(*end, phoneZone) : startDay, startDay.adding({.days = 1}));
    record.set(TavoxAttribute_Calendars_Event_EndDate,
               o.needsEndDateAtMidnight00 ? endDay : endDay.adding({.days = -1}).adding({.hours = 23, .minutes = 59}));
  }
  if (Value* exDates = record.find(TavoxAttribute_Calendars_Event_ExceptionDates); exDates && exDates->array()) {
    for (Value& exDate : *exDates->array())
      if (std::optional<CalendarDate> date = exDate.date())
        exDate = calcore::convertToMidnightInTimeZone(*date, phoneZone);
  }
  return true;
}

// Phones keep times to the minute; a second left over would make every read-back look like a change. An end before
// the start, which the computer allows a series, is read back as the start, so that is the end the phone gets: sent
// as it is, every occurrence and the series itself would come back looking edited.
void EventFormatting::formatTimedEventRecord(Dictionary& record) {
  if (calcore::isAllDayEvent(record)) return;
  for (const char* key : {TavoxAttribute_Calendars_Event_StartDate, TavoxAttribute_Calendars_Event_EndDate}) {
    const std::optional<CalendarDate> date = dateAt(record, key);
    if (date && date->local().second != 0) record.set(key, date->addingSeconds(-date->local().second));
  }
  const std::optional<CalendarDate> start = dateAt(record, TavoxAttribute_Calendars_Event_StartDate);
  const std::optional<CalendarDate> end = dateAt(record, TavoxAttribute_Calendars_Event_EndDate);
  if (start && end && *end < *start)
    record.set(TavoxAttribute_Calendars_Event_EndDate, start->inTimeZone(end->timeZone()));
}

// Tasks.

Dictionary EventFormatting::formatTaskRecord(Dictionary record) {
  setClassStatusAndPriority(record, o);
  const std::optional<CalendarDate> completion = dateAt(record, TavoxAttribute_Calendars_Task_CompletionDate);
  if (completion && o.completionDateIsDateOnly)
    record.set(TavoxAttribute_Calendars_Task_CompletionDate,
               calcore::convertToMiddayInTimeZone(*completion, TimeZone::gmt()));
  if (o.statusDeducedFromCompletionDate) KYVSyncEventTransformer::formatStatusFromCompletionDate(record);
  if (o.dueDateValueWhenMissing && !record.contains(TavoxAttribute_Calendars_Task_DueDate)) {
    record.set(TavoxAttribute_Calendars_Task_DueDate, *o.dueDateValueWhenMissing);
    record.set(TavoxAttribute_Calendars_Task_DueDateIsDateOnly, 0);
  }
  if (!o.dueDateIsDateOnly) record = t.formattingMethods().setTimedDueDate(std::move(record));
  if (o.setDueDateToCompletionDateIfCompleted)
    record = t.formattingMethods().setDueDateToCompletionDateIfCompleted(std::move(record));
  formatTaskDueDate(record);
  return record;
}

void EventFormatting::formatTaskDueDate(Dictionary& record) {
  const std::optional<CalendarDate> due = dateAt(record, TavoxAttribute_Calendars_Task_DueDate);
  if (!due) {
    record.remove(TavoxAttribute_Calendars_Task_DueDateIsDateOnly);
    return;
  }
  const bool dateOnly = record[TavoxAttribute_Calendars_Task_DueDateIsDateOnly].boolValue();
  if (o.dueDateIsDateOnly) {
    record.set(TavoxAttribute_Calendars_Task_DueDate, calcore::convertToMiddayInTimeZone(*due, TimeZone::gmt()));
    record.set(TavoxAttribute_Calendars_Task_DueDateIsDateOnly, 1);
  } else {
    if (dateOnly)
      record.set(TavoxAttribute_Calendars_Task_DueDate, calcore::convertToMiddayInTimeZone(*due, phoneZone));
    record.set(TavoxAttribute_Calendars_Task_DueDateIsDateOnly, 0);
  }
}

// Recurrences.

std::optional<Dictionary> EventFormatting::formatRecurrence(Dictionary rule) {
  const std::optional<Dictionary> owner = t.mainRecordFromRelation(rule[TavoxRelationship_Calendars_Recurrence_Owner]);
  const std::optional<CalendarDate> start =
      owner ? dateAt(*owner, TavoxAttribute_Calendars_Event_StartDate) : std::nullopt;
  const bool allDay = owner && calcore::isAllDayEvent(*owner);
  const bool timedDayOnlyUntil = o.untilDateIsDateOnly && owner && !allDay && start;
  // A timed event's day-only until date is ours to place, once: the normalisation would read it on the start's clock.
  calcore::normalizeRecurrence(rule, start, std::nullopt, allDay, o.untilDateIsDateOnly && !timedDayOnlyUntil);

  const bool unlimited = !rule.contains(TavoxAttribute_Calendars_Recurrence_Count) &&
                         !rule.contains(TavoxAttribute_Calendars_Recurrence_Until);
  if (unlimited && o.countValueWhenMissing.isPresent() &&
      !(o.needsToFormatCountToUntilDate && o.untilDateValueWhenMissing))
    rule.set(TavoxAttribute_Calendars_Recurrence_Count, o.countValueWhenMissing);
  if (unlimited && o.untilDateValueWhenMissing &&
      !(o.needsToFormatUntilDateToCount && o.countValueWhenMissing.isPresent()))
    rule.set(TavoxAttribute_Calendars_Recurrence_Until, *o.untilDateValueWhenMissing);
  if (timedDayOnlyUntil) formatRecurrenceUntilDate(rule, *start, true);
  if (o.needsToFormatUntilDateToCount) rule = t.formattingMethods().convertRecurrenceLimitToCount(std::move(rule));
  if (o.needsToFormatCountToUntilDate && rule.contains(TavoxAttribute_Calendars_Recurrence_Count)) {
    std::optional<Dictionary> converted = t.formattingMethods().convertRecurrenceLimitToDate(std::move(rule));
    if (!converted) return std::nullopt;
    rule = std::move(*converted);
    // The until date made from the count is the last occurrence: the phone keeps its day.
    if (timedDayOnlyUntil) formatRecurrenceUntilDate(rule, *start, false);
  }
  if (o.needsToFormatUntilDateToLastOccurrence && rule.contains(TavoxAttribute_Calendars_Recurrence_Until))
    rule = t.formattingMethods().convertRecurrenceLimitToLastOcurrenceDate(std::move(rule));
  return rule;
}

// A day-only until date means the end of that day on the start's clock. The engine keeps a day at 12:00 GMT, so
// such a date is read in GMT; any other instant is read on the start's clock. Read twice, a day would move at +12 and
// beyond; left at noon, it would lose the last occurrence of an event later in the day.
void EventFormatting::formatRecurrenceUntilDate(Dictionary& rule, const CalendarDate& start, bool mayBeADay) {
  const std::optional<CalendarDate> until = dateAt(rule, TavoxAttribute_Calendars_Recurrence_Until);
  if (!until) return;
  const CivilTime inGMT = until->inTimeZone(TimeZone::gmt()).local();
  const bool isADay = mayBeADay && inGMT.hour == 12 && inGMT.minute == 0 && inGMT.second == 0;
  const CivilTime day = isADay ? inGMT : until->inTimeZone(start.timeZone()).local();
  const CalendarDate endOfDay(day.at(23, 59, 59), start.timeZone());
  rule.set(TavoxAttribute_Calendars_Recurrence_Until, endOfDay.inTimeZone(TimeZone::gmt()));
}

// Alarms.

// In order: the first rule that drops the alarm ends its way to the phone, and a rule that adapts it does so for the
// rules after it. Each rule says in the log what it dropped.
const EventFormatting::AlarmRule EventFormatting::AlarmRules[] = {
    // The user switched alarms off for this phone.
    [](EventFormatting& f, Alarm&) { return !f.t.owner() || f.t.owner()->shouldSyncAlarm(); },
    [](EventFormatting& f, Alarm& a) {
      if (!f.o.doNotSyncAlarmForTask || !a.ownerIsTask) return true;
      QVL_LOG("Dropping Task's Alarm");
      return false;
    },
    [](EventFormatting& f, Alarm& a) {
      if (!f.o.doNotSyncAlarmForADE || !a.ownerIsAllDay) return true;
      QVL_LOG("Dropping all-day event's Alarm");
      return false;
    },
    [](EventFormatting& f, Alarm& a) {
      if (!f.o.doNotSyncAlarmIfAfterStartDateTime || !f.privateDropAlarmIfAfterStartDate(a)) return true;
      QVL_LOG("Dropping Alarm that is after Start Date/Time: %@", a.alarm);
      return false;
    },
    // A limit of 0 is no limit.
    [](EventFormatting& f, Alarm& a) {
      const std::int64_t limit = f.o.maxMinutesNbDeltaForAlarm.int64Value();
      if (limit == 0 || !f.privateDropAlarmIfItDoesNotRespectMaxMinutesNbDelta(a, limit)) return true;
      QVL_LOG("Dropping Alarm that is more than %d minutes away from its reference: %@", limit, a.alarm);
      return false;
    },
    // Moves the alarm to the nearest time the phone can hold, when there is one.
    [](EventFormatting& f, Alarm& a) {
      if (f.privateAdaptToAllowedAlarmRelativeValues(a)) return true;
      QVL_LOG("Dropping Alarm");
      return false;
    },
    [](EventFormatting& f, Alarm& a) {
      if (!f.o.doNotSyncAlarmIfCompleted || !a.ownerIsTask ||
          a.owner[TavoxAttribute_Calendars_Task_Status] != Value("completed"))
        return true;
      QVL_LOG("Dropping Alarm because task is completed");
      return false;
    },
    [](EventFormatting& f, Alarm& a) {
      if (a.ownerIsAllDay && f.o.allDayAlarmAtMidnight) {
        QVL_LOG("Setting all day event alarm at midnight: %@", a.alarm);
        f.privateSetAlarmToMidnight(a);
      }
      return true;
    },
    [](EventFormatting& f, Alarm& a) {
      if (!f.o.syncAlarmOnlyIfSameDayAsADEStartDate || !a.ownerIsAllDay || f.privateAlarmIsSameDayAsADEStartDate(a))
        return true;
      QVL_LOG("Dropping Alarm that is not the same day as the all-day event start date: %@", a.alarm);
      return false;
    },
    [](EventFormatting& f, Alarm& a) {
      if (!f.o.dueDateIsDateOnly) a.alarm = f.t.formattingMethods().fixAlarmTimeIfDateOnlyDueDate(std::move(a.alarm));
      return true;
    },
    // A relative alarm needs a date to count from, in any zone.
    [](EventFormatting&, Alarm& a) {
      if (!a.alarm.contains(TavoxAttribute_Calendars_AudioAlarm_Triggerduration) ||
          calcore::referenceDateForAlarmComputationInTimeZone(a.owner, std::nullopt))
        return true;
      QVL_LOG("corrupted data set, event or task %@\nwith no start date for relative alarm:%@", a.owner, a.alarm);
      return false;
    },
};

std::optional<Dictionary> EventFormatting::formatDisplayAndAudioAlarm(Dictionary alarm) {
  Alarm a{alarm, t.mainRecordFromRelation(alarm[TavoxRelationship_Calendars_AudioAlarm_Owner]).value_or(Dictionary()),
          std::nullopt, false, false};
  a.reference = calcore::referenceDateForAlarmComputationInTimeZone(a.owner, phoneZone);
  a.ownerIsAllDay = calcore::isAllDayEvent(a.owner);
  a.ownerIsTask = isTask(a.owner);
  for (const AlarmRule keeps : AlarmRules)
    if (!keeps(*this, a)) return std::nullopt;
  return alarm;
}

// Seconds from the alarm to its reference: positive for an alarm that rings before.
std::optional<std::int64_t> EventFormatting::privateGetFromAlarm(const Alarm& a) {
  if (!a.reference) {
    QVL_LOG("No reference date found for this record");
    return std::nullopt;
  }
  std::optional<CalendarDate> instant = instantOf(a);
  if (!instant) {
    QVL_LOG("Bad alarm in : %@", a.owner);
    return std::nullopt;
  }
  CalendarDate reference = *a.reference;
  // Counted from day to day where the phone keeps the alarm's day and time apart from the record's.
  if ((o.setAllDayTimeWithAlarmTime && a.ownerIsAllDay) || (a.ownerIsTask && !o.dueDateIsDateOnly)) {
    instant = noonOfOwnDay(*instant);
    reference = noonOfOwnDay(reference);
  }
  return reference.timeIntervalSince(*instant);
}

bool EventFormatting::privateDropAlarmIfAfterStartDate(const Alarm& a) {
  if (!a.reference) return true;
  const std::optional<CalendarDate> instant = instantOf(a);
  if (!instant) {
    QVL_LOG("Bad alarm in : %@", a.owner);
    return true;
  }
  if (*instant <= *a.reference) return false;
  if (sameDay(*instant, *a.reference) &&
      ((a.ownerIsAllDay && !o.doNotSyncAlarmIfSameDayAsADE) || (a.ownerIsTask && !o.doNotSyncAlarmIfSameDayAsDueDate)))
    return false;
  QVL_LOG("Alarm that is in the futur : %@ > %@\nAlarm: %@\nMain Record: %@", *instant, *a.reference, a.alarm, a.owner);
  return true;
}

bool EventFormatting::privateDropAlarmIfItDoesNotRespectMaxMinutesNbDelta(const Alarm& a, std::int64_t limit) {
  const std::optional<std::int64_t> relative = privateGetFromAlarm(a);
  if (!relative) return true;
  const std::int64_t seconds = limit * 60;
  if (seconds > 0) return *relative > seconds;
  if (seconds < 0) return *relative < seconds;
  return *relative != 0;
}

// Moves the alarm to the nearest offset that the phone offers on the same side of the reference; 0 belongs to both.
bool EventFormatting::privateAdaptToAllowedAlarmRelativeValues(Alarm& a) {
  if (o.allowedAlarmRelativeValues.empty()) return true;
  const std::optional<std::int64_t> relative = privateGetFromAlarm(a);
  if (!relative) return false;
  const std::int64_t minutes = *relative / 60;
  std::vector<std::int64_t> allowed = o.allowedAlarmRelativeValues;
  std::sort(allowed.begin(), allowed.end());
  if (*relative % 60 == 0 && std::find(allowed.begin(), allowed.end(), minutes) != allowed.end()) return true;

  std::optional<std::int64_t> best;
  std::int64_t bestDistance = 0;
  for (const std::int64_t value : allowed) {
    if ((minutes < 0 && value > 0) || (minutes > 0 && value < 0)) continue;
    const std::int64_t distance = std::llabs(minutes - value);
    if (!best || distance < bestDistance) {
      best = value;
      bestDistance = distance;
    } else if (distance > bestDistance) {
      break;
    }
  }
  if (!best) {
    QVL_LOG("Can't map alarm value to a device allowed one");
    return false;
  }
  a.alarm.remove(TavoxAttribute_Calendars_AudioAlarm_Triggerdate);
  a.alarm.set(TavoxAttribute_Calendars_AudioAlarm_Triggerduration, -60 * *best);
  QVL_LOG("New alarm duration: %@", a.alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerduration]);
  return true;
}

void EventFormatting::privateSetAlarmToMidnight(Alarm& a) {
  if (const std::optional<CalendarDate> date = dateAt(a.alarm, TavoxAttribute_Calendars_AudioAlarm_Triggerdate)) {
    a.alarm.set(TavoxAttribute_Calendars_AudioAlarm_Triggerdate,
                calcore::convertToMidnightInTimeZone(*date, date->timeZone()));
    return;
  }
  const Value& duration = a.alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
  if (duration.isAbsent()) {
    QVL_LOG("That's a really strange alarm: %@", a.alarm);
    return;
  }
  if (!a.reference) {
    QVL_LOG("Can't set alarm time. Owner have no reference date: %@", a.owner);
    return;
  }
  const CalendarDate instant = a.reference->addingSeconds(duration.int64Value());
  const CalendarDate midnight = calcore::convertToMidnightInTimeZone(instant, instant.timeZone());
  a.alarm.set(TavoxAttribute_Calendars_AudioAlarm_Triggerduration, midnight.timeIntervalSince(*a.reference));
}

bool EventFormatting::privateAlarmIsSameDayAsADEStartDate(const Alarm& a) {
  const std::optional<CalendarDate> instant = instantOf(a);
  if (!instant || !a.reference) {
    QVL_LOG("Bad alarm in : %@", a.owner);
    return false;
  }
  return sameDay(*instant, *a.reference);
}

}  // namespace conduit::dataclasses

#include "backend/synchro/dataclasses/calendars/EventReadBack.h"

#include <algorithm>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/dataclasses/calendars/EventAlarms.h"
#include "backend/synchro/dataclasses/calendars/EventDates.h"
#include "backend/synchro/dataclasses/calendars/EventRecordProperties.h"

namespace conduit::dataclasses {
namespace {

using dates::dateAt;
using dates::sameDay;

namespace p = properties;

// The date's own day, at the time of day that the start shows, on the start's clock.
CalendarDate atStartTime(const CalendarDate& date, const CalendarDate& start) {
  const CivilTime time = start.local();
  return CalendarDate(date.local().at(time.hour, time.minute, time.second), start.timeZone());
}

}  // namespace

void EventReadBack::run() {
  QVL_LOG("Unmangling: %@", object.description());
  const std::optional<TimeZone> savedZone = object.propertyForKey(p::EventTimeZone).timeZone();
  const std::optional<TimeZone> eventZone = calcore::isAllDayEvent(dict) ? TimeZone::gmt() : savedZone;
  const TimeZone phoneZone = t.phoneTimeZone();

  _unmangleRecurrenceBeforeTimeZoneUnMangling();
  _unmangleTimeZone(eventZone, phoneZone);
  _unmangleRecurrenceAfterTimeZoneUnMangling(eventZone);
  const std::string& entity = dict[TavoxRecordEntityNameKey].textValue();
  if (entity == TavoxEntity_Calendars_Task) {
    _unmangleTask();
  } else if (entity == TavoxEntity_Calendars_Event) {
    _unmangleAllDay();
  } else {
    // What a phone sent: a parser of the host's may hand over something else, which gets no steps of its own.
    QVL_LOG("strange not event nor todo: %@", dict);
    return;
  }
  _unmangleAlarms(savedZone, phoneZone);
  QVL_LOG("Unmangled: %@", object.description());
}

// Phones that keep exception dates as days give them back at the start's time, so that they match occurrences again.
void EventReadBack::_unmangleRecurrenceBeforeTimeZoneUnMangling() {
  const Value& exDates = dict[TavoxAttribute_Calendars_Event_ExceptionDates];
  if (exDates.elements().empty()) return;
  QVL_LOG("record has some exdates");
  const std::optional<CalendarDate> start = dateAt(dict, TavoxAttribute_Calendars_Event_StartDate);
  if (!start) {
    QVL_LOG("exdate with not start date: %@", dict);
    return;
  }
  Array dates;
  for (const Value& exDate : exDates.elements())
    if (const std::optional<CalendarDate> date = exDate.date()) dates.push_back(atStartTime(*date, *start));
  dict.set(TavoxAttribute_Calendars_Event_ExceptionDates, calcore::normalizedExDates(dates));
}

void EventReadBack::_unmangleTimeZone(const std::optional<TimeZone>& eventZone, TimeZone phoneZone) {
  const std::optional<TimeZone> stored = object.propertyForKey(p::EventTimeZoneWhenReadBack).timeZone();
  const TimeZone readBackZone = stored.value_or(phoneZone);
  const bool floating = eventZone && eventZone->isFloating();
  if (floating) QVL_LOG("We know this is a Floating event. TZ: <%@>", *eventZone);
  if (!t.supportsTZForRecord(dict) || !o.supportsGMTDates) {
    if (floating) return convertDates(TimeZone::floating(), std::nullopt);
    // The phone's wall-clock times are times in the zone the push wrote them in, shown again in the event's zone.
    convertDates(readBackZone, std::nullopt);
    if (eventZone) convertDates(std::nullopt, *eventZone);
    return;
  }
  convertDates(floating ? eventZone : std::nullopt, readBackZone);
}

void EventReadBack::_unmangleRecurrenceAfterTimeZoneUnMangling(const std::optional<TimeZone>& eventZone) {
  Array* found = rules();
  if (!found) return;
  const std::optional<CalendarDate> start = dateAt(dict, TavoxAttribute_Calendars_Event_StartDate);
  Dictionary* rule = found->front().dictionary();
  const std::optional<CalendarDate> until =
      rule ? dateAt(*rule, TavoxAttribute_Calendars_Recurrence_Until) : std::nullopt;
  if (o.untilDateIsDateOnly && !calcore::isAllDayEvent(dict) && until && start) {
    // The phone's last day ends at midnight on the event's clock.
    const CalendarDate tmp = atStartTime(*until, *start).inTimeZone(eventZone.value_or(start->timeZone()));
    const CalendarDate final = CalendarDate(tmp.local().at(23, 59, 59), tmp.timeZone()).inTimeZone(TimeZone::gmt());
    QVL_LOG("Tritouilling untilDate: %@\ntmpUntilDate:%@\nfinal:%@", *until, tmp, final);
    rule->set(TavoxAttribute_Calendars_Recurrence_Until, final);
  }

  QVL_LOG("there is a tracker, find the detached dates");
  const Set detached(object.propertyForKey(p::MangledDetachDates).elements());
  const Set engineExDates(object.propertyForKey(p::MangledExDates).elements());
  if (!start) {
    QVL_LOG("exdate with not start date: %@", dict);
    return;
  }
  Value* exDates = dict.find(TavoxAttribute_Calendars_Event_ExceptionDates);
  if (!exDates) return;
  // The detached occurrences that the push joined to the exception dates leave them again; real ones stay.
  Array kept;
  for (const Value& date : exDates->elements())
    if (!detached.contains(date) || engineExDates.contains(date)) kept.push_back(date);
  *exDates = calcore::normalizedExDates(kept);
}

void EventReadBack::_unmangleTask() {
  if (dict.contains(TavoxAttribute_Calendars_Task_DueDate))
    dict.set(TavoxAttribute_Calendars_Task_DueDateIsDateOnly, o.dueDateIsDateOnly);
  const Value stored = object.propertyForKey(p::CompletionDate);
  const Value& status = dict[TavoxAttribute_Calendars_Task_Status];
  if (status == Value("completed") && !dict.contains(TavoxAttribute_Calendars_Task_CompletionDate)) {
    const Value& completion = stored.isPresent() ? stored : dict[TavoxAttribute_Calendars_Task_DueDate];
    if (completion.isPresent()) {
      dict.set(TavoxAttribute_Calendars_Task_CompletionDate, completion);
    } else {
      QVL_LOG("Received a completed task without completion date nor due date !");
    }
  } else if (status.isAbsent()) {
    KYVSyncEventTransformer::formatStatusFromCompletionDate(dict);
  }
  // A phone that keeps the day only gets the engine's instant back, as long as it still holds that day: a task
  // reopened or completed again on another day is the phone's change.
  const std::optional<CalendarDate> phoneCompletion = dateAt(dict, TavoxAttribute_Calendars_Task_CompletionDate);
  if (o.completionDateIsDateOnly && stored.date() && phoneCompletion && sameDay(*phoneCompletion, *stored.date()))
    dict.set(TavoxAttribute_Calendars_Task_CompletionDate,
             calcore::convertToMiddayInTimeZone(*stored.date(), TimeZone::gmt()));
  if (o.statusDeducedFromCompletionDate) KYVSyncEventTransformer::formatStatusFromCompletionDate(dict);
  if (!dict.contains(TavoxAttribute_Calendars_Task_DueDate)) {
    if (const std::optional<CalendarDate> alarm = calcore::getFirstAlarmDate(dict)) {
      dict.set(TavoxAttribute_Calendars_Task_DueDate, o.dueDateValueWhenMissing.value_or(*alarm));
      dict.set(TavoxAttribute_Calendars_Task_DueDateIsDateOnly, o.dueDateIsDateOnly);
    }
  }
}

// A phone without all-day events shows them from midnight to 23:59; read back, such an event is all-day again.
void EventReadBack::_unmangleAllDay() {
  if ((o.hasAllDayEvents && o.hasAllDayMultiDay) || !o.hasFakeAllDay) return;
  const std::optional<CalendarDate> start = dateAt(dict, TavoxAttribute_Calendars_Event_StartDate);
  const std::optional<CalendarDate> end = dateAt(dict, TavoxAttribute_Calendars_Event_EndDate);
  if (!start) QVL_LOG("event with no start date");
  if (!end) QVL_LOG("event with no end date");
  if (!start || !end) return;
  const CivilTime from = start->local();
  const CivilTime to = end->local();
  if (from.hour != 0 || from.minute != 0 || from.second != 0 || to.hour != 23 || to.minute != 59) return;
  QVL_LOG("It looks like we match an all day event...");
  dict.set(TavoxAttribute_Calendars_Event_AllDay, true);
  dict.set(TavoxAttribute_Calendars_Event_StartDate, calcore::allDayDateWithYear(from.year, from.month, from.day));
  const CivilTime next = CalendarDate(to.at(12), TimeZone::gmt()).adding({.days = 1}).local();
  dict.set(TavoxAttribute_Calendars_Event_EndDate, calcore::allDayDateWithYear(next.year, next.month, next.day));
}

// Each alarm gets back the kind and form it had in the engine, found by the instant it rings at; an alarm the phone
// made or moved takes the form of the record's first one.
void EventReadBack::_unmangleAlarms(const std::optional<TimeZone>& savedZone, TimeZone phoneZone) {
  if (!calcore::getFirstAlarm(dict)) return;
  std::optional<CalendarDate> reference = calcore::referenceDateForAlarmComputationInTimeZone(dict, phoneZone);
  if (!reference) {
    QVL_LOG("cannot find a reference, using our saved properties");
    reference = object.propertyForKey(p::DateReferenceForAlarm).date();
  }
  Array forms = object.propertyForKey(p::MangledAlarms).elements();
  const Value firstIsAbsolute = object.propertyForKey(p::AlarmIsAbsolute);
  const Value firstIsDisplay = object.propertyForKey(p::IsDisplayAlarm);

  alarms::Alarms engineAlarms;
  alarms::forEachAlarm(dict, [&](const Dictionary& alarm, bool foundAsDisplay) {
    const Value ringsAt = alarms::ringsAt(alarm, reference);
    const auto form = std::find_if(forms.begin(), forms.end(), [&](const Value& entry) {
      return ringsAt.isPresent() && entry[p::AlarmTrigger] == ringsAt;
    });
    const Value isAbsolute = form != forms.end() ? (*form)[p::AlarmIsAbsolute] : firstIsAbsolute;
    const Value isDisplay = form != forms.end() ? (*form)[p::IsDisplayAlarm] : firstIsDisplay;
    if (form != forms.end()) forms.erase(form);

    Dictionary restored = alarm;
    if (o.hasOnlyAbsoluteAlarms) {
      if (std::optional<CalendarDate> trigger = dateAt(alarm, TavoxAttribute_Calendars_AudioAlarm_Triggerdate)) {
        if (savedZone) restored.set(TavoxAttribute_Calendars_AudioAlarm_Triggerdate, trigger->inTimeZone(*savedZone));
        if (!isAbsolute.boolValue() && reference)
          restored =
              Dictionary{{TavoxAttribute_Calendars_AudioAlarm_Triggerduration, trigger->timeIntervalSince(*reference)}};
      } else {
        QVL_LOG("fix the parser, it should not generate relative alarm");
      }
    }
    const bool engineKind = o.hasOneAlarmType && isDisplay.isPresent() ? isDisplay.boolValue() : foundAsDisplay;
    (engineKind ? engineAlarms.display : engineAlarms.audio).push_back(std::move(restored));
  });
  alarms::setAlarms(dict, std::move(engineAlarms));
}

}  // namespace conduit::dataclasses

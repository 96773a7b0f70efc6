#include "backend/synchro/dataclasses/calendars/EventPush.h"

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/dataclasses/calendars/CalendarParserQueries.h"
#include "backend/synchro/dataclasses/calendars/EventAlarms.h"
#include "backend/synchro/dataclasses/calendars/EventDates.h"
#include "backend/synchro/dataclasses/calendars/EventRecordProperties.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncCalendarList.h"

namespace conduit::dataclasses {
namespace {

using dates::dateAt;

namespace p = properties;

Array datesArray(const std::vector<CalendarDate>& dates) { return Array(dates.begin(), dates.end()); }

}  // namespace

void EventPush::run() {
  QVL_LOG("Mangling: %@", dict);
  const std::string& entity = dict[TavoxRecordEntityNameKey].textValue();
  const bool isTask = entity == TavoxEntity_Calendars_Task;
  KYV_ASSERT_MESSAGE(isTask || entity == TavoxEntity_Calendars_Event, "strange not event nor todo: %@", dict);

  const std::optional<TimeZone> eventZone = eventTimeZone();
  if (eventZone) object.setProperty(*eventZone, p::EventTimeZone);
  QVL_LOG("Event TimeZone = %@\nphone time zone = %@", eventZone, t.phoneTimeZone());
  noteCalendar();
  const bool convertAllDayToDateTime = !isTask && protectAllDay(isTask);
  _mangleAlarms();
  if (!o.hasDetachEvents) {
    dict.remove(TavoxAttribute_Calendars_Event_OriginalDate);
    dict.remove(TavoxRelationship_Calendars_Event_MainEvent);
  }
  _mangleCompletionDate();
  _mangleRecurrenceBeforeTimeZoneMangling(convertAllDayToDateTime);
  _mangleTimeZone(eventZone);
  _mangleRecurrenceAfterTimeZoneMangling();
  QVL_LOG("Mangled: %@", object.description());
}

// An all-day event keeps no zone of its own: the one its alarm was set in stands for it.
std::optional<TimeZone> EventPush::eventTimeZone() const {
  if (calcore::isAllDayEvent(dict)) {
    if (const Dictionary* alarm = calcore::getFirstAlarm(dict))
      if (const std::optional<CalendarDate> trigger = dateAt(*alarm, TavoxAttribute_Calendars_AudioAlarm_Triggerdate))
        return trigger->timeZone();
  }
  if (const std::optional<CalendarDate> start = dateAt(engine, TavoxAttribute_Calendars_Event_StartDate))
    return start->timeZone();
  QVL_LOG("What, event or todo with no start date:\n%@", engine);
  return std::nullopt;
}

void EventPush::noteCalendar() {
  KYVSyncCalendarList* list = t.calendarList();
  std::string identifier;
  const std::optional<Dictionary> calendar = list ? list->calendarForRecord(object, &identifier) : std::nullopt;
  if (!calendar) {
    QVL_LOG("orphan event?");
    return;
  }
  object.setBooleanProperty((*calendar)[TavoxAttribute_Calendars_Calendar_ReadOnly].boolValue(), p::ReadOnly);
  object.setProperty(identifier, p::HomeCalendar);
}

// An all-day event that the phone cannot hold as such must not come back over the engine's: its days were turned
// into times. Answers whether that happened.
bool EventPush::protectAllDay(bool isTask) {
  if (isTask) return false;
  const bool allDayNow = calcore::isAllDayEvent(dict);
  const auto* parser = dynamic_cast<const VCalParserExternal*>(t.phoneParser());
  if (allDayNow && parser) {
    object.setBooleanProperty(!parser->supportsADE(), p::NoModify);
    return false;
  }
  if (calcore::isAllDayEvent(engine) && !allDayNow) {
    object.setBooleanProperty(true, p::NoModify);
    return true;
  }
  return false;
}

// Every alarm is converted, not only the first: a phone that keeps several would otherwise send back fewer, and the
// engine would lose the others. The first alarm's form stays under its own keys, which older stored records carry.
void EventPush::_mangleAlarms() {
  const std::optional<CalendarDate> reference = calcore::referenceDateForAlarmComputationInTimeZone(dict, phoneZone);
  if (reference) {
    object.setProperty(*reference, p::DateReferenceForAlarm);
  } else {
    QVL_LOG("event or todo with no start date nor due date %@", engine);
  }
  std::string relation;
  const Dictionary* first = calcore::getFirstAlarmWithRelation(dict, &relation);
  if (!first) return;
  KYV_ASSERT_MESSAGE(!relation.empty(), "alarmRelation");
  if (o.hasOnlyAbsoluteAlarms) {
    if (first->contains(TavoxAttribute_Calendars_AudioAlarm_Triggerdate)) {
      object.setBooleanProperty(true, p::AlarmIsAbsolute);
    } else if (first->contains(TavoxAttribute_Calendars_AudioAlarm_Triggerduration) && reference) {
      object.setBooleanProperty(false, p::AlarmIsAbsolute);
    } else {
      QVL_LOG("Strange alarm: %@\nRecord: %@", *first, dict);
    }
  }
  if (o.hasOneAlarmType)
    object.setBooleanProperty(relation == TavoxRelationship_Calendars_Event_DisplayAlarms, p::IsDisplayAlarm);

  const bool phoneKindIsDisplay = t.phoneAlarmKindIsDisplay(dict[TavoxRecordEntityNameKey].textValue());
  alarms::Alarms phoneAlarms;
  Array forms;
  alarms::forEachAlarm(dict, [&](const Dictionary& alarm, bool isDisplay) {
    const bool isAbsolute = alarm.contains(TavoxAttribute_Calendars_AudioAlarm_Triggerdate);
    Dictionary sent = alarm;
    if (o.hasOnlyAbsoluteAlarms && !isAbsolute) {
      const Value& duration = alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
      if (duration.isPresent() && reference)
        sent = Dictionary{
            {TavoxAttribute_Calendars_AudioAlarm_Triggerdate, reference->addingSeconds(duration.int64Value())}};
    }
    forms.push_back(Dictionary{{p::AlarmTrigger, alarms::ringsAt(alarm, reference)},
                               {p::IsDisplayAlarm, isDisplay},
                               {p::AlarmIsAbsolute, isAbsolute}});
    // A phone of one kind sees every alarm as that kind.
    const bool phoneKind = o.hasOneAlarmType ? phoneKindIsDisplay : isDisplay;
    (phoneKind ? phoneAlarms.display : phoneAlarms.audio).push_back(std::move(sent));
  });
  alarms::setAlarms(dict, std::move(phoneAlarms));
  object.setProperty(std::move(forms), p::MangledAlarms);
}

void EventPush::_mangleCompletionDate() {
  if (const Value& completion = dict[TavoxAttribute_Calendars_Task_CompletionDate]; completion.isPresent())
    object.setProperty(completion, p::CompletionDate);
  if (o.statusDeducedFromCompletionDate) dict.remove(TavoxAttribute_Calendars_Task_Status);
}

void EventPush::_mangleRecurrenceBeforeTimeZoneMangling(bool convertAllDayToDateTime) {
  Array* found = rules();
  if (!found) return;
  const std::optional<CalendarDate> start = dateAt(dict, TavoxAttribute_Calendars_Event_StartDate);
  const std::optional<CalendarDate> until =
      found->front().dictionary() ? dateAt(*found->front().dictionary(), TavoxAttribute_Calendars_Recurrence_Until)
                                  : std::nullopt;
  if (o.untilDateIsDateOnly && until && start) {
    // The last day is the one on which the phone's clock shows the last occurrence. An all-day event's days are on
    // no clock: they stay as they are.
    CalendarDate day = until->inTimeZone(start->timeZone());
    if (!calcore::isAllDayEvent(dict))
      day = CalendarDate(day.local().at(start->local().hour, start->local().minute, start->local().second),
                         start->timeZone())
                .inTimeZone(phoneZone);
    const CivilTime reading = day.local();
    const CalendarDate final = calcore::allDayDateWithYear(reading.year, reading.month, reading.day);
    object.setProperty(final, p::UntilDateDateOnly);
    QVL_LOG("Tritouilling untilDate: %@\ntmpUntilDate:%@\nfinal:%@", *until, day, final);
  }

  const std::shared_ptr<TavoxRecordSnapshot> snapshot = t.recordSnapShot();
  std::optional<std::vector<CalendarDate>> detached =
      snapshot && object.hasMasterIdentifier()
          ? calcore::datesOfDetachedEventsForIdentifier(*snapshot, object.masterIdentifier(), std::nullopt)
          : std::nullopt;
  const Value exDates = dict[TavoxAttribute_Calendars_Event_ExceptionDates];
  if (convertAllDayToDateTime && detached) {
    for (CalendarDate& date : *detached) date = calcore::convertToMidnightInTimeZone(date, phoneZone);
    QVL_LOG("mangle detach dates %@", datesArray(*detached));
  }
  if (detached) object.setProperty(datesArray(*detached), p::MangledDetachDates);
  if (exDates.isPresent()) object.setProperty(exDates, p::MangledExDates);
  // The phone must not show the occurrences that detached events replace.
  if (detached && !detached->empty()) {
    Array joined = exDates.elements();
    joined.insert(joined.end(), detached->begin(), detached->end());
    dict.set(TavoxAttribute_Calendars_Event_ExceptionDates, calcore::normalizedExDates(joined));
  }
}

void EventPush::_mangleTimeZone(const std::optional<TimeZone>& eventZone) {
  if (eventZone && eventZone->isFloating()) {
    QVL_LOG("This is a Floating event. TZ: <%@>", *eventZone);
    convertDates(phoneZone, std::nullopt);
    return;
  }
  if (t.supportsTZForRecord(dict) && o.supportsGMTDates) return;
  // The phone reads every date on its own clock; the legacy convention labels that wall-clock time GMT.
  convertDates(t.motorolaLegacyCompatibility() ? std::optional(TimeZone::gmt()) : std::nullopt, phoneZone);
  object.setProperty(phoneZone, p::EventTimeZoneWhenReadBack);
}

void EventPush::_mangleRecurrenceAfterTimeZoneMangling() {
  Array* found = rules();
  if (!found) return;
  if (const std::optional<CalendarDate> until = object.propertyForKey(p::UntilDateDateOnly).date()) {
    if (Dictionary* rule = found->front().dictionary()) rule->set(TavoxAttribute_Calendars_Recurrence_Until, *until);
  }
  const Value* exDates = dict.find(TavoxAttribute_Calendars_Event_ExceptionDates);
  if (!exDates || exDates->elements().empty() || !o.exDatesAreDateOnly || calcore::isAllDayEvent(dict)) return;
  QVL_LOG("record has some exdates");
  const std::optional<CalendarDate> start = dateAt(dict, TavoxAttribute_Calendars_Event_StartDate);
  const TimeZone zone = start ? start->timeZone() : phoneZone;
  Array days;
  for (const Value& exDate : exDates->elements()) {
    if (const std::optional<CalendarDate> date = exDate.date()) {
      const CivilTime reading = date->inTimeZone(zone).local();
      days.push_back(calcore::allDayDateWithYear(reading.year, reading.month, reading.day));
    }
  }
  dict.set(TavoxAttribute_Calendars_Event_ExceptionDates, calcore::normalizedExDates(days));
}

}  // namespace conduit::dataclasses

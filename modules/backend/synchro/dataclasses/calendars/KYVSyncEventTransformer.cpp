#include "backend/synchro/dataclasses/calendars/KYVSyncEventTransformer.h"

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncCalendarList.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "backend/synchro/engine/DataClassManager.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/records/filters/CalendarFilters.h"

namespace conduit::dataclasses {
namespace {

// The boolean options, each set by the key that is its name.
using BoolOption = bool EventTransformerOptions::*;
const struct {
  const char* key;
  BoolOption field;
} BoolOptions[] = {
    {"hasEvent", &EventTransformerOptions::hasEvent},
    {"hasTask", &EventTransformerOptions::hasTask},
    {"supportsTZ", &EventTransformerOptions::supportsTZ},
    {"supportsTZInRecurrentEvents", &EventTransformerOptions::supportsTZInRecurrentEvents},
    {"supportsTZInRegularEvents", &EventTransformerOptions::supportsTZInRegularEvents},
    {"supportsTZInTodo", &EventTransformerOptions::supportsTZInTodo},
    {"supportsGMTDates", &EventTransformerOptions::supportsGMTDates},
    {"allDayInLocalDateTime", &EventTransformerOptions::allDayInLocalDateTime},
    {"motorolaLegacyCompatibility", &EventTransformerOptions::motorolaLegacyCompatibility},
    {"hasAllDayEvents", &EventTransformerOptions::hasAllDayEvents},
    {"hasAllDayMultiDay", &EventTransformerOptions::hasAllDayMultiDay},
    {"hasAllDayFromMidnightTo235900", &EventTransformerOptions::hasAllDayFromMidnightTo235900},
    {"needsEndDateAtMidnight00", &EventTransformerOptions::needsEndDateAtMidnight00},
    {"hasFakeAllDay", &EventTransformerOptions::hasFakeAllDay},
    {"allDayAlarmAtMidnight", &EventTransformerOptions::allDayAlarmAtMidnight},
    {"allDayHaveNoLocation", &EventTransformerOptions::allDayHaveNoLocation},
    {"hasFullRecurrence", &EventTransformerOptions::hasFullRecurrence},
    {"hasVCalRecurrence", &EventTransformerOptions::hasVCalRecurrence},
    {"hasSymbianRecurrence", &EventTransformerOptions::hasSymbianRecurrence},
    {"handleAllDayRecurrent", &EventTransformerOptions::handleAllDayRecurrent},
    {"handleMultiDayRecurrent", &EventTransformerOptions::handleMultiDayRecurrent},
    {"needsToFormatCountToUntilDate", &EventTransformerOptions::needsToFormatCountToUntilDate},
    {"needsToFormatUntilDateToCount", &EventTransformerOptions::needsToFormatUntilDateToCount},
    {"needsToFormatUntilDateToLastOccurrence", &EventTransformerOptions::needsToFormatUntilDateToLastOccurrence},
    {"untilDateIsDateOnly", &EventTransformerOptions::untilDateIsDateOnly},
    {"untilDateIsDateOnlyForEvents", &EventTransformerOptions::untilDateIsDateOnly},
    {"exDatesAreDateOnly", &EventTransformerOptions::exDatesAreDateOnly},
    {"hasDetachEvents", &EventTransformerOptions::hasDetachEvents},
    {"hasOneAlarm", &EventTransformerOptions::hasOneAlarm},
    {"hasOneAlarmType", &EventTransformerOptions::hasOneAlarmType},
    {"alarmTypeIsDisplay", &EventTransformerOptions::alarmTypeIsDisplay},
    {"hasOnlyAbsoluteAlarms", &EventTransformerOptions::hasOnlyAbsoluteAlarms},
    {"hasOnlyRelativeAlarm", &EventTransformerOptions::hasOnlyRelativeAlarm},
    {"doNotSyncAlarmIfAfterStartDateTime", &EventTransformerOptions::doNotSyncAlarmIfAfterStartDateTime},
    {"doNotSyncAlarmIfSameDayAsADE", &EventTransformerOptions::doNotSyncAlarmIfSameDayAsADE},
    {"doNotSyncAlarmIfSameDayAsDueDate", &EventTransformerOptions::doNotSyncAlarmIfSameDayAsDueDate},
    {"syncAlarmOnlyIfSameDayAsADEStartDate", &EventTransformerOptions::syncAlarmOnlyIfSameDayAsADEStartDate},
    {"doNotSyncAlarmIfCompleted", &EventTransformerOptions::doNotSyncAlarmIfCompleted},
    {"doNotSyncAlarmForTask", &EventTransformerOptions::doNotSyncAlarmForTask},
    {"doNotSyncAlarmForADE", &EventTransformerOptions::doNotSyncAlarmForADE},
    {"setAllDayTimeWithAlarmTime", &EventTransformerOptions::setAllDayTimeWithAlarmTime},
    {"tasksNeedsDate", &EventTransformerOptions::tasksNeedsDate},
    {"dueDateIsDateOnly", &EventTransformerOptions::dueDateIsDateOnly},
    {"completionDateIsDateOnly", &EventTransformerOptions::completionDateIsDateOnly},
    {"setDueDateToCompletionDateIfCompleted", &EventTransformerOptions::setDueDateToCompletionDateIfCompleted},
    {"statusDeducedFromCompletionDate", &EventTransformerOptions::statusDeducedFromCompletionDate},
    {"setDefaultClass", &EventTransformerOptions::setDefaultClass},
    {"setDefaultStatus", &EventTransformerOptions::setDefaultStatus},
};

// Dates in descriptions read like "2008-01-01 00:00:00 +0000" and keep the zone of their offset. A date value is
// taken as it is.
std::optional<CalendarDate> dateOption(const Value& value) {
  if (std::optional<CalendarDate> date = value.date()) return date;
  const std::string* text = value.text();
  if (!text || text->empty()) return std::nullopt;
  std::optional<CalendarDate> date = CalendarDate::parse(*text);
  if (!date) QVL_LOG("cannot read the date %@", *text);
  return date;
}

Value numberOption(const Value& value) { return value.isNumber() ? value : Value(); }

std::vector<std::int64_t> minutesOption(const Value& value) {
  std::vector<std::int64_t> minutes;
  for (const Value& element : value.elements())
    if (element.isNumber()) minutes.push_back(element.int64Value());
  return minutes;
}

bool isTaskEntity(std::string_view masterEntity) {
  if (masterEntity == TavoxEntity_Calendars_Event) return false;
  KYV_ASSERT_MESSAGE(masterEntity == TavoxEntity_Calendars_Task, "[masterEntity isEqual:TavoxEntity_Calendars_Task]");
  return true;
}

}  // namespace

bool KYVSyncEventTransformer::setOption(std::string_view key, const Value& value) {
  for (const auto& option : BoolOptions) {
    if (key != option.key) continue;
    _options.*option.field = value.boolValue();
    return true;
  }
  EventTransformerOptions& o = _options;
  if (key == "onlyEvents") {
    o.hasEvent = true;
    o.hasTask = !value.boolValue();
  } else if (key == "onlyTasks") {
    // NO alone leaves tasks as they are, as the calendar manager reads the same key.
    o.hasEvent = !value.boolValue();
    if (value.boolValue()) o.hasTask = true;
  } else if (key == "treatEventsTimeAs") {
    if (value.textValue() == "GMT") {
      o.supportsGMTDates = true;
    } else if (value.textValue() == "LocalTime") {
      o.supportsGMTDates = false;
    } else {
      QVL_LOG("bad settings for treatEventsTimeAs: %@", value);
    }
  } else if (key == "hasTimeZone") {
    o.supportsGMTDates = value.boolValue();
  } else if (key == "untilDateValueWhenMissing" || key == "defaultUntilDateWhenMissing") {
    o.untilDateValueWhenMissing = dateOption(value);
  } else if (key == "dueDateValueWhenMissing" || key == "defaultDueDateWhenMissing") {
    o.dueDateValueWhenMissing = dateOption(value);
  } else if (key == "dontSyncEventBeforeDate") {
    o.dontSyncEventBeforeDate = dateOption(value);
  } else if (key == "countValueWhenMissing") {
    o.countValueWhenMissing = numberOption(value);
  } else if (key == "maxMinutesNbDeltaForAlarm") {
    o.maxMinutesNbDeltaForAlarm = numberOption(value);
  } else if (key == "defaultPriority") {
    o.defaultPriority = numberOption(value);
  } else if (key == "allowedAlarmRelativeValues") {
    o.allowedAlarmRelativeValues = minutesOption(value);
  } else {
    return KYVSyncDataClassHelper::setOption(key, value);
  }
  return true;
}

void KYVSyncEventTransformer::applyPostRules() {
  EventTransformerOptions& o = _options;
  if (o.hasAllDayFromMidnightTo235900) o.hasAllDayEvents = true;
  if (!o.hasTask && !o.hasEvent) o.hasTask = o.hasEvent = true;
  if (!o.supportsTZ) o.supportsTZInRecurrentEvents = o.supportsTZInRegularEvents = o.supportsTZInTodo = false;
}

void KYVSyncEventTransformer::setDataClassManager(engine::SyncDataClassManager* manager) {
  KYVSyncDataClassHelper::setDataClassManager(manager);
  _calendarManager = dynamic_cast<engine::DataClassManager*>(manager);
  _owner = dynamic_cast<EventTransformerOwner*>(manager);
}

bool KYVSyncEventTransformer::motorolaLegacyCompatibility() {
  // The transport is handed to the sync after its managers are made, so it is asked at the first record instead.
  if (!_legacyTransportAsked && _calendarManager) {
    _legacyTransportAsked = true;
    if (_calendarManager->syncManager().syncTransport().isKindOfClass("MotorolaATSyncTransport"))
      _options.motorolaLegacyCompatibility = true;
  }
  return _options.motorolaLegacyCompatibility;
}

engine::DataClassDriver* KYVSyncEventTransformer::syncManager() const {
  return _calendarManager ? &_calendarManager->syncManager() : nullptr;
}

KYVSyncCalendarList* KYVSyncEventTransformer::calendarList() const {
  engine::DataClassDriver* manager = syncManager();
  return manager ? dynamic_cast<KYVSyncCalendarList*>(&manager->calendarsList()) : nullptr;
}

std::shared_ptr<TavoxRecordSnapshot> KYVSyncEventTransformer::recordSnapShot() const {
  engine::DataClassDriver* manager = syncManager();
  return manager ? manager->recordSnapShot() : nullptr;
}

PhoneObjectParser* KYVSyncEventTransformer::phoneParser() const {
  if (!_calendarManager) return nullptr;
  return _calendarManager->kyvDeviceManager().parserForDataClass(_calendarManager->deviceDataClass());
}

TimeZone KYVSyncEventTransformer::phoneTimeZone() const {
  engine::DataClassDriver* manager = syncManager();
  return manager ? manager->phone().timeZone() : TimeZone::system();
}

// The description's choice, unless the phone's entity lists hold alarms of the other kind only: the phone's answer
// would then be read without the alarm, and the engine would lose it.
bool KYVSyncEventTransformer::phoneAlarmKindIsDisplay(std::string_view entity) const {
  engine::DataClassDriver* manager = syncManager();
  const Names* keys = manager ? manager->phone().allKeysForEntity(entity) : nullptr;
  if (!keys) return _options.alarmTypeIsDisplay;
  const bool display = contains(*keys, TavoxRelationship_Calendars_Event_DisplayAlarms);
  const bool audio = contains(*keys, TavoxRelationship_Calendars_Event_AudioAlarms);
  return display != audio ? display : _options.alarmTypeIsDisplay;
}

bool KYVSyncEventTransformer::supportsTZForRecord(const Dictionary& record) const {
  const EventTransformerOptions& o = _options;
  if (!o.supportsTZ || calcore::isAllDayEvent(record)) return false;
  if (calcore::isRecurrent(record) ? !o.supportsTZInRecurrentEvents : !o.supportsTZInRegularEvents) return false;
  return !(record[TavoxRecordEntityNameKey] == Value(TavoxEntity_Calendars_Task) && !o.supportsTZInTodo);
}

Names KYVSyncEventTransformer::allPossibleEntities() const {
  Names entities = {TavoxEntity_Calendars_Recurrence, TavoxEntity_Calendars_AudioAlarm,
                    TavoxEntity_Calendars_MailAlarm,  TavoxEntity_Calendars_DisplayAlarm,
                    TavoxEntity_Calendars_Organizer,  TavoxEntity_Calendars_Attendee};
  if (_options.hasEvent) entities.push_back(TavoxEntity_Calendars_Event);
  if (_options.hasTask) entities.push_back(TavoxEntity_Calendars_Task);
  return entities;
}

std::vector<std::shared_ptr<TavoxFiltering>> KYVSyncEventTransformer::extraFiltersForClientIdentifier(
    std::string_view clientIdentifier) {
  if (!_options.dontSyncEventBeforeDate)
    return KYVSyncDataClassHelper::extraFiltersForClientIdentifier(clientIdentifier);
  return {std::make_shared<records::KYVSynctFilterOldEvent>(*_options.dontSyncEventBeforeDate,
                                                            std::string(clientIdentifier))};
}

Names KYVSyncEventTransformer::masterRelationKeysForMasterEntity(std::string_view masterEntity) {
  if (isTaskEntity(masterEntity))
    return {TavoxRelationship_Calendars_Task_Recurrences, TavoxRelationship_Calendars_Task_AudioAlarms,
            TavoxRelationship_Calendars_Task_DisplayAlarms};
  return {TavoxRelationship_Calendars_Event_Recurrences, TavoxRelationship_Calendars_Event_AudioAlarms,
          TavoxRelationship_Calendars_Event_DisplayAlarms};
}

NameMap<std::string> KYVSyncEventTransformer::relationKeysToSubEntitiesForMasterEntity(std::string_view masterEntity) {
  if (isTaskEntity(masterEntity))
    return {{TavoxRelationship_Calendars_Task_Recurrences, TavoxEntity_Calendars_Recurrence},
            {TavoxRelationship_Calendars_Task_AudioAlarms, TavoxEntity_Calendars_AudioAlarm},
            {TavoxRelationship_Calendars_Task_DisplayAlarms, TavoxEntity_Calendars_DisplayAlarm}};
  return {{TavoxRelationship_Calendars_Event_Recurrences, TavoxEntity_Calendars_Recurrence},
          {TavoxRelationship_Calendars_Event_AudioAlarms, TavoxEntity_Calendars_AudioAlarm},
          {TavoxRelationship_Calendars_Event_DisplayAlarms, TavoxEntity_Calendars_DisplayAlarm}};
}

NameMap<std::string> KYVSyncEventTransformer::entityToBackRelationShipForMasterEntity(std::string_view) {
  return {{TavoxEntity_Calendars_Recurrence, TavoxRelationship_Calendars_Recurrence_Owner},
          {TavoxEntity_Calendars_AudioAlarm, TavoxRelationship_Calendars_AudioAlarm_Owner},
          {TavoxEntity_Calendars_DisplayAlarm, TavoxRelationship_Calendars_DisplayAlarm_Owner}};
}

NameSet KYVSyncEventTransformer::extraKeysForMasterEntity(std::string_view masterEntity) {
  if (isTaskEntity(masterEntity))
    return {TavoxAttribute_Calendars_Task_StartDate, TavoxRelationship_Calendars_Task_Calendar};
  return {TavoxRelationship_Calendars_Event_Calendar, TavoxRelationship_Calendars_Event_MainEvent,
          TavoxRelationship_Calendars_Event_DetachedEvents, TavoxAttribute_Calendars_Event_OriginalDate};
}

}  // namespace conduit::dataclasses

/*
 * Adapts calendar events and tasks to what a phone can hold, guided by options read from the
 * phone's description. setOption fills _options, applyPostRules then settles those that depend on
 * each other, and the push, read-back and formatting types read them for each record. The rest
 * answers questions about entities, relations, filters and the phone. A large part is the choice
 * between sending a recurrence rule and sending its occurrences, which starts in
 * deviceSupportRecurrentEvent. With no calendar manager set, the accessors return null or a
 * default, and the code has to work without a phone.
 */
#include "backend/synchro/dataclasses/calendars/KYVSyncEventTransformer.h"

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/dataclasses/calendars/CalendarParserQueries.h"
#include "backend/synchro/dataclasses/calendars/EventFormatting.h"
#include "backend/synchro/dataclasses/calendars/EventPush.h"
#include "backend/synchro/dataclasses/calendars/EventReadBack.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncCalendarList.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "backend/synchro/engine/DataClassManager.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/records/filters/CalendarFilters.h"
#include "platform/Exception.h"

namespace conduit::dataclasses {
namespace {

// The boolean options, each set by the key that is its name.
using BoolOption = bool EventTransformerOptions::*;
// setOption walks this table before it tries the other keys, so a new boolean option needs only a
// field and a row here. Two keys may share a field, as untilDateIsDateOnly and
// untilDateIsDateOnlyForEvents do; the one set last then counts.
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
  // A missing, empty or unreadable value gives no date, which also clears a date set earlier under
  // the same option. Only the unreadable text is logged.
  if (std::optional<CalendarDate> date = value.date()) return date;
  const std::string* text = value.text();
  if (!text || text->empty()) return std::nullopt;
  std::optional<CalendarDate> date = CalendarDate::parse(*text);
  if (!date) QVL_LOG("cannot read the date %@", *text);
  return date;
}

// Anything but a number becomes an empty value, so the option reads as not set rather than as
// zero.
Value numberOption(const Value& value) { return value.isNumber() ? value : Value(); }

// Elements that are not numbers are dropped and the order is kept: 5, "x", 15 gives 5 and 15.
std::vector<std::int64_t> minutesOption(const Value& value) {
  std::vector<std::int64_t> minutes;
  for (const Value& element : value.elements())
    if (element.isNumber()) minutes.push_back(element.int64Value());
  return minutes;
}

// Callers have one answer for events and one for tasks, so any other entity name is a programming
// error and trips the assertion.
bool isTaskEntity(std::string_view masterEntity) {
  if (masterEntity == TavoxEntity_Calendars_Event) return false;
  KYV_ASSERT_MESSAGE(masterEntity == TavoxEntity_Calendars_Task, "[masterEntity isEqual:TavoxEntity_Calendars_Task]");
  return true;
}

}  // namespace

// Returns whether the key is known, not whether its value was usable: a bad date or a bad
// treatEventsTimeAs still gives true. Options take effect in the order they arrive, so of two keys
// that write the same field the later one wins.
bool KYVSyncEventTransformer::setOption(std::string_view key, const Value& value) {
  for (const auto& option : BoolOptions) {
    if (key != option.key) continue;
    _options.*option.field = value.boolValue();
    return true;
  }
  EventTransformerOptions& o = _options;
  if (key == "onlyEvents") {
    o.hasEvent = true;
    // NO therefore turns both kinds on: hasEvent is set either way and hasTask takes the opposite
    // of the value.
    o.hasTask = !value.boolValue();
  } else if (key == "onlyTasks") {
    // NO alone leaves tasks as they are, as the calendar manager reads the same key.
    o.hasEvent = !value.boolValue();
    if (value.boolValue()) o.hasTask = true;
  } else if (key == "treatEventsTimeAs") {
    // Only these two words change the option; anything else is logged and the earlier setting
    // stays.
    if (value.textValue() == "GMT") {
      o.supportsGMTDates = true;
    } else if (value.textValue() == "LocalTime") {
      o.supportsGMTDates = false;
    } else {
      QVL_LOG("bad settings for treatEventsTimeAs: %@", value);
    }
  } else if (key == "hasTimeZone") {
    // Writes the same field as treatEventsTimeAs, so a description that has both gets the later
    // one.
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
    // Keys that are unknown here go to the base class, whose answer tells the caller whether
    // anyone took them.
    return KYVSyncDataClassHelper::setOption(key, value);
  }
  return true;
}

// Belongs after the last setOption, because it reads the options together and a key set later
// could undo what it settles.
void KYVSyncEventTransformer::applyPostRules() {
  EventTransformerOptions& o = _options;
  if (o.hasAllDayFromMidnightTo235900) o.hasAllDayEvents = true;
  // A description that turned both kinds off gets both. For example, onlyTasks with YES followed
  // by hasTask with NO leaves neither, and this line turns events and tasks on.
  if (!o.hasTask && !o.hasEvent) o.hasTask = o.hasEvent = true;
  // The finer flags mean nothing without the general one; clearing them gives code that reads a
  // finer flag alone the same answer as supportsTZForRecord.
  if (!o.supportsTZ) o.supportsTZInRecurrentEvents = o.supportsTZInRegularEvents = o.supportsTZInTodo = false;
}

void KYVSyncEventTransformer::setDataClassManager(engine::SyncDataClassManager* manager) {
  KYVSyncDataClassHelper::setDataClassManager(manager);
  // Both casts give null when the manager is of another kind or null itself. The methods below
  // take a null _calendarManager to mean that there is no phone to ask.
  _calendarManager = dynamic_cast<engine::DataClassManager*>(manager);
  _owner = dynamic_cast<EventTransformerOwner*>(manager);
}

bool KYVSyncEventTransformer::motorolaLegacyCompatibility() {
  // The transport is handed to the sync after its managers are made, so it is asked at the first record instead.
  if (!_legacyTransportAsked && _calendarManager) {
    // Set only once there is a manager, so calls made before that do not use up the one question.
    // The transport can turn the option on but not off: a description that asks for it keeps it
    // with any transport.
    _legacyTransportAsked = true;
    if (_calendarManager->syncManager().syncTransport().isKindOfClass("MotorolaATSyncTransport"))
      _options.motorolaLegacyCompatibility = true;
  }
  return _options.motorolaLegacyCompatibility;
}

engine::DataClassDriver* KYVSyncEventTransformer::syncManager() const {
  return _calendarManager ? &_calendarManager->syncManager() : nullptr;
}

// Null without a manager, and also when the driver's list is of another class, so callers must
// check even during a sync.
KYVSyncCalendarList* KYVSyncEventTransformer::calendarList() const {
  engine::DataClassDriver* manager = syncManager();
  return manager ? dynamic_cast<KYVSyncCalendarList*>(&manager->calendarsList()) : nullptr;
}

std::shared_ptr<TavoxRecordSnapshot> KYVSyncEventTransformer::recordSnapShot() const {
  engine::DataClassDriver* manager = syncManager();
  return manager ? manager->recordSnapShot() : nullptr;
}

// The result can be null even with a manager. deviceHandleRule treats the two cases differently,
// so it checks _calendarManager as well as the parser.
PhoneObjectParser* KYVSyncEventTransformer::phoneParser() const {
  if (!_calendarManager) return nullptr;
  return _calendarManager->kyvDeviceManager().parserForDataClass(_calendarManager->deviceDataClass());
}

TimeZone KYVSyncEventTransformer::phoneTimeZone() const {
  engine::DataClassDriver* manager = syncManager();
  // With no phone to ask, the computer's own zone stands for the phone's.
  return manager ? manager->phone().timeZone() : TimeZone::system();
}

// The description's choice, unless the phone's entity lists hold alarms of the other kind only: the phone's answer
// would then be read without the alarm, and the engine would lose it.
bool KYVSyncEventTransformer::phoneAlarmKindIsDisplay(std::string_view entity) const {
  engine::DataClassDriver* manager = syncManager();
  const Names* keys = manager ? manager->phone().allKeysForEntity(entity) : nullptr;
  // Without a driver or without key lists for this entity there is nothing to compare, so the
  // description decides.
  if (!keys) return _options.alarmTypeIsDisplay;
  const bool display = contains(*keys, TavoxRelationship_Calendars_Event_DisplayAlarms);
  const bool audio = contains(*keys, TavoxRelationship_Calendars_Event_AudioAlarms);
  // The lists decide only when they hold exactly one kind: display alone gives true and audio
  // alone gives false. With both or neither, alarmTypeIsDisplay is returned.
  return display != audio ? display : _options.alarmTypeIsDisplay;
}

bool KYVSyncEventTransformer::supportsTZForRecord(const Dictionary& record) const {
  const EventTransformerOptions& o = _options;
  // All-day events are days rather than instants, so they get no time zone whatever the finer
  // flags say.
  if (!o.supportsTZ || calcore::isAllDayEvent(record)) return false;
  // Picks the flag by recurrence and applies it to tasks too. A task that does not recur therefore
  // needs supportsTZInRegularEvents here as well as supportsTZInTodo on the next line.
  if (calcore::isRecurrent(record) ? !o.supportsTZInRecurrentEvents : !o.supportsTZInRegularEvents) return false;
  return !(record[TavoxRecordEntityNameKey] == Value(TavoxEntity_Calendars_Task) && !o.supportsTZInTodo);
}

// The entities that hang on events and tasks are listed whatever the options; only the two master
// entities depend on hasEvent and hasTask.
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
  // This filter replaces the base class's filters and is not added to them, so with a cut-off date
  // set those are not applied.
  return {std::make_shared<records::KYVSynctFilterOldEvent>(*_options.dontSyncEventBeforeDate,
                                                            std::string(clientIdentifier))};
}

// Names the relations whose targets travel with the event or task as part of it.
// relationKeysToSubEntitiesForMasterEntity must have an entry for each key given here, and
// entityToBackRelationShipForMasterEntity one for each entity, so a new relation has to be added
// to all three.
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

// The way back from a sub-record to its owner is the same for events and tasks, so the master
// entity is not looked at.
NameMap<std::string> KYVSyncEventTransformer::entityToBackRelationShipForMasterEntity(std::string_view) {
  return {{TavoxEntity_Calendars_Recurrence, TavoxRelationship_Calendars_Recurrence_Owner},
          {TavoxEntity_Calendars_AudioAlarm, TavoxRelationship_Calendars_AudioAlarm_Owner},
          {TavoxEntity_Calendars_DisplayAlarm, TavoxRelationship_Calendars_DisplayAlarm_Owner}};
}

// Attributes and relations wanted beside the sub-records. Among them are the calendar, which
// decides where a record belongs, and for events the links between a main event and its detached
// occurrences.
NameSet KYVSyncEventTransformer::extraKeysForMasterEntity(std::string_view masterEntity) {
  if (isTaskEntity(masterEntity))
    return {TavoxAttribute_Calendars_Task_StartDate, TavoxRelationship_Calendars_Task_Calendar};
  return {TavoxRelationship_Calendars_Event_Calendar, TavoxRelationship_Calendars_Event_MainEvent,
          TavoxRelationship_Calendars_Event_DetachedEvents, TavoxAttribute_Calendars_Event_OriginalDate};
}

// The way to the phone and back and the formatting steps are each a type of their own, made for one record.

void KYVSyncEventTransformer::mangleRecordBeforePushingToDevice(records::GenericDataClass& object) {
  EventPush(*this, object).run();
}

// The counterpart of the push: it relies on the properties that the push left on the record
// object, so a change to what one side writes must be matched on the other.
void KYVSyncEventTransformer::unmangleRecordAfterReadingFromDevice(records::GenericDataClass& object) {
  EventReadBack(*this, object).run();
}

std::optional<Dictionary> KYVSyncEventTransformer::formatRecord(Dictionary record) {
  // The name may be a reference into the record, so it must not be read once the record has been
  // moved. Each branch below returns straight after its move for that reason.
  const std::string& entity = record[TavoxRecordEntityNameKey].textValue();
  EventFormatting formatting(*this);
  if (entity == TavoxEntity_Calendars_Event) return formatting.formatEventRecord(std::move(record));
  if (entity == TavoxEntity_Calendars_Task) return formatting.formatTaskRecord(std::move(record));
  if (entity == TavoxEntity_Calendars_DisplayAlarm || entity == TavoxEntity_Calendars_AudioAlarm)
    return formatting.formatDisplayAndAudioAlarm(std::move(record));
  if (entity == TavoxEntity_Calendars_Recurrence) return formatting.formatRecurrence(std::move(record));
  // Entities without a formatting step, such as attendees, go through unchanged.
  return record;
}

// Works on the whole object, not on single records as formatRecord does, because the choice of one
// alarm needs all the alarms side by side. Two audio alarms and one display alarm end as one audio
// alarm.
void KYVSyncEventTransformer::formatAssembledRecord(records::GenericDataClass& object) {
  if (!_options.hasOneAlarm) return;
  records::KYVPseudoArray* audio = object.subRecordsForKey(TavoxRelationship_Calendars_Event_AudioAlarms);
  records::KYVPseudoArray* display = object.subRecordsForKey(TavoxRelationship_Calendars_Event_DisplayAlarms);
  // An audio alarm, when there is one, is the one the phone gets.
  if (audio && !audio->empty()) {
    // The range is a start and a count: everything after the first goes. With a single alarm the
    // count is 0 and nothing is removed, while an empty array would make the count wrap or go
    // negative, hence the check above.
    audio->removeObjectsInRange(1, audio->count() - 1);
    if (display) display->removeObjectsInRange(0, display->count());
  } else if (display && !display->empty()) {
    display->removeObjectsInRange(1, display->count() - 1);
  }
}

// Only the presence of the completion date counts, not its value, and any status the task had is
// overwritten.
void KYVSyncEventTransformer::formatStatusFromCompletionDate(Dictionary& task) {
  task.set(TavoxAttribute_Calendars_Task_Status,
           task.contains(TavoxAttribute_Calendars_Task_CompletionDate) ? "completed" : "needsaction");
}

// Rule or occurrences.

bool KYVSyncEventTransformer::deviceSupportRecurrentEvent(records::GenericDataClass& object) {
  // True means that the phone gets the rule itself. An event with no rule gives false, and so does
  // one with several, since only a single rule is passed on to deviceHandleRule.
  const Dictionary& event = object.mutableDictionary();
  const Array& rules = event[TavoxRelationship_Calendars_Event_Recurrences].elements();
  if (rules.empty()) {
    QVL_LOG("this event is not recurrent\n%@", event);
    return false;
  }
  if (rules.size() > 1) {
    QVL_LOG("whaow, two recurrence rules");
    return false;
  }
  // A record without an original or without an identifier goes on with empty ones; the empty
  // identifier makes storedRawProperties return an empty value.
  const Dictionary original = object.hasOriginalRecord() ? object.originalRecord() : Dictionary();
  const std::string identifier = object.hasMasterIdentifier() ? object.masterIdentifier() : std::string();
  const bool handled = deviceHandleRule(rules.front().entries(), event, identifier, original);
  QVL_LOG("do we handle the rule: %d", handled);
  return handled;
}

// Tests run from the general to the particular, and the first that decides ends the matter. The
// phone's limits on all-day and multi-day events come before the parser is asked, so a parser that
// could write the rule does not override them.
bool KYVSyncEventTransformer::deviceHandleRule(const Dictionary& rule, const Dictionary& event,
                                               std::string_view masterIdentifier, const Dictionary& originalEvent) {
  // Full recurrence outranks all the checks below, including the one for a start that changes
  // weekday.
  if (_options.hasFullRecurrence) return true;
  if (calcore::isAllDayEvent(event) && !_options.handleAllDayRecurrent) {
    QVL_LOG("Exploding recurrence rule, because device doesn't support recurrent all-day events");
    return false;
  }
  if (calcore::isMultiDayEvent(event) && !_options.handleMultiDayRecurrent) {
    QVL_LOG("Exploding recurrence rule, because device doesn't support recurrent multi-day events");
    return false;
  }
  // Checked before either parser, as the parsers are given no next time zone to judge by.
  if (startCrossesDayInNextZone(event)) return false;
  // When both kinds of recurrence are set, this one is used and the Symbian branch is not reached.
  if (_options.hasVCalRecurrence) {
    PhoneObjectParser* parser = phoneParser();
    // Without a manager (the engine's formatter) there is no phone to ask.
    if (!parser && !_calendarManager) return false;
    // With a manager there is a phone, and its parser is needed for an answer, so a missing one
    // raises an error instead of passing for a plain no.
    if (!parser) raiseInvalidArgument("parser");
    const auto* test = dynamic_cast<const VCalParserExternal*>(parser);
    // A parser of another type cannot judge the rule, which counts as a no and sends the
    // occurrences.
    return test && test->deviceHandleRule(rule, event, storedRawProperties(masterIdentifier), originalEvent);
  }
  if (_options.hasSymbianRecurrence) {
    QVL_LOG("we are on symbian");
    PhoneObjectParser* parser = phoneParser();
    if (!parser && !_calendarManager) return false;
    if (!parser) raiseInvalidArgument("agentParser");
    const auto* test = dynamic_cast<const SymbianRecurrenceParser*>(parser);
    return test && test->deviceHandleRule(rule, event, originalEvent);
  }
  // A phone described with no kind of recurrence gets occurrences.
  return false;
}

// A rule is written on the phone's clock: when the start falls on another weekday there, a weekly rule would name the
// wrong days, so the occurrences go instead. The authoring tool shows rules as they are.
bool KYVSyncEventTransformer::startCrossesDayInNextZone(const Dictionary& event) const {
  engine::DataClassDriver* manager = syncManager();
  if (manager && manager->isInVesprane()) return false;
  const std::optional<CalendarDate> start = event[TavoxAttribute_Calendars_Event_StartDate].date();
  const std::optional<TimeZone> nextZone = owner() ? owner()->_nextTimeZone() : std::nullopt;
  // With any of these there is no shift to measure: no start date, no known next zone, a floating
  // time that reads the same in every zone, or a start already in that zone.
  if (!start || !nextZone || start->timeZone().isFloating() || start->timeZone() == *nextZone) return false;
  QVL_LOG("timezone mismatch on event");
  // Only the weekday is compared. A start on Monday at 23:30 +0000 is Tuesday 00:30 in a zone one
  // hour ahead, so the rule is given up; a start at 12:00 becomes 13:00, still Monday, and the
  // rule can stay.
  if (start->inTimeZone(*nextZone).dayOfWeek() != start->dayOfWeek()) {
    QVL_LOG("event crosses day boundary, exploding!!");
    return true;
  }
  QVL_LOG("this one is safe");
  return false;
}

// Fetches what the store holds under RawProperties for this record, for the parser to weigh beside
// the rule. The value is empty without a manager, an identifier or a store.
Value KYVSyncEventTransformer::storedRawProperties(std::string_view masterIdentifier) const {
  if (!_calendarManager || masterIdentifier.empty()) return {};
  engine::KYVSyncDeviceManager& devices = _calendarManager->kyvDeviceManager();
  // Asked first, so that a device without a store for this data class gives an empty value and
  // storeForDeviceDataClass is not called for it.
  if (!devices.hasStoreForDeviceDataClass(_calendarManager->deviceDataClass())) return {};
  const Dictionary stored = devices.storeForDeviceDataClass(_calendarManager->deviceDataClass())
                                .getPrivateStorageDeviceRecordForKey(masterIdentifier);
  return stored["RawProperties"];
}

}  // namespace conduit::dataclasses

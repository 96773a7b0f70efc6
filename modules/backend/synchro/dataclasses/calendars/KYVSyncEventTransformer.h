#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/PhoneObjectParser.h"
#include "api/TavoxRecordSnapshot.h"
#include "backend/synchro/dataclasses/calendars/CalendarInterfaces.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"
#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

namespace conduit::engine {
class DataClassManager;
class DataClassDriver;
}  // namespace conduit::engine

namespace conduit::dataclasses {

class KYVSyncCalendarList;

// What the event transformer asks of the calendar manager that owns it. A transformer made without manager (for the
// engine's formatter) has none and answers as if alarms were on and the phone's zone unknown.
class EventTransformerOwner {
 public:
  virtual ~EventTransformerOwner() = default;

  // The user's alarm setting for this sync.
  virtual bool shouldSyncAlarm() const = 0;
  // The zone the phone's dates are written in during this sync; nothing before the manager has chosen it.
  virtual std::optional<TimeZone> _nextTimeZone() const = 0;
};

// Every option that a phone description may give the calendar data class, with its default. The keys are the field
// names; a few other keys reach them through the converting setters of the transformer.
struct EventTransformerOptions {
  bool hasEvent = false;
  bool hasTask = false;
  bool supportsTZ = false;
  bool supportsTZInRecurrentEvents = true;
  bool supportsTZInRegularEvents = true;
  bool supportsTZInTodo = true;
  bool supportsGMTDates = false;
  bool allDayInLocalDateTime = false;  // Kept for descriptions that give it; no step reads it.
  bool motorolaLegacyCompatibility = false;
  bool hasAllDayEvents = true;
  bool hasAllDayMultiDay = true;
  bool hasAllDayFromMidnightTo235900 = false;
  bool needsEndDateAtMidnight00 = false;
  bool hasFakeAllDay = false;
  bool allDayAlarmAtMidnight = false;
  bool allDayHaveNoLocation = false;
  bool hasFullRecurrence = false;
  bool hasVCalRecurrence = false;
  bool hasSymbianRecurrence = false;
  bool handleAllDayRecurrent = true;
  bool handleMultiDayRecurrent = true;
  bool needsToFormatCountToUntilDate = false;
  bool needsToFormatUntilDateToCount = false;
  bool needsToFormatUntilDateToLastOccurrence = true;
  std::optional<CalendarDate> untilDateValueWhenMissing;
  Value countValueWhenMissing;
  bool untilDateIsDateOnly = true;
  bool exDatesAreDateOnly = true;
  bool hasDetachEvents = false;
  bool hasOneAlarm = true;
  bool hasOneAlarmType = true;
  bool alarmTypeIsDisplay = false;
  bool hasOnlyAbsoluteAlarms = true;
  bool hasOnlyRelativeAlarm = false;  // Kept for descriptions that give it; no step reads it.
  bool doNotSyncAlarmIfAfterStartDateTime = false;
  bool doNotSyncAlarmIfSameDayAsADE = false;
  bool doNotSyncAlarmIfSameDayAsDueDate = false;
  bool syncAlarmOnlyIfSameDayAsADEStartDate = false;
  bool doNotSyncAlarmIfCompleted = false;
  bool doNotSyncAlarmForTask = false;
  bool doNotSyncAlarmForADE = false;
  bool setAllDayTimeWithAlarmTime = false;
  Value maxMinutesNbDeltaForAlarm;                       // Minutes; absent or 0 is no limit.
  std::vector<std::int64_t> allowedAlarmRelativeValues;  // Minutes before the reference; empty is any.
  bool tasksNeedsDate = false;                           // Kept for descriptions that give it; no step reads it.
  bool dueDateIsDateOnly = true;
  bool completionDateIsDateOnly = false;
  bool setDueDateToCompletionDateIfCompleted = false;
  bool statusDeducedFromCompletionDate = false;
  std::optional<CalendarDate> dueDateValueWhenMissing;
  bool setDefaultClass = false;
  bool setDefaultStatus = false;
  Value defaultPriority;
  std::optional<CalendarDate> dontSyncEventBeforeDate;
};

// The record transformer of the calendar data class: everything phone-specific about events and tasks is decided
// here. Before a record goes to the phone it is formatted (defaults, all-day events the phone cannot keep, alarm
// rules, recurrence limits) and then fitted to the phone's conventions of zones, alarms and exception dates, noting on
// the record object what was changed; when the phone sends the record back, those notes undo what was done only for
// the phone's sake. It also decides whether a recurring event goes to the phone as a rule or as occurrences.
//
// The calendar manager makes one per sync; the engine's formatter makes one without manager, so every step copes
// without it. The transformer keeps no state between records. One thread at a time: the sync thread, or the thread on
// which the engine formats.
class KYVSyncEventTransformer : public records::KYVSyncDataClassHelper, public CalendarHelper {
 public:
  static constexpr std::string_view ClassName = "KYVSyncEventTransformer";

  // Applies the description's options over the defaults, then the rules that tie options together.
  template <class Transformer = KYVSyncEventTransformer>
  static std::shared_ptr<Transformer> create(const Dictionary& properties);
  KYVSyncEventTransformer() = default;

  // The sync's transport, which may ask for the legacy date convention, is asked at the first record pushed.
  void setDataClassManager(engine::SyncDataClassManager* manager) override;
  void _setMotorolaLegacyCompatibility(bool on) { _options.motorolaLegacyCompatibility = on; }
  const EventTransformerOptions& options() const { return _options; }

  // What the calendar manager asks.
  bool deviceSupportRecurrentEvent(records::GenericDataClass& object) override;
  bool hasAllDayEvents() const { return _options.hasAllDayEvents; }
  bool hasAllDayMultiDay() const { return _options.hasAllDayMultiDay; }
  bool supportsGMTDates() const { return _options.supportsGMTDates; }
  bool hasEvent() const { return _options.hasEvent; }
  bool hasTask() const { return _options.hasTask; }
  // "completed" with a completion date, else "needsaction": for phones that keep no status.
  static void formatStatusFromCompletionDate(Dictionary& task);
  // Whether the phone keeps this record's zone.
  bool supportsTZForRecord(const Dictionary& record) const;

  Names allPossibleEntities() const override;
  std::vector<std::shared_ptr<TavoxFiltering>> extraFiltersForClientIdentifier(
      std::string_view clientIdentifier) override;

  // The generic assembler's tables; only Event and Task are masters.
  Names masterRelationKeysForMasterEntity(std::string_view masterEntity) override;
  NameMap<std::string> relationKeysToSubEntitiesForMasterEntity(std::string_view masterEntity) override;
  NameMap<std::string> entityToBackRelationShipForMasterEntity(std::string_view masterEntity) override;
  NameSet extraKeysForMasterEntity(std::string_view masterEntity) override;
  void addCustomField(Dictionary&, std::string_view) override {}
  void sortRelation(Names&, const Records&, std::string_view) override {}

  // Formatting for the phone: nothing rejects the record.
  std::optional<Dictionary> formatRecord(Dictionary record) override;
  void formatAssembledRecord(records::GenericDataClass& object) override;

  // The two ends of a record's way to the phone and back.
  void mangleRecordBeforePushingToDevice(records::GenericDataClass& object) override;
  void unmangleRecordAfterReadingFromDevice(records::GenericDataClass& object) override;

 protected:
  bool setOption(std::string_view key, const Value& value) override;

  // The pieces of the sync that the steps reach through the calendar manager; each is null, or nothing, without one.
  virtual engine::DataClassDriver* syncManager() const;
  virtual KYVSyncCalendarList* calendarList() const;
  virtual PhoneObjectParser* phoneParser() const;
  virtual std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() const;
  virtual EventTransformerOwner* owner() const { return _owner; }
  // The phone's zone for this sync: the description's, else the system's.
  virtual TimeZone phoneTimeZone() const;

 private:
  // The steps of one record reach the options and the pieces of the sync.
  friend class EventPush;
  friend class EventReadBack;
  friend class EventFormatting;

  void applyPostRules();
  // The option, or the legacy convention that the sync's transport asks for.
  bool motorolaLegacyCompatibility();
  bool deviceHandleRule(const Dictionary& rule, const Dictionary& event, std::string_view masterIdentifier,
                        const Dictionary& originalEvent);
  bool startCrossesDayInNextZone(const Dictionary& event) const;
  // The one alarm kind that the phone keeps for the entity's records.
  bool phoneAlarmKindIsDisplay(std::string_view entity) const;
  // What the codec kept of the phone's own lines for the record when it was last read.
  Value storedRawProperties(std::string_view masterIdentifier) const;

  EventTransformerOptions _options;
  engine::DataClassManager* _calendarManager = nullptr;
  EventTransformerOwner* _owner = nullptr;
  bool _legacyTransportAsked = false;
};

template <class Transformer>
std::shared_ptr<Transformer> KYVSyncEventTransformer::create(const Dictionary& properties) {
  std::shared_ptr<Transformer> transformer = KYVSyncDataClassHelper::create<Transformer>(properties);
  static_cast<KYVSyncEventTransformer&>(*transformer).applyPostRules();
  return transformer;
}

}  // namespace conduit::dataclasses

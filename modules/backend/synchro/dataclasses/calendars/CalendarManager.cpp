// The calendar manager's own work: what is synced, the expansion window, the phone's zone and alarm setting from one
// sync to the next, the calendar of new phone events and the report texts. The trackers' registry and the routing
// between them and the base class are in CalendarManagerTrackers.cpp.

#include "backend/synchro/dataclasses/calendars/CalendarManager.h"

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/context/SyncSettings.h"
#include "backend/synchro/dataclasses/calendars/EventRecordProperties.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncCalendarList.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/engine/SyncCalendarList.h"
#include "platform/Exception.h"
#include "platform/Localization.h"

namespace conduit::dataclasses {
namespace {

using calcore::CALDate;

constexpr char SynchroTable[] = "Synchro";
constexpr char PListVersionKey[] = "PListVersion";
constexpr char OnlyEventsKey[] = "onlyEvents";
constexpr char OnlyTasksKey[] = "onlyTasks";
// The phone's memory is full; worded for what this class holds.
constexpr int PhoneFullCode = 9000;
constexpr int CalendarFullCode = 9002;
constexpr int TasksFullCode = 9003;
constexpr int CalendarAndTasksFullCode = 9004;

CALDate calendarCoreDate(const CalendarDate& date) {
  if (date.timeZone().isFloating())
    return CALDate::dateWithTimeIntervalSince1970(CALDate::Kind::DateTime,
                                                  static_cast<double>(date.timeIntervalSince1970()));
  return CALDate::fromCalendarDate(date);
}

std::shared_ptr<records::KYVSyncDataClassHelper> makeEventTransformer(const Dictionary& properties) {
  return KYVSyncEventTransformer::create(properties);
}

}  // namespace

CalendarManager::CalendarManager(std::string deviceDataClass, engine::DataClassDriver& driver)
    : DataClassManager(std::move(deviceDataClass), driver), _range(CALDate(), CALDate()) {}

CalendarManager::~CalendarManager() = default;

void CalendarManager::initialise(const Dictionary& properties) {
  QVL_LOG("deviceDataClass %@", deviceDataClass());
  // Descriptions before the second version knew nothing but both.
  const bool both = properties[PListVersionKey].intValue() < 2;
  _hasEvent = _hasTask = both;
  DataClassManager::initialise(properties);
  if (!_hasEvent && !_hasTask) {
    QVL_LOG("fix the configuation of calendars.  Either events or Todos must be enable");
    raiseInvalidArgument("fix the configuation of calendars.  Either events or Todos must be enable");
  }
  _backRel = {TavoxRelationship_Calendars_Recurrence_Owner};
  if (_hasEvent) _masterEntities.emplace_back(TavoxEntity_Calendars_Event);
  if (_hasTask) _masterEntities.emplace_back(TavoxEntity_Calendars_Task);

  Dictionary& settings = syncManager().syncSettings();
  const CalendarDate past = context::kyv_leftExpansionWindow(settings);
  const CalendarDate future = context::kyv_rightExpansionWindow(settings);
  QVL_LOG("expansion window is [%@, %@]", past, future);
  _range = calcore::CALTimeRange(calendarCoreDate(past), calendarCoreDate(future));
  _nextZone = context::currentTimeZone(syncManager().syncClient());
  QVL_LOG("_nextTimeZone = %@", _nextZone.name());
}

// The two keys differ on purpose: "onlyTasks" NO turns events on and leaves tasks as they were.
bool CalendarManager::setOption(std::string_view key, const Value& value) {
  if (key == OnlyEventsKey) {
    _hasEvent = true;
    _hasTask = !value.boolValue();
    return true;
  }
  if (key == OnlyTasksKey) {
    if (value.boolValue()) {
      _hasEvent = false;
      _hasTask = true;
    } else {
      _hasEvent = true;
    }
    return true;
  }
  return DataClassManager::setOption(key, value);
}

std::string CalendarManager::standardDataClassName() const { return TavoxDataClass_Calendars; }

std::string CalendarManager::localizedDataClassName() const {
  return localizedString(_hasEvent ? "Calendars" : "Tasks");
}

Names CalendarManager::masterEntities() const {
  KYV_ASSERT_MESSAGE(!_masterEntities.empty(), "_masterEntities");
  return _masterEntities;
}

Names CalendarManager::backRelations() const {
  KYV_ASSERT_MESSAGE(!_backRel.empty(), "_backRel");
  return _backRel;
}

engine::PhoneClasses::HelperMaker CalendarManager::recordTransformerClassFromDataClassProperties(
    const Dictionary& /*properties*/) const {
  return makeEventTransformer;
}

CalendarHelper& CalendarManager::calendarHelper() {
  auto* helper = dynamic_cast<CalendarHelper*>(&dataClassHelper());
  KYV_ASSERT_MESSAGE(helper, "the helper of %@ is no event transformer", deviceDataClass());
  return *helper;
}

NewEventCalendars* CalendarManager::calendarList() const { return dynamic_cast<NewEventCalendars*>(_calendarList); }

void CalendarManager::willStartSync() {
  DataClassManager::willStartSync();
  _calendarList = &syncManager().calendarsList();
  syncManager().phone().setTimeZone(_previousTimeZone.value_or(_nextZone));
}

void CalendarManager::postInitWithDictionary() {
  DataClassManager::postInitWithDictionary();
  KYV_ASSERT_MESSAGE(!_phonesIdToTracker, "nil == _phonesIdToTracker");
  restoreTrackers();
  const Value zone = kyvDeviceManager().propertyForKey(PreviousTimeZoneKey, deviceDataClass());
  _previousTimeZone = zone.timeZone();
  _unfinishedTimeZone = kyvDeviceManager().propertyForKey(UnfinishedTimeZoneKey, deviceDataClass()).timeZone();
  _previousRange =
      calcore::CALTimeRange::fromValue(kyvDeviceManager().propertyForKey(PreviousRangeKey, deviceDataClass()));
  const Value alarm = kyvDeviceManager().propertyForKey(ShouldSyncAlarmKey, deviceDataClass());
  _previousShouldSyncAlarm = alarm.isNumber() ? alarm.boolValue() : true;
  if (!_recIdToTracker) {
    QVL_LOG("first time");
    _recIdToTracker.emplace();
    _phonesIdToTracker.emplace();
  }
  KYV_ASSERT_MESSAGE(_phonesIdToTracker, "_phonesIdToTracker");
}

void CalendarManager::restoreTrackers() {
  Value stored = kyvDeviceManager().propertyForKey(TrackersKey, deviceDataClass());
  if (!stored.dictionary()) stored = kyvDeviceManager().propertyForKey(LegacyTrackersKey, deviceDataClass());
  if (!stored.dictionary()) return;
  _recIdToTracker.emplace();
  for (const auto& [identifier, archive] : stored.entries()) {
    std::shared_ptr<TrackRecurrence> tracker = TrackRecurrence::fromValue(archive);
    if (!tracker) {
      QVL_LOG("unreadable tracker under %@", identifier);
      continue;
    }
    tracker->setCalendarManager(*this);
    _recIdToTracker->insert_or_assign(identifier, std::move(tracker));
  }
  _restorePhoneIDToTracker();
  QVL_LOG("%@ %@", keysOf(*_recIdToTracker), _phonesIdToTracker ? keysOf(*_phonesIdToTracker) : Names());
}

void CalendarManager::archiveInDictionary() {
  DataClassManager::archiveInDictionary();
  if (_recIdToTracker) {
    Dictionary trackers;
    for (const auto& [identifier, tracker] : *_recIdToTracker) trackers.set(identifier, tracker->toValue());
    kyvDeviceManager().setProperty(trackers, TrackersKey, deviceDataClass());
  }
  if (_previousTimeZone) kyvDeviceManager().setProperty(*_previousTimeZone, PreviousTimeZoneKey, deviceDataClass());
  kyvDeviceManager().setProperty(_unfinishedTimeZone ? Value(*_unfinishedTimeZone) : Value::null(),
                                 UnfinishedTimeZoneKey, deviceDataClass());
  if (_previousRange) kyvDeviceManager().setProperty(_previousRange->toValue(), PreviousRangeKey, deviceDataClass());
  kyvDeviceManager().setProperty(_previousShouldSyncAlarm, ShouldSyncAlarmKey, deviceDataClass());
}

void CalendarManager::setSlowSync() {
  if (_recIdToTracker)
    for (const auto& [identifier, tracker] : *_recIdToTracker) tracker->setSlowSync();
  DataClassManager::setSlowSync();
}

void CalendarManager::reset() {
  QVL_LOG("resetting %@", deviceDataClass());
  if (_recIdToTracker) _recIdToTracker->clear();
  if (_phonesIdToTracker) _phonesIdToTracker->clear();
  _previousTimeZone.reset();
  _unfinishedTimeZone.reset();
  if (NewEventCalendars* list = calendarList()) list->refresh();
  DataClassManager::reset();
}

void CalendarManager::processChangesFromDevice(Error& error) {
  DataClassManager::processChangesFromDevice(error);
  _deviceChangesComplete = !error;
}

void CalendarManager::endOfChangesFromDevice() {
  DataClassManager::endOfChangesFromDevice();
  KYV_ASSERT_MESSAGE(_recIdToTracker, "_recIdToTracker not initialized");
  KYV_ASSERT_MESSAGE(_phonesIdToTracker, "_phonesIdToTracker not initialized");
  for (const auto& [identifier, tracker] : NameMap<std::shared_ptr<TrackRecurrence>>(*_recIdToTracker)) {
    // A full send that could not be read whole would turn every occurrence it missed into an exception date.
    if (!_deviceChangesComplete) tracker->abandonSlowSync();
    if (_deviceChangesComplete) tracker->forgetUnclaimedAdditions();
    tracker->commit();
  }
  checkTimeZone();
  checkAlarmSetting();
  checkWindow();
}

void CalendarManager::checkTimeZone() {
  syncManager().phone().setTimeZone(_nextZone);
  _timeZoneStepRan = true;
  // A refresh cut short may have left records in the zone it was giving, even when the phone is back in its own.
  const bool unfinished = _unfinishedTimeZone && !(*_unfinishedTimeZone == _nextZone);
  if (!unfinished && (!_previousTimeZone || *_previousTimeZone == _nextZone)) return;
  QVL_LOG("time zone mismatch, we push all");
  // What each record is read back in until the phone takes it again, for a refresh that is cut short.
  for (const std::string& key : store().allRecordsKeysOfDevice())
    _readBackZonesBefore.insert_or_assign(
        key, kyvDeviceManager().propertyForKey(key, deviceDataClass())[properties::EventTimeZoneWhenReadBack]);
  refreshAllRecordsOnDevice();
  _zoneRefreshQueued = true;
}

// A record is read in the zone it was written in, which may not be the phone's after a sync cut short.
void CalendarManager::readRecord(std::string_view key, const std::function<void()>& read) {
  engine::JxPhone& phone = syncManager().phone();
  const TimeZone reading = phone.timeZone();
  const TimeZone written = zoneReadIn(key);
  if (written == reading) return read();
  phone.setTimeZone(written);
  read();
  phone.setTimeZone(reading);
}

TimeZone CalendarManager::zoneReadIn(std::string_view key) const {
  const std::optional<TimeZone> written =
      kyvDeviceManager().propertyForKey(key, deviceDataClass())[properties::EventTimeZoneWhenReadBack].timeZone();
  return written.value_or(syncManager().phone().timeZone());
}

// A record is read in the zone it was last known to hold; a sync cut short after the phone was given the next zone may
// have left it in that one. So may a sync that sent it again in the phone's own zone and lost the answer, after a
// sync cut short elsewhere had left it in another: the phone is then back in its zone, the record is not.
bool CalendarManager::readWithNextSettings(std::string_view key, const std::function<void()>& read) {
  const TimeZone given = zoneLastGiven();
  if (!_previousTimeZone || zoneReadIn(key) == given) return false;
  engine::JxPhone& phone = syncManager().phone();
  const TimeZone reading = phone.timeZone();
  phone.setTimeZone(given);
  read();
  phone.setTimeZone(reading);
  return true;
}

void CalendarManager::phoneHoldsCopyWithNextSettings(std::string_view key) { readBackIn(key, Value(zoneLastGiven())); }

// The zone of the last refresh cut short; when none was noted (the process died, or the store went back), the one
// the phone is to be given now, which a cut sync was most likely giving too.
TimeZone CalendarManager::zoneLastGiven() const { return _unfinishedTimeZone.value_or(_nextZone); }

// A record is read back in the zone its push wrote it in, which its properties name from the moment it is queued. One
// the phone did not take still holds the old zone's times.
void CalendarManager::keepOldZoneForWhatThePhoneDidNotTake() {
  for (const auto& [key, zone] : _readBackZonesBefore)
    if (!_takenByPhone.contains(key)) readBackIn(key, zone);
}

// Absent, the record is read back in the zone the phone is read in.
void CalendarManager::readBackIn(std::string_view key, const Value& zone) {
  Value properties = kyvDeviceManager().propertyForKey(key, deviceDataClass());
  if (!properties.dictionary()) {
    if (zone.isAbsent()) return;
    properties = Dictionary();
  }
  Dictionary* kept = properties.dictionary();
  if ((*kept)[properties::EventTimeZoneWhenReadBack] == zone) return;
  QVL_LOG("%@ holds the times of %@", key, zone);
  if (zone.isAbsent())
    kept->remove(properties::EventTimeZoneWhenReadBack);
  else
    kept->set(properties::EventTimeZoneWhenReadBack, zone);
  kyvDeviceManager().setProperty(std::move(properties), key, deviceDataClass());
}

// Every record queued again was sent and answered, and every occurrence a tracker sent again too.
bool CalendarManager::refreshReachedPhone() const {
  if (invalidatedIDs() && !invalidatedIDs()->empty()) return false;
  if (store()._numberOfChangesToCommit() > 0 || !store().allSentChangesAnswered() || store().storageError())
    return false;
  if (_recIdToTracker)
    for (const auto& [identifier, tracker] : *_recIdToTracker)
      if (!tracker->pendingPushes().empty()) return false;
  return true;
}

void CalendarManager::checkAlarmSetting() {
  const Value setting = syncManager().syncSettings()[SyncAlarmSettingKey];
  if (setting.isAbsent()) QVL_LOG("no setting for the key %@.  assuming we sync alarms", SyncAlarmSettingKey);
  const bool syncAlarm = setting.isAbsent() ? true : setting.boolValue();
  if (syncAlarm == _previousShouldSyncAlarm) return;
  QVL_LOG("now we %s sync alarm, we push all", syncAlarm ? "should" : "should not");
  refreshAllRecordsOnDevice();
  _previousShouldSyncAlarm = syncAlarm;
}

void CalendarManager::checkWindow() {
  QVL_LOG("_previousRange = %@\n_range = %@", _previousRange, _range);
  if (_previousRange && !_previousRange->isEqualTo(_range)) {
    QVL_LOG("expansion window changes since the last time");
    for (const auto& [identifier, tracker] : *_recIdToTracker) tracker->markAsDirtyIfExpanded();
  }
  _previousRange = _range;
}

void CalendarManager::endOfChangesFromEngine() {
  DataClassManager::endOfChangesFromEngine();
  if (!_recIdToTracker) return;
  for (const auto& [identifier, tracker] : NameMap<std::shared_ptr<TrackRecurrence>>(*_recIdToTracker))
    if (identifier == tracker->identifier()) tracker->pushOnPhoneIfDirty();
}

void CalendarManager::endOfSync() {
  QVL_LOG("called here for %@", deviceDataClass());
  // A phone that did not take all it was sent for a new zone still holds times of the old one: the next sync reads
  // it in the old zone and sends it everything again.
  const bool zoneReached = _timeZoneStepRan && (!_zoneRefreshQueued || refreshReachedPhone());
  if (_phonesIdToTracker) QVL_LOG("old phoneid->tracker: %@", keysOf(*_phonesIdToTracker));
  if (_phonesIdToTracker) _phonesIdToTracker->clear();
  if (_recIdToTracker) {
    std::erase_if(*_recIdToTracker, [](const auto& entry) {
      const auto& [identifier, tracker] = entry;
      return !tracker->hasMainEvent() || identifier != tracker->identifier() || tracker->isDeleted();
    });
    for (const auto& [identifier, tracker] : *_recIdToTracker) tracker->endOfSync();
  }
  _restorePhoneIDToTracker();
  if (zoneReached) {
    _previousTimeZone = _nextZone;
    _unfinishedTimeZone.reset();
  } else if (_zoneRefreshQueued) {
    _unfinishedTimeZone = _nextZone;
    keepOldZoneForWhatThePhoneDidNotTake();
  }
  if (invalidatedIDs() && !invalidatedIDs()->empty()) QVL_LOG("some event were not updated: %@", *invalidatedIDs());
  DataClassManager::endOfSync();
}

void CalendarManager::addObjectToCorlane(const std::shared_ptr<records::GenericDataClass>& object) {
  giveCalendar(object->mutableDictionary(), *object);
  DataClassManager::addObjectToCorlane(object);
}

void CalendarManager::giveCalendar(Dictionary& record, const records::GenericDataClass& object) {
  if (syncSession().clientInfoForRecordWithIdentifier(object.masterIdentifier()).isPresent()) {
    // The engine keeps its own main event and original date for a record it knows.
    record.remove(TavoxRelationship_Calendars_Event_MainEvent);
    record.remove(TavoxAttribute_Calendars_Event_OriginalDate);
    return;
  }
  if (record.contains(TavoxRelationship_Calendars_Event_Calendar)) return;
  QVL_LOG("this is a new guy");
  NewEventCalendars* list = calendarList();
  if (!list) {
    QVL_LOG("no calendar list for %@", object.masterIdentifier());
    return;
  }
  const Value homeCalendar = object.propertyForKey("HomeCalendar");
  const std::string* home = homeCalendar.text();
  if (home && list->calendarRecordForIdentifier(*home)) {
    QVL_LOG("we know it");
    return record.set(TavoxRelationship_Calendars_Event_Calendar, Array{Value(*home)});
  }
  record.set(TavoxRelationship_Calendars_Event_Calendar, list->calendarRelationForNewEvents());
}

Error CalendarManager::specializeErrorIfPossible(const Error& error) {
  if (!isSyncErrorMatchingCode(error, PhoneFullCode)) return DataClassManager::specializeErrorIfPossible(error);
  const int code = _hasEvent && _hasTask ? CalendarAndTasksFullCode : _hasEvent ? CalendarFullCode : TasksFullCode;
  return kyvErrorWithDomain(KYVSyncErrorDomain, code);
}

std::optional<std::string> CalendarManager::stringOfRecord(const Dictionary& record, std::string* type,
                                                           bool allDay) const {
  const std::string& entity = entityNameOf(record);
  if (entity == TavoxEntity_Calendars_Event) {
    std::string title = record[TavoxAttribute_Calendars_Event_Summary].textValue();
    if (title.empty()) title = localizedString("<event with no summary>", SynchroTable);
    const std::optional<CalendarDate> start = record[TavoxAttribute_Calendars_Event_StartDate].date();
    if (start && !calcore::isRecurrent(record)) {
      const bool day = allDay || record[TavoxAttribute_Calendars_Event_AllDay].boolValue();
      title = formatText("%@, %@", title, start->descriptionWithCalendarFormat(day ? "%m/%d/%Y" : "%m/%d/%Y %H:%M"));
    }
    if (type) *type = localizedString("Event(s)", SynchroTable);
    return title;
  }
  if (entity == TavoxEntity_Calendars_Task) {
    std::string title = record[TavoxAttribute_Calendars_Task_Summary].textValue();
    if (title.empty()) title = localizedString("<task with no summary>", SynchroTable);
    if (type) *type = localizedString("Task(s)", SynchroTable);
    return title;
  }
  // Records come from the engine: one of another entity is reported without a title rather than stopping the sync.
  QVL_LOG("unknown record type: %@", record);
  return std::nullopt;
}

void CalendarManager::reportRefusalOnRecord(const Dictionary& record, std::string_view /*identifier*/) {
  std::string type;
  const std::optional<std::string> title = stringOfRecord(record, &type);
  if (title) syncManager().reportRefusal(*title, TavoxDataClass_Calendars);
}

void CalendarManager::aclViolationOnRecord(const Dictionary& record, const Dictionary& properties) {
  std::string type;
  const std::optional<std::string> title = stringOfRecord(record, &type, properties["NoModify"].boolValue());
  if (!title) return;
  syncManager().reportACLViolation(*title, localizedReasonFromProperties(properties).value_or(""));
}

std::optional<std::string> CalendarManager::localizedReasonFromProperties(const Dictionary& properties) {
  if (properties["NoModify"].boolValue()) return localizedString("all-day events");
  if (properties["ReadOnly"].boolValue()) return localizedString("events in a read only calendar");
  return localizedString("read-only events");
}

void addCalendarClasses(engine::PhoneClasses& classes) {
  classes.addManager(std::string(CalendarManager::ClassName),
                     [](const Dictionary& properties, std::string_view deviceDataClass,
                        engine::DataClassDriver& driver) -> std::shared_ptr<engine::SyncDataClassManager> {
                       return engine::DataClassManager::create<CalendarManager>(properties, deviceDataClass, driver);
                     });
  classes.addHelper(std::string(KYVSyncEventTransformer::ClassName), makeEventTransformer);
  classes.setCalendarListMaker([](std::filesystem::path path, engine::DataClassDriver& driver) {
    return std::unique_ptr<engine::SyncCalendarList>(KYVSyncCalendarList::forManager(std::move(path), driver));
  });
}

}  // namespace conduit::dataclasses

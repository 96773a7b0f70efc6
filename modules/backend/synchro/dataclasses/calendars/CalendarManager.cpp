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
#include "backend/synchro/engine/KYVSyncDataClassStore.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/engine/SyncCalendarList.h"
#include "platform/Exception.h"
#include "platform/Localization.h"

namespace conduit::dataclasses {
namespace {

using calcore::CALDate;

bool isTask(const Dictionary& record) { return entityNameOf(record) == TavoxEntity_Calendars_Task; }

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
    : DataClassManager(std::move(deviceDataClass), driver), _trackers(*this), _range(CALDate(), CALDate()) {}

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
  KYV_ASSERT_MESSAGE(!_trackers.hasIndex(), "nil == _phonesIdToTracker");
  restoreTrackers();
  const Value zone = kyvDeviceManager().propertyForKey(PreviousTimeZoneKey, deviceDataClass());
  _previousTimeZone = zone.timeZone();
  _unfinishedTimeZone = kyvDeviceManager().propertyForKey(UnfinishedTimeZoneKey, deviceDataClass()).timeZone();
  _previousRange =
      calcore::CALTimeRange::fromValue(kyvDeviceManager().propertyForKey(PreviousRangeKey, deviceDataClass()));
  const Value alarm = kyvDeviceManager().propertyForKey(ShouldSyncAlarmKey, deviceDataClass());
  _previousShouldSyncAlarm = alarm.isNumber() ? alarm.boolValue() : true;
  if (!_trackers.isOpen()) {
    QVL_LOG("first time");
    _trackers.open();
  }
  KYV_ASSERT_MESSAGE(_trackers.hasIndex(), "_phonesIdToTracker");
}

void CalendarManager::restoreTrackers() {
  Value stored = kyvDeviceManager().propertyForKey(TrackersKey, deviceDataClass());
  if (!stored.dictionary()) stored = kyvDeviceManager().propertyForKey(LegacyTrackersKey, deviceDataClass());
  if (!stored.dictionary()) return;
  _trackers.restore(stored);
}

void CalendarManager::archiveInDictionary() {
  DataClassManager::archiveInDictionary();
  if (const std::optional<Dictionary> trackers = _trackers.archive())
    kyvDeviceManager().setProperty(*trackers, TrackersKey, deviceDataClass());
  if (_previousTimeZone) kyvDeviceManager().setProperty(*_previousTimeZone, PreviousTimeZoneKey, deviceDataClass());
  kyvDeviceManager().setProperty(_unfinishedTimeZone ? Value(*_unfinishedTimeZone) : Value::null(),
                                 UnfinishedTimeZoneKey, deviceDataClass());
  if (_previousRange) kyvDeviceManager().setProperty(_previousRange->toValue(), PreviousRangeKey, deviceDataClass());
  kyvDeviceManager().setProperty(_previousShouldSyncAlarm, ShouldSyncAlarmKey, deviceDataClass());
}

void CalendarManager::setSlowSync() {
  if (const TrackerRegistry::Trackers* trackers = _trackers.trackers())
    for (const auto& [identifier, tracker] : *trackers) tracker->setSlowSync();
  DataClassManager::setSlowSync();
}

void CalendarManager::reset() {
  QVL_LOG("resetting %@", deviceDataClass());
  _trackers.clear();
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
  KYV_ASSERT_MESSAGE(_trackers.isOpen(), "_recIdToTracker not initialized");
  KYV_ASSERT_MESSAGE(_trackers.hasIndex(), "_phonesIdToTracker not initialized");
  for (const auto& [identifier, tracker] : TrackerRegistry::Trackers(*_trackers.trackers())) {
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
  if (const TrackerRegistry::Trackers* trackers = _trackers.trackers())
    for (const auto& [identifier, tracker] : *trackers)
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
    for (const auto& [identifier, tracker] : *_trackers.trackers()) tracker->markAsDirtyIfExpanded();
  }
  _previousRange = _range;
}

void CalendarManager::endOfChangesFromEngine() {
  DataClassManager::endOfChangesFromEngine();
  if (!_trackers.isOpen()) return;
  for (const auto& [identifier, tracker] : TrackerRegistry::Trackers(*_trackers.trackers()))
    if (identifier == tracker->identifier()) tracker->pushOnPhoneIfDirty();
}

void CalendarManager::endOfSync() {
  QVL_LOG("called here for %@", deviceDataClass());
  // A phone that did not take all it was sent for a new zone still holds times of the old one: the next sync reads
  // it in the old zone and sends it everything again.
  const bool zoneReached = _timeZoneStepRan && (!_zoneRefreshQueued || refreshReachedPhone());
  _trackers.endOfSync();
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

// Routing between the trackers and the base class.

// A phone that cannot hold a task's rule gets the task alone. The rule is refused at the answer, so the engine keeps
// it, rather than seeing it vanish when the phone sends the task back.
static bool sendAsSingleTask(CalendarManager& manager, records::GenericDataClass& object) {
  Dictionary& record = object.mutableDictionary();
  if (!isTask(record) || !calcore::isRecurrent(record) || manager.deviceSupportRecurrentEvent(object)) return false;
  QVL_LOG("the phone cannot hold the rule of the task %@", object.masterIdentifier());
  if (object.hasOriginalRecord())
    for (const std::string& rule : object.originalRecord()[TavoxRelationship_Calendars_Task_Recurrences].names())
      object.addForLaterRefusal(rule);
  calcore::cleanFromRecurrenceStuff(record);
  return true;
}

void CalendarManager::engineAddObject(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key) {
  // Formatting may have dropped the rule: the event then goes as an ordinary one, without tracker.
  if (sendAsSingleTask(*this, *object) || !calcore::isRecurrent(object->mutableDictionary()))
    return DataClassManager::engineAddObject(object, key);
  trackerForIdentifier(key)->addOriginalObject(object);
}

void CalendarManager::engineModifyObject(const std::shared_ptr<records::GenericDataClass>& object,
                                         std::string_view key) {
  std::shared_ptr<TrackRecurrence> tracker = _trackerForIdentifierIfExists(key);
  if (!sendAsSingleTask(*this, *object) && calcore::isRecurrent(object->mutableDictionary())) {
    if (!tracker) {
      QVL_LOG("a non recurrent turns recurrent");
      tracker = trackerForIdentifier(key);
      // A single event the phone holds goes by the key of its phone record. Any other key names a series the phone
      // does not hold, such as one it refused: that one is to be added, not modified.
      if (_isIndexOnPhone(key)) tracker->setPhoneIdentifierForRecurrent(std::string(key));
    } else {
      QVL_LOG("modify of a guy already recurrent:\n%@", object->mutableDictionary());
    }
    return tracker->modifyOriginalObject(object);
  }
  if (tracker && !tracker->isExpanded()) {
    DataClassManager::engineModifyObject(object, key);
    return removeTrackerWithIdentifier(key);
  }
  if (tracker) {
    tracker->makeNonRecurrent();
    return DataClassManager::engineAddObject(object, key);
  }
  DataClassManager::engineModifyObject(object, key);
}

void CalendarManager::engineDeleteForKey(std::string_view key) {
  if (const std::shared_ptr<TrackRecurrence> tracker = _trackerForIdentifierIfExists(key)) {
    QVL_LOG("The whole recurring event\n%@\n is about to be deleted!", tracker->description());
    if (tracker->isExpanded()) return tracker->deleteAndAccept();
  }
  DataClassManager::engineDeleteForKey(key);
}

void CalendarManager::deviceAddObject(std::shared_ptr<records::GenericDataClass> object) {
  const std::string& phoneIdentifier = object->masterIdentifier();
  if (const std::shared_ptr<TrackRecurrence> tracker = trackerHandling(phoneIdentifier))
    return tracker->deviceAddObject(object);
  if (_trackers.indexNames(phoneIdentifier)) QVL_LOG("obj is a expanded made recurrent");
  DataClassManager::deviceAddObject(std::move(object));
}

void CalendarManager::deviceDeleteForKey(std::string_view key) {
  QVL_LOG("device wants to delete %@", key);
  if (const std::shared_ptr<TrackRecurrence> tracker = trackerHandling(key)) return tracker->deviceDeleteForKey(key);
  DataClassManager::deviceDeleteForKey(key);
}

void CalendarManager::deviceDeleteOnSlowSyncForKey(std::string_view key) {
  // A tracker settles what a full send left out at its commit.
  if (trackerHandling(key)) return;
  DataClassManager::deviceDeleteOnSlowSyncForKey(key);
}

void CalendarManager::routeAnswerOfDetachedEvent(std::string_view identifier, bool isAddition,
                                                 std::string_view newIdentifier) {
  const std::shared_ptr<records::GenericDataClass> object = bagWithIdentifier(identifier);
  if (!object || !object->hasOriginalRecord()) return;
  const Dictionary& original = object->originalRecord();
  const Names mainEvents = original[TavoxRelationship_Calendars_Event_MainEvent].names();
  if (mainEvents.empty()) return;
  if (mainEvents.size() > 1) QVL_LOG("%@ parameter invalid", "strange, back relation with more than one key");
  const std::optional<CalendarDate> originalDate = original[TavoxAttribute_Calendars_Event_OriginalDate].date();
  if (!originalDate) {
    // Only an engine without the broken-event filter sends these; the answer still reaches the base class.
    QVL_LOG("normally, this event should have been already filtered!: %@", original);
    return;
  }
  const std::shared_ptr<TrackRecurrence> tracker = trackerForIdentifier(mainEvents.front());
  if (isAddition) {
    QVL_LOG("ack of an add of a detach event");
    tracker->addDetachedEvent(object->mutableDictionary(), *originalDate, identifier, newIdentifier);
  } else {
    tracker->modifyDetachedEvent(object->mutableDictionary(), *originalDate, identifier);
  }
}

// The tracker of a recurring master that went to the phone with its rule. A master whose rule formatting dropped went
// as an ordinary event, and has none.
std::shared_ptr<TrackRecurrence> CalendarManager::masterTrackerForAnswer(std::string_view identifier) {
  const std::shared_ptr<records::GenericDataClass> object = bagWithIdentifier(identifier);
  if (!object) {
    QVL_LOG("we should not be in this situation");
    return nullptr;
  }
  if (!object->hasOriginalRecord()) return nullptr;
  const Dictionary& original = object->originalRecord();
  if (!original[TavoxRelationship_Calendars_Event_MainEvent].names().empty() || !calcore::isRecurrent(original))
    return nullptr;
  std::shared_ptr<TrackRecurrence> tracker = _trackerForIdentifierIfExists(identifier);
  if (!tracker) QVL_LOG("%@ went to the phone without its rule", identifier);
  return tracker;
}

void CalendarManager::phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) {
  phoneTookRecord(newIdentifier);
  routeAnswerOfDetachedEvent(identifier, true, newIdentifier);
  const std::shared_ptr<TrackRecurrence> master = masterTrackerForAnswer(identifier);
  DataClassManager::phoneAcceptedAdditionForIdentifier(identifier, newIdentifier);
  if (!master) return;
  // The entry under the queued key stays until the end of the sync.
  if (newIdentifier != identifier) setTrackerForIdentifier(master, newIdentifier);
  master->setIdentifier(std::string(newIdentifier));
  master->setPhoneIdentifierForRecurrent(std::string(newIdentifier));
}

void CalendarManager::phoneAcceptedModificationForIdentifier(std::string_view identifier) {
  phoneTookRecord(identifier);
  routeAnswerOfDetachedEvent(identifier, false, identifier);
  DataClassManager::phoneAcceptedModificationForIdentifier(identifier);
}

void CalendarManager::phoneAcceptedDeletionForIdentifier(std::string_view identifier) {
  if (const std::shared_ptr<TrackRecurrence> tracker = trackerHandling(identifier)) {
    QVL_LOG("accept deletion of tracked %@\n%@", identifier, tracker->description());
    if (tracker->isPhoneIDDetached(identifier)) {
      QVL_LOG("phone acks the deletion of a detach event");
      tracker->engineDeletesDetachedEventForPhoneKey(identifier);
    } else if (tracker->phoneIdentifierForRecurrent() == identifier) {
      removeTrackerWithIdentifier(identifier);
    } else {
      QVL_LOG("I don't know what is the relation between this guy and the tracker: %@", identifier);
    }
  }
  DataClassManager::phoneAcceptedDeletionForIdentifier(identifier);
}

void CalendarManager::phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) {
  // A recurring master that the phone would not store, for whatever reason, leaves no tracker behind to expand it
  // later. When the engine offers it again, a new tracker takes it from the start.
  const std::shared_ptr<TrackRecurrence> tracker = _trackerForIdentifierIfExists(identifier);
  if (tracker && tracker->isExpanded()) {
    QVL_LOG("the phone refused the recurring event %@", identifier);
    removeTrackerWithIdentifier(identifier);
  }
  DataClassManager::phoneRefusedChangeForIdentifier(identifier, reason);
}

// A series that went to the phone with its rule, and whose answer was lost, leaves its tracker under the engine's
// identifier, knowing no phone key. Once the phone's copy is met, the tracker takes the key as it would have at the
// answer: the copy reaches it as the master, and what it pushes goes by the names the engine knows now, not by an
// identifier the engine would take for a new event.
void CalendarManager::unansweredAdditionMet(std::string_view identifier, std::string_view key) {
  const std::shared_ptr<TrackRecurrence> master = _trackerForIdentifierIfExists(identifier);
  // One that expanded its event on the phone never sent the master; that one has nothing to take.
  if (!master || !master->hasMainEvent() || master->identifier() != identifier ||
      master->phoneIdentifierForRecurrent() || !master->allPhonesId().empty())
    return;
  QVL_LOG("the series %@ is the phone's %@", identifier, key);
  master->originalObject()->setMasterIdentifier(key);
  // The entry under the queued key stays until the end of the sync, as after an answer.
  if (key != identifier) setTrackerForIdentifier(master, key);
  master->setIdentifier(std::string(key));
  master->setPhoneIdentifierForRecurrent(std::string(key));
  _trackers.indexPhoneIdentifier(key, master);
}

// A series whose answer was lost, deleted on the computer since: its tracker would push it again as a new event.
void CalendarManager::unansweredAdditionGone(std::string_view identifier) {
  if (_trackerForIdentifierIfExists(identifier)) removeTrackerWithIdentifier(identifier);
}

// An occurrence of an expanded series that the phone stored without answering comes back under a key no tracker
// knows. Left to the engine it would be a new event beside its series once the series changed; its tracker takes it.
bool CalendarManager::unknownPhoneObjectMet(std::string_view key, const engine::ListedFields& listed) {
  const TrackerRegistry::Trackers* trackers = _trackers.trackers();
  if (!trackers) return false;
  for (const auto& [identifier, tracker] : *trackers) {
    if (!tracker->claimUnansweredAddition(key, listed())) continue;
    _trackers.indexPhoneIdentifier(key, tracker);
    return true;
  }
  return false;
}

void CalendarManager::restoreRecordForPhoneIdentifier(std::string_view key) {
  const std::shared_ptr<TrackRecurrence> tracker = trackerHandling(key);
  if (!tracker) return DataClassManager::restoreRecordForPhoneIdentifier(key);
  const bool detached = tracker->isPhoneIDDetached(key);
  QVL_LOG("telling the tracker to restore this %@", key);
  tracker->restoreRecordForPhoneIdentifier(key);
  if (detached) DataClassManager::restoreRecordForPhoneIdentifier(key);
}

std::string CalendarManager::engineKeyForPhoneKey(std::string_view key) {
  const std::shared_ptr<TrackRecurrence> tracker = trackerHandling(key);
  if (tracker && !tracker->isPhoneIDDetached(key)) return tracker->identifier();
  return DataClassManager::engineKeyForPhoneKey(key);
}

std::optional<Dictionary> CalendarManager::phoneRecordForIdentifier(std::string_view key) {
  const std::shared_ptr<TrackRecurrence> tracker = trackerHandling(key);
  if (tracker && !tracker->isPhoneIDDetached(key)) return tracker->phoneRecordForIdentifier(key);
  return DataClassManager::phoneRecordForIdentifier(key);
}

// What the trackers ask of their owner.

bool CalendarManager::deviceSupportRecurrentEvent(records::GenericDataClass& object) {
  return calendarHelper().deviceSupportRecurrentEvent(object);
}

void CalendarManager::prepareForPhone(records::GenericDataClass& object) {
  dataClassHelper().mangleRecordBeforePushingToDevice(object);
}

TavoxSession& CalendarManager::trackerSession() { return syncSession(); }

std::shared_ptr<TavoxRecordSnapshot> CalendarManager::trackerSnapshot() { return syncManager().recordSnapShot(); }

void CalendarManager::queueAddition(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                                    engine::DataClassAcker* delegate) {
  addObjectOnPhone(object, key, delegate ? *delegate : static_cast<engine::DataClassAcker&>(*this));
}

void CalendarManager::queueModification(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                                        engine::DataClassAcker* delegate) {
  modifyObjectOnPhone(object, key, delegate ? *delegate : static_cast<engine::DataClassAcker&>(*this));
}

void CalendarManager::queueDeletion(std::string_view key) { deleteOnPhoneForKey(key, nullptr); }

void CalendarManager::acceptChange(std::string_view identifier, std::optional<std::string_view> newIdentifier,
                                   const std::shared_ptr<records::GenericDataClass>& object) {
  acceptChangeForIdentifier(identifier, newIdentifier, object);
}

void CalendarManager::pushToEngine(const std::shared_ptr<records::GenericDataClass>& object) {
  addObjectToCorlane(object);
}

Dictionary CalendarManager::asSentToPhone(records::GenericDataClass& object) {
  const std::shared_ptr<records::GenericDataClass> mangled = object.copy();
  dataClassHelper().mangleRecordBeforePushingToDevice(*mangled);
  return store().listedOnly(mangled->mutableDictionary());
}

void CalendarManager::routeDeviceObject(const std::shared_ptr<records::GenericDataClass>& object) {
  deviceAddObject(object);
}

bool CalendarManager::phoneRecordWasModified(const Dictionary& record, std::string_view phoneIdentifier) {
  return phoneRecordHasBeenModified(record, phoneIdentifier);
}

bool CalendarManager::phoneChangedRecord(std::string_view phoneIdentifier) {
  return store().phoneChangedRecord(phoneIdentifier);
}

// Asked while the phone's changes are read, before the pull phase has given the formatters the engine's records they
// may look up; they get them for this one record.
std::optional<Dictionary> CalendarManager::seriesAsEngineHoldsIt(std::string_view identifier) {
  setSnapShotForPullPhase(syncManager().recordSnapShot());
  std::optional<Dictionary> series;
  try {
    series = DataClassManager::phoneRecordForIdentifier(identifier);
  } catch (const Exception& exception) {
    QVL_LOG("cannot assemble %@ as the engine holds it: %@", identifier, exception.reason());
  }
  setSnapShotForPullPhase(nullptr);
  return series;
}

bool CalendarManager::phoneHoldsRecord(const Dictionary& phoneCopy, const Dictionary& expected) {
  return isRecord(phoneCopy, expected);
}

void CalendarManager::phoneTookRecord(std::string_view phoneIdentifier) {
  _takenByPhone.insert(std::string(phoneIdentifier));
}

void CalendarManager::reportNonFatal(const Error& error) { reportNonFatalError(error); }

void CalendarManager::refuseRecord(const std::shared_ptr<records::GenericDataClass>& object) {
  object->refuseAllChangeForSession(syncSession(), std::nullopt);
  if (object->hasOriginalRecord()) reportRefusalOnRecord(object->originalRecord(), object->masterIdentifier());
}

void CalendarManager::sentIdentifierChanged(std::string_view oldIdentifier, std::string_view newIdentifier) {
  _remapIdentifier(oldIdentifier, newIdentifier);
}

void CalendarManager::setTrackerForIdentifier(const std::shared_ptr<TrackRecurrence>& tracker,
                                              std::string_view identifier) {
  _trackers.setTrackerForIdentifier(tracker, identifier);
}

void CalendarManager::removeTrackerWithIdentifier(std::string_view identifier) {
  _trackers.removeTrackerWithIdentifier(identifier);
}

}  // namespace conduit::dataclasses

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/CALCore/CALTimeRange.h"
#include "backend/synchro/dataclasses/calendars/CalendarInterfaces.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncEventTransformer.h"
#include "backend/synchro/dataclasses/calendars/TrackRecurrence.h"
#include "backend/synchro/dataclasses/calendars/TrackerRegistry.h"
#include "backend/synchro/engine/DataClassManager.h"
#include "platform/TimeZone.h"

namespace conduit::dataclasses {

// The manager of the phone's calendar data class for one sync. It decides whether events, tasks or both are synced,
// computes the window inside which recurring events are expanded for phones that cannot hold rules, carries the
// phone's time zone and the alarm setting from one sync to the next, gives events made on the phone a calendar, and
// words refusals and forbidden changes for the user.
//
// It owns one recurrence tracker per recurring engine event in its registry of trackers, and routes the engine's
// changes, the phone's changes and the phone's answers to it, or to the base class.
//
// Made by the phone's factory table (registerCalendarClasses), on the sync thread, and used there; the phone's
// answers may come on the transport's thread while the sync thread waits.
class CalendarManager final : public engine::DataClassManager,
                              public TrackRecurrenceOwner,
                              public EventTransformerOwner {
 public:
  static constexpr char ClassName[] = "CalendarManager";
  static constexpr char MimeType[] = "text/x-vcalendar";
  // Stored properties of the data class.
  static constexpr char TrackersKey[] = "recIdToTracker";
  static constexpr char LegacyTrackersKey[] = "trackerDict";
  static constexpr char PreviousTimeZoneKey[] = "previousTimeZone";
  static constexpr char PreviousRangeKey[] = "previousRange";
  static constexpr char ShouldSyncAlarmKey[] = "shouldSyncAlarm";
  // The zone the phone was being given when a sync was cut short: some of its records may hold that zone's times.
  static constexpr char UnfinishedTimeZoneKey[] = "unfinishedTimeZone";
  static constexpr char SyncAlarmSettingKey[] = "SyncAlarm";

  ~CalendarManager() override;

  // The data class's answers.
  std::string standardDataClassName() const override;
  std::string localizedDataClassName() const override;
  Names masterEntities() const override;
  Names backRelations() const override;
  engine::PhoneClasses::HelperMaker recordTransformerClassFromDataClassProperties(
      const Dictionary& properties) const override;
  CalendarHelper& calendarHelper();
  bool hasEvent() const { return _hasEvent; }
  bool hasTask() const { return _hasTask; }

  // What the event transformer and the trackers read.
  const calcore::CALTimeRange& defaultRange() const override { return _range; }
  std::optional<TimeZone> _nextTimeZone() const override { return _nextZone; }
  bool shouldSyncAlarm() const override { return _previousShouldSyncAlarm; }
  const std::optional<TimeZone>& previousTimeZone() const { return _previousTimeZone; }

  // Sync hooks.
  void willStartSync() override;
  void reset() override;
  void setSlowSync() override;
  void processChangesFromDevice(Error& error) override;
  void endOfChangesFromDevice() override;
  void endOfChangesFromEngine() override;
  // A series' tracker sends its events at the end of the pull and pairs the phone's answers with what it queued.
  bool sendsWhileReadingEngine() const override { return false; }
  void endOfSync() override;
  void postInitWithDictionary() override;
  void archiveInDictionary() override;

  // The phone's records reach the engine with a calendar.
  void addObjectToCorlane(const std::shared_ptr<records::GenericDataClass>& object) override;
  Error specializeErrorIfPossible(const Error& error) override;

  // Report texts: the record's title, and its type through `type`; nothing for an entity this class does not sync.
  std::optional<std::string> stringOfRecord(const Dictionary& record, std::string* type, bool allDay = false) const;
  void reportRefusalOnRecord(const Dictionary& record, std::string_view identifier) override;
  void aclViolationOnRecord(const Dictionary& record, const Dictionary& properties) override;
  std::optional<std::string> localizedReasonFromProperties(const Dictionary& properties) override;

  // The registry of trackers.
  std::shared_ptr<TrackRecurrence> trackerForIdentifier(std::string_view identifier) {
    return _trackers.trackerForIdentifier(identifier);
  }
  std::shared_ptr<TrackRecurrence> _trackerForIdentifierIfExists(std::string_view identifier) const {
    return _trackers.trackerIfExists(identifier);
  }

  // Routing between the trackers and the base class.
  void engineAddObject(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key) override;
  void engineModifyObject(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key) override;
  void engineDeleteForKey(std::string_view key) override;
  void deviceAddObject(std::shared_ptr<records::GenericDataClass> object) override;
  void deviceDeleteForKey(std::string_view key) override;
  void deviceDeleteOnSlowSyncForKey(std::string_view key) override;
  void phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) override;
  void phoneAcceptedModificationForIdentifier(std::string_view identifier) override;
  void phoneAcceptedDeletionForIdentifier(std::string_view identifier) override;
  void phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) override;
  void unansweredAdditionMet(std::string_view identifier, std::string_view key) override;
  void unansweredAdditionGone(std::string_view identifier) override;
  bool unknownPhoneObjectMet(std::string_view key, const engine::ListedFields& listed) override;
  void restoreRecordForPhoneIdentifier(std::string_view key) override;
  std::string engineKeyForPhoneKey(std::string_view key) override;
  std::optional<Dictionary> phoneRecordForIdentifier(std::string_view key) override;

  // TrackRecurrenceOwner.
  bool deviceSupportRecurrentEvent(records::GenericDataClass& object) override;
  void prepareForPhone(records::GenericDataClass& object) override;
  TavoxSession& trackerSession() override;
  std::shared_ptr<TavoxRecordSnapshot> trackerSnapshot() override;
  void queueAddition(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                     engine::DataClassAcker* delegate) override;
  void queueModification(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                         engine::DataClassAcker* delegate) override;
  void queueDeletion(std::string_view key) override;
  void acceptChange(std::string_view identifier, std::optional<std::string_view> newIdentifier,
                    const std::shared_ptr<records::GenericDataClass>& object) override;
  void pushToEngine(const std::shared_ptr<records::GenericDataClass>& object) override;
  Dictionary asSentToPhone(records::GenericDataClass& object) override;
  void routeDeviceObject(const std::shared_ptr<records::GenericDataClass>& object) override;
  bool phoneRecordWasModified(const Dictionary& record, std::string_view phoneIdentifier) override;
  bool phoneChangedRecord(std::string_view phoneIdentifier) override;
  std::optional<Dictionary> seriesAsEngineHoldsIt(std::string_view identifier) override;
  bool phoneHoldsRecord(const Dictionary& phoneCopy, const Dictionary& expected) override;
  void readRecord(std::string_view key, const std::function<void()>& read) override;
  bool readWithNextSettings(std::string_view key, const std::function<void()>& read) override;
  void phoneHoldsCopyWithNextSettings(std::string_view key) override;
  void phoneTookRecord(std::string_view phoneIdentifier) override;
  void reportNonFatal(const Error& error) override;
  void refuseRecord(const std::shared_ptr<records::GenericDataClass>& object) override;
  void sentIdentifierChanged(std::string_view oldIdentifier, std::string_view newIdentifier) override;
  void setTrackerForIdentifier(const std::shared_ptr<TrackRecurrence>& tracker, std::string_view identifier) override;
  void removeTrackerWithIdentifier(std::string_view identifier) override;

 protected:
  void initialise(const Dictionary& properties) override;
  bool setOption(std::string_view key, const Value& value) override;

 private:
  friend class engine::DataClassManager;
  CalendarManager(std::string deviceDataClass, engine::DataClassDriver& driver);

  std::shared_ptr<TrackRecurrence> trackerHandling(std::string_view phoneIdentifier) const {
    return _trackers.trackerHandling(phoneIdentifier);
  }
  // The tracker of a recurring master that the phone was given with its rule, answering under the queued key.
  std::shared_ptr<TrackRecurrence> masterTrackerForAnswer(std::string_view identifier);
  void routeAnswerOfDetachedEvent(std::string_view identifier, bool isAddition, std::string_view newIdentifier);
  void restoreTrackers();
  void checkTimeZone();
  bool refreshReachedPhone() const;
  void keepOldZoneForWhatThePhoneDidNotTake();
  TimeZone zoneLastGiven() const;
  // The zone the phone's copy of the record is read in.
  TimeZone zoneReadIn(std::string_view key) const;
  // The zone the phone's copy of the record is written in.
  void readBackIn(std::string_view key, const Value& zone);
  void checkAlarmSetting();
  void checkWindow();
  void giveCalendar(Dictionary& record, const records::GenericDataClass& object);
  NewEventCalendars* calendarList() const;

  Names _backRel;
  Names _masterEntities;
  TrackerRegistry _trackers;
  std::optional<TimeZone> _previousTimeZone;
  std::optional<TimeZone> _unfinishedTimeZone;
  std::optional<calcore::CALTimeRange> _previousRange;
  bool _previousShouldSyncAlarm = true;
  TimeZone _nextZone;
  engine::SyncCalendarList* _calendarList = nullptr;
  calcore::CALTimeRange _range;
  bool _hasEvent = false;
  bool _hasTask = false;
  // The phone's zone was brought up to date in this sync: only then may the next one start from it.
  bool _timeZoneStepRan = false;
  // The phone's records were queued again for a new zone; until the phone took them all it holds the old one's times.
  bool _zoneRefreshQueued = false;
  // The phone keys whose record the phone answered it stored in this sync.
  NameSet _takenByPhone;
  // Before a refresh for a new zone: the zone each record the phone holds is read back in, or nothing.
  NameMap<Value> _readBackZonesBefore;
  // Every phone record was read without error: only then does a full send say what the phone no longer holds.
  bool _deviceChangesComplete = false;
};

// Enters the calendar manager, the event transformer and the calendar list in the table of classes that a phone
// description may name.
void addCalendarClasses(engine::PhoneClasses& classes);

}  // namespace conduit::dataclasses

// The calendar manager's half of recurrence tracking: it finds the tracker of an engine or phone identifier and
// decides, for each change and answer, whether the tracker or the base class handles it.

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/dataclasses/calendars/CalendarManager.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"
#include "platform/Exception.h"

namespace conduit::dataclasses {
namespace {

bool isTask(const Dictionary& record) { return entityNameOf(record) == TavoxEntity_Calendars_Task; }

}  // namespace

std::shared_ptr<TrackRecurrence> CalendarManager::trackerForIdentifier(std::string_view identifier) {
  KYV_ASSERT_MESSAGE(_recIdToTracker, "_recIdToTracker");
  if (std::shared_ptr<TrackRecurrence> tracker = _trackerForIdentifierIfExists(identifier)) return tracker;
  QVL_LOG("new rec event!");
  auto tracker = std::make_shared<TrackRecurrence>(std::string(identifier), this);
  _recIdToTracker->insert_or_assign(std::string(identifier), tracker);
  return tracker;
}

std::shared_ptr<TrackRecurrence> CalendarManager::_trackerForIdentifierIfExists(std::string_view identifier) const {
  if (!_recIdToTracker) return nullptr;
  const std::shared_ptr<TrackRecurrence>* tracker = lookUp(*_recIdToTracker, identifier);
  return tracker ? *tracker : nullptr;
}

const NameMap<std::shared_ptr<TrackRecurrence>>* CalendarManager::trackers() const {
  return _recIdToTracker ? &*_recIdToTracker : nullptr;
}

void CalendarManager::setTrackerForIdentifier(const std::shared_ptr<TrackRecurrence>& tracker,
                                              std::string_view identifier) {
  KYV_ASSERT_MESSAGE(_recIdToTracker, "_recIdToTracker");
  _recIdToTracker->insert_or_assign(std::string(identifier), tracker);
}

void CalendarManager::removeTrackerWithIdentifier(std::string_view identifier) {
  // The identifier may be the very key that goes.
  const std::string key(identifier);
  if (!_recIdToTracker || _recIdToTracker->erase(key) == 0) QVL_LOG("no tracker to remove under %@", key);
}

void CalendarManager::_restorePhoneIDToTracker() {
  if (!_recIdToTracker) return;
  _phonesIdToTracker.emplace();
  for (const auto& [identifier, tracker] : *_recIdToTracker)
    for (const std::string& phoneIdentifier : tracker->allPhonesId())
      _phonesIdToTracker->insert_or_assign(phoneIdentifier, tracker);
  QVL_LOG("link are %@", keysOf(*_phonesIdToTracker));
}

// The index is built at the start and the end of a sync only, so it may name a tracker that has forgotten the
// identifier since: such an identifier is the base class's again.
std::shared_ptr<TrackRecurrence> CalendarManager::trackerHandling(std::string_view phoneIdentifier) const {
  if (!_phonesIdToTracker) return nullptr;
  const std::shared_ptr<TrackRecurrence>* tracker = lookUp(*_phonesIdToTracker, phoneIdentifier);
  if (!tracker || !(*tracker)->handlePhoneRecordWithIdentifier(phoneIdentifier)) return nullptr;
  return *tracker;
}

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
  if (_phonesIdToTracker && _phonesIdToTracker->contains(phoneIdentifier)) QVL_LOG("obj is a expanded made recurrent");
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
  if (_phonesIdToTracker) _phonesIdToTracker->insert_or_assign(std::string(key), master);
}

// A series whose answer was lost, deleted on the computer since: its tracker would push it again as a new event.
void CalendarManager::unansweredAdditionGone(std::string_view identifier) {
  if (_trackerForIdentifierIfExists(identifier)) removeTrackerWithIdentifier(identifier);
}

// An occurrence of an expanded series that the phone stored without answering comes back under a key no tracker
// knows. Left to the engine it would be a new event beside its series once the series changed; its tracker takes it.
bool CalendarManager::unknownPhoneObjectMet(std::string_view key, const Dictionary& listed) {
  if (!_recIdToTracker) return false;
  for (const auto& [identifier, tracker] : *_recIdToTracker) {
    if (!tracker->claimUnansweredAddition(key, listed)) continue;
    if (_phonesIdToTracker) _phonesIdToTracker->insert_or_assign(std::string(key), tracker);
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

}  // namespace conduit::dataclasses

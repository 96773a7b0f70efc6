// What a record store does with records while its file is open: the phone's objects on their way to the engine, the
// engine's changes on their way to the phone, and the phone's answers.

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/CollectionAdditions.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"
#include "backend/synchro/engine/KYVSyncTransportProxy.h"
#include "backend/synchro/engine/SameForPhone.h"
#include "platform/UUID.h"

namespace conduit::engine {

namespace {

// The sync error of a change that the phone's dialect cannot express.
constexpr int ContentRefusalCode = 5000;

}  // namespace

// ---- The phone's objects ----

void KYVSyncDataClassStore::deviceAddsRecord(const Value& object, std::string_view phoneIndex) {
  deviceAddsRecord(object, phoneIndex, false);
}

void KYVSyncDataClassStore::deviceModifiesRecord(const Value& object, std::string_view phoneIndex) {
  deviceAddsRecord(object, phoneIndex, true);
}

void KYVSyncDataClassStore::deviceAddsRecord(const Value& object, std::string_view phoneIndex, bool isModify) {
  const std::string key = fromPhoneIndex(phoneIndex);
  markSeen(key);  // Before parsing: an object we cannot read is still on the phone.
  if (awaitsDeletion(key)) return replaceObjectAwaitingDeletion(key);

  std::optional<Dictionary> record;
  dataClassManager().readRecord(key, [&] { record = parse(object, key); });
  if (!record) {
    QVL_LOG("could not parsed record with id %@\n%@", key, object);
    return keepUnreadable(key);
  }
  QVL_LOG("%@ %@", key, *record);
  Dictionary shared, phoneOnly;
  _unreadable.erase(key);
  if (!splitShared(*record, shared, phoneOnly)) {
    QVL_LOG("the phone description does not list the entity of %@: %@", key, *record);
    return keepStoredVersion(key);
  }

  Value stored = readValue(key);
  const bool known = stored.isPresent();
  bool modified = true;
  if (known) {
    if (!isModify && !_isDeviceSlowSyncingDataClass)
      QVL_LOG("phone claims record with id \"%@\" is new but we know it:\n%@", key, *record);
    modified = listedOnly(shared) != listedOnly(stored[CommonMember].entries());
    if (modified && readsAsLastKnownWithNextSettings(object, key, stored[CommonMember].entries(), shared, phoneOnly)) {
      modified = false;
      stored = readValue(key);  // The manager's properties for it changed.
    }
    const Dictionary& storedShared = stored[CommonMember].entries();
    QVL_LOG("identifier \"%@\" was modified: %s", key, modified ? "YES" : "NO");
    QVL_LOG("device only attributes(device first):\n%@\n%@", phoneOnly, stored[DeviceMember]);
    QVL_LOG("common attributes:\n%@\n%@", shared, storedShared);
  } else {
    if (isModify) QVL_LOG("phone claims record with id \"%@\" is a modify but we don't know it:\n%@", key, *record);
    UnansweredAddition met = dataClassManager().meetUnansweredAddition(key, listedOnly(shared));
    if (met == UnansweredAddition::Unknown) {
      met = meetUnansweredAdditionWithNextSettings(object, key, shared, phoneOnly);
      if (met == UnansweredAddition::Met) stored = readValue(key);  // With the zone it is read back in.
    }
    if (met == UnansweredAddition::DeletedOnComputer) return dropDeletedOnComputer(key);
  }

  if (modified) _changedOnPhone.insert(key);
  // What the phone now holds is stored in every case, so the next sync compares with it.
  Dictionary entry = stored.entries();
  entry.set(DeviceMember, std::move(phoneOnly));
  entry.set(CommonMember, shared);
  const Value properties = entry[EngineMember][PropertyMember];
  storeEntry(std::move(entry), key);
  if (known && !modified && !_isVantrelSlowSyncingDataClass()) {
    QVL_LOG("skipping record");
    return;
  }

  if (known && modified && (properties[NoModifyProperty].boolValue() || properties[ReadOnlyProperty].boolValue()))
    return revertReadOnly(key, stored[CommonMember].entries(), properties.entries());
  handToManager(key, shared, properties, known);
}

// A record the phone took in a sync cut short, after it was given another zone, holds that zone's times: read in the
// older zone it would look moved. Read with the newer settings it is its last known version again, and so it is taken.
bool KYVSyncDataClassStore::readsAsLastKnownWithNextSettings(const Value& object, std::string_view key,
                                                             const Dictionary& storedShared, Dictionary& shared,
                                                             Dictionary& phoneOnly) {
  std::optional<Dictionary> again;
  if (!dataClassManager().readWithNextSettings(key, [&] { again = parse(object, key); }) || !again) return false;
  Dictionary sharedAgain, phoneOnlyAgain;
  if (!splitShared(*again, sharedAgain, phoneOnlyAgain) || listedOnly(sharedAgain) != listedOnly(storedShared))
    return false;
  QVL_LOG("%@ is the copy the phone was sent with its newer settings", key);
  shared = std::move(sharedAgain);
  phoneOnly = std::move(phoneOnlyAgain);
  dataClassManager().phoneHoldsCopyWithNextSettings(key);
  return true;
}

// An addition the phone stored without answering, in a sync cut short after the phone was given another zone, holds
// that zone's times.
UnansweredAddition KYVSyncDataClassStore::meetUnansweredAdditionWithNextSettings(const Value& object,
                                                                                 std::string_view key,
                                                                                 Dictionary& shared,
                                                                                 Dictionary& phoneOnly) {
  std::optional<Dictionary> again;
  if (!dataClassManager().readWithNextSettings(key, [&] { again = parse(object, key); }) || !again)
    return UnansweredAddition::Unknown;
  Dictionary sharedAgain, phoneOnlyAgain;
  if (!splitShared(*again, sharedAgain, phoneOnlyAgain)) return UnansweredAddition::Unknown;
  const UnansweredAddition met = dataClassManager().meetUnansweredAddition(key, listedOnly(sharedAgain));
  if (met != UnansweredAddition::Met) return met;
  QVL_LOG("%@ is an addition the phone took with its newer settings", key);
  shared = std::move(sharedAgain);
  phoneOnly = std::move(phoneOnlyAgain);
  dataClassManager().phoneHoldsCopyWithNextSettings(key);
  return UnansweredAddition::Met;
}

void KYVSyncDataClassStore::markSeen(std::string_view key) {
  if (_isDeviceSlowSyncingDataClass) _seenIdentifers.insert(std::string(key));
}

std::optional<Dictionary> KYVSyncDataClassStore::parse(const Value& object, std::string_view key) {
  std::optional<Dictionary> record;
  if (!_parser) {
    if (const Dictionary* asRecord = object.dictionary()) record = *asRecord;
  } else if (const Bytes* bytes = object.bytes()) {
    record = _parser->parseData(*bytes);
  }
  // An object that reads but cannot become a record (an event without its start) is as unreadable as one that does
  // not read: taken in, it would overwrite the last good copy and reach the engine empty.
  if (record && !dataClassManager().assemblesRecord(*record, key)) record.reset();
  KYVSyncHistoryLogger* logger = historyLogger();
  if (!logger) return record;
  if (!logger->readsParsedRecords()) {
    logger->parseForDeviceDataClass(_dataClassName, key, object, record ? &*record : nullptr, _parser.get());
    return record;
  }
  const std::optional<Dictionary> normalized =
      record ? dataClassManager().normalizeAssembledRecord(*record, key) : std::nullopt;
  logger->parseForDeviceDataClass(_dataClassName, key, object, normalized ? &*normalized : nullptr, _parser.get());
  return record;
}

bool KYVSyncDataClassStore::splitShared(const Dictionary& record, Dictionary& shared, Dictionary& phoneOnly) {
  const std::optional<Names> keys = _driver.phone().allKeysForEntity(entityNameOf(record));
  if (!keys) return false;
  shared = vtl_slice(record, *keys);
  phoneOnly = vtl_complementSlice(record, *keys);
  return true;
}

// A record as the phone holds it, for comparing: sub-records keep only the properties that the description lists for
// their entity. A reader may give them more (a weekly rule read back gets its start's weekday), which the record sent
// never had; a read-only series would otherwise count as changed at every full send, and be reverted.
Dictionary KYVSyncDataClassStore::listedOnly(const Dictionary& record) {
  const context::PhoneDescription& phone = _driver.phone();
  const std::string& entity = entityNameOf(record);
  Dictionary cut;
  for (const auto& [key, value] : record) {
    const std::optional<std::string> target =
        value.array() ? phone.targetEntityForRelationKey(key, entity) : std::nullopt;
    const std::optional<Names> listed = target ? phone.allKeysForEntity(*target) : std::nullopt;
    if (!listed) {
      cut.set(key, value);
      continue;
    }
    Array subRecords;
    subRecords.reserve(value.elements().size());
    for (const Value& element : value.elements())
      subRecords.push_back(element.dictionary() ? Value(vtl_slice(*element.dictionary(), *listed)) : element);
    cut.set(key, std::move(subRecords));
  }
  return cut;
}

// An object that cannot be read is still the record we stored: while the engine side slow-syncs, it hears of it as
// unchanged, since any record the phone does not send would be deleted there.
// The phone holds it still, and we know nothing new of it: it is to be read again at every sync until it reads.
void KYVSyncDataClassStore::keepUnreadable(std::string_view key) {
  _unreadable.insert(std::string(key));
  keepStoredVersion(key);
}

void KYVSyncDataClassStore::keepStoredVersion(std::string_view key) {
  if (!_isVantrelSlowSyncingDataClass()) return;
  const Dictionary entry = entryForKey(key);
  if (!entry.contains(CommonMember)) return;
  handToManager(key, entry[CommonMember].entries(), entry[EngineMember][PropertyMember], true);
}

bool KYVSyncDataClassStore::awaitsDeletion(std::string_view key) const {
  return _scheduledDelete && _scheduledDelete->contains(key);
}

// The phone still holds an object that an earlier sync meant to delete (a reverted read-only record, the old half of
// a delete-and-add). Taking it in would double the record; the deletion goes ahead, and the engine is to send its
// version again.
void KYVSyncDataClassStore::replaceObjectAwaitingDeletion(std::string_view key) {
  QVL_LOG("%@ awaits its deletion on the phone: not handed on", key);
  dataClassManager().restoreRecordForPhoneIdentifier(key);
}

// The phone stored a record whose answer was lost, and the computer deleted it meanwhile: the deletion wins, as it
// would had the answer arrived. Nothing reaches the engine, and the phone's copy goes at the next commit.
void KYVSyncDataClassStore::dropDeletedOnComputer(std::string_view key) {
  QVL_LOG("%@ was deleted on the computer before the phone's answer was known: deleted on the phone", key);
  scheduleDelete(key);
}

void KYVSyncDataClassStore::revertReadOnly(std::string_view key, const Dictionary& storedShared,
                                           const Dictionary& properties) {
  QVL_LOG("record modified by the device but was read-only.  Revert");
  scheduleDelete(key);
  dataClassManager().restoreRecordForPhoneIdentifier(key);
  dataClassManager().aclViolationOnRecord(storedShared, properties);
}

std::shared_ptr<records::GenericDataClass> KYVSyncDataClassStore::unmangledObject(std::string_view key,
                                                                                  const Dictionary& shared,
                                                                                  const Value& properties) {
  std::optional<Dictionary> stored;
  if (const Dictionary* dictionary = properties.dictionary()) stored = *dictionary;
  auto object = std::make_shared<records::GenericDataClass>(shared, std::string(key), std::move(stored));
  dataClassManager().dataClassHelper().unmangleRecordAfterReadingFromDevice(*object);
  return object;
}

std::shared_ptr<records::GenericDataClass> KYVSyncDataClassStore::storedObjectForKey(std::string_view key) {
  const Dictionary entry = entryForKey(key);
  const Dictionary* shared = entry[CommonMember].dictionary();
  if (!shared) return nullptr;
  return unmangledObject(key, *shared, entry[EngineMember][PropertyMember]);
}

void KYVSyncDataClassStore::handToManager(std::string_view key, const Dictionary& shared, const Value& properties,
                                          bool known) {
  std::shared_ptr<records::GenericDataClass> object = unmangledObject(key, shared, properties);
  RecordStoreManager& manager = dataClassManager();
  if (known)
    manager.deviceModifyObject(std::move(object));
  else
    manager.deviceAddObject(std::move(object));
}

void KYVSyncDataClassStore::deviceDeletesRecordWithIdentifier(std::string_view phoneIndex) {
  if (_isDeviceSlowSyncingDataClass) QVL_LOG("device is slow syncing and should not send explicit deletion");
  handleDeletion(fromPhoneIndex(phoneIndex), false);
}

void KYVSyncDataClassStore::handleDeletion(std::string_view key, bool informative) {
  if (const auto unreadable = _unreadable.find(key); unreadable != _unreadable.end()) _unreadable.erase(unreadable);
  if (awaitsDeletion(key)) {
    // What we meant to delete is gone already; the engine's side of it was settled when the deletion was scheduled.
    QVL_LOG("%@ was awaiting its deletion, and is gone", key);
    _scheduledDelete->erase(_scheduledDelete->find(key));
    return deleteEntry(key);
  }
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->phoneDeleteForDeviceDataClass(_dataClassName, key);
  const Dictionary entry = entryForKey(key);
  const Value& properties = entry[EngineMember][PropertyMember];
  deleteEntry(key);
  RecordStoreManager& manager = dataClassManager();
  if (properties[ReadOnlyProperty].boolValue()) {
    QVL_LOG("record %@ delete by the device but was read-only.  Revert:\n%@", key, entry);
    manager.restoreRecordForPhoneIdentifier(key);
    manager.aclViolationOnRecord(entry[CommonMember].entries(), properties.entries());
  } else if (informative) {
    manager.deviceDeleteOnSlowSyncForKey(key);
  } else {
    manager.deviceDeleteForKey(key);
  }
}

void KYVSyncDataClassStore::deviceEndsPushingPhase() {
  QVL_LOG("end of the pushing phase");
  if (!_isDeviceSlowSyncingDataClass) return;
  // Only a full send that arrived whole says what the phone no longer holds; a class never read, or read with an
  // error, would otherwise lose every record in the engine.
  if (!_allRecordsRead) {
    QVL_LOG("%@ was not read whole: no record counts as missing", _dataClassName);
    return;
  }
  QVL_LOG("we have to handle the missings guys from %@", _dataClassName);
  const bool informative = _isVantrelSlowSyncingDataClass();
  for (const std::string& key : allRecordsKeysOfDevice()) {
    if (_seenIdentifers.contains(key)) continue;
    _deletedByOmission.push_back(key);
    handleDeletion(key, informative);
  }
  const auto gone = [&](const std::string& key) { return !_seenIdentifers.contains(key); };
  if (_scheduledDelete) std::erase_if(*_scheduledDelete, gone);
  std::erase_if(_unreadable, gone);
}

void KYVSyncDataClassStore::forceSlowSync() {
  QVL_LOG("will slow sync");
  _isDeviceSlowSyncingDataClass = true;
}

void KYVSyncDataClassStore::simulateFastSyncWithSlowSyncingDevice() {
  QVL_LOG("will simulate fast sync");
  _isDeviceSlowSyncingDataClass = true;
}

bool KYVSyncDataClassStore::_isVantrelSlowSyncingDataClass() const { return dataClassManager().isSlowSyncing(); }

// ---- Changes for the phone ----

KYVSyncDataClassStore::Queued KYVSyncDataClassStore::queuedChange(std::string_view identifier) const {
  if (!_perRecordDelegate.contains(identifier)) return Queued::None;
  if (_added.contains(identifier)) return Queued::Addition;
  if (contains(_irrelevantChanges, identifier)) return Queued::Irrelevant;
  if (isPhoneIndex(identifier)) {
    const std::string phoneIndex = toPhoneIndex(identifier);
    if (_modified.contains(phoneIndex)) return Queued::Modification;
    if (contains(_deleted, phoneIndex)) return Queued::Deletion;
  }
  return Queued::Sent;
}

void KYVSyncDataClassStore::dropQueued(std::string_view identifier) {
  _perRecordDelegate.erase(std::string(identifier));
  _added.erase(std::string(identifier));
  _prestoreAddOrModified.erase(std::string(identifier));
  std::erase(_irrelevantChanges, identifier);
  if (isPhoneIndex(identifier)) _modified.erase(toPhoneIndex(identifier));
}

std::optional<Value> KYVSyncDataClassStore::encode(const Dictionary& record) {
  if (!_parser) return Value(record);
  std::optional<Bytes> bytes = _parser->dumpDataFromObject(record);
  if (!bytes) return std::nullopt;
  return Value(std::move(*bytes));
}

void KYVSyncDataClassStore::refuseAtOnce(const Dictionary& record, std::string_view identifier,
                                         DataClassAcker& delegate) {
  QVL_LOG("parser refuse the data! this is bad, we should have refused it before:%@", record);
  const Error refusal = kyvErrorWithDomain(KYVSyncErrorDomain, ContentRefusalCode);
  delegate.phoneRefusedChangeForIdentifier(identifier, refusal);
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->refuse(identifier, &record, _dataClassName);
}

void KYVSyncDataClassStore::addRecordOnDevice(Dictionary record, std::string_view identifier,
                                              DataClassAcker& delegate) {
  KYV_ASSERT(!identifier.empty());
  const Queued queued = queuedChange(identifier);
  if (queued != Queued::None && queued != Queued::Addition) {
    QVL_LOG("we already have an invocation for this id:\n%@ %@", identifier, record);
    return;
  }
  dropQueued(identifier);  // A second addition before the commit replaces the first: it is sent once.
  std::optional<Value> object = encode(record);
  if (!object) return refuseAtOnce(record, identifier, delegate);

  const std::string id(identifier);
  _perRecordDelegate[id] = &delegate;
  QVL_LOG("notify added %@:\n%@", identifier, record);
  if (KYVSyncHistoryLogger* logger = historyLogger())
    logger->addedForDeviceDataClass(_dataClassName, identifier, *object, record, _parser.get());
  _added[id] = std::move(*object);
  _prestoreAddOrModified[id] = std::move(record);
}

void KYVSyncDataClassStore::modifyRecordOnDevice(const Dictionary& record, std::string_view key,
                                                 DataClassAcker& delegate) {
  const Dictionary stored = entryForKey(key);
  const Queued queued = queuedChange(key);
  const bool replaceable = queued == Queued::None || queued == Queued::Modification || queued == Queued::Irrelevant;
  if (isSameForPhone(listedOnly(record), listedOnly(stored[CommonMember].entries()))) {
    QVL_LOG("There is no useful changes for the phone, let's not send the vcard for %@", key);
    if (!replaceable) {
      QVL_LOG("we already have a transaction on this id\n%@", key);
      return;
    }
    dropQueued(key);
    _irrelevantChanges.emplace_back(key);
    _perRecordDelegate[std::string(key)] = &delegate;
    return;
  }
  if (dataClassManager().needsDeleteAddOnModify()) return deleteAddRecordOnDevice(record, key, delegate);
  if (!isPhoneIndex(key)) {
    QVL_LOG("what's going on with this id %@", key);
    return;
  }
  if (queued != Queued::None) {
    QVL_LOG("we already have a transaction on this id\n%@", key);
    if (!replaceable) {
      QVL_LOG("the previous change of %@ was not a modification: dropped", key);
      return;
    }
    QVL_LOG("modif over modif, fine");
    dropQueued(key);
  }

  // The phone gets back the fields that only it keeps.
  const Dictionary& phoneOnly = stored[DeviceMember].entries();
  Dictionary merged = record;
  merged.addEntries(phoneOnly);
  std::optional<Value> object = encode(merged);
  if (!object) return refuseAtOnce(record, key, delegate);

  _perRecordDelegate[std::string(key)] = &delegate;
  _prestoreAddOrModified[std::string(key)] = vtl_complementSlice(record, phoneOnly.keys());
  if (KYVSyncHistoryLogger* logger = historyLogger())
    logger->modifiedForDeviceDataClass(_dataClassName, key, *object, record, _parser.get());
  _modified[toPhoneIndex(key)] = std::move(*object);
}

void KYVSyncDataClassStore::deleteRecordOnDeviceWithRecordIdentifier(std::string_view key, DataClassAcker& delegate) {
  if (queuedChange(key) != Queued::None) {
    QVL_LOG("we already have an invocation for this id:\n%@", key);
    return;
  }
  if (!isPhoneIndex(key)) {
    QVL_LOG("what's going on with this id %@", key);
    return;
  }
  _perRecordDelegate[std::string(key)] = &delegate;
  _deleted.push_back(toPhoneIndex(key));
  _prestoreDeleted.insert(std::string(key));
  QVL_LOG("notify deleted %@", key);
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->deletedForDeviceDataClass(_dataClassName, key);
}

// The new object goes under a temporary identifier with the store as its delegate; the old one is deleted in the same
// commit. The temporary identifier's answer is passed on to the modification's delegate under the old key.
void KYVSyncDataClassStore::deleteAddRecordOnDevice(const Dictionary& record, std::string_view key,
                                                    DataClassAcker& delegate) {
  std::string temporary = queuedTemporaryFor(key);
  if (temporary.empty()) {
    if (queuedChange(key) != Queued::None || awaitsDeletion(key)) {
      QVL_LOG("we already have a transaction on this id\n%@", key);
      return;
    }
    temporary = newUUID();
    moveEntry(key, temporary);
  }
  _deleteAddUIDMapping[temporary] = std::string(key);
  _deleteAddDelegateMapping[temporary] = &delegate;

  Dictionary merged = record;
  merged.addEntries(memberOfEntry(temporary, DeviceMember));
  addRecordOnDevice(std::move(merged), temporary, *this);
  if (!_added.contains(temporary)) return;  // Refused at once: the phone keeps the old object.
  _prestoreAddOrModified[temporary] = record;
  scheduleDelete(key);
}

std::string KYVSyncDataClassStore::queuedTemporaryFor(std::string_view key) const {
  for (const auto& [temporary, original] : _deleteAddUIDMapping)
    if (original == key && _added.contains(temporary)) return temporary;
  return {};
}

void KYVSyncDataClassStore::queueScheduledDeletions() {
  if (!_scheduledDelete) return;
  for (const std::string& key : *_scheduledDelete)
    if (queuedChange(key) == Queued::None) deleteRecordOnDeviceWithRecordIdentifier(key, *this);
}

void KYVSyncDataClassStore::acknowledgeIrrelevantChanges() {
  const Names keys = std::move(_irrelevantChanges);
  _irrelevantChanges.clear();
  for (const std::string& key : keys)
    if (DataClassAcker* delegate = takeDelegate(key)) delegate->phoneAcceptedModificationForIdentifier(key);
}

int KYVSyncDataClassStore::_numberOfChangesToCommit() const {
  return static_cast<int>(_added.size() + _modified.size() + _deleted.size());
}

void KYVSyncDataClassStore::commitOnPhoneForTransport(KYVSyncTransportProxy& transport, Error& error) {
  KYV_ASSERT_MESSAGE(!error, "an error is already set: %@", error);
  queueScheduledDeletions();
  acknowledgeIrrelevantChanges();
  if (_numberOfChangesToCommit() == 0) return;

  _driver.setActivityToPushingToPhonePhase();
  QVL_LOG("will commit %d additions %d modifications %d deletions on %@", _added.size(), _modified.size(),
          _deleted.size(), _dataClassName);
  for (const auto& entry : _added) _sendIDs.insert(entry.first);
  for (const auto& entry : _modified) _sendIDs.insert(entry.first);
  for (const std::string& phoneIndex : _deleted) _sendIDs.insert(phoneIndex);
  countSent();

  // The queues are emptied before the send: the answers arrive while it runs, and may queue changes of their own.
  PhoneObjects additions = std::move(_added);
  PhoneObjects modifications = std::move(_modified);
  Names deletions = std::move(_deleted);
  _added.clear();
  _modified.clear();
  _deleted.clear();
  sendInBatches(transport, std::move(deletions), modifications, additions, error);
}

namespace {

// A first sync sends every record of the computer; in batches, the phone's side never holds a copy of them all. A
// batch is answered whole before the next goes, deletions first, then changes, then additions, as in one send. Each
// is flushed to the phone's disk before its answers, so batches are large: a few for ten thousand contacts.
constexpr std::size_t ObjectsPerBatch = 4096;
constexpr std::size_t BytesPerBatch = 4 << 20;

std::size_t sizeOfObject(const Value& object) {
  const Bytes* bytes = object.bytes();
  return bytes ? bytes->size() : 1024;  // A record the phone takes without writing: counted as a small object.
}

}  // namespace

// A batch that fails ends the commit: the link or the phone is in trouble. What was not sent stays among the changes
// sent and unanswered, so that the sync does not count as complete and the next one offers them again.
void KYVSyncDataClassStore::sendInBatches(KYVSyncTransportProxy& transport, Names deletions,
                                          PhoneObjects& modifications, PhoneObjects& additions, Error& error) {
  do {
    PhoneObjects batchModifications, batchAdditions;
    std::size_t objects = deletions.size(), bytes = 0;
    const auto fill = [&](PhoneObjects& queue, PhoneObjects& batch) {
      while (!queue.empty() && objects < ObjectsPerBatch && bytes < BytesPerBatch) {
        auto node = queue.extract(queue.begin());
        bytes += sizeOfObject(node.mapped());
        ++objects;
        batch.insert(batch.end(), std::move(node));
      }
    };
    fill(modifications, batchModifications);
    fill(additions, batchAdditions);
    transport.sendAdditions(batchAdditions, batchModifications, std::exchange(deletions, {}), _dataClassName, error);
  } while (!error && (!modifications.empty() || !additions.empty()));
}

// A delete-and-add is one modification to the user: its new object counts as such, and its old one's deletion not at
// all.
void KYVSyncDataClassStore::countSent() {
  std::int32_t replacements = 0;
  for (const auto& entry : _added)
    if (_deleteAddUIDMapping.contains(entry.first)) ++replacements;
  std::int32_t replaced = 0;
  for (const std::string& phoneIndex : _deleted) {
    const std::string key = fromPhoneIndex(phoneIndex);
    for (const auto& entry : _deleteAddUIDMapping)
      if (entry.second == key && _deleteAddOldKeys.insert(key).second) ++replaced;
  }
  _toAdd += static_cast<std::int32_t>(_added.size()) - replacements;
  _toModify += static_cast<std::int32_t>(_modified.size()) + replacements;
  _toDelete += static_cast<std::int32_t>(_deleted.size()) - replaced;
}

// ---- The phone's answers ----

DataClassAcker* KYVSyncDataClassStore::takeDelegate(std::string_view identifier) {
  const auto found = _perRecordDelegate.find(identifier);
  if (found == _perRecordDelegate.end()) return nullptr;
  DataClassAcker* delegate = found->second;
  _perRecordDelegate.erase(found);
  return delegate;
}

DataClassAcker* KYVSyncDataClassStore::takeAwaitedChange(std::string_view phoneIndex, std::string_view kind) {
  DataClassAcker* delegate = takeSent(phoneIndex) ? takeDelegate(fromPhoneIndex(phoneIndex)) : nullptr;
  if (!delegate) QVL_LOG("phone acks a %@ nobody waits for: %@", kind, phoneIndex);
  return delegate;
}

bool KYVSyncDataClassStore::takeSent(std::string_view identifier) {
  const auto found = _sendIDs.find(identifier);
  if (found == _sendIDs.end()) return false;
  _sendIDs.erase(found);
  return true;
}

void KYVSyncDataClassStore::acceptAddition(std::string_view identifier, std::string_view newPhoneIndex) {
  if (!takeSent(identifier)) {
    QVL_LOG("phone acks for an unkownw ID: %@ -> %@", identifier, newPhoneIndex);
    return;
  }
  std::string sentKey(identifier);
  bool asModification = _deleteAddUIDMapping.contains(sentKey);
  DataClassAcker* delegate = takeDelegate(sentKey);
  if (!delegate) {
    // A modification that the phone stored as a new object: it was sent under its phone index.
    sentKey = fromPhoneIndex(identifier);
    delegate = takeDelegate(sentKey);
    asModification = true;
  }
  if (!delegate) {
    QVL_LOG("phone acks for an unkownw ID: %@ -> %@", identifier, newPhoneIndex);
    return;
  }

  const std::string newKey = fromPhoneIndex(newPhoneIndex);
  if (newKey != sentKey) moveEntry(sentKey, newKey);
  storeAcknowledged(sentKey, newKey);
  QVL_LOG("ack added %@ -> %@", identifier, newKey);
  delegate->phoneAcceptedAdditionForIdentifier(sentKey, newKey);
  if (KYVSyncHistoryLogger* logger = historyLogger()) {
    const std::optional<Dictionary> parsed = answeredRecord(*logger, newKey);
    logger->acceptAddition(identifier, newKey, parsed ? &*parsed : nullptr, _dataClassName);
  }
  ++(asModification ? _nbrModified : _nbrAdded);
  reportCounts();
}

void KYVSyncDataClassStore::acceptModification(std::string_view phoneIndex) {
  const std::string key = fromPhoneIndex(phoneIndex);
  DataClassAcker* delegate = takeAwaitedChange(phoneIndex, "modification");
  if (!delegate) return;
  storeAcknowledged(key, key);
  QVL_LOG("ack modified %@", key);
  delegate->phoneAcceptedModificationForIdentifier(key);
  if (KYVSyncHistoryLogger* logger = historyLogger()) {
    const std::optional<Dictionary> parsed = answeredRecord(*logger, key);
    logger->acceptModification(key, parsed ? &*parsed : nullptr, _dataClassName);
  }
  ++_nbrModified;
  reportCounts();
}

void KYVSyncDataClassStore::acceptDeletion(std::string_view phoneIndex) {
  const std::string key = fromPhoneIndex(phoneIndex);
  DataClassAcker* delegate = takeAwaitedChange(phoneIndex, "deletion");
  if (!delegate) return;
  deleteEntry(key);
  _prestoreDeleted.erase(key);
  QVL_LOG("ack deleted %@", key);
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->acceptDeletion(key, _dataClassName);
  delegate->phoneAcceptedDeletionForIdentifier(key);
  if (!_deleteAddOldKeys.erase(key)) ++_nbrDeleted;
  reportCounts();
}

void KYVSyncDataClassStore::refuseChangeForIdentifier(std::string_view identifier, const Error& reason) {
  std::string id(identifier);
  if (!_perRecordDelegate.contains(id)) id = fromPhoneIndex(identifier);
  if (!_perRecordDelegate.contains(id) || !_sendIDs.contains(identifier)) {
    QVL_LOG("strange we don't have any acker for %@", identifier);
    return;
  }
  // A refusal is an answer too: the change is no longer awaited, and the entry keeps what the phone holds.
  DataClassAcker* delegate = takeDelegate(id);
  _prestoreAddOrModified.erase(id);
  _prestoreDeleted.erase(id);
  delegate->phoneRefusedChangeForIdentifier(id, reason);  // Still sent: a delete-and-add asks.
  takeSent(identifier);
  if (KYVSyncHistoryLogger* logger = historyLogger()) {
    const std::optional<Dictionary> parsed = answeredRecord(*logger, id);
    logger->refuse(id, parsed ? &*parsed : nullptr, _dataClassName);
  }
}

void KYVSyncDataClassStore::storeAcknowledged(std::string_view sentKey, std::string_view newKey) {
  const auto kept = _prestoreAddOrModified.find(sentKey);
  if (kept == _prestoreAddOrModified.end()) return;
  replaceMember(newKey, CommonMember, Value(std::move(kept->second)));  // No longer awaited.
  _prestoreAddOrModified.erase(kept);
}

std::optional<Dictionary> KYVSyncDataClassStore::answeredRecord(const KYVSyncHistoryLogger& logger,
                                                                std::string_view key) {
  if (!logger.wantsAnsweredRecords()) return std::nullopt;
  return normalizedCommon(key);
}

std::optional<Dictionary> KYVSyncDataClassStore::normalizedCommon(std::string_view key) {
  const Dictionary common = memberOfEntry(key, CommonMember);
  if (common.empty()) return std::nullopt;
  return dataClassManager().normalizeAssembledRecord(common, key);
}

void KYVSyncDataClassStore::reportCounts() {
  _driver.phoneAcceptedAdditions(_nbrAdded, _toAdd, _nbrModified, _toModify, _nbrDeleted, _toDelete,
                                 standardDataClassName(), _dataClassName);
}

KYVSyncHistoryLogger* KYVSyncDataClassStore::historyLogger() const { return _driver.historyLogger(); }

// ---- Answers to the changes the store queued itself ----

void KYVSyncDataClassStore::phoneAcceptedAdditionForIdentifier(std::string_view identifier,
                                                               std::string_view newIdentifier) {
  if (const std::optional<DeleteAdd> deleteAdd = takeDeleteAdd(identifier))
    deleteAdd->delegate->phoneAcceptedAdditionForIdentifier(deleteAdd->key, newIdentifier);
}

void KYVSyncDataClassStore::phoneAcceptedModificationForIdentifier(std::string_view identifier) {
  if (const std::optional<DeleteAdd> deleteAdd = takeDeleteAdd(identifier))
    deleteAdd->delegate->phoneAcceptedModificationForIdentifier(deleteAdd->key);
}

std::optional<KYVSyncDataClassStore::DeleteAdd> KYVSyncDataClassStore::takeDeleteAdd(std::string_view temporary) {
  const auto original = _deleteAddUIDMapping.find(temporary);
  if (original == _deleteAddUIDMapping.end()) {
    QVL_LOG("no delete and add under %@", temporary);
    return std::nullopt;
  }
  DeleteAdd deleteAdd{original->second, _deleteAddDelegateMapping[original->first]};
  _deleteAddDelegateMapping.erase(original->first);
  _deleteAddUIDMapping.erase(original);
  return deleteAdd;
}

void KYVSyncDataClassStore::phoneAcceptedDeletionForIdentifier(std::string_view identifier) {
  if (_scheduledDelete) std::erase_if(*_scheduledDelete, [&](const std::string& key) { return key == identifier; });
}

void KYVSyncDataClassStore::phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) {
  if (_deleteAddUIDMapping.contains(identifier)) return answerDeleteAddRefusal(identifier, reason);
  // A deletion that failed for want of memory or of a link is tried again next time; one the phone refuses is not.
  if (isSyncErrorMatchingCode(reason, ContentRefusalCode)) phoneAcceptedDeletionForIdentifier(identifier);
}

void KYVSyncDataClassStore::answerDeleteAddRefusal(std::string_view temporary, const Error& reason) {
  const std::string id(temporary);
  const auto [key, delegate] = *takeDeleteAdd(temporary);
  if (!_sendIDs.contains(temporary)) {
    // The parser could not write it, so nothing was sent: the phone keeps the old object, and we its entry.
    moveEntry(id, key);
    if (_scheduledDelete) _scheduledDelete->erase(key);
    return delegate->phoneRefusedChangeForIdentifier(key, reason);
  }
  // The phone refused the new object, and the old one goes in the same commit.
  deleteEntry(id);
  delegate->phoneRefusedChangeForIdentifier(key, reason);
  if (!isSyncErrorMatchingCode(reason, ContentRefusalCode)) dataClassManager().restoreRecordForPhoneIdentifier(key);
}

}  // namespace conduit::engine

// The phone's objects on their way to the engine: each is read, split into what only the phone keeps and what it
// shares with the engine, compared with what the store last knew of it, and handed to the manager only when it
// changed.

#include "backend/synchro/engine/DeviceChanges.h"

#include <algorithm>

#include "api/Schema.h"
#include "backend/support/CollectionAdditions.h"
#include "backend/support/Log.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"

namespace conduit::engine {

DeviceChanges::DeviceChanges(KYVSyncDataClassStore& store, RecordStoreFile& file, DeviceSideDriver& driver)
    : StorePart(store, file, driver), _unreadable(file.unreadableKeys()) {}

void DeviceChanges::beginConnection() {
  _seenIdentifers.clear();
  _deletedByOmission.clear();
  _allRecordsRead = false;
}

void DeviceChanges::deviceAddsRecord(const Value& object, std::string_view phoneIndex) {
  deviceAddsRecord(object, phoneIndex, false);
}

void DeviceChanges::deviceAddsRecord(const Value& object, std::string_view phoneIndex, bool isModify) {
  const std::string key = _file.fromPhoneIndex(phoneIndex);
  markSeen(key);  // Before parsing: an object we cannot read is still on the phone.
  if (_file.awaitsDeletion(key)) return replaceObjectAwaitingDeletion(key);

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

  Value stored = _file.readValue(key);
  const bool known = stored.isPresent();
  bool modified = true;
  if (known) {
    if (!isModify && !_isDeviceSlowSyncingDataClass)
      QVL_LOG("phone claims record with id \"%@\" is new but we know it:\n%@", key, shared);
    modified = listedOnly(shared) != listedOnly(stored[CommonMember].entries());
    if (modified && readsAsLastKnownWithNextSettings(object, key, stored[CommonMember].entries(), shared, phoneOnly)) {
      modified = false;
      stored = _file.readValue(key);  // The manager's properties for it changed.
    }
    const Dictionary& storedShared = stored[CommonMember].entries();
    QVL_LOG("identifier \"%@\" was modified: %s", key, modified ? "YES" : "NO");
    QVL_LOG("device only attributes(device first):\n%@\n%@", phoneOnly, stored[DeviceMember]);
    QVL_LOG("common attributes:\n%@\n%@", shared, storedShared);
  } else {
    if (isModify) QVL_LOG("phone claims record with id \"%@\" is a modify but we don't know it:\n%@", key, shared);
    UnansweredAddition met = dataClassManager().meetUnansweredAddition(key, listedWhenAsked(shared));
    if (met == UnansweredAddition::Unknown) {
      met = meetUnansweredAdditionWithNextSettings(object, key, shared, phoneOnly);
      if (met == UnansweredAddition::Met) stored = _file.readValue(key);  // With the zone it is read back in.
    }
    if (met == UnansweredAddition::DeletedOnComputer) return dropDeletedOnComputer(key);
  }

  if (modified) _changedOnPhone.insert(key);
  // What the phone now holds is stored in every case, so the next sync compares with it.
  Dictionary entry = stored.entries();
  entry.set(DeviceMember, std::move(phoneOnly));
  entry.set(CommonMember, shared);
  const Value properties = entry[EngineMember][PropertyMember];
  _file.storeEntry(std::move(entry), key);
  if (known && !modified && !_isVantrelSlowSyncingDataClass()) {
    QVL_LOG("skipping record");
    return;
  }

  if (known && modified && (properties[NoModifyProperty].boolValue() || properties[ReadOnlyProperty].boolValue()))
    return revertReadOnly(key, stored[CommonMember].entries(), properties.entries());
  handToManager(key, std::move(shared), properties, known);  // The entry has its own copy.
}

void DeviceChanges::deviceModifiesRecord(const Value& object, std::string_view phoneIndex) {
  deviceAddsRecord(object, phoneIndex, true);
}

// A record the phone took in a sync cut short, after it was given another zone, holds that zone's times: read in the
// older zone it would look moved. Read with the newer settings it is its last known version again, and so it is taken.
bool DeviceChanges::readsAsLastKnownWithNextSettings(const Value& object, std::string_view key,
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
UnansweredAddition DeviceChanges::meetUnansweredAdditionWithNextSettings(const Value& object, std::string_view key,
                                                                         Dictionary& shared, Dictionary& phoneOnly) {
  std::optional<Dictionary> again;
  if (!dataClassManager().readWithNextSettings(key, [&] { again = parse(object, key); }) || !again)
    return UnansweredAddition::Unknown;
  Dictionary sharedAgain, phoneOnlyAgain;
  if (!splitShared(*again, sharedAgain, phoneOnlyAgain)) return UnansweredAddition::Unknown;
  const UnansweredAddition met = dataClassManager().meetUnansweredAddition(key, listedWhenAsked(sharedAgain));
  if (met != UnansweredAddition::Met) return met;
  QVL_LOG("%@ is an addition the phone took with its newer settings", key);
  shared = std::move(sharedAgain);
  phoneOnly = std::move(phoneOnlyAgain);
  dataClassManager().phoneHoldsCopyWithNextSettings(key);
  return UnansweredAddition::Met;
}

void DeviceChanges::markSeen(std::string_view key) {
  if (_isDeviceSlowSyncingDataClass) _seenIdentifers.insert(std::string(key));
}

std::optional<Dictionary> DeviceChanges::parse(const Value& object, std::string_view key) {
  std::optional<Dictionary> record;
  if (!_store.parser()) {
    if (const Dictionary* asRecord = object.dictionary()) record = *asRecord;
  } else if (const Bytes* bytes = object.bytes()) {
    record = _store.parser()->parseData(*bytes);
  }
  // An object that reads but cannot become a record (an event without its start) is as unreadable as one that does
  // not read: taken in, it would overwrite the last good copy and reach the engine empty.
  if (record && !dataClassManager().assemblesRecord(*record, key)) record.reset();
  KYVSyncHistoryLogger* logger = historyLogger();
  if (!logger) return record;
  if (!logger->readsParsedRecords()) {
    logger->parseForDeviceDataClass(_dataClassName, key, object, record ? &*record : nullptr, _store.parser());
    return record;
  }
  const std::optional<Dictionary> normalized =
      record ? dataClassManager().normalizeAssembledRecord(*record, key) : std::nullopt;
  logger->parseForDeviceDataClass(_dataClassName, key, object, normalized ? &*normalized : nullptr, _store.parser());
  return record;
}

// The values move rather than being copied: every record a phone sends is split in two.
bool DeviceChanges::splitShared(Dictionary& record, Dictionary& shared, Dictionary& phoneOnly) {
  const Names* keys = _driver.phone().allKeysForEntity(entityNameOf(record));
  if (!keys) return false;
  Dictionary::Entries sharedEntries, phoneOnlyEntries;
  sharedEntries.reserve(std::min(record.size(), keys->size()));
  for (const Dictionary::Entry& entry : record) {
    const std::string& key = entry.first;
    (containsKey(*keys, key) ? sharedEntries : phoneOnlyEntries).emplace_back(key, std::move(*record.find(key)));
  }
  record = Dictionary();
  // Each part keeps the record's key order.
  shared = Dictionary::fromEntries(std::move(sharedEntries));
  phoneOnly = Dictionary::fromEntries(std::move(phoneOnlyEntries));
  return true;
}

// A record as the phone holds it, for comparing: sub-records keep only the properties that the description lists for
// their entity. A reader may give them more (a weekly rule read back gets its start's weekday), which the record sent
// never had; a read-only series would otherwise count as changed at every full send, and be reverted.
Dictionary DeviceChanges::listedOnly(const Dictionary& record) {
  const context::PhoneDescription& phone = _driver.phone();
  const std::string& entity = entityNameOf(record);
  Dictionary cut;
  cut.reserve(record.size());  // Every key stays, so the cut never grows past the record.
  for (const auto& [key, value] : record) {
    const std::optional<std::string> target =
        value.array() ? phone.targetEntityForRelationKey(key, entity) : std::nullopt;
    const Names* listed = target ? phone.allKeysForEntity(*target) : nullptr;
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

std::optional<Dictionary> DeviceChanges::readBack(const Dictionary& record) {
  PhoneObjectParser* parser = _store.parser();
  const std::optional<Bytes> written = parser ? parser->dumpDataFromObject(record) : std::nullopt;
  std::optional<Dictionary> read = written ? parser->parseData(*written) : std::nullopt;
  Dictionary shared, phoneOnly;
  if (!read || !splitShared(*read, shared, phoneOnly)) return std::nullopt;
  return listedOnly(shared);
}

ListedFields DeviceChanges::listedWhenAsked(const Dictionary& record) {
  return [this, &record, cut = std::optional<Dictionary>()]() mutable -> const Dictionary& {
    if (!cut) cut = listedOnly(record);
    return *cut;
  };
}

// An object that cannot be read is still the record we stored: while the engine side slow-syncs, it hears of it as
// unchanged, since any record the phone does not send would be deleted there.
// The phone holds it still, and we know nothing new of it: it is to be read again at every sync until it reads.
void DeviceChanges::keepUnreadable(std::string_view key) {
  _unreadable.insert(std::string(key));
  keepStoredVersion(key);
}

void DeviceChanges::keepStoredVersion(std::string_view key) {
  if (!_isVantrelSlowSyncingDataClass()) return;
  const Dictionary entry = _file.entryForKey(key);
  if (!entry.contains(CommonMember)) return;
  handToManager(key, entry[CommonMember].entries(), entry[EngineMember][PropertyMember], true);
}

// The phone still holds an object that an earlier sync meant to delete (a reverted read-only record, the old half of
// a delete-and-add). Taking it in would double the record; the deletion goes ahead, and the engine is to send its
// version again.
void DeviceChanges::replaceObjectAwaitingDeletion(std::string_view key) {
  QVL_LOG("%@ awaits its deletion on the phone: not handed on", key);
  dataClassManager().restoreRecordForPhoneIdentifier(key);
}

// The phone stored a record whose answer was lost, and the computer deleted it meanwhile: the deletion wins, as it
// would had the answer arrived. Nothing reaches the engine, and the phone's copy goes at the next commit.
void DeviceChanges::dropDeletedOnComputer(std::string_view key) {
  QVL_LOG("%@ was deleted on the computer before the phone's answer was known: deleted on the phone", key);
  _file.scheduleDelete(key);
}

void DeviceChanges::revertReadOnly(std::string_view key, const Dictionary& storedShared, const Dictionary& properties) {
  QVL_LOG("record modified by the device but was read-only.  Revert");
  _file.scheduleDelete(key);
  dataClassManager().restoreRecordForPhoneIdentifier(key);
  dataClassManager().aclViolationOnRecord(storedShared, properties);
}

std::shared_ptr<records::GenericDataClass> DeviceChanges::unmangledObject(std::string_view key, Dictionary shared,
                                                                          const Value& properties) {
  std::optional<Dictionary> stored;
  if (const Dictionary* dictionary = properties.dictionary()) stored = *dictionary;
  auto object = std::make_shared<records::GenericDataClass>(std::move(shared), std::string(key), std::move(stored));
  dataClassManager().dataClassHelper().unmangleRecordAfterReadingFromDevice(*object);
  return object;
}

std::shared_ptr<records::GenericDataClass> DeviceChanges::storedObjectForKey(std::string_view key) {
  const Dictionary entry = _file.entryForKey(key);
  const Dictionary* shared = entry[CommonMember].dictionary();
  if (!shared) return nullptr;
  return unmangledObject(key, *shared, entry[EngineMember][PropertyMember]);
}

void DeviceChanges::handToManager(std::string_view key, Dictionary shared, const Value& properties, bool known) {
  std::shared_ptr<records::GenericDataClass> object = unmangledObject(key, std::move(shared), properties);
  RecordStoreManager& manager = dataClassManager();
  if (known)
    manager.deviceModifyObject(std::move(object));
  else
    manager.deviceAddObject(std::move(object));
}

void DeviceChanges::deviceDeletesRecordWithIdentifier(std::string_view phoneIndex) {
  if (_isDeviceSlowSyncingDataClass) QVL_LOG("device is slow syncing and should not send explicit deletion");
  handleDeletion(_file.fromPhoneIndex(phoneIndex), false);
}

void DeviceChanges::handleDeletion(std::string_view key, bool informative) {
  if (const auto unreadable = _unreadable.find(key); unreadable != _unreadable.end()) _unreadable.erase(unreadable);
  if (_file.awaitsDeletion(key)) {
    // What we meant to delete is gone already; the engine's side of it was settled when the deletion was scheduled.
    QVL_LOG("%@ was awaiting its deletion, and is gone", key);
    _scheduledDelete->erase(_scheduledDelete->find(key));
    return _file.deleteEntry(key);
  }
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->phoneDeleteForDeviceDataClass(_dataClassName, key);
  const Dictionary entry = _file.entryForKey(key);
  const Value& properties = entry[EngineMember][PropertyMember];
  _file.deleteEntry(key);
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

void DeviceChanges::deviceEndsPushingPhase() {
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
  for (const std::string& key : _file.allRecordsKeysOfDevice()) {
    if (_seenIdentifers.contains(key)) continue;
    _deletedByOmission.push_back(key);
    handleDeletion(key, informative);
  }
  const auto gone = [&](const std::string& key) { return !_seenIdentifers.contains(key); };
  if (_scheduledDelete) std::erase_if(*_scheduledDelete, gone);
  std::erase_if(_unreadable, gone);
}

void DeviceChanges::forceSlowSync() {
  QVL_LOG("will slow sync");
  _isDeviceSlowSyncingDataClass = true;
}

void DeviceChanges::simulateFastSyncWithSlowSyncingDevice() {
  QVL_LOG("will simulate fast sync");
  _isDeviceSlowSyncingDataClass = true;
}

bool DeviceChanges::_isVantrelSlowSyncingDataClass() const { return dataClassManager().isSlowSyncing(); }

}  // namespace conduit::engine

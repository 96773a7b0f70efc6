// The engine's changes on their way to the phone: each is written with the store's parser and kept until the next
// commit sends it, and then until the phone answers it.

#include "backend/synchro/engine/QueuedChanges.h"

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

// A first sync sends every record of the computer; in batches, the phone's side never holds a copy of them all.
// Deletions go first, then changes, then additions, as in one send. The phone stores a batch while the next is made
// ready, and its answers come with that next one: a batch's answers are all in before the one after it is stored.
// Each is flushed to the phone's disk before its answers. A flush costs about what the bytes it writes cost, however
// many share it, and the phone's flushes no longer hold the computer up; what counts is the ten kilobytes or so that
// every object waiting for its answer holds, and two batches wait at a time: twenty for ten thousand contacts.
constexpr std::size_t ObjectsPerBatch = 512;
constexpr std::size_t BytesPerBatch = 1 << 19;

std::size_t sizeOfObject(const Value& object) {
  const Bytes* bytes = object.bytes();
  return bytes ? bytes->size() : 1024;  // A record the phone takes without writing: counted as a small object.
}

}  // namespace

QueuedChanges::QueuedChanges(KYVSyncDataClassStore& store, RecordStoreFile& file, DeviceSideDriver& driver)
    : StorePart(store, file, driver) {}

void QueuedChanges::beginConnection() {
  forgetDeleteAdds();
  _deleteAddOldKeys.clear();
}

void QueuedChanges::forgetDeleteAdds() {
  _deleteAddUIDMapping.clear();
  _deleteAddDelegateMapping.clear();
}

void QueuedChanges::forgetUnanswered() {
  _prestoreAddOrModified.clear();
  _prestoreDeleted.clear();
}

void QueuedChanges::warnUnanswered() const {
  if (!_prestoreAddOrModified.empty()) QVL_LOG("WARNING, added or modified non ack %@", _prestoreAddOrModified);
  if (!_prestoreDeleted.empty()) QVL_LOG("WARNING, deleted non ack %@", _prestoreDeleted);
}

void QueuedChanges::invalidate() {
  _queuedBytes = 0;
  _perRecordDelegate.clear();
  _added.clear();
  _modified.clear();
  _deleted.clear();
  _irrelevantChanges.clear();
  _deleteAddDelegateMapping.clear();
}

QueuedChanges::Queued QueuedChanges::queuedChange(std::string_view identifier) const {
  if (!_perRecordDelegate.contains(identifier)) return Queued::None;
  if (_added.contains(identifier)) return Queued::Addition;
  if (contains(_irrelevantChanges, identifier)) return Queued::Irrelevant;
  if (_file.isPhoneIndex(identifier)) {
    const std::string phoneIndex = _file.toPhoneIndex(identifier);
    if (_modified.contains(phoneIndex)) return Queued::Modification;
    if (contains(_deleted, phoneIndex)) return Queued::Deletion;
  }
  return Queued::Sent;
}

void QueuedChanges::dropQueued(std::string_view identifier) {
  _perRecordDelegate.erase(std::string(identifier));
  _added.erase(std::string(identifier));
  _prestoreAddOrModified.erase(std::string(identifier));
  std::erase(_irrelevantChanges, identifier);
  if (_file.isPhoneIndex(identifier)) _modified.erase(_file.toPhoneIndex(identifier));
}

std::optional<Value> QueuedChanges::encode(const Dictionary& record) {
  if (!_store.parser()) return Value(record);
  std::optional<Bytes> bytes = _store.parser()->dumpDataFromObject(record);
  if (!bytes) return std::nullopt;
  return Value(std::move(*bytes));
}

void QueuedChanges::refuseAtOnce(const Dictionary& record, std::string_view identifier, DataClassAcker& delegate) {
  QVL_LOG("parser refuse the data! this is bad, we should have refused it before:%@", record);
  const Error refusal = kyvErrorWithDomain(KYVSyncErrorDomain, ContentRefusalCode);
  delegate.phoneRefusedChangeForIdentifier(identifier, refusal);
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->refuse(identifier, &record, _dataClassName);
}

void QueuedChanges::addRecordOnDevice(Dictionary record, std::string_view identifier, DataClassAcker& delegate) {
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
    logger->addedForDeviceDataClass(_dataClassName, identifier, *object, record, _store.parser());
  _queuedBytes += sizeOfObject(*object);
  _added[id] = std::move(*object);
  _prestoreAddOrModified[id] = std::move(record);
}

void QueuedChanges::modifyRecordOnDevice(const Dictionary& record, std::string_view key, DataClassAcker& delegate) {
  const Dictionary stored = _file.entryForKey(key);
  const Queued queued = queuedChange(key);
  const bool replaceable = queued == Queued::None || queued == Queued::Modification || queued == Queued::Irrelevant;
  if (isSameForPhone(_store.listedOnly(record), _store.listedOnly(stored[CommonMember].entries()))) {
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
  if (!_file.isPhoneIndex(key)) {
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
    logger->modifiedForDeviceDataClass(_dataClassName, key, *object, record, _store.parser());
  _queuedBytes += sizeOfObject(*object);
  _modified[_file.toPhoneIndex(key)] = std::move(*object);
}

void QueuedChanges::deleteRecordOnDeviceWithRecordIdentifier(std::string_view key, DataClassAcker& delegate) {
  if (queuedChange(key) != Queued::None) {
    QVL_LOG("we already have an invocation for this id:\n%@", key);
    return;
  }
  if (!_file.isPhoneIndex(key)) {
    QVL_LOG("what's going on with this id %@", key);
    return;
  }
  _perRecordDelegate[std::string(key)] = &delegate;
  _deleted.push_back(_file.toPhoneIndex(key));
  _prestoreDeleted.insert(std::string(key));
  QVL_LOG("notify deleted %@", key);
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->deletedForDeviceDataClass(_dataClassName, key);
}

// The new object goes under a temporary identifier with the store as its delegate; the old one is deleted in the same
// commit. The temporary identifier's answer is passed on to the modification's delegate under the old key.
void QueuedChanges::deleteAddRecordOnDevice(const Dictionary& record, std::string_view key, DataClassAcker& delegate) {
  std::string temporary = queuedTemporaryFor(key);
  if (temporary.empty()) {
    if (queuedChange(key) != Queued::None || _file.awaitsDeletion(key)) {
      QVL_LOG("we already have a transaction on this id\n%@", key);
      return;
    }
    temporary = newUUID();
    _file.moveEntry(key, temporary);
  }
  _deleteAddUIDMapping[temporary] = std::string(key);
  _deleteAddDelegateMapping[temporary] = &delegate;

  Dictionary merged = record;
  merged.addEntries(_file.memberOfEntry(temporary, DeviceMember));
  addRecordOnDevice(std::move(merged), temporary, _store);
  if (!_added.contains(temporary)) return;  // Refused at once: the phone keeps the old object.
  _prestoreAddOrModified[temporary] = record;
  _file.scheduleDelete(key);
}

std::string QueuedChanges::queuedTemporaryFor(std::string_view key) const {
  for (const auto& [temporary, original] : _deleteAddUIDMapping)
    if (original == key && _added.contains(temporary)) return temporary;
  return {};
}

void QueuedChanges::queueScheduledDeletions() {
  if (!_scheduledDelete) return;
  for (const std::string& key : *_scheduledDelete)
    if (queuedChange(key) == Queued::None) deleteRecordOnDeviceWithRecordIdentifier(key, _store);
}

void QueuedChanges::acknowledgeIrrelevantChanges() {
  const Names keys = std::move(_irrelevantChanges);
  _irrelevantChanges.clear();
  for (const std::string& key : keys)
    if (DataClassAcker* delegate = takeDelegate(key)) delegate->phoneAcceptedModificationForIdentifier(key);
}

int QueuedChanges::_numberOfChangesToCommit() const {
  return static_cast<int>(_added.size() + _modified.size() + _deleted.size());
}

bool QueuedChanges::fillsABatch() const {
  return static_cast<std::size_t>(_numberOfChangesToCommit()) >= ObjectsPerBatch || _queuedBytes >= BytesPerBatch;
}

void QueuedChanges::commitOnPhoneForTransport(KYVSyncTransportProxy& transport, Error& error) {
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
  _queuedBytes = 0;
  sendInBatches(transport, std::move(deletions), modifications, additions, error);
}

// A batch that fails ends the commit: the link or the phone is in trouble. What was not sent stays among the changes
// sent and unanswered, so that the sync does not count as complete and the next one offers them again. The last
// batch may still be unanswered when this returns; the caller takes its answers when it needs them.
void QueuedChanges::sendInBatches(KYVSyncTransportProxy& transport, Names deletions, PhoneObjects& modifications,
                                  PhoneObjects& additions, Error& error) {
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
    transport.sendAdditionsAnsweredLater(batchAdditions, batchModifications, std::exchange(deletions, {}),
                                         _dataClassName, error);
  } while (!error && (!modifications.empty() || !additions.empty()));
}

// A delete-and-add is one modification to the user: its new object counts as such, and its old one's deletion not at
// all.
void QueuedChanges::countSent() {
  std::int32_t replacements = 0;
  for (const auto& entry : _added)
    if (_deleteAddUIDMapping.contains(entry.first)) ++replacements;
  std::int32_t replaced = 0;
  for (const std::string& phoneIndex : _deleted) {
    const std::string key = _file.fromPhoneIndex(phoneIndex);
    for (const auto& entry : _deleteAddUIDMapping)
      if (entry.second == key && _deleteAddOldKeys.insert(key).second) ++replaced;
  }
  _toAdd += static_cast<std::int32_t>(_added.size()) - replacements;
  _toModify += static_cast<std::int32_t>(_modified.size()) + replacements;
  _toDelete += static_cast<std::int32_t>(_deleted.size()) - replaced;
}

DataClassAcker* QueuedChanges::takeDelegate(std::string_view identifier) {
  const auto found = _perRecordDelegate.find(identifier);
  if (found == _perRecordDelegate.end()) return nullptr;
  DataClassAcker* delegate = found->second;
  _perRecordDelegate.erase(found);
  return delegate;
}

bool QueuedChanges::takeSent(std::string_view identifier) {
  const auto found = _sendIDs.find(identifier);
  if (found == _sendIDs.end()) return false;
  _sendIDs.erase(found);
  return true;
}

std::optional<QueuedChanges::DeleteAdd> QueuedChanges::takeDeleteAdd(std::string_view temporary) {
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

}  // namespace conduit::engine

// The phone's answers to the changes it was sent: the file takes what the phone now holds, the change's delegate is
// told, and the driver hears the counts.

#include "backend/synchro/engine/PhoneAnswers.h"

#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"

namespace conduit::engine {

PhoneAnswers::PhoneAnswers(KYVSyncDataClassStore& store, RecordStoreFile& file, QueuedChanges& queue,
                           DeviceSideDriver& driver)
    : StorePart(store, file, driver), _queue(queue) {}

DataClassAcker* PhoneAnswers::takeAwaitedChange(std::string_view phoneIndex, std::string_view kind) {
  DataClassAcker* delegate =
      _queue.takeSent(phoneIndex) ? _queue.takeDelegate(_file.fromPhoneIndex(phoneIndex)) : nullptr;
  if (!delegate) QVL_LOG("phone acks a %@ nobody waits for: %@", kind, phoneIndex);
  return delegate;
}

void PhoneAnswers::acceptAddition(std::string_view identifier, std::string_view newPhoneIndex) {
  if (!_queue.takeSent(identifier)) {
    QVL_LOG("phone acks for an unkownw ID: %@ -> %@", identifier, newPhoneIndex);
    return;
  }
  std::string sentKey(identifier);
  bool asModification = _queue._deleteAddUIDMapping.contains(sentKey);
  DataClassAcker* delegate = _queue.takeDelegate(sentKey);
  if (!delegate) {
    // A modification that the phone stored as a new object: it was sent under its phone index.
    sentKey = _file.fromPhoneIndex(identifier);
    delegate = _queue.takeDelegate(sentKey);
    asModification = true;
  }
  if (!delegate) {
    QVL_LOG("phone acks for an unkownw ID: %@ -> %@", identifier, newPhoneIndex);
    return;
  }

  const std::string newKey = _file.fromPhoneIndex(newPhoneIndex);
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

void PhoneAnswers::acceptModification(std::string_view phoneIndex) {
  const std::string key = _file.fromPhoneIndex(phoneIndex);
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

void PhoneAnswers::acceptDeletion(std::string_view phoneIndex) {
  const std::string key = _file.fromPhoneIndex(phoneIndex);
  DataClassAcker* delegate = takeAwaitedChange(phoneIndex, "deletion");
  if (!delegate) return;
  _file.deleteEntry(key);
  _queue._prestoreDeleted.erase(key);
  QVL_LOG("ack deleted %@", key);
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->acceptDeletion(key, _dataClassName);
  delegate->phoneAcceptedDeletionForIdentifier(key);
  if (!_queue._deleteAddOldKeys.erase(key)) ++_nbrDeleted;
  reportCounts();
}

void PhoneAnswers::refuseChangeForIdentifier(std::string_view identifier, const Error& reason) {
  std::string id(identifier);
  if (!_queue._perRecordDelegate.contains(id)) id = _file.fromPhoneIndex(identifier);
  if (!_queue._perRecordDelegate.contains(id) || !_queue._sendIDs.contains(identifier)) {
    QVL_LOG("strange we don't have any acker for %@", identifier);
    return;
  }
  // A refusal is an answer too: the change is no longer awaited, and the entry keeps what the phone holds.
  DataClassAcker* delegate = _queue.takeDelegate(id);
  _queue._prestoreAddOrModified.erase(id);
  _queue._prestoreDeleted.erase(id);
  delegate->phoneRefusedChangeForIdentifier(id, reason);  // Still sent: a delete-and-add asks.
  _queue.takeSent(identifier);
  if (KYVSyncHistoryLogger* logger = historyLogger()) {
    const std::optional<Dictionary> parsed = answeredRecord(*logger, id);
    logger->refuse(id, parsed ? &*parsed : nullptr, _dataClassName);
  }
}

// The entry moves to the key the phone gave, and takes the record as sent: one read and one write for each answer.
void PhoneAnswers::storeAcknowledged(std::string_view sentKey, std::string_view newKey) {
  const auto kept = _queue._prestoreAddOrModified.find(sentKey);
  const bool known = kept != _queue._prestoreAddOrModified.end();
  Value moved;
  if (newKey != sentKey) {
    moved = _file.takeValue(sentKey);
    if (moved.isPresent()) {
      QVL_LOG("moving record with its properties %@ from %@ %@", moved, sentKey, newKey);
      _file.deleteEntry(sentKey);
    }
  }
  if (!known) {
    if (moved.isPresent()) _file.writeValue(std::move(moved), newKey);
    return;
  }
  Dictionary entry;
  if (moved.isAbsent())
    entry = _file.takeEntry(newKey);
  else if (Dictionary* fields = moved.dictionary())
    entry = std::move(*fields);
  entry.set(CommonMember, std::move(kept->second));  // No longer awaited.
  _queue._prestoreAddOrModified.erase(kept);
  _file.storeEntry(std::move(entry), newKey);
}

std::optional<Dictionary> PhoneAnswers::answeredRecord(const KYVSyncHistoryLogger& logger, std::string_view key) {
  if (!logger.wantsAnsweredRecords()) return std::nullopt;
  return normalizedCommon(key);
}

std::optional<Dictionary> PhoneAnswers::normalizedCommon(std::string_view key) {
  const Dictionary common = _file.memberOfEntry(key, CommonMember);
  if (common.empty()) return std::nullopt;
  return dataClassManager().normalizeAssembledRecord(common, key);
}

void PhoneAnswers::reportCounts() {
  _driver.phoneAcceptedAdditions(_nbrAdded, _queue._toAdd, _nbrModified, _queue._toModify, _nbrDeleted,
                                 _queue._toDelete, _store.standardDataClassName(), _dataClassName);
}

void PhoneAnswers::phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) {
  if (const std::optional<QueuedChanges::DeleteAdd> deleteAdd = _queue.takeDeleteAdd(identifier))
    deleteAdd->delegate->phoneAcceptedAdditionForIdentifier(deleteAdd->key, newIdentifier);
}

void PhoneAnswers::phoneAcceptedModificationForIdentifier(std::string_view identifier) {
  if (const std::optional<QueuedChanges::DeleteAdd> deleteAdd = _queue.takeDeleteAdd(identifier))
    deleteAdd->delegate->phoneAcceptedModificationForIdentifier(deleteAdd->key);
}

void PhoneAnswers::phoneAcceptedDeletionForIdentifier(std::string_view identifier) {
  if (_scheduledDelete) std::erase_if(*_scheduledDelete, [&](const std::string& key) { return key == identifier; });
}

void PhoneAnswers::phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) {
  if (_queue._deleteAddUIDMapping.contains(identifier)) return answerDeleteAddRefusal(identifier, reason);
  // A deletion that failed for want of memory or of a link is tried again next time; one the phone refuses is not.
  if (isSyncErrorMatchingCode(reason, QueuedChanges::ContentRefusalCode))
    phoneAcceptedDeletionForIdentifier(identifier);
}

void PhoneAnswers::answerDeleteAddRefusal(std::string_view temporary, const Error& reason) {
  const std::string id(temporary);
  const auto [key, delegate] = *_queue.takeDeleteAdd(temporary);
  if (!_queue._sendIDs.contains(temporary)) {
    // The parser could not write it, so nothing was sent: the phone keeps the old object, and we its entry.
    _file.moveEntry(id, key);
    if (_scheduledDelete) _scheduledDelete->erase(key);
    return delegate->phoneRefusedChangeForIdentifier(key, reason);
  }
  // The phone refused the new object, and the old one goes in the same commit.
  _file.deleteEntry(id);
  delegate->phoneRefusedChangeForIdentifier(key, reason);
  if (!isSyncErrorMatchingCode(reason, QueuedChanges::ContentRefusalCode))
    dataClassManager().restoreRecordForPhoneIdentifier(key);
}

}  // namespace conduit::engine

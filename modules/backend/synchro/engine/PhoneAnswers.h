#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/engine/QueuedChanges.h"
#include "backend/synchro/engine/StorePart.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::engine {

class KYVSyncDataClassStore;

// The phone's answers to what a record store sent it: an accepted change moves the record's entry to its new key and
// stores the fields the phone now holds, a refusal leaves the entry as it was; either way the change's delegate is
// told and the change is no longer awaited. It counts what the phone accepted and reports it to the driver, and
// answers the changes that the store queued itself (its scheduled deletions, the new halves of delete-and-add).
//
// Part of a record store, which owns it. Runs on the thread on which the transport reports the answers, while the sync
// thread waits for it; it takes no lock.
class PhoneAnswers : StorePart {
 public:
  // The store, its file and queue and the driver outlive it.
  PhoneAnswers(KYVSyncDataClassStore& store, RecordStoreFile& file, QueuedChanges& queue, DeviceSideDriver& driver);

  // Under the identifiers the changes were sent with.
  void acceptAddition(std::string_view identifier, std::string_view newPhoneIndex);
  void acceptModification(std::string_view phoneIndex);
  void acceptDeletion(std::string_view phoneIndex);
  void refuseChangeForIdentifier(std::string_view identifier, const Error& reason);

  // The answers to the store's own changes.
  void phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier);
  void phoneAcceptedModificationForIdentifier(std::string_view identifier);
  void phoneAcceptedDeletionForIdentifier(std::string_view identifier);
  void phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason);

 private:
  DataClassAcker* takeAwaitedChange(std::string_view phoneIndex, std::string_view kind);
  void storeAcknowledged(std::string_view sentKey, std::string_view newKey);
  std::optional<Dictionary> normalizedCommon(std::string_view key);
  // What an answer reports to the witness: the stored record, when it wants it.
  std::optional<Dictionary> answeredRecord(const KYVSyncHistoryLogger& logger, std::string_view key);
  void reportCounts();
  void answerDeleteAddRefusal(std::string_view temporary, const Error& reason);
  QueuedChanges& _queue;
  std::int32_t _nbrAdded = 0, _nbrModified = 0, _nbrDeleted = 0;
};

}  // namespace conduit::engine

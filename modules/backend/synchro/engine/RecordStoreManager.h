#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"
#include "platform/Value.h"

namespace conduit::engine {

// What a record store asks of the data-class manager that it feeds: the phone's records that changed, the phone's
// deletions, and the reverts of read-only records. The data-class managers implement it.
// Declared with the same signatures as in SyncDataClassManager where both ask the same, so that one override answers
// both. Called on the sync thread, except normalizeAssembledRecord and standardDataClassName, which also run while the
// phone's answers are reported.
class RecordStoreManager {
 public:
  virtual ~RecordStoreManager() = default;

  // The engine side sends all its records for this data class in this sync.
  virtual bool isSlowSyncing() const = 0;
  // The phone cannot change an object in place: a modification travels as a new object and the old one's deletion.
  virtual bool needsDeleteAddOnModify() const = 0;
  // The Corlane data class ("Contacts", "Calendars") that this device data class belongs to.
  virtual std::string standardDataClassName() const = 0;
  virtual records::KYVSyncRecordTransformer& dataClassHelper() = 0;

  // A phone record split into engine records and joined again, as the engine would send it back; for the history
  // logger. Nothing when the record cannot be split.
  virtual std::optional<Dictionary> normalizeAssembledRecord(const Dictionary& record, std::string_view key) = 0;
  // Whether normalizeAssembledRecord would give anything; a manager may answer without joining the records again.
  virtual bool assemblesRecord(const Dictionary& record, std::string_view key) {
    return normalizeAssembledRecord(record, key).has_value();
  }

  // A phone record that the store did not know, and one whose shared fields changed (or every one, while the engine
  // side slow-syncs).
  virtual void deviceAddObject(std::shared_ptr<records::GenericDataClass> object) = 0;
  virtual void deviceModifyObject(std::shared_ptr<records::GenericDataClass> object) = 0;
  // Before the store hands on an object it did not know: its shared fields, as the store compares them. False when
  // the object is a record the phone stored without answering and the computer has deleted since: the phone's copy
  // is to go, as it would had the answer arrived.
  virtual bool meetUnansweredAddition(std::string_view key, const Dictionary& listed) {
    (void)key;
    (void)listed;
    return true;
  }
  // The phone deleted the record; or it was missing from a full send while the engine side slow-syncs, which
  // removes such records by itself.
  virtual void deviceDeleteForKey(std::string_view key) = 0;
  virtual void deviceDeleteOnSlowSyncForKey(std::string_view key) = 0;

  // The phone no longer holds the engine's version of the record: the engine is to send it again.
  virtual void restoreRecordForPhoneIdentifier(std::string_view key) = 0;
  // The phone changed or deleted a record that the engine had marked read-only; `record` is what the store held.
  virtual void aclViolationOnRecord(const Dictionary& record, const Dictionary& properties) = 0;
};

}  // namespace conduit::engine

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"
#include "platform/Value.h"

namespace conduit::engine {

// What an object the record store did not know turned out to be, against the additions whose answers were lost.
enum class UnansweredAddition {
  Unknown,            // None of them: a new object of the phone's.
  Met,                // One of them, or a copy that the manager otherwise knows: it takes the key's names.
  DeletedOnComputer,  // One of them, whose record the computer has deleted since: the phone's copy is to go.
};

// An object's shared fields as the record store compares them, cut only when first asked for: a first sync has no
// addition to meet, and would otherwise cut every object of the phone for nothing.
using ListedFields = std::function<const Dictionary&()>;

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
  // The record may be lent out for the question; it is given back as it was.
  virtual bool assemblesRecord(Dictionary& record, std::string_view key) {
    return normalizeAssembledRecord(record, key).has_value();
  }

  // A phone record that the store did not know, and one whose shared fields changed (or every one, while the engine
  // side slow-syncs).
  virtual void deviceAddObject(std::shared_ptr<records::GenericDataClass> object) = 0;
  virtual void deviceModifyObject(std::shared_ptr<records::GenericDataClass> object) = 0;
  // Before the store hands on an object it did not know: its shared fields, as the store compares them. Met when the
  // object is one of those additions, and it then takes its key; deleted on the computer when it is one the phone
  // stored without answering and the computer has deleted since: the phone's copy is to go, as it would had the
  // answer arrived.
  virtual UnansweredAddition meetUnansweredAddition(std::string_view key, const ListedFields& listed) {
    (void)key;
    (void)listed;
    return UnansweredAddition::Unknown;
  }
  // Runs `read`, which reads the phone's object under the key, with the settings the record was last written with.
  virtual void readRecord(std::string_view key, const std::function<void()>& read) {
    (void)key;
    read();
  }
  // While the record under the key was read with settings older than those the phone was last sent records with (a
  // sync cut short after it was given another zone), runs `read` with the newer ones and answers true; answers false
  // otherwise. A record that reads as its last known version only that way is the copy the phone took, not a change.
  virtual bool readWithNextSettings(std::string_view key, const std::function<void()>& read) {
    (void)key;
    (void)read;
    return false;
  }
  // The phone holds the record under the key as it was sent with the newer settings.
  virtual void phoneHoldsCopyWithNextSettings(std::string_view key) { (void)key; }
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

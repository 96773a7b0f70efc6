#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/engine/StorePart.h"
#include "platform/Value.h"

namespace conduit::engine {

class KYVSyncDataClassStore;

// Per-record properties that the store heeds: the engine lets the phone change neither the record, nor (ReadOnly)
// delete it.
inline constexpr char NoModifyProperty[] = "NoModify";
inline constexpr char ReadOnlyProperty[] = "ReadOnly";

// What the phone sends of one device data class, on its way to the engine: every object is read with the store's
// parser, split into the fields only the phone keeps and those it shares with the engine, and compared with what the
// file last held of it. Objects that did not change stay here, changes to records the engine marks read-only are
// reverted, and the rest reach the store's manager. After a full send, what the phone no longer holds counts as
// deleted.
//
// Part of a record store, which owns it; sync thread only.
class DeviceChanges : StorePart {
 public:
  // The store, its file and the driver outlive it.
  DeviceChanges(KYVSyncDataClassStore& store, RecordStoreFile& file, DeviceSideDriver& driver);

  // Forgets what the last connection saw.
  void beginConnection();

  // The phone's changes: an object is bytes, or a record for a data class without parser.
  void deviceAddsRecord(const Value& object, std::string_view phoneIndex);
  void deviceModifiesRecord(const Value& object, std::string_view phoneIndex);
  void deviceDeletesRecordWithIdentifier(std::string_view phoneIndex);
  void deviceSentAllRecords() { _allRecordsRead = true; }
  void deviceEndsPushingPhase();
  void forceSlowSync();
  void simulateFastSyncWithSlowSyncingDevice();
  bool isDeviceSlowSyncingDataClass() const { return _isDeviceSlowSyncingDataClass; }
  bool hasUnreadableObjects() const { return !_unreadable.empty(); }
  Dictionary listedOnly(const Dictionary& record);
  // The same, made when first asked for; the record must outlive the answer.
  ListedFields listedWhenAsked(const Dictionary& record);
  // A record written for the phone as the phone reads it back, its shared fields listed only: what the phone writes
  // without a value of its own (the type of an e-mail address, on a phone without e-mail types) comes back as the
  // default. Nothing without a codec, or for a record that is not written or not read again.
  std::optional<Dictionary> readBack(const Dictionary& record);
  bool phoneChangedRecord(std::string_view key) const { return _changedOnPhone.contains(key); }
  bool _isVantrelSlowSyncingDataClass() const;
  std::shared_ptr<records::GenericDataClass> storedObjectForKey(std::string_view key);

 private:
  void deviceAddsRecord(const Value& object, std::string_view phoneIndex, bool isModify);
  void markSeen(std::string_view key);
  UnansweredAddition meetUnansweredAdditionWithNextSettings(const Value& object, std::string_view key,
                                                            Dictionary& shared, Dictionary& phoneOnly);
  bool readsAsLastKnownWithNextSettings(const Value& object, std::string_view key, const Dictionary& storedShared,
                                        Dictionary& shared, Dictionary& phoneOnly);
  std::optional<Dictionary> parse(const Value& object, std::string_view key);
  // Takes the record apart into both, and leaves it empty. False, with the record left as it is, when the phone
  // description does not list the record's entity.
  bool splitShared(Dictionary& record, Dictionary& shared, Dictionary& phoneOnly);
  void keepStoredVersion(std::string_view key);
  void keepUnreadable(std::string_view key);
  void replaceObjectAwaitingDeletion(std::string_view key);
  void dropDeletedOnComputer(std::string_view key);
  void revertReadOnly(std::string_view key, const Dictionary& storedShared, const Dictionary& properties);
  void handToManager(std::string_view key, Dictionary shared, const Value& properties, bool known);
  std::shared_ptr<records::GenericDataClass> unmangledObject(std::string_view key, Dictionary shared,
                                                             const Value& properties);
  void handleDeletion(std::string_view key, bool informative);
  bool _isDeviceSlowSyncingDataClass = false;
  bool _allRecordsRead = false;
  NameSet _seenIdentifers;
  NameSet _changedOnPhone;
  Names _deletedByOmission;
  // The file's, which keeps them from one sync to the next.
  NameSet& _unreadable;
};

}  // namespace conduit::engine

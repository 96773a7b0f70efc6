#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/PhoneObjectParser.h"
#include "api/SyncTransport.h"
#include "backend/support/SQLDB.h"
#include "backend/synchro/engine/DataClassAcker.h"
#include "backend/synchro/engine/DeviceSideDriver.h"
#include "backend/synchro/engine/RecordStoreManager.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::engine {

class KYVSyncTransportProxy;

// The members of a record's entry in a store.
inline constexpr char DeviceMember[] = "device";
inline constexpr char CommonMember[] = "common";
inline constexpr char EngineMember[] = "engine";
inline constexpr char PropertyMember[] = "property";

// Per-record properties that the store heeds: the engine lets the phone change neither the record, nor (ReadOnly)
// delete it.
inline constexpr char NoModifyProperty[] = "NoModify";
inline constexpr char ReadOnlyProperty[] = "ReadOnly";

// Remembers what the phone held of one device data class at the last sync, so that only real changes reach the
// engine, and holds the changes queued for the phone until the phone answers them.
//
// It lives in one key-value file, "<device data class>.db" in the phone's persistence folder. A record the phone
// holds is kept under its key, the device data class name, ":" and the phone index; the same string is the record's
// identifier in the engine. Its entry holds the phone-only fields ("device"), the fields shared with the engine as
// last read or last acknowledged ("common") and the conduit's own properties of it ("engine"). The data-class managers
// keep their state in the same file, as properties under keys of their own.
//
// The file is open from the start of a connection to its end, and every write of one connection is one transaction:
// a connection that never reaches its close, or a cancelled sync that sent the phone nothing, leaves the file as it
// was, so the phone's changes are read again next time.
//
// Used by the sync thread, and by the thread on which the transport reports the phone's answers while the sync
// thread waits for it; it takes no lock.
class KYVSyncDataClassStore final : public DataClassAcker {
 public:
  // A name that could lead the file out of its folder is a bad phone description: an invalid-argument exception.
  // The driver outlives the store.
  KYVSyncDataClassStore(std::string dataClassName, DeviceSideDriver& driver);
  ~KYVSyncDataClassStore() override;
  KYVSyncDataClassStore(const KYVSyncDataClassStore&) = delete;
  KYVSyncDataClassStore& operator=(const KYVSyncDataClassStore&) = delete;

  const std::string& dataClassName() const { return _dataClassName; }
  // Null for a data class whose objects travel as records.
  PhoneObjectParser* parser() const { return _parser.get(); }
  void setParser(std::shared_ptr<PhoneObjectParser> parser) { _parser = std::move(parser); }
  // The manager outlives the store; asking before one is set is our mistake.
  RecordStoreManager& dataClassManager() const;
  void setDataClassManager(RecordStoreManager& manager) { _manager = &manager; }
  std::string standardDataClassName() const;

  // The file, for the length of one connection. Opening fails, with a sync error 1000 that says why, when the file is
  // there but cannot be used now (locked, not readable), and leaves it as it was; a damaged file, or one of another
  // layout, opens empty and counts as created.
  bool loadFromClient(Error& error);
  // Commits what this connection wrote and closes the file. When a write or the commit failed, the error (sync error
  // 1000) says so; whatever was committed stays.
  bool saveInClient(Error& error);
  // Drops everything this connection wrote, and closes the file.
  void rollbackInClient();
  // Forgets every record and scheduled deletion: the phone or the engine starts this data class afresh.
  void resetInClient();
  void invalidate();
  bool isOpen() const { return _deviceSyncDB != nullptr; }
  // No usable file was found at this open: the phone is to send all its records.
  bool _dataBaseCreated() const { return _databaseCreated; }

  // The conduit's properties of a record, or a manager's value under a key of its own.
  void setProperty(Value value, std::string_view key);
  Value propertyForKey(std::string_view key);
  // The phone-only fields of a record as last read.
  Dictionary getPrivateStorageDeviceRecordForKey(std::string_view key);
  // The phone's object under the key, as last read or last acknowledged, unmangled as the manager would be handed it;
  // null when the store holds none.
  std::shared_ptr<records::GenericDataClass> storedObjectForKey(std::string_view key);
  // The phone's object under the key is to be deleted at the next commit, in this sync or a later one.
  void scheduleDelete(std::string_view key);

  // Keys and phone indexes.
  Names allRecordsKeysOfDevice();
  bool isPhoneIndex(std::string_view identifier) const;
  std::string fromPhoneIndex(std::string_view phoneIndex) const;
  std::string toPhoneIndex(std::string_view key) const;
  bool _recordExistWithIdentifier(std::string_view phoneIndex);

  // The phone's changes: an object is bytes, or a record for a data class without parser.
  void deviceAddsRecord(const Value& object, std::string_view phoneIndex);
  void deviceModifiesRecord(const Value& object, std::string_view phoneIndex);
  void deviceDeletesRecordWithIdentifier(std::string_view phoneIndex);
  // Told after the phone sent all its objects without error; only then does a missing object count as deleted.
  void deviceSentAllRecords() { _allRecordsRead = true; }
  void deviceEndsPushingPhase();
  // The phone sends all its records, and so does the engine side; or the phone does while the engine side does not.
  void forceSlowSync();
  void simulateFastSyncWithSlowSyncingDevice();
  bool isDeviceSlowSyncingDataClass() const { return _isDeviceSlowSyncingDataClass; }
  // Whether the phone held objects that could not be read when they were last sent. Its change log has moved past
  // them, so only a full send brings them again: until one reads, every sync asks for one.
  bool hasUnreadableObjects() const { return !_unreadable.empty(); }
  // A record as the phone holds it, for comparing what it sends with what it was sent.
  Dictionary listedOnly(const Dictionary& record);
  // Whether the phone sent the record in this connection otherwise than it last held it, or as one never seen.
  bool phoneChangedRecord(std::string_view key) const { return _changedOnPhone.contains(key); }
  bool _isVantrelSlowSyncingDataClass() const;

  // Changes for the phone, kept until the next commit. The delegate is told the phone's answer and must live until
  // then. `identifier` of an addition is the engine's identifier, or a temporary one; the others take keys.
  void addRecordOnDevice(Dictionary record, std::string_view identifier, DataClassAcker& delegate);
  void modifyRecordOnDevice(const Dictionary& record, std::string_view key, DataClassAcker& delegate);
  void deleteRecordOnDeviceWithRecordIdentifier(std::string_view key, DataClassAcker& delegate);
  // For phones that cannot change an object in place: a new object, and the old one's deletion.
  void deleteAddRecordOnDevice(const Dictionary& record, std::string_view key, DataClassAcker& delegate);
  // Sends what is queued; the answers reach the store through the device manager, before this returns.
  void commitOnPhoneForTransport(KYVSyncTransportProxy& transport, Error& error);
  int _numberOfChangesToCommit() const;

  // The phone's answers, under the identifiers the changes were sent with.
  void acceptAddition(std::string_view identifier, std::string_view newPhoneIndex);
  void acceptModification(std::string_view phoneIndex);
  void acceptDeletion(std::string_view phoneIndex);
  void refuseChangeForIdentifier(std::string_view identifier, const Error& reason);

  // Whether any change went to the phone in this sync, and whether the phone answered every one.
  bool hasSentChanges() const { return _toAdd + _toModify + _toDelete > 0; }
  bool allSentChangesAnswered() const { return _sendIDs.empty(); }
  // The first failure to read or write the file in this connection, as a sync error 1000.
  const Error& storageError() const { return _storageError; }

  // For the deletions it schedules itself, and the new objects of delete-and-add.
  void phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) override;
  void phoneAcceptedModificationForIdentifier(std::string_view identifier) override;
  void phoneAcceptedDeletionForIdentifier(std::string_view identifier) override;
  void phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) override;

 private:
  // Where a change for the phone stands: queued for the next commit, or sent and awaiting its answer.
  enum class Queued { None, Addition, Modification, Irrelevant, Deletion, Sent };
  // The key and the delegate of a modification that travels as a delete-and-add.
  struct DeleteAdd {
    std::string key;
    DataClassAcker* delegate;
  };

  // Entries and their members. Reads of a closed store find nothing, and writes are dropped.
  Value readValue(std::string_view key);
  void writeValue(Value value, std::string_view key);
  bool hasEntry(std::string_view key);
  Dictionary entryForKey(std::string_view key);
  void storeEntry(Dictionary entry, std::string_view key);
  void deleteEntry(std::string_view key);
  Dictionary memberOfEntry(std::string_view key, std::string_view member);
  void replaceMember(std::string_view key, std::string_view member, Value value);
  void moveEntry(std::string_view from, std::string_view to);
  void noteStorageFailure(const Error& failure);
  const std::filesystem::path& path();

  // Reading the phone's objects.
  void deviceAddsRecord(const Value& object, std::string_view phoneIndex, bool isModify);
  void markSeen(std::string_view key);
  UnansweredAddition meetUnansweredAdditionWithNextSettings(const Value& object, std::string_view key,
                                                            Dictionary& shared, Dictionary& phoneOnly);
  bool readsAsLastKnownWithNextSettings(const Value& object, std::string_view key, const Dictionary& storedShared,
                                        Dictionary& shared, Dictionary& phoneOnly);
  std::optional<Dictionary> parse(const Value& object, std::string_view key);
  // False when the phone description does not list the record's entity.
  bool splitShared(const Dictionary& record, Dictionary& shared, Dictionary& phoneOnly);
  void keepStoredVersion(std::string_view key);
  void keepUnreadable(std::string_view key);
  bool awaitsDeletion(std::string_view key) const;
  void replaceObjectAwaitingDeletion(std::string_view key);
  void dropDeletedOnComputer(std::string_view key);
  void revertReadOnly(std::string_view key, const Dictionary& storedShared, const Dictionary& properties);
  void handToManager(std::string_view key, const Dictionary& shared, const Value& properties, bool known);
  std::shared_ptr<records::GenericDataClass> unmangledObject(std::string_view key, const Dictionary& shared,
                                                             const Value& properties);
  void handleDeletion(std::string_view key, bool informative);

  // Queuing.
  Queued queuedChange(std::string_view identifier) const;
  void dropQueued(std::string_view identifier);
  std::optional<Value> encode(const Dictionary& record);
  void refuseAtOnce(const Dictionary& record, std::string_view identifier, DataClassAcker& delegate);
  std::string queuedTemporaryFor(std::string_view key) const;
  void queueScheduledDeletions();
  void acknowledgeIrrelevantChanges();
  void countSent();
  void sendInBatches(KYVSyncTransportProxy& transport, Names deletions, PhoneObjects& modifications,
                     PhoneObjects& additions, Error& error);

  // Answers.
  DataClassAcker* takeDelegate(std::string_view identifier);
  bool takeSent(std::string_view identifier);
  DataClassAcker* takeAwaitedChange(std::string_view phoneIndex, std::string_view kind);
  std::optional<DeleteAdd> takeDeleteAdd(std::string_view temporary);
  void storeAcknowledged(std::string_view sentKey, std::string_view newKey);
  std::optional<Dictionary> normalizedCommon(std::string_view key);
  // What an answer reports to the witness: the stored record, when it wants it.
  std::optional<Dictionary> answeredRecord(const KYVSyncHistoryLogger& logger, std::string_view key);
  void reportCounts();
  KYVSyncHistoryLogger* historyLogger() const;
  void answerDeleteAddRefusal(std::string_view temporary, const Error& reason);

  std::string _dataClassName;
  std::string _dataClassNamePrefix;
  NameMap<DataClassAcker*> _perRecordDelegate;
  PhoneObjects _added;
  PhoneObjects _modified;
  Names _irrelevantChanges;
  Names _deleted;
  std::shared_ptr<PhoneObjectParser> _parser;
  DeviceSideDriver& _driver;
  RecordStoreManager* _manager = nullptr;
  NameSet _sendIDs;
  std::unique_ptr<KYVSQLDB> _deviceSyncDB;
  std::optional<std::filesystem::path> _deviceSyncDBPath;
  NameMap<Dictionary> _prestoreAddOrModified;
  NameSet _prestoreDeleted;
  std::int32_t _nbrAdded = 0, _nbrModified = 0, _nbrDeleted = 0;
  std::int32_t _toAdd = 0, _toModify = 0, _toDelete = 0;
  bool _isDeviceSlowSyncingDataClass = false;
  bool _allRecordsRead = false;
  NameSet _seenIdentifers;
  NameSet _unreadable;  // Kept in the file from one sync to the next.
  NameSet _changedOnPhone;
  Names _deletedByOmission;
  bool _databaseCreated = false;
  std::optional<NameSet> _scheduledDelete;
  NameMap<std::string> _deleteAddUIDMapping;
  NameMap<DataClassAcker*> _deleteAddDelegateMapping;
  NameSet _deleteAddOldKeys;  // Sent for deletion as the old half of a delete-and-add.
  Error _storageError;
};

}  // namespace conduit::engine

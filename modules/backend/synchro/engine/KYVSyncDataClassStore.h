#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/PhoneObjectParser.h"
#include "backend/synchro/engine/DataClassAcker.h"
#include "backend/synchro/engine/DeviceChanges.h"
#include "backend/synchro/engine/DeviceSideDriver.h"
#include "backend/synchro/engine/PhoneAnswers.h"
#include "backend/synchro/engine/QueuedChanges.h"
#include "backend/synchro/engine/RecordStoreFile.h"
#include "backend/synchro/engine/RecordStoreManager.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::engine {

class KYVSyncTransportProxy;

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
//
// Its jobs are types of their own, each with its state: the file and its entries (RecordStoreFile), what the phone
// sends (DeviceChanges), the changes for the phone (QueuedChanges) and the phone's answers to them (PhoneAnswers).
// The store binds them to the parser and the manager, and is the one its callers see.
class KYVSyncDataClassStore final : public DataClassAcker {
 public:
  // A name that could lead the file out of its folder is a bad phone description: an invalid-argument exception.
  // The driver outlives the store.
  KYVSyncDataClassStore(std::string dataClassName, DeviceSideDriver& driver);
  ~KYVSyncDataClassStore() override;
  KYVSyncDataClassStore(const KYVSyncDataClassStore&) = delete;
  KYVSyncDataClassStore& operator=(const KYVSyncDataClassStore&) = delete;

  const std::string& dataClassName() const { return _file.dataClassName(); }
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
  void resetInClient() { _file.resetInClient(); }
  void invalidate();
  bool isOpen() const { return _file.isOpen(); }
  // No usable file was found at this open: the phone is to send all its records.
  bool _dataBaseCreated() const { return _file._dataBaseCreated(); }

  // The conduit's properties of a record, or a manager's value under a key of its own.
  void setProperty(Value value, std::string_view key) { _file.setProperty(std::move(value), key); }
  Value propertyForKey(std::string_view key) { return _file.propertyForKey(key); }
  // For a manager's value under a key of its own, which holds nothing else, read once or written whole: the store
  // keeps no copy of it, and does not read what it replaces.
  Value takeProperty(std::string_view key) { return _file.takeProperty(key); }
  void replaceProperty(Value value, std::string_view key) { _file.replaceProperty(std::move(value), key); }
  void removeProperty(std::string_view key) { _file.deleteEntry(key); }
  // The phone-only fields of a record as last read.
  Dictionary getPrivateStorageDeviceRecordForKey(std::string_view key) {
    return _file.getPrivateStorageDeviceRecordForKey(key);
  }
  // The phone's object under the key, as last read or last acknowledged, unmangled as the manager would be handed it;
  // null when the store holds none.
  std::shared_ptr<records::GenericDataClass> storedObjectForKey(std::string_view key) {
    return _changes.storedObjectForKey(key);
  }
  // The phone's object under the key is to be deleted at the next commit, in this sync or a later one.
  void scheduleDelete(std::string_view key) { _file.scheduleDelete(key); }

  // Keys and phone indexes.
  Names allRecordsKeysOfDevice() { return _file.allRecordsKeysOfDevice(); }
  bool isPhoneIndex(std::string_view identifier) const { return _file.isPhoneIndex(identifier); }
  std::string fromPhoneIndex(std::string_view phoneIndex) const { return _file.fromPhoneIndex(phoneIndex); }
  std::string toPhoneIndex(std::string_view key) const { return _file.toPhoneIndex(key); }
  bool _recordExistWithIdentifier(std::string_view phoneIndex) { return _file._recordExistWithIdentifier(phoneIndex); }

  // The phone's changes: an object is bytes, or a record for a data class without parser.
  void deviceAddsRecord(const Value& object, std::string_view phoneIndex) {
    _changes.deviceAddsRecord(object, phoneIndex);
  }
  void deviceModifiesRecord(const Value& object, std::string_view phoneIndex) {
    _changes.deviceModifiesRecord(object, phoneIndex);
  }
  void deviceDeletesRecordWithIdentifier(std::string_view phoneIndex) {
    _changes.deviceDeletesRecordWithIdentifier(phoneIndex);
  }
  // Told after the phone sent all its objects without error; only then does a missing object count as deleted.
  void deviceSentAllRecords() { _changes.deviceSentAllRecords(); }
  void deviceEndsPushingPhase() { _changes.deviceEndsPushingPhase(); }
  // The phone sends all its records, and so does the engine side; or the phone does while the engine side does not.
  void forceSlowSync() { _changes.forceSlowSync(); }
  void simulateFastSyncWithSlowSyncingDevice() { _changes.simulateFastSyncWithSlowSyncingDevice(); }
  bool isDeviceSlowSyncingDataClass() const { return _changes.isDeviceSlowSyncingDataClass(); }
  // Whether the phone held objects that could not be read when they were last sent. Its change log has moved past
  // them, so only a full send brings them again: until one reads, every sync asks for one.
  bool hasUnreadableObjects() const { return _changes.hasUnreadableObjects(); }
  // A record as the phone holds it, for comparing what it sends with what it was sent.
  Dictionary listedOnly(const Dictionary& record) { return _changes.listedOnly(record); }
  // The same of a record written for the phone, as the phone reads it back.
  std::optional<Dictionary> readBack(const Dictionary& record) { return _changes.readBack(record); }
  // Whether the phone sent the record in this connection otherwise than it last held it, or as one never seen.
  bool phoneChangedRecord(std::string_view key) const { return _changes.phoneChangedRecord(key); }
  bool _isVantrelSlowSyncingDataClass() const { return _changes._isVantrelSlowSyncingDataClass(); }

  // Changes for the phone, kept until the next commit. The delegate is told the phone's answer and must live until
  // then. `identifier` of an addition is the engine's identifier, or a temporary one; the others take keys.
  void addRecordOnDevice(Dictionary record, std::string_view identifier, DataClassAcker& delegate) {
    _queue.addRecordOnDevice(std::move(record), identifier, delegate);
  }
  void modifyRecordOnDevice(const Dictionary& record, std::string_view key, DataClassAcker& delegate) {
    _queue.modifyRecordOnDevice(record, key, delegate);
  }
  void deleteRecordOnDeviceWithRecordIdentifier(std::string_view key, DataClassAcker& delegate) {
    _queue.deleteRecordOnDeviceWithRecordIdentifier(key, delegate);
  }
  // For phones that cannot change an object in place: a new object, and the old one's deletion.
  void deleteAddRecordOnDevice(const Dictionary& record, std::string_view key, DataClassAcker& delegate) {
    _queue.deleteAddRecordOnDevice(record, key, delegate);
  }
  // Sends what is queued; the answers reach the store through the device manager, before this returns.
  void commitOnPhoneForTransport(KYVSyncTransportProxy& transport, Error& error) {
    _queue.commitOnPhoneForTransport(transport, error);
  }
  int _numberOfChangesToCommit() const { return _queue._numberOfChangesToCommit(); }
  bool fillsABatch() const { return _queue.fillsABatch(); }

  // The phone's answers, under the identifiers the changes were sent with.
  void acceptAddition(std::string_view identifier, std::string_view newPhoneIndex) {
    _answers.acceptAddition(identifier, newPhoneIndex);
  }
  void acceptModification(std::string_view phoneIndex) { _answers.acceptModification(phoneIndex); }
  void acceptDeletion(std::string_view phoneIndex) { _answers.acceptDeletion(phoneIndex); }
  void refuseChangeForIdentifier(std::string_view identifier, const Error& reason) {
    _answers.refuseChangeForIdentifier(identifier, reason);
  }

  // Whether any change went to the phone in this sync, and whether the phone answered every one.
  bool hasSentChanges() const { return _queue.hasSentChanges(); }
  bool allSentChangesAnswered() const { return _queue.allSentChangesAnswered(); }
  // The first failure to read or write the file in this connection, as a sync error 1000.
  const Error& storageError() const { return _file.storageError(); }

  // For the deletions it schedules itself, and the new objects of delete-and-add.
  void phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) override {
    _answers.phoneAcceptedAdditionForIdentifier(identifier, newIdentifier);
  }
  void phoneAcceptedModificationForIdentifier(std::string_view identifier) override {
    _answers.phoneAcceptedModificationForIdentifier(identifier);
  }
  void phoneAcceptedDeletionForIdentifier(std::string_view identifier) override {
    _answers.phoneAcceptedDeletionForIdentifier(identifier);
  }
  void phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) override {
    _answers.phoneRefusedChangeForIdentifier(identifier, reason);
  }

 private:
  std::shared_ptr<PhoneObjectParser> _parser;
  RecordStoreManager* _manager = nullptr;
  RecordStoreFile _file;
  DeviceChanges _changes;
  QueuedChanges _queue;
  PhoneAnswers _answers;
};

}  // namespace conduit::engine

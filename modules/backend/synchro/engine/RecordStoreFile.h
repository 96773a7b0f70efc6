#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/support/SQLDB.h"
#include "backend/synchro/engine/DeviceSideDriver.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::engine {

// The members of a record's entry in a store.
inline constexpr char DeviceMember[] = "device";
inline constexpr char CommonMember[] = "common";
inline constexpr char EngineMember[] = "engine";
inline constexpr char PropertyMember[] = "property";

// The key-value file of one record store: its entries, the keys that name the phone's records, and what the store
// keeps in it from one sync to the next beside them (the deletions still to be done on the phone, the objects that
// could not be read).
//
// A record the phone holds is kept under its key, the device data class name, ":" and the phone index; the same string
// is the record's identifier in the engine. Every write of one connection is one transaction. Reads of a closed file
// find nothing, and writes are dropped; the first failure to read or write is kept as a sync error 1000.
//
// Used by the sync thread, and by the thread on which the transport reports the phone's answers while the sync thread
// waits for it; it takes no lock.
class RecordStoreFile {
 public:
  // The driver outlives the file.
  RecordStoreFile(std::string dataClassName, DeviceSideDriver& driver);

  const std::string& dataClassName() const { return _dataClassName; }

  // Opening, closing and clearing, as the store's own calls of the same names say.
  bool loadFromClient(Error& error);
  bool saveInClient(Error& error);
  void rollbackInClient();
  void resetInClient();
  bool isOpen() const { return _deviceSyncDB != nullptr; }
  bool _dataBaseCreated() const { return _databaseCreated; }
  const Error& storageError() const { return _storageError; }

  // Entries and their members.
  Value readValue(std::string_view key, bool taken = false);
  Value takeValue(std::string_view key);
  void writeValue(Value value, std::string_view key);
  bool hasEntry(std::string_view key);
  Dictionary entryForKey(std::string_view key);
  Dictionary takeEntry(std::string_view key);
  void storeEntry(Dictionary entry, std::string_view key);
  void deleteEntry(std::string_view key);
  Dictionary memberOfEntry(std::string_view key, std::string_view member);
  void replaceMember(std::string_view key, std::string_view member, Value value);
  void moveEntry(std::string_view from, std::string_view to);

  // The conduit's properties of a record, or a manager's value under a key of its own.
  void setProperty(Value value, std::string_view key);
  Value propertyForKey(std::string_view key);
  // For a manager's value under a key of its own, which holds nothing else: what was there is neither read nor kept.
  void replaceProperty(Value value, std::string_view key);
  Value takeProperty(std::string_view key);
  Dictionary getPrivateStorageDeviceRecordForKey(std::string_view key);

  // The phone's objects to delete at the next commit, in this sync or a later one. Absent while the file is closed.
  void scheduleDelete(std::string_view key);
  bool awaitsDeletion(std::string_view key) const;
  std::optional<NameSet>& scheduledDeletions() { return _scheduledDelete; }
  // The keys of objects that could not be read when the phone last sent them.
  NameSet& unreadableKeys() { return _unreadable; }

  // Keys and phone indexes.
  Names allRecordsKeysOfDevice();
  bool isPhoneIndex(std::string_view identifier) const;
  std::string fromPhoneIndex(std::string_view phoneIndex) const;
  std::string toPhoneIndex(std::string_view key) const;
  bool _recordExistWithIdentifier(std::string_view phoneIndex);

 private:
  static Dictionary entryOf(Value entry, std::string_view key);
  void noteStorageFailure(const Error& failure);
  const std::filesystem::path& path();

  std::string _dataClassName;
  std::string _dataClassNamePrefix;
  DeviceSideDriver& _driver;
  std::unique_ptr<KYVSQLDB> _deviceSyncDB;
  std::optional<std::filesystem::path> _deviceSyncDBPath;
  bool _databaseCreated = false;
  std::optional<NameSet> _scheduledDelete;
  NameSet _unreadable;  // Kept in the file from one sync to the next.
  Error _storageError;
};

}  // namespace conduit::engine

/*
 * Holds the records and sync bookkeeping of one device data class in a key-value database, one
 * connection at a time. loadFromClient opens the file and begins the transaction in which later
 * reads and writes run; saveInClient ends it and rollbackInClient abandons it. Entry and property
 * calls go down to readValue and writeValue, which return no error: a failure is noted in
 * _storageError, and the save then rolls back and reports it. The scheduled deletions and
 * unreadable keys are changed in memory and reach the file only at the save.
 */
#include "backend/synchro/engine/RecordStoreFile.h"

#include <system_error>

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"

namespace conduit::engine {

namespace {

// The file's own keys, beside the records and the managers' properties.
constexpr char VersionKey[] = "version";
// Changing this empties existing files: with "2" here, a file that says "1" fails the comparison
// in loadFromClient and is cleared at its next open.
constexpr char CurrentVersion[] = "1";
// Without a colon, these keys can never pass isPhoneIndex, which keeps them out of
// allRecordsKeysOfDevice.
constexpr char KeysToDeleteKey[] = "keysToDelete";
constexpr char UnreadableKeysKey[] = "unreadableKeys";

Error syncStorageError(const Error& failure) { return kyvErrorWithDomain(KYVSyncErrorDomain, 1000, {}, failure); }

}  // namespace

// The prefix is built from the member because the parameter has been moved from by then;
// _dataClassName must therefore stay declared before _dataClassNamePrefix.
RecordStoreFile::RecordStoreFile(std::string dataClassName, DeviceSideDriver& driver)
    : _dataClassName(std::move(dataClassName)), _dataClassNamePrefix(_dataClassName + ":"), _driver(driver) {}

const std::filesystem::path& RecordStoreFile::path() {
  if (!_deviceSyncDBPath) _deviceSyncDBPath = _driver.phone().pathForSyncResourcesWithFile(_dataClassName + ".db");
  return *_deviceSyncDBPath;
}

bool RecordStoreFile::loadFromClient(Error& error) {
  const std::filesystem::path& file = path();
  QVL_LOG("open DB - %@", file.string());
  // Asked before the open, so that it tells whether the file was there beforehand.
  _databaseCreated = !KYVSQLDB::dataBaseExistsAtPath(file);
  QVL_LOG("database created %i", _databaseCreated);
  // A failure left from the last connection would make saveInClient roll this one back.
  _storageError = {};

  std::error_code ignored;  // A folder that cannot be made shows as a file that cannot be opened.
  std::filesystem::create_directories(file.parent_path(), ignored);
  // Held locally until the transaction has begun and the version is read, so a failed open never
  // becomes the store's database.
  auto database = std::make_unique<KYVSQLDB>(file);
  // The transaction starts before anything is read, so that clearing a file of another layout rolls back too.
  Error failure;
  Value version;
  if (database->open(failure) && database->beginTransaction(failure))
    version = database->objectForKey(VersionKey, failure);
  if (failure) {
    QVL_LOG("ERROR ! database could not be opened: %@", failure);
    if (database->isOpen()) database->rollbackTransaction(failure);
    error = syncStorageError(failure);
    return false;
  }
  _deviceSyncDB = std::move(database);
  // A new file has no version and so differs too: it takes the same path as one of another layout.
  // If clearing fails, the load still succeeds, but the noted failure makes the save roll back.
  if (version != Value(CurrentVersion)) {
    _databaseCreated = true;
    if (!_deviceSyncDB->removeAllObjects(failure)) noteStorageFailure(failure);
  }
  if (!_scheduledDelete) {
    _scheduledDelete.emplace();
    for (const std::string& key : readValue(KeysToDeleteKey).names()) _scheduledDelete->insert(key);
  }
  // rollbackInClient leaves this set alone, so clearing it here is what drops keys noted during an
  // abandoned connection.
  _unreadable.clear();
  for (const std::string& key : readValue(UnreadableKeysKey).names()) _unreadable.insert(key);
  return true;
}

bool RecordStoreFile::saveInClient(Error& error) {
  if (_scheduledDelete) {
    writeValue(Value(Names(_scheduledDelete->begin(), _scheduledDelete->end())), KeysToDeleteKey);
    _scheduledDelete.reset();
  }
  QVL_LOG("close DB - %@", path().string());
  if (_deviceSyncDB) {
    // Written before _storageError is tested, so that a failure in these last writes also rolls
    // everything back.
    writeValue(Value(Names(_unreadable.begin(), _unreadable.end())), UnreadableKeysKey);
    writeValue(CurrentVersion, VersionKey);
    Error failure;
    if (_storageError) {
      // A store that missed one write no longer says what the phone holds, and the next sync would act on it; the
      // store as it was before this connection still does.
      QVL_LOG("roll back DB after a failed write - %@", path().string());
      _deviceSyncDB->rollbackTransaction(failure);
    } else if (!_deviceSyncDB->endTransaction(failure)) {
      // Noted before the rollback, which is handed the same Error variable.
      noteStorageFailure(failure);
      _deviceSyncDB->rollbackTransaction(failure);
    }
    _deviceSyncDB->close();
    _deviceSyncDB.reset();
  }
  _databaseCreated = false;
  // The failure stays readable through storageError() after the close, until the next load clears
  // it.
  if (!_storageError) return true;
  error = _storageError;
  return false;
}

void RecordStoreFile::rollbackInClient() {
  if (_deviceSyncDB) QVL_LOG("roll back DB - %@", path().string());
  _scheduledDelete.reset();  // Read again from the file at the next open.
  if (_deviceSyncDB) {
    Error failure;
    if (!_deviceSyncDB->rollbackTransaction(failure)) QVL_LOG("could not roll back %@: %@", _dataClassName, failure);
    _deviceSyncDB->close();
    _deviceSyncDB.reset();
  }
  _databaseCreated = false;
}

void RecordStoreFile::resetInClient() {
  QVL_LOG("clear database - %@", path().string());
  Error failure;
  // This removes the version entry as well; saveInClient writes it again. The removal belongs to
  // the open transaction, so a rollback brings the records back.
  if (_deviceSyncDB && !_deviceSyncDB->removeAllObjects(failure)) noteStorageFailure(failure);
  _unreadable.clear();
  // Left empty, not absent: loadFromClient reads the file's list only into an absent set, so the
  // old deletions do not return at the next open.
  if (_scheduledDelete)
    _scheduledDelete->clear();
  else
    _scheduledDelete.emplace();
}

void RecordStoreFile::noteStorageFailure(const Error& failure) {
  QVL_LOG("STORAGE failure in %@: %@", _dataClassName, failure);
  if (!_storageError) _storageError = syncStorageError(failure);
}

// A failed read is not told apart from a missing key by the result; only storageError() shows it.
Value RecordStoreFile::readValue(std::string_view key, bool taken) {
  if (!_deviceSyncDB) return {};
  Error failure;
  Value value = taken ? _deviceSyncDB->takeObjectForKey(key, failure) : _deviceSyncDB->objectForKey(key, failure);
  if (failure) noteStorageFailure(failure);
  return value;
}

// For an entry that is changed and written back, or moved: the cache hands its copy over. A manager's entry can hold
// an answer for every record.
Value RecordStoreFile::takeValue(std::string_view key) { return readValue(key, true); }

void RecordStoreFile::writeValue(Value value, std::string_view key) {
  Error failure;
  if (!_deviceSyncDB)
    QVL_LOG("STORAGE dropped, %@ is closed: %@", _dataClassName, key);
  else if (!_deviceSyncDB->setObject(std::move(value), key, failure))
    noteStorageFailure(failure);
}

Dictionary RecordStoreFile::entryForKey(std::string_view key) { return entryOf(readValue(key), key); }

Dictionary RecordStoreFile::takeEntry(std::string_view key) { return entryOf(takeValue(key), key); }

// A missing entry and one that is not a dictionary both come out empty; hasEntry tells whether
// something is there. The key serves only the log.
Dictionary RecordStoreFile::entryOf(Value entry, std::string_view key) {
  QVL_LOG("STORAGE object for key : %@ %@", key, entry);
  Dictionary* fields = entry.dictionary();
  return fields ? std::move(*fields) : Dictionary{};
}

bool RecordStoreFile::hasEntry(std::string_view key) { return readValue(key).isPresent(); }

void RecordStoreFile::storeEntry(Dictionary entry, std::string_view key) {
  QVL_LOG("STORAGE store object : %@ %@", key, entry);
  writeValue(std::move(entry), key);
}

void RecordStoreFile::deleteEntry(std::string_view key) {
  QVL_LOG("STORAGE delete object : %@", key);
  Error failure;
  if (_deviceSyncDB && !_deviceSyncDB->removeObjectForKey(key, failure)) noteStorageFailure(failure);
}

// The member is removed from the copy just read, which spares a second copy; the stored entry
// keeps it.
Dictionary RecordStoreFile::memberOfEntry(std::string_view key, std::string_view member) {
  Value found = entryForKey(key).remove(member);
  Dictionary* fields = found.dictionary();
  return fields ? std::move(*fields) : Dictionary{};
}

// The entry's other members survive, and a missing entry is created with this member alone. The
// taken entry must be stored again, even if unchanged.
void RecordStoreFile::replaceMember(std::string_view key, std::string_view member, Value value) {
  Dictionary entry = takeEntry(key);
  entry.set(member, std::move(value));
  storeEntry(std::move(entry), key);
}

// The two keys must differ: the delete comes last and would remove the entry just written.
// Whatever stood under the new key is replaced.
void RecordStoreFile::moveEntry(std::string_view from, std::string_view to) {
  Value entry = takeValue(from);
  if (entry.isAbsent()) return;
  QVL_LOG("moving record with its properties %@ from %@ %@", entry, from, to);
  writeValue(std::move(entry), to);
  deleteEntry(from);
}

// Replaces the whole engine member, so anything in it beside the property goes, while the device
// and common members stay.
void RecordStoreFile::setProperty(Value value, std::string_view key) {
  QVL_LOG("Corlane property for %@ : %@", key, value);
  // Moved, not copied, all the way down: a property can hold every acceptance of a sync.
  Dictionary engine;
  engine.set(PropertyMember, std::move(value));
  replaceMember(key, EngineMember, std::move(engine));
}

// Not for a phone record's key: the entry is replaced whole, and its device and common members
// would be lost.
void RecordStoreFile::replaceProperty(Value value, std::string_view key) {
  Dictionary engine, entry;
  engine.set(PropertyMember, std::move(value));
  entry.set(EngineMember, std::move(engine));  // Set, not listed: a list would copy what it holds.
  storeEntry(std::move(entry), key);
}

Value RecordStoreFile::propertyForKey(std::string_view key) {
  Dictionary engine = memberOfEntry(key, EngineMember);
  QVL_LOG("record %@ : %@", key, engine);
  return engine.remove(PropertyMember);
}

// The pointers lead into the local entry, so the property is moved out of it, and the rest of the
// taken entry is dropped, not written back.
Value RecordStoreFile::takeProperty(std::string_view key) {
  Value entry = takeValue(key);
  Value* engine = entry.dictionary() ? entry.dictionary()->find(EngineMember) : nullptr;
  Dictionary* members = engine ? engine->dictionary() : nullptr;
  return members ? members->remove(PropertyMember) : Value();
}

Dictionary RecordStoreFile::getPrivateStorageDeviceRecordForKey(std::string_view key) {
  return memberOfEntry(key, DeviceMember);
}

void RecordStoreFile::scheduleDelete(std::string_view key) {
  if (!_scheduledDelete) _scheduledDelete.emplace();
  _scheduledDelete->insert(std::string(key));
}

// While the set is absent the answer is false, even for a key that the file lists.
bool RecordStoreFile::awaitsDeletion(std::string_view key) const {
  return _scheduledDelete && _scheduledDelete->contains(key);
}

Names RecordStoreFile::allRecordsKeysOfDevice() {
  if (!_deviceSyncDB) return {};
  Error failure;
  std::optional<Names> keys = _deviceSyncDB->allKeys(failure);
  if (!keys) {
    // The caller sees the same empty list as for a store without records, so the failure has to be
    // noted here.
    noteStorageFailure(failure);
    return {};
  }
  std::erase_if(*keys, [&](const std::string& key) { return !isPhoneIndex(key); });
  // Without the move, returning the optional's content would copy the whole list.
  return std::move(*keys);
}

// The prefix includes the colon, so a store for "Contacts" does not claim a key such as
// "ContactsOld:42".
bool RecordStoreFile::isPhoneIndex(std::string_view identifier) const {
  return identifier.starts_with(_dataClassNamePrefix);
}

std::string RecordStoreFile::fromPhoneIndex(std::string_view phoneIndex) const {
  return _dataClassNamePrefix + std::string(phoneIndex);
}

std::string RecordStoreFile::toPhoneIndex(std::string_view key) const {
  // The cut below goes by length alone: "Contacts:42" loses nine characters and gives "42", but a
  // foreign key would lose its first nine just the same.
  KYV_ASSERT_MESSAGE(isPhoneIndex(key), "%@ does not start with %@", key, _dataClassName);
  return std::string(key.substr(_dataClassNamePrefix.size()));
}

// Takes the bare phone index; a full key would get the prefix twice, as in "Contacts:Contacts:42",
// and not be found.
bool RecordStoreFile::_recordExistWithIdentifier(std::string_view phoneIndex) {
  return hasEntry(fromPhoneIndex(phoneIndex));
}

}  // namespace conduit::engine

#include "backend/support/SQLDB.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <system_error>

#include "backend/support/Assert.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/WriteFaults.h"
#include "platform/Archive.h"
#include "platform/Preferences.h"
#include "platform/PropertyList.h"

namespace conduit::inline support {
namespace {

constexpr char CreateTable[] = "CREATE TABLE kvstore (key TEXT UNIQUE PRIMARY KEY, value BLOB)";

// The path and SQLite's message are no formats: they go into the technical text as they stand.
Error storeError(int code, std::string technicalText) {
  return errorWithDomain(KYVSQLDBErrorDomain, code, {}, {},
                         {.technicalDescription = ErrorText::verbatim(std::move(technicalText))});
}

// What may be thrown away: a file that is no database, a damaged one, or one whose table is missing or of another
// shape (preparing our statements then fails with a plain SQL error). A busy, locked, unreadable or read-only file
// still holds the phone's records, so it is left for a later sync.
bool isUnusable(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ERROR;
}

ByteView columnBytes(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
  const int length = sqlite3_column_bytes(statement, column);
  return bytes ? ByteView(bytes, static_cast<std::size_t>(length)) : ByteView();
}

}  // namespace

void KYVSQLDB::StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

KYVSQLDB::KYVSQLDB(std::filesystem::path filename) : _filename(std::move(filename)) {
  setGlobalCacheEnabled(!boolPreference("disableSQLDBCache"));
}

KYVSQLDB::~KYVSQLDB() { close(); }

bool KYVSQLDB::dataBaseExistsAtPath(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

bool KYVSQLDB::open(Error& error) {
  if (_opened) return true;
  Error first;
  const Attempt attempt = tryOpen(first);
  if (attempt == Attempt::Opened) return true;
  if (attempt == Attempt::Failed) {
    error = first;
    return false;
  }
  QVL_LOG("replacing the unusable database %@: %@", _filename.string(), first);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(_filename.string() + suffix, ignored);
  }
  return tryOpen(error) == Attempt::Opened;
}

KYVSQLDB::Attempt KYVSQLDB::tryOpen(Error& error) {
  const bool fileIsNew = !dataBaseExistsAtPath(_filename);
  // SQLite would make it readable by all; it holds records of people. Its journals take the file's mode.
  if (fileIsNew)
    if (const int made = ::open(_filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); made >= 0)
      ::close(made);
  // One thread at a time uses a connection, so SQLite need not lock it at every call.
  const int opened = sqlite3_open_v2(_filename.c_str(), &_db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    QVL_LOG("Can't open database (1): %s", _db ? sqlite3_errmsg(_db) : "out of memory");
    error = failure("open", opened);
    closeConnection();
    return Attempt::Failed;
  }
  sqlite3_extended_result_codes(_db, 1);
  const Attempt attempt = prepareStore(fileIsNew, error);
  if (attempt == Attempt::Opened) {
    _opened = true;
  } else {
    privateFinalizePreparedStatements();
    closeConnection();
  }
  return attempt;
}

KYVSQLDB::Attempt KYVSQLDB::prepareStore(bool fileIsNew, Error& error) {
  const bool ready = (!fileIsNew || execute(CreateTable, error)) && execute("PRAGMA synchronous = OFF;", error) &&
                     execute("PRAGMA count_changes = OFF;", error) && privatePrepareStatements(error);
  if (!ready) {
    QVL_LOG("Can't open database (2) : %s", sqlite3_errmsg(_db));
    return isUnusable(sqlite3_extended_errcode(_db)) ? Attempt::Unusable : Attempt::Failed;
  }
  return fileIsNew ? Attempt::Opened : checkIntegrity(error);
}

// Writes are not synchronous, so a crash can leave pages half written. A quick check reads every page once, which for
// a store of a few thousand records takes milliseconds, and finds the damage before a sync builds on it.
KYVSQLDB::Attempt KYVSQLDB::checkIntegrity(Error& error) {
  const Statement check = prepare("PRAGMA quick_check(1)", error);
  if (!check) return Attempt::Failed;
  const int code = sqlite3_step(check.get());
  if (code == SQLITE_ROW) {
    const std::string verdict(asChars(columnBytes(check.get(), 0)));
    if (verdict == "ok") return Attempt::Opened;
    QVL_LOG("damaged database %@: %@", _filename.string(), verdict);
    error =
        storeError(SQLITE_CORRUPT, formatText("the key-value store %@ is damaged: %@", _filename.string(), verdict));
    return Attempt::Unusable;
  }
  error = failure("check", code);
  return isUnusable(code) ? Attempt::Unusable : Attempt::Failed;
}

bool KYVSQLDB::privatePrepareStatements(Error& error) {
  const struct {
    Statement* statement;
    const char* sql;
  } statements[] = {
      {&_setValueForKeyStmt, "INSERT OR REPLACE INTO kvstore (key, value) VALUES (?, ?)"},
      {&_getValueForKeyStmt, "SELECT value FROM kvstore WHERE key = ?"},
      {&_removeValueForKeyStmt, "DELETE FROM kvstore WHERE key = ?"},
      {&_getAllValuesStmt, "SELECT key,value FROM kvstore"},
      {&_getAllKeysStmt, "SELECT key FROM kvstore"},
  };
  for (const auto& [statement, sql] : statements) {
    if (!*statement) *statement = prepare(sql, error);
    if (!*statement) return false;
  }
  return true;
}

void KYVSQLDB::privateFinalizePreparedStatements() {
  for (Statement* statement :
       {&_getValueForKeyStmt, &_setValueForKeyStmt, &_getAllKeysStmt, &_getAllValuesStmt, &_removeValueForKeyStmt})
    statement->reset();
}

void KYVSQLDB::close() {
  privateFinalizePreparedStatements();
  closeConnection();
  _opened = false;
}

void KYVSQLDB::closeConnection() {
  // Closing drops a transaction that was not committed, and with it what the cache learnt inside it.
  if (_inTransaction && _globalCache) _globalCache->clear();
  _inTransaction = false;
  sqlite3_close_v2(_db);
  _db = nullptr;
}

KYVSQLDB::Statement KYVSQLDB::prepare(const char* sql, Error& error) {
  sqlite3_stmt* statement = nullptr;
  const int code = sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr);
  if (code != SQLITE_OK) {
    error = failure("prepare a statement for", code);
    sqlite3_finalize(statement);
    return nullptr;
  }
  return Statement(statement);
}

bool KYVSQLDB::execute(const char* sql, Error& error) {
  const Statement statement = prepare(sql, error);
  if (!statement) return false;
  const int code = sqlite3_step(statement.get());
  if (code == SQLITE_DONE || code == SQLITE_ROW) return true;
  QVL_LOG("SQL failed %d : %@", code, sql);
  error = failure("run a statement on", code);
  dropCacheIfRolledBack();
  return false;
}

bool KYVSQLDB::stepDone(sqlite3_stmt* statement, std::string_view logLine, Error& error) {
  const int code = sqlite3_step(statement);
  if (code != SQLITE_DONE) {
    QVL_LOG(logLine, code);
    error = failure("write to", code);
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (code != SQLITE_DONE) dropCacheIfRolledBack();
  return code == SQLITE_DONE;
}

template <class Row>
bool KYVSQLDB::eachKey(sqlite3_stmt* statement, Row row, Error& error) {
  int code;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    if (sqlite3_column_type(statement, 0) == SQLITE_NULL) continue;
    row(std::string(asChars(columnBytes(statement, 0))), statement);
  }
  if (code != SQLITE_DONE) {
    QVL_LOG("Select failed %d", code);
    error = failure("read from", code);
  }
  sqlite3_reset(statement);
  return code == SQLITE_DONE;
}

Error KYVSQLDB::failure(std::string_view action, int code) const {
  const std::string message = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(code);
  return storeError(code, formatText("cannot %@ the key-value store %@: %@", action, _filename.string(), message));
}

bool KYVSQLDB::usable(Error& error) const {
  if (_opened) return true;
  error = storeError(SQLITE_MISUSE, formatText("the key-value store %@ is not open", _filename.string()));
  return false;
}

bool KYVSQLDB::writable(Error& error) const {
  if (!usable(error)) return false;
  if (!WriteFaults::writeFails()) return true;
  error = storeError(SQLITE_FULL, formatText("cannot write to the key-value store %@: %@ (a fault made for a test)",
                                             _filename.string(), sqlite3_errstr(SQLITE_FULL)));
  return false;
}

void KYVSQLDB::forgetCached(std::string_view key) {
  if (!_globalCache) return;
  if (const auto found = _globalCache->find(key); found != _globalCache->end()) _globalCache->erase(found);
}

void KYVSQLDB::dropCacheIfRolledBack() {
  // SQLite ends a transaction by itself after some failures (a full disk, an I/O error); the objects that the cache
  // took in since it began are then no longer in the file.
  if (!_inTransaction || !sqlite3_get_autocommit(_db)) return;
  _inTransaction = false;
  if (_globalCache) _globalCache->clear();
}

bool KYVSQLDB::setData(ByteView data, std::string_view key, Error& error) {
  if (!writable(error)) return false;
  forgetCached(key);
  if (data.size() >= LargeValueSize) return setLargeData(data, key, error);
  sqlite3_stmt* statement = _setValueForKeyStmt.get();
  sqlite3_bind_text64(statement, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_blob64(statement, 2, data.empty() ? nullptr : data.data(), data.size(), SQLITE_STATIC);
  return stepDone(statement, "Insert fails %d", error);
}

// An insert builds its whole row in memory before it goes to the pages, so a bound value of many megabytes would
// be held twice, ours and SQLite's. A row of zeros of the right length is cheap to build; the bytes are then
// written into it in place. The savepoint keeps the two steps one change: a failure in the second leaves the old
// value, never the zeros.
bool KYVSQLDB::setLargeData(ByteView data, std::string_view key, Error& error) {
  if (!execute("SAVEPOINT large_value", error)) return false;
  sqlite3_stmt* statement = _setValueForKeyStmt.get();
  sqlite3_bind_text64(statement, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_zeroblob64(statement, 2, data.size());
  bool written = stepDone(statement, "Insert fails %d", error);
  if (written) {
    sqlite3_blob* blob = nullptr;
    int code = sqlite3_blob_open(_db, "main", "kvstore", "value", sqlite3_last_insert_rowid(_db), 1, &blob);
    if (code == SQLITE_OK) code = sqlite3_blob_write(blob, data.data(), static_cast<int>(data.size()), 0);
    const int closed = sqlite3_blob_close(blob);
    if (code == SQLITE_OK) code = closed;
    if (code != SQLITE_OK) {
      QVL_LOG("Insert fails %d", code);
      error = failure("write to", code);
      written = false;
    }
  }
  Error ignored;
  if (!written) execute("ROLLBACK TO large_value", ignored);
  // A savepoint outside a transaction is one: releasing it commits the row.
  if (!execute("RELEASE large_value", written ? error : ignored)) written = false;
  dropCacheIfRolledBack();
  return written;
}

std::optional<Bytes> KYVSQLDB::dataForKey(std::string_view key, Error& error) {
  if (!usable(error)) return std::nullopt;
  sqlite3_stmt* statement = _getValueForKeyStmt.get();
  sqlite3_bind_text64(statement, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
  const int code = sqlite3_step(statement);
  std::optional<Bytes> data;
  if (code == SQLITE_ROW) {
    const ByteView bytes = columnBytes(statement, 0);
    data.emplace(bytes.begin(), bytes.end());
  } else if (code != SQLITE_DONE) {
    QVL_LOG("Select failed %d", code);
    error = failure("read from", code);
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return data;
}

bool KYVSQLDB::setObject(Value object, std::string_view key, Error& error) {
  KYV_ASSERT(object.isPresent());
  if (!setData(archive(object), key, error)) return false;
  // The cache keeps what was read, which is read again. A value only written, such as the entry of each record that
  // a first sync puts on the phone, would otherwise stay in memory until the file closes.
  if (_globalCache)
    if (const auto cached = _globalCache->find(key); cached != _globalCache->end()) cached->second = std::move(object);
  return true;
}

Value KYVSQLDB::objectForKey(std::string_view key, Error& error) {
  if (_globalCache && _opened) {
    if (const Value* cached = lookUp(*_globalCache, key)) return *cached;
  }
  std::optional<Value> object = readObject(key, error);
  if (!object) return {};
  if (_globalCache) _globalCache->insert_or_assign(std::string(key), *object);
  return std::move(*object);
}

Value KYVSQLDB::takeObjectForKey(std::string_view key, Error& error) {
  if (_globalCache && _opened) {
    if (const auto cached = _globalCache->find(key); cached != _globalCache->end()) {
      Value object = std::move(cached->second);
      _globalCache->erase(cached);
      return object;
    }
  }
  std::optional<Value> object = readObject(key, error);
  return object ? std::move(*object) : Value();
}

std::optional<Value> KYVSQLDB::readObject(std::string_view key, Error& error) {
  const std::optional<Bytes> data = dataForKey(key, error);
  if (!data) return std::nullopt;
  std::optional<Value> object = unarchive(*data);
  if (!object) QVL_LOG("cannot decode the value of %@", key);
  return object;
}

bool KYVSQLDB::removeObjectForKey(std::string_view key, Error& error) {
  if (!writable(error)) return false;
  forgetCached(key);
  sqlite3_stmt* statement = _removeValueForKeyStmt.get();
  sqlite3_bind_text64(statement, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
  return stepDone(statement, "Delete failed %d", error);
}

std::optional<NameMap<Value>> KYVSQLDB::allObjects(Error& error) {
  if (!usable(error)) return std::nullopt;
  NameMap<Value> objects;
  const bool read = eachKey(
      _getAllValuesStmt.get(),
      [&](std::string key, sqlite3_stmt* statement) {
        if (std::optional<Value> object = unarchive(columnBytes(statement, 1)))
          objects.emplace(std::move(key), std::move(*object));
        else
          QVL_LOG("cannot decode the value of %@", key);
      },
      error);
  if (!read) return std::nullopt;
  if (_globalCache) *_globalCache = objects;
  return objects;
}

std::optional<Names> KYVSQLDB::allKeys(Error& error) {
  if (!usable(error)) return std::nullopt;
  Names keys;
  const bool read = eachKey(
      _getAllKeysStmt.get(), [&](std::string key, sqlite3_stmt*) { keys.push_back(std::move(key)); }, error);
  if (!read) return std::nullopt;
  return keys;
}

bool KYVSQLDB::removeAllObjects(Error& error) {
  if (!writable(error)) return false;
  if (_globalCache) _globalCache->clear();
  return execute("DELETE FROM kvstore", error);
}

bool KYVSQLDB::setDictionary(const Dictionary& dictionary, std::string_view key, Error& error) {
  if (!usable(error)) return false;
  const std::string propertyList = writePropertyList(Value(dictionary), error);
  if (propertyList.empty()) return false;
  return setData(asBytes(propertyList), key, error);
}

Value KYVSQLDB::dictionaryForKey(std::string_view key, Error& error) {
  const std::optional<Bytes> data = dataForKey(key, error);
  if (!data) return {};
  Error unreadable;
  Value propertyList = readPropertyList(asChars(*data), unreadable);
  if (unreadable) QVL_LOG("cannot read the value of %@: %@", key, unreadable);
  return propertyList;
}

std::optional<NameMap<Value>> KYVSQLDB::allDictionaries(Error& error) {
  if (!usable(error)) return std::nullopt;
  NameMap<Value> propertyLists;
  const bool read = eachKey(
      _getAllValuesStmt.get(),
      [&](std::string key, sqlite3_stmt* statement) {
        Error unreadable;
        Value propertyList = readPropertyList(asChars(columnBytes(statement, 1)), unreadable);
        if (propertyList.isPresent()) propertyLists.emplace(std::move(key), std::move(propertyList));
      },
      error);
  if (!read) return std::nullopt;
  return propertyLists;
}

void KYVSQLDB::setGlobalCacheEnabled(bool enabled) {
  if (enabled == _globalCache.has_value()) return;
  if (enabled)
    _globalCache.emplace();
  else
    _globalCache.reset();
}

bool KYVSQLDB::beginTransaction(Error& error) {
  if (!usable(error)) return false;
  QVL_LOG("begin transaction");
  if (!execute("BEGIN", error)) return false;
  _inTransaction = true;
  return true;
}

bool KYVSQLDB::endTransaction(Error& error) {
  if (!writable(error)) return false;
  // A commit that fails on a busy file leaves the transaction open: the caller may try again or roll back.
  if (!execute("COMMIT", error)) return false;
  _inTransaction = false;
  QVL_LOG("end transaction");
  return true;
}

bool KYVSQLDB::rollbackTransaction(Error& error) {
  if (!usable(error)) return false;
  QVL_LOG("roll back transaction");
  // Whatever the outcome, what the cache took in since the begin may be gone from the file.
  if (_globalCache) _globalCache->clear();
  _inTransaction = false;
  return execute("ROLLBACK", error);
}

}  // namespace conduit::inline support

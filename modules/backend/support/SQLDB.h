#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace conduit::inline support {

// Failures of the key-value store. The code is SQLite's extended result code; the technical text names the file and
// gives SQLite's own message.
inline constexpr char KYVSQLDBErrorDomain[] = "KYVSQLDBErrorDomain";

// Keeps values under text keys in one SQLite file, with a cache of the decoded objects it read; a write updates a
// cached copy but makes none.
// A value is kept in one of three forms, and is read back by the reading call of the form it was written in:
// an object (any Value, archived), a property list (a dictionary, as an XML property list) or raw bytes.
// Every failure reaches the caller: writes answer false, reads answer nothing, and both fill `error`.
// Used by one thread at a time; `lock` and `unlock` are there for callers that share one.
class KYVSQLDB {
 public:
  explicit KYVSQLDB(std::filesystem::path filename);
  ~KYVSQLDB();
  KYVSQLDB(const KYVSQLDB&) = delete;
  KYVSQLDB& operator=(const KYVSQLDB&) = delete;

  // Whether a file exists there, so that a caller can tell a new store from one it has used before.
  static bool dataBaseExistsAtPath(const std::filesystem::path& path);

  // A file that is no database, is damaged, or lacks the table is replaced by an empty store. A file that is there
  // but cannot be used now (locked by another program, unreadable) is left alone, and the open fails.
  bool open(Error& error);
  void close();
  bool isOpen() const { return _opened; }

  bool setObject(Value object, std::string_view key, Error& error);
  // Absent when there is no such key, or its value is not an archive.
  Value objectForKey(std::string_view key, Error& error);
  // The same for a caller that changes the value and writes it back, or reads it once: the cache hands its copy over
  // instead of copying it, and keeps none of a value read from the file.
  Value takeObjectForKey(std::string_view key, Error& error);
  bool removeObjectForKey(std::string_view key, Error& error);
  // Values that are not archives are left out. Replaces the cache's contents.
  std::optional<NameMap<Value>> allObjects(Error& error);
  std::optional<Names> allKeys(Error& error);
  bool removeAllObjects(Error& error);

  bool setDictionary(const Dictionary& dictionary, std::string_view key, Error& error);
  // Absent when there is no such key, or its value is not a property list.
  Value dictionaryForKey(std::string_view key, Error& error);
  // Values that are not property lists are left out.
  std::optional<NameMap<Value>> allDictionaries(Error& error);

  bool setData(ByteView data, std::string_view key, Error& error);
  std::optional<Bytes> dataForKey(std::string_view key, Error& error);

  void setGlobalCacheEnabled(bool enabled);

  // Every write between a begin and its end or rollback is one transaction.
  bool beginTransaction(Error& error);
  bool endTransaction(Error& error);
  bool rollbackTransaction(Error& error);
  // Every write is on the file once its statement or transaction has ended, so there is nothing left to flush.
  void sync() const {}

  void lock() { _lock.lock(); }
  void unlock() { _lock.unlock(); }

 private:
  // Decoded from the file; nothing when it holds no archive under the key.
  std::optional<Value> readObject(std::string_view key, Error& error);
  struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
  enum class Attempt { Opened, Unusable, Failed };

  Attempt tryOpen(Error& error);
  Attempt prepareStore(bool fileIsNew, Error& error);
  Attempt checkIntegrity(Error& error);
  bool privatePrepareStatements(Error& error);
  void privateFinalizePreparedStatements();
  void closeConnection();
  bool execute(const char* sql, Error& error);
  Statement prepare(const char* sql, Error& error);

  // From this size on, a value is written into its row in place rather than bound to the insert.
  static constexpr std::size_t LargeValueSize = std::size_t{1} << 20;
  bool setLargeData(ByteView data, std::string_view key, Error& error);
  // Runs a bound statement that answers no rows, then makes it ready for the next use.
  bool stepDone(sqlite3_stmt* statement, std::string_view logLine, Error& error);
  // Calls `row` with each row's key (a row without one is skipped) and the statement, to read further columns.
  template <class Row>
  bool eachKey(sqlite3_stmt* statement, Row row, Error& error);
  Error failure(std::string_view action, int code) const;
  bool usable(Error& error) const;
  // Usable, and not failed by a test's fault switch.
  bool writable(Error& error) const;
  void forgetCached(std::string_view key);
  void dropCacheIfRolledBack();

  std::filesystem::path _filename;
  bool _opened = false;
  bool _inTransaction = false;
  sqlite3* _db = nullptr;
  std::mutex _lock;
  std::optional<NameMap<Value>> _globalCache;
  Statement _getValueForKeyStmt;
  Statement _setValueForKeyStmt;
  Statement _getAllKeysStmt;
  Statement _getAllValuesStmt;
  Statement _removeValueForKeyStmt;
};

}  // namespace conduit::inline support

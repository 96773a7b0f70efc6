#include "host/corlane/Storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "backend/support/Log.h"
#include "backend/support/WriteFaults.h"
#include "platform/Archive.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace conduit::corlane {
namespace {

// 3: every table is kept in the order of its key, without a row number beside it: a row is found, and written, in one
// tree rather than two. Records lie by entity, which is how a sync reads them, with their identifiers in an index. A
// link is keyed by its client first, so that a client's links lie together and a new client's first sync adds to the
// end of the table rather than between every other client's rows; every client's link to a record is found by asking
// each client, of which there are few.
constexpr int FormatVersion = 3;

// A first sync changes every page of its client's index of names, in no order, in one transaction. While a session's
// changes are written, pages are cached up to 8 MiB, which holds that index for an address book of ten thousand
// contacts: with the library's 2 MiB, changed pages were written out and read back again before the commit, some
// twenty thousand more reads and writes a sync. The rest of the time the 2 MiB serve: a slow sync reads every record
// once, in order, and pages kept from that would take room beside the session's own records until the end.
// A statement that inserts many rows also copies each page it is about to change, so that it could be undone by
// itself; past 64 KiB the library kept those copies in a temporary file, which a first sync of ten thousand contacts
// wrote some hundred thousand times. The write is undone whole or not at all, and one statement's copies are a few
// dozen pages: while the session's changes are written they stay in memory.
constexpr char WriteSettings[] = "PRAGMA cache_size = -8192; PRAGMA temp_store = MEMORY";
constexpr char ReadSettings[] = "PRAGMA cache_size = -2048; PRAGMA temp_store = DEFAULT";

// Each table with its columns, which no format has changed: a file of an earlier one is brought forward by copying.
struct Table {
  const char* name;
  const char* columns;
  const char* create;
};

constexpr Table Tables[] = {
    {"records", "id, entity, deleted, body",
     "CREATE TABLE records(id TEXT NOT NULL UNIQUE, entity TEXT NOT NULL, deleted INTEGER NOT NULL,"
     " body BLOB NOT NULL, PRIMARY KEY(entity, id)) WITHOUT ROWID"},
    {"clients", "id, name, entities, filters, disabled",
     "CREATE TABLE clients(id TEXT PRIMARY KEY, name TEXT NOT NULL, entities BLOB NOT NULL, filters BLOB NOT NULL,"
     " disabled BLOB NOT NULL) WITHOUT ROWID"},
    {"client_values", "client, key, value",
     "CREATE TABLE client_values(client TEXT NOT NULL, key TEXT NOT NULL, value BLOB NOT NULL,"
     " PRIMARY KEY(client, key)) WITHOUT ROWID"},
    {"entity_states", "client, entity, synced, pushing, reset, replace",
     "CREATE TABLE entity_states(client TEXT NOT NULL, entity TEXT NOT NULL, synced INTEGER NOT NULL,"
     " pushing INTEGER NOT NULL, reset INTEGER NOT NULL, replace INTEGER NOT NULL, PRIMARY KEY(client, entity))"
     " WITHOUT ROWID"},
    {"links", "client, record, name, baseline, info, refused, lost",
     "CREATE TABLE links(client TEXT NOT NULL, record TEXT NOT NULL, name TEXT NOT NULL, baseline BLOB, info BLOB,"
     " refused INTEGER NOT NULL, lost INTEGER NOT NULL, PRIMARY KEY(client, record), UNIQUE(client, name))"
     " WITHOUT ROWID"},
    {"pending", "client, record, entity, properties, whole",
     "CREATE TABLE pending(client TEXT NOT NULL, record TEXT NOT NULL, entity TEXT NOT NULL, properties BLOB NOT NULL,"
     " whole INTEGER NOT NULL, PRIMARY KEY(client, record)) WITHOUT ROWID"},
};

// A client's pending changes of an entity are read together.
constexpr const char* CreateIndexes[] = {
    "CREATE INDEX pending_by_entity ON pending(client, entity)",
};

std::vector<std::string> creatingTables() {
  std::vector<std::string> statements;
  for (const Table& table : Tables) statements.emplace_back(table.create);
  statements.insert(statements.end(), std::begin(CreateIndexes), std::end(CreateIndexes));
  return statements;
}

// The earlier formats held the same columns in tables with a row number, under other keys and indexes: each table is
// set aside, made anew and filled from the old one.
std::vector<std::string> fromEarlierFormat() {
  std::vector<std::string> statements;
  for (const char* index : {"records_by_entity", "links_by_record", "pending_by_entity"})
    statements.push_back(formatText("DROP INDEX IF EXISTS %@", index));
  for (const Table& table : Tables) {
    statements.push_back(formatText("ALTER TABLE %@ RENAME TO earlier_%@", table.name, table.name));
    statements.emplace_back(table.create);
    statements.push_back(formatText("INSERT INTO %@(%@) SELECT %@ FROM earlier_%@", table.name, table.columns,
                                    table.columns, table.name));
    statements.push_back(formatText("DROP TABLE earlier_%@", table.name));
  }
  statements.insert(statements.end(), std::begin(CreateIndexes), std::end(CreateIndexes));
  return statements;
}

// Where the engine notes how it left its file, and what it notes: the file's identity, size and time, and the change
// counter that the file's library keeps in its header. Anything that writes the file changes one of them.
std::filesystem::path closedStampFile(const std::filesystem::path& database) {
  std::filesystem::path stamp = database;
  return stamp += "-closed";
}

std::string fileStamp(const std::filesystem::path& database) {
  struct stat status {};
  unsigned char counter[4] = {};
  const int descriptor = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = descriptor >= 0 && ::fstat(descriptor, &status) == 0 &&
                    ::pread(descriptor, counter, sizeof counter, 24) == static_cast<ssize_t>(sizeof counter);
  if (descriptor >= 0) ::close(descriptor);
  if (!read) return {};
  const std::uint32_t changes = std::uint32_t{counter[0]} << 24 | std::uint32_t{counter[1]} << 16 |
                                std::uint32_t{counter[2]} << 8 | std::uint32_t{counter[3]};
  return std::to_string(status.st_ino) + ' ' + std::to_string(status.st_size) + ' ' +
         std::to_string(status.st_mtim.tv_sec) + '.' + std::to_string(status.st_mtim.tv_nsec) + ' ' +
         std::to_string(changes);
}

// A stored value that cannot be read means the file was changed behind the engine's back.
[[noreturn]] void raiseDamaged(std::string_view what) {
  throw Exception(CorlaneDamagedStoreException, formatText("the engine's file is damaged: %@", what));
}

Value decode(const void* data, int size, std::string_view what) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::optional<Value> value = unarchive(ByteView(bytes, static_cast<std::size_t>(size)));
  if (!value) raiseDamaged(what);
  return std::move(*value);
}

Dictionary decodeDictionary(const void* data, int size, std::string_view what) {
  Value value = decode(data, size, what);
  if (!value.dictionary()) raiseDamaged(what);
  return std::move(*value.dictionary());
}

}  // namespace

Baseline::Baseline(const Dictionary& record) : _archive(conduit::archive(record)) {}

Dictionary Baseline::record() const {
  return decodeDictionary(_archive.data(), static_cast<int>(_archive.size()), "a baseline");
}

ClientInfo::ClientInfo(const Value& info) {
  if (info.isAbsent()) return;
  const Bytes made = conduit::archive(info);
  *this = ClientInfo(ByteView(made));
}

ClientInfo::ClientInfo(ByteView archive) {
  if (archive.empty()) return;
  const auto size = static_cast<std::uint32_t>(archive.size());
  _block = std::make_unique_for_overwrite<std::uint8_t[]>(sizeof size + archive.size());
  std::memcpy(_block.get(), &size, sizeof size);
  std::memcpy(_block.get() + sizeof size, archive.data(), archive.size());
}

ByteView ClientInfo::archive() const {
  if (!_block) return {};
  std::uint32_t size = 0;
  std::memcpy(&size, _block.get(), sizeof size);
  return {_block.get() + sizeof size, size};
}

bool ClientInfo::operator==(const ClientInfo& other) const { return std::ranges::equal(archive(), other.archive()); }

Value ClientInfo::value() const {
  const ByteView bytes = archive();
  return isPresent() ? decode(bytes.data(), static_cast<int>(bytes.size()), "client info") : Value();
}

// One prepared statement, on loan from the storage's pool while it lives; values always go in bound parameters.
// A sync runs the same few statements once per record, and compiling them again each time would cost more than
// running them.
class Storage::Statement {
 public:
  Statement(Storage& storage, Sql sql) : _storage(storage), _sql(sql.text()), _statement(storage.borrow(_sql)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { _storage.giveBack(_sql, _statement); }

  // Bound where it is, like everything bound here: what a statement is given outlives its run.
  Statement& bind(std::string_view text) {
    sqlite3_bind_text(_statement, ++_index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& bind(const char* text) { return bind(std::string_view(text)); }
  Statement& bind(const std::string& text) { return bind(std::string_view(text)); }
  Statement& bind(bool flag) {
    sqlite3_bind_int(_statement, ++_index, flag ? 1 : 0);
    return *this;
  }
  Statement& bind(const Value& value) {
    if (value.isAbsent()) {
      sqlite3_bind_null(_statement, ++_index);
      return *this;
    }
    return bindArchive(archive(value));
  }
  // A record or a baseline goes straight to its archive: a commit writes tens of thousands of them.
  Statement& bind(const Dictionary& dictionary) { return bindArchive(archive(dictionary)); }
  // Bound where it is: the baseline outlives the statement's run.
  Statement& bind(const std::optional<Baseline>& baseline) {
    if (!baseline) {
      sqlite3_bind_null(_statement, ++_index);
      return *this;
    }
    return bind(baseline->archive());
  }
  Statement& bind(const ClientInfo& info) {
    if (!info.isPresent()) {
      sqlite3_bind_null(_statement, ++_index);
      return *this;
    }
    const ByteView bytes = info.archive();
    sqlite3_bind_blob(_statement, ++_index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    return *this;
  }
  // An archive made already, bound where it is.
  Statement& bind(const Bytes& bytes) {
    sqlite3_bind_blob(_statement, ++_index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    return *this;
  }

  // True while there is a row; raises on failure.
  bool step() {
    const int result = sqlite3_step(_statement);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    _storage._damageSeen = true;  // Perhaps only a full disk; the next open reads the file whole all the same.
    throw Exception(CorlaneStoreException, formatText("the engine's file: %@", sqlite3_errmsg(_storage._database)));
  }
  void run() {
    while (step()) {
    }
  }
  // Ready for the next row of a write that runs it once a row.
  void reset() {
    sqlite3_reset(_statement);
    sqlite3_clear_bindings(_statement);
    _index = 0;
    _archives.clear();
  }

  std::string text(int column) const {
    const auto* text = sqlite3_column_text(_statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(_statement, column)))
                : std::string();
  }
  int integer(int column) const { return sqlite3_column_int(_statement, column); }
  bool flag(int column) const { return integer(column) != 0; }
  bool isNull(int column) const { return sqlite3_column_type(_statement, column) == SQLITE_NULL; }
  const void* blob(int column) const { return sqlite3_column_blob(_statement, column); }
  std::size_t size(int column) const { return static_cast<std::size_t>(sqlite3_column_bytes(_statement, column)); }
  Value value(int column, std::string_view what) const {
    if (isNull(column)) return {};
    return noticingDamage([&] {
      return decode(sqlite3_column_blob(_statement, column), sqlite3_column_bytes(_statement, column), what);
    });
  }
  Dictionary dictionary(int column, std::string_view what) const {
    return noticingDamage([&] {
      return decodeDictionary(sqlite3_column_blob(_statement, column), sqlite3_column_bytes(_statement, column), what);
    });
  }

 private:
  template <class Reading>
  auto noticingDamage(const Reading& read) const -> decltype(read()) {
    try {
      return read();
    } catch (const Exception&) {
      _storage._damageSeen = true;
      throw;
    }
  }
  // The statement keeps the archive until it is given back, so that the file's library need not copy it.
  Statement& bindArchive(Bytes bytes) {
    const Bytes& kept = _archives.emplace_back(std::move(bytes));
    sqlite3_bind_blob(_statement, ++_index, kept.data(), static_cast<int>(kept.size()), SQLITE_STATIC);
    return *this;
  }

  Storage& _storage;
  const char* _sql;
  sqlite3_stmt* _statement;
  int _index = 0;
  std::vector<Bytes> _archives;  // Moving one keeps its bytes where they are.
};

sqlite3_stmt* Storage::borrow(const char* sql) {
  if (auto idle = _idleStatements.find(sql); idle != _idleStatements.end()) {
    sqlite3_stmt* statement = idle->second;
    _idleStatements.erase(idle);
    return statement;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(_database, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    const std::string reason = sqlite3_errmsg(_database);
    sqlite3_finalize(statement);
    _damageSeen = true;
    raiseDamaged(reason);
  }
  return statement;
}

// Reset, so that it holds no lock on the file while it waits for its next use.
void Storage::giveBack(const char* sql, sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  _idleStatements.emplace(sql, statement);
}

void Pending::merge(const Pending& other) {
  if (entity.empty()) entity = other.entity;
  whole = whole || other.whole;
  properties.insert(other.properties.begin(), other.properties.end());
}

Storage::Storage(sqlite3* database) : _database(database) {}

Storage::~Storage() {
  for (const auto& [sql, statement] : _idleStatements) sqlite3_finalize(statement);
  if (sqlite3_close(_database) == SQLITE_OK && _noteWhenClosed && !_damageSeen) noteClosedSound();
}

// Reading every page of a large file takes a good part of a second, at every sync. A file just as the engine left it
// when it last closed it, with nothing found wrong, is known to be sound; one that anything else has written since, or
// that the engine never closed (a killed process), is read whole. A page that goes bad unwritten is found when read.
bool Storage::isAsClosedSound() const {
  Error error;
  const Bytes noted = readFile(closedStampFile(_path), error);
  std::error_code failure;
  std::filesystem::remove(closedStampFile(_path), failure);  // Noted again only by a close that finds all well.
  return !error && !noted.empty() && asChars(noted) == fileStamp(_path);
}

void Storage::noteClosedSound() const {
  const std::string stamp = fileStamp(_path);
  Error error;
  if (!stamp.empty()) writeFileAtomically(closedStampFile(_path), asBytes(stamp), error);
  if (error) QVL_LOG("the engine's file will be read whole at its next open: %@", error);
}

std::unique_ptr<Storage> Storage::open(const std::filesystem::path& path, Error& error) {
  // The file holds the user's address book and diary: its owner's alone, even in a folder that others may read.
  // SQLite gives its journal the file's own mode. An existing file keeps the mode it has.
  if (const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); descriptor >= 0)
    ::close(descriptor);
  sqlite3* database = nullptr;
  // Every use of the connection, its statements included, is under `_mutex`: the library's own locks would only be
  // taken a second time around each call.
  const int result = sqlite3_open_v2(path.c_str(), &database,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    error = Error(CorlaneErrorDomain, StoreOpenError,
                  {{LocalizedDescriptionKey, formatText("cannot open %@: %@", path.string(), sqlite3_errstr(result))}});
    sqlite3_close(database);
    return nullptr;
  }
  std::unique_ptr<Storage> storage(new Storage(database));
  storage->_path = path;
  // A process killed as it closed the file may have left its note half written beside it. Only one process at a time
  // opens the file, so no other is writing there.
  removeLeftTemporaries(path.parent_path());
  sqlite3_busy_timeout(database, 5000);
  if (Error failure = storage->checkFormat()) {
    error = Error(CorlaneErrorDomain, failure.code(),
                  {{LocalizedDescriptionKey, formatText("%@: %@", path.string(), failure.localizedDescription())}});
    return nullptr;
  }
  return storage;
}

Error Storage::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(_database, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  const std::string reason = message ? message : sqlite3_errmsg(_database);
  sqlite3_free(message);
  return Error(CorlaneErrorDomain, StoreWriteError, {{LocalizedDescriptionKey, reason}});
}

Storage::Statement Storage::prepare(Sql sql) { return Statement(*this, sql); }

// A new file gets the tables; a file of ours is checked for its version; anything else is not touched.
Error Storage::checkFormat() {
  const auto damaged = [](std::string_view why) {
    return Error(CorlaneErrorDomain, DamagedStoreError,
                 {{LocalizedDescriptionKey, formatText("the engine's file is damaged or not the engine's (%@); it "
                                                       "was left as it is",
                                                       why)}});
  };
  int version = 0;
  int tables = 0;
  try {
    Statement versionQuery = prepare("PRAGMA user_version");
    if (versionQuery.step()) version = versionQuery.integer(0);
    Statement tableQuery = prepare("SELECT count(*) FROM sqlite_master");
    if (tableQuery.step()) tables = tableQuery.integer(0);
  } catch (const Exception& exception) {
    return damaged(exception.reason());
  }
  if (version > FormatVersion)
    return Error(CorlaneErrorDomain, NewerStoreError,
                 {{LocalizedDescriptionKey,
                   formatText("the engine's file is of format %d, newer than this program's %d; it was left as it is",
                              version, FormatVersion)}});
  if (version >= 1) {
    // A file of an earlier format is read whole before it is brought forward, whatever its stamp says.
    if (version < FormatVersion || !isAsClosedSound()) {
      Statement check = prepare("PRAGMA quick_check");
      if (!check.step() || check.text(0) != "ok") return damaged(check.text(0));
    }
    if (version < FormatVersion)
      if (Error error = becomePresentFormat(fromEarlierFormat())) return error;
    _noteWhenClosed = true;
    return configure();
  }
  if (tables != 0) return damaged("unknown tables");
  if (Error error = becomePresentFormat(creatingTables())) return error;
  _noteWhenClosed = true;
  return configure();
}

// The statements and the new version in one transaction: the file is of its old format or of the present one, never
// between, and a file that cannot be brought forward is left as it was.
Error Storage::becomePresentFormat(std::vector<std::string> statements) {
  statements.push_back(formatText("PRAGMA user_version = %d", FormatVersion));
  statements.emplace_back("COMMIT");
  if (Error error = execute("BEGIN IMMEDIATE")) return error;
  for (const std::string& sql : statements)
    if (Error error = execute(sql.c_str())) {
      execute("ROLLBACK");
      return error;
    }
  return {};
}

// Every commit reaches the disk before it returns. The file is the engine's alone while it is open (a home serves one
// command at a time), so the lock is taken once and kept: a sync reads a few rows for each record, and taking the
// lock again for each would make it check the journal and reread the file's header every time.
// Pages are cached as the library does, up to 2 MiB, but for the write of a session's changes (`WriteSettings`).
Error Storage::configure() {
  if (Error error = execute("PRAGMA synchronous = FULL")) return error;
  if (Error error = execute(ReadSettings)) return error;
  return execute("PRAGMA locking_mode = EXCLUSIVE");
}

std::optional<StoredRecord> Storage::record(std::string_view identifier) {
  std::lock_guard lock(_mutex);
  Statement query = prepare("SELECT entity, deleted, body FROM records WHERE id = ?");
  query.bind(identifier);
  if (!query.step()) return std::nullopt;
  ++_recordsRead;
  return StoredRecord{query.text(0), query.dictionary(2, identifier), query.flag(1)};
}

Names Storage::recordIdentifiers(std::string_view entity) {
  std::lock_guard lock(_mutex);
  Statement query = prepare("SELECT id FROM records WHERE entity = ? ORDER BY id");
  query.bind(entity);
  Names identifiers;
  while (query.step()) identifiers.push_back(query.text(0));
  return identifiers;
}

void Storage::readRecordsOfEntity(std::string_view entity,
                                  const std::function<void(std::string, ArchivedRecord&&)>& take) {
  std::lock_guard lock(_mutex);
  Statement query = prepare("SELECT id, deleted, body FROM records WHERE entity = ?");
  query.bind(entity);
  while (query.step()) {
    std::string identifier = query.text(0);
    ++_recordsRead;
    const auto* body = static_cast<const std::uint8_t*>(query.blob(2));
    take(std::move(identifier), ArchivedRecord{entity, query.flag(1), Bytes(body, body + query.size(2))});
  }
}

StoredRecord Storage::decodeRecord(const ArchivedRecord& record, const Bytes& body, std::string_view identifier) {
  try {
    return StoredRecord{std::string(record.entity),
                        decodeDictionary(body.data(), static_cast<int>(body.size()), identifier), record.deleted};
  } catch (const Exception&) {
    _damageSeen = true;
    throw;
  }
}

Names Storage::unheldRecords(std::string_view client, std::string_view entity) {
  std::lock_guard lock(_mutex);
  Statement query = prepare(
      "SELECT id FROM records WHERE entity = ? AND deleted = 0 AND NOT EXISTS"
      " (SELECT 1 FROM links WHERE links.client = ? AND links.record = records.id AND links.baseline IS NOT NULL)"
      " ORDER BY id");
  query.bind(entity).bind(client);
  Names identifiers;
  while (query.step()) identifiers.push_back(query.text(0));
  return identifiers;
}

NameMap<StoredRecord> Storage::allRecords() {
  std::lock_guard lock(_mutex);
  Statement query = prepare("SELECT id, entity, deleted, body FROM records WHERE deleted = 0");
  NameMap<StoredRecord> records;
  while (query.step()) {
    std::string identifier = query.text(0);
    ++_recordsRead;
    records[identifier] = StoredRecord{query.text(1), query.dictionary(3, identifier), false};
  }
  return records;
}

Link Storage::readLink(const Statement& row) {
  Link link{Identifier(row.text(1)), std::nullopt, {}, row.flag(4), row.flag(5)};
  if (!row.isNull(3)) {
    // An empty archive would read as none.
    if (row.size(3) == 0) {
      _damageSeen = true;
      raiseDamaged("client info");
    }
    const auto* bytes = static_cast<const std::uint8_t*>(row.blob(3));
    link.info = ClientInfo::fromArchive(ByteView(bytes, static_cast<std::size_t>(row.size(3))));
  }
  if (!row.isNull(2)) {
    const auto* bytes = static_cast<const std::uint8_t*>(row.blob(2));
    link.baseline = Baseline::fromArchive(Bytes(bytes, bytes + row.size(2)));
    ++_recordsRead;
  }
  return link;
}

RecordLink Storage::readRecordLink(const Statement& row) { return RecordLink{readLink(row), row.text(0)}; }

bool Storage::clientHoldsLinks(std::string_view client) {
  std::lock_guard lock(_mutex);
  return holdsLinks(client);
}

bool Storage::holdsLinks(std::string_view client) {
  if (const bool* known = lookUp(_holdsLinks, client)) return *known;
  Statement query = prepare("SELECT 1 FROM links WHERE client = ? LIMIT 1");
  query.bind(client);
  const bool holds = query.step();
  _holdsLinks.emplace(std::string(client), holds);
  return holds;
}

std::optional<Link> Storage::linkOfRecord(std::string_view client, std::string_view record) {
  std::lock_guard lock(_mutex);
  if (!holdsLinks(client)) return std::nullopt;
  Statement query =
      prepare("SELECT record, name, baseline, info, refused, lost FROM links WHERE client = ? AND record = ?");
  query.bind(client).bind(record);
  if (!query.step()) return std::nullopt;
  return readLink(query);
}

std::optional<RecordLink> Storage::linkNamed(std::string_view client, std::string_view name) {
  std::lock_guard lock(_mutex);
  if (!holdsLinks(client)) return std::nullopt;
  Statement query =
      prepare("SELECT record, name, baseline, info, refused, lost FROM links WHERE client = ? AND name = ?");
  query.bind(client).bind(name);
  if (!query.step()) return std::nullopt;
  return readRecordLink(query);
}

std::vector<RecordLink> Storage::heldLinks(std::string_view client, std::string_view entity) {
  std::lock_guard lock(_mutex);
  Statement query = prepare(
      "SELECT record, name, baseline, info, refused, lost FROM links"
      " WHERE client = ? AND baseline IS NOT NULL AND record IN (SELECT id FROM records WHERE entity = ?)");
  query.bind(client).bind(entity);
  std::vector<RecordLink> links;
  while (query.step()) links.push_back(readRecordLink(query));
  return links;
}

NameMap<Pending> Storage::pending(std::string_view client, const Names& entities) {
  std::lock_guard lock(_mutex);
  NameMap<Pending> pending;
  for (const std::string& entity : entities) {
    Statement query = prepare("SELECT record, properties, whole FROM pending WHERE client = ? AND entity = ?");
    query.bind(client).bind(entity);
    while (query.step()) {
      const Value properties = query.value(1, "pending properties");
      const Names names = properties.names();
      pending[query.text(0)] = Pending{entity, NameSet(names.begin(), names.end()), query.flag(2)};
    }
  }
  return pending;
}

std::optional<ClientRow> Storage::client(std::string_view identifier) {
  std::lock_guard lock(_mutex);
  Statement query = prepare("SELECT name, entities, filters, disabled FROM clients WHERE id = ?");
  query.bind(identifier);
  if (!query.step()) return std::nullopt;
  const Names disabled = query.value(3, "client").names();
  return ClientRow{std::string(identifier), query.text(0), query.dictionary(1, "client"), query.value(2, "client"),
                   NameSet(disabled.begin(), disabled.end())};
}

Names Storage::clientIdentifiers() {
  std::lock_guard lock(_mutex);
  Statement query = prepare("SELECT id FROM clients ORDER BY id");
  Names identifiers;
  while (query.step()) identifiers.push_back(query.text(0));
  return identifiers;
}

namespace {

// Runs a write as one transaction, and turns whatever stops it into an error.
template <class Work>
Error inTransaction(Storage& storage, sqlite3* database, Work work) {
  (void)storage;
  if (sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return Error(CorlaneErrorDomain, StoreWriteError, {{LocalizedDescriptionKey, sqlite3_errmsg(database)}});
  try {
    work();
  } catch (const Exception& exception) {
    sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
    return Error(CorlaneErrorDomain, StoreWriteError, {{LocalizedDescriptionKey, exception.reason()}});
  }
  if (WriteFaults::writeFails()) {
    sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
    return Error(CorlaneErrorDomain, StoreWriteError,
                 {{LocalizedDescriptionKey, formatText("%@ (a fault made for a test)", sqlite3_errstr(SQLITE_FULL))}});
  }
  if (sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error(CorlaneErrorDomain, StoreWriteError, {{LocalizedDescriptionKey, sqlite3_errmsg(database)}});
    sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
  }
  return {};
}

}  // namespace

void Storage::saveClient(const ClientRow& client, Error& error) {
  std::lock_guard lock(_mutex);
  error = inTransaction(*this, _database, [&] {
    Statement statement = prepare(
        "INSERT OR REPLACE INTO clients(id, name, entities, filters, disabled)"
        " VALUES(?, ?, ?, ?, ?)");
    const Value filters = client.filters.isAbsent() ? Value(Array{}) : client.filters;
    statement.bind(client.identifier).bind(client.displayName).bind(Value(client.entities)).bind(filters);
    statement.bind(Value(client.disabled)).run();
  });
}

Value Storage::clientValue(std::string_view client, std::string_view key) {
  std::lock_guard lock(_mutex);
  Statement query = prepare("SELECT value FROM client_values WHERE client = ? AND key = ?");
  query.bind(client).bind(key);
  return query.step() ? query.value(0, key) : Value();
}

// A value stored again as it is costs a read and no write: the conduit marks its state once per answer.
bool Storage::holdsClientValue(std::string_view client, std::string_view key, const Value& value) {
  Statement query = prepare("SELECT value FROM client_values WHERE client = ? AND key = ?");
  query.bind(client).bind(key);
  if (!query.step()) return value.isAbsent();
  if (value.isAbsent()) return false;
  const Bytes bytes = archive(value);
  const auto* stored = static_cast<const std::uint8_t*>(query.blob(0));
  return query.size(0) == bytes.size() && std::equal(bytes.begin(), bytes.end(), stored);
}

void Storage::setClientValue(std::string_view client, std::string_view key, const Value& value, Error& error) {
  std::lock_guard lock(_mutex);
  if (holdsClientValue(client, key, value)) return;
  error = inTransaction(*this, _database, [&] {
    if (value.isAbsent()) {
      Statement statement = prepare("DELETE FROM client_values WHERE client = ? AND key = ?");
      statement.bind(client).bind(key).run();
    } else {
      Statement statement = prepare("INSERT OR REPLACE INTO client_values(client, key, value) VALUES(?, ?, ?)");
      statement.bind(client).bind(key).bind(value).run();
    }
  });
}

EntityState Storage::entityState(std::string_view client, std::string_view entity) {
  std::lock_guard lock(_mutex);
  Statement query =
      prepare("SELECT synced, pushing, reset, replace FROM entity_states WHERE client = ? AND entity = ?");
  query.bind(client).bind(entity);
  if (!query.step()) return {};
  return EntityState{query.flag(0), query.flag(1), query.flag(2), query.flag(3)};
}

void Storage::setEntityState(std::string_view client, std::string_view entity, const EntityState& state, Error& error) {
  std::lock_guard lock(_mutex);
  error = inTransaction(*this, _database, [&] {
    Statement statement = prepare(
        "INSERT OR REPLACE INTO entity_states(client, entity, synced, pushing, reset, replace)"
        " VALUES(?, ?, ?, ?, ?, ?)");
    statement.bind(client).bind(entity).bind(state.synced).bind(state.pushing).bind(state.reset).bind(state.replace);
    statement.run();
  });
}

void Storage::write(const Changes& changes, Error& error) {
  std::lock_guard lock(_mutex);
  // A cache that cannot be resized costs time, never a change.
  if (Error failure = execute(WriteSettings)) QVL_LOG("the engine's file is written with a smaller cache: %@", failure);
  error = inTransaction(*this, _database, [&] {
    writeRecords(changes);
    writeLinks(changes);
    writePending(changes);
    writeEntityStates(changes);
  });
  if (Error failure = execute(ReadSettings)) QVL_LOG("the engine's file keeps a larger cache: %@", failure);
  // Whether it committed or not, the client may hold links now: asked again when it matters.
  _holdsLinks.erase(changes.client);
  if (!error && _writeObserver) _writeObserver(changes);
}

const Changes::Record* Changes::record(std::string_view identifier) const {
  const auto found = std::lower_bound(records.begin(), records.end(), identifier,
                                      [](const Record& entry, std::string_view key) { return entry.identifier < key; });
  return found != records.end() && found->identifier == identifier ? &*found : nullptr;
}

namespace {

// Rows go in a batch to a statement: a first sync writes tens of thousands, and a statement run costs its start and
// its end whatever it inserts, and copies the pages it changes first (see `WriteSettings`), most of them the same
// few at the end of each index: fewer, larger statements copy fewer. Each row is still taken in its turn, so a row may
// replace one that the batch put in.
constexpr std::size_t RowsABatch = 64;

template <std::size_t Size>
struct StatementText {
  char characters[Size];
};

// The statement `head` followed by `Rows` copies of `row`, separated by commas.
template <std::size_t Rows, std::size_t HeadSize, std::size_t RowSize>
consteval StatementText<HeadSize + Rows * RowSize - 1> withRows(const char (&head)[HeadSize],
                                                                const char (&row)[RowSize]) {
  StatementText<HeadSize + Rows * RowSize - 1> text{};
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < HeadSize; ++i) text.characters[at++] = head[i];
  for (std::size_t copy = 0; copy < Rows; ++copy) {
    if (copy > 0) text.characters[at++] = ',';
    for (std::size_t i = 0; i + 1 < RowSize; ++i) text.characters[at++] = row[i];
  }
  text.characters[at] = '\0';
  return text;
}

constexpr char InsertRecordHead[] = "INSERT OR REPLACE INTO records(id, entity, deleted, body) VALUES";
constexpr char RecordRow[] = "(?, ?, ?, ?)";
constexpr auto InsertRecord = withRows<1>(InsertRecordHead, RecordRow);
constexpr auto InsertRecords = withRows<RowsABatch>(InsertRecordHead, RecordRow);
constexpr char InsertLinkHead[] =
    "INSERT OR REPLACE INTO links(client, record, name, baseline, info, refused, lost) VALUES";
constexpr char LinkRow[] = "(?, ?, ?, ?, ?, ?, ?)";
constexpr auto InsertLink = withRows<1>(InsertLinkHead, LinkRow);
constexpr auto InsertLinks = withRows<RowsABatch>(InsertLinkHead, LinkRow);

}  // namespace

// Binds the rows wanted, a batch at a time to the statement for many and the few left over one at a time; counted
// first, so that no list of them is made beside the workspace's.
template <class Rows, class Wanted, class BindRow>
void Storage::insertRows(Sql one, Sql batch, const Rows& rows, const Wanted& wanted, const BindRow& bindRow) {
  auto left = static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), wanted));
  std::optional<Statement> many, single;
  std::size_t inBatch = 0;
  for (const auto& row : rows) {
    if (!wanted(row)) continue;
    if (inBatch > 0 || left >= RowsABatch) {
      if (!many) many.emplace(*this, batch);
      bindRow(*many, row);
      if (++inBatch < RowsABatch) continue;
      many->run();
      many->reset();
      inBatch = 0;
      left -= RowsABatch;
    } else {
      if (!single) single.emplace(*this, one);
      bindRow(*single, row);
      single->run();
      single->reset();
      --left;
    }
  }
}

// A record has one row, so the rows erased and those written may go in two passes.
void Storage::writeRecords(const Changes& changes) {
  Statement erase = prepare("DELETE FROM records WHERE id = ?");
  for (const Changes::Record& record : changes.records) {
    if (record.stored) continue;
    erase.bind(record.identifier).run();
    erase.reset();
  }
  insertRows(
      InsertRecord.characters, InsertRecords.characters, changes.records,
      [](const Changes::Record& record) { return record.stored != nullptr; },
      [](Statement& statement, const Changes::Record& record) {
        statement.bind(record.identifier).bind(record.stored->entity).bind(record.stored->deleted);
        if (record.archived)
          statement.bind(*record.archived);
        else
          statement.bind(record.stored->body);
      });
}

void Storage::writeLinks(const Changes& changes) {
  // A client that holds no link, as in its first sync, has none to forget.
  if (!changes.forgottenEntities.empty() && holdsLinks(changes.client)) {
    Statement forget =
        prepare("DELETE FROM links WHERE client = ? AND record IN (SELECT id FROM records WHERE entity = ?)");
    for (const std::string& entity : changes.forgottenEntities) {
      forget.bind(changes.client).bind(entity).run();
      forget.reset();
    }
  }
  // A name can pass from one record to another in any order: the row that held it is replaced, and as it is a
  // changed link too, it is written again (or erased) in its turn.
  Statement erase = prepare("DELETE FROM links WHERE client = ? AND record = ?");
  for (const auto& [record, link] : changes.links) {
    if (link) continue;
    erase.bind(changes.client).bind(record).run();
    erase.reset();
  }
  insertRows(
      InsertLink.characters, InsertLinks.characters, changes.links,
      [](const Changes::LinkChange& change) { return change.link != nullptr; },
      [&](Statement& statement, const Changes::LinkChange& change) {
        const Link& link = *change.link;
        statement.bind(changes.client).bind(change.record).bind(link.name).bind(link.baseline);
        statement.bind(link.info).bind(link.refused).bind(link.lost);
      });
  // A deletion is kept only for the clients still to be told of it. A record that this write leaves live is none, and
  // nor is one of which this write keeps a link: only a link that goes can free a deletion that this write left alone.
  NameSet touched;
  for (const Changes::Record& record : changes.records)
    if (!record.stored || record.stored->deleted) touched.emplace(record.identifier);
  for (const auto& [record, link] : changes.links)
    if (!link && !changes.record(record)) touched.emplace(record);
  // Each client is asked in turn whether it still links the record, as links are kept by client first.
  Statement collect = prepare(
      "DELETE FROM records WHERE id = ? AND deleted = 1 AND NOT EXISTS"
      " (SELECT 1 FROM clients CROSS JOIN links WHERE links.client = clients.id AND links.record = ?)");
  for (const std::string& record : touched) {
    collect.bind(record).bind(record).run();
    collect.reset();
  }
}

void Storage::writePending(const Changes& changes) {
  Statement insert =
      prepare("INSERT OR REPLACE INTO pending(client, record, entity, properties, whole) VALUES(?, ?, ?, ?, ?)");
  const auto store = [&](std::string_view client, std::string_view record, const Pending& pending) {
    insert.bind(client).bind(record).bind(pending.entity).bind(Value(pending.properties)).bind(pending.whole).run();
    insert.reset();
  };
  const bool toldToOthers = std::any_of(changes.records.begin(), changes.records.end(),
                                        [](const Changes::Record& record) { return record.toldToOthers(); });
  if (toldToOthers) {
    Statement query = prepare("SELECT properties, whole FROM pending WHERE client = ? AND record = ?");
    for (const std::string& other : clientIdentifiers()) {
      if (other == changes.client) continue;
      const std::optional<ClientRow> row = client(other);
      for (const Changes::Record& record : changes.records) {
        // A record that others hear of keeps its row, a deletion as a tombstone.
        if (!record.toldToOthers() || !record.stored) continue;
        if (!row || !row->entities.contains(record.stored->entity)) continue;  // Not a client of that entity.
        Pending merged{record.stored->entity, record.properties ? *record.properties : NameSet(), record.whole};
        query.bind(other).bind(record.identifier);
        if (query.step()) {
          const Names names = query.value(0, "pending properties").names();
          merged.merge(Pending{merged.entity, NameSet(names.begin(), names.end()), query.flag(1)});
        }
        query.reset();
        store(other, record.identifier, merged);
      }
    }
  }
  if (!changes.pendingForClient) return;
  Statement erase = prepare("DELETE FROM pending WHERE client = ? AND entity = ?");
  for (const std::string& entity : changes.entities) {
    erase.bind(changes.client).bind(entity).run();
    erase.reset();
  }
  for (const auto& [record, pending] : *changes.pendingForClient) store(changes.client, record, pending);
}

void Storage::writeEntityStates(const Changes& changes) {
  if (!changes.commitsEntities) return;
  for (const std::string& entity : changes.entities) {
    Statement statement = prepare(
        "INSERT OR REPLACE INTO entity_states(client, entity, synced, pushing, reset, replace)"
        " VALUES(?, ?, 1, 0, 0, 0)");
    statement.bind(changes.client).bind(entity).run();
  }
}

}  // namespace conduit::corlane

#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/Schema.h"
#include "host/corlane/Entries.h"
#include "platform/Error.h"

struct sqlite3;
struct sqlite3_stmt;

// The engine's one file: records, clients, and what each client holds. Relationships inside stored records and
// baselines name records by the engine's own identifiers, so that a client's renaming never rewrites them.
// Any thread may call; calls are serialised.
namespace conduit::corlane {

inline constexpr char CorlaneErrorDomain[] = "CorlaneErrorDomain";
enum CorlaneErrorCode { DamagedStoreError = 1, NewerStoreError = 2, StoreWriteError = 3, StoreOpenError = 4 };
// The names of what a failed write raises where the interface has no error to return, and of what a stored value
// that cannot be read raises.
inline constexpr char CorlaneStoreException[] = "CorlaneStoreException";
inline constexpr char CorlaneDamagedStoreException[] = "CorlaneDamagedStoreException";

struct StoredRecord {
  std::string entity;
  Dictionary body;       // With the entity name, relationships by engine identifiers.
  bool deleted = false;  // Kept until every client that held it has taken the deletion.
};

// The record as a client last had it, kept as the file keeps it: a session holds one for every record that the
// client holds or takes, and reads few of them again, so they stay archived until one is read, and a write passes
// them on as they are.
class Baseline {
 public:
  explicit Baseline(const Dictionary& record);
  static Baseline fromArchive(Bytes archive) { return Baseline(std::move(archive)); }

  // Raises the damaged-store exception for an archive that cannot be read.
  Dictionary record() const;
  const Bytes& archive() const { return _archive; }
  bool operator==(const Baseline& other) const = default;

 private:
  explicit Baseline(Bytes archive) : _archive(std::move(archive)) {}
  Bytes _archive;
};

// What a client keeps with one of its records, kept as the file keeps it: a first sync sets some on every object the
// phone takes, and the client asks for little of it again within the session, so it is decoded only when asked.
// Its length and its archive lie in one block, and no block stands for none: every link holds one of these, and most
// hold no info at all.
class ClientInfo {
 public:
  ClientInfo() = default;  // None.
  explicit ClientInfo(const Value& info);
  static ClientInfo fromArchive(ByteView archive) { return ClientInfo(archive); }
  ClientInfo(const ClientInfo& other) : ClientInfo(other.archive()) {}
  ClientInfo(ClientInfo&&) noexcept = default;
  ClientInfo& operator=(ClientInfo other) noexcept {
    _block = std::move(other._block);
    return *this;
  }
  ~ClientInfo() = default;

  bool isPresent() const { return _block != nullptr; }
  // Absent for none. Raises the damaged-store exception for an archive that cannot be read.
  Value value() const;
  // Empty for none.
  ByteView archive() const;
  bool operator==(const ClientInfo& other) const;

 private:
  explicit ClientInfo(ByteView archive);
  std::unique_ptr<std::uint8_t[]> _block;
};

// What one client holds of one record. Known by the record it is of, which is not kept in it again: a session holds
// one for every record of a phone, each under its record's identifier.
struct Link {
  Identifier name;                   // The client's identifier for it, mostly short enough to stay in place.
  std::optional<Baseline> baseline;  // None when it holds none.
  ClientInfo info;
  bool refused = false;
  bool lost = false;
};
// A link found otherwise than by its record, with the record it is of.
struct RecordLink : Link {
  std::string record;
};

// The properties changed on the computer since the client last took the record. `whole` for a record that is new,
// deleted, or to be sent again in full.
struct Pending {
  std::string entity;
  NameSet properties;
  bool whole = false;

  void merge(const Pending& other);
};

// What the engine knows of a client's relation to one entity.
struct EntityState {
  bool synced = false;   // A session with it has committed.
  bool pushing = false;  // A session pushed it and has not committed.
  bool reset = false;    // Declared reset; stays until a session commits.
  bool replace = false;  // The computer replaces the client's records; stays until a session commits.
};

struct ClientRow {
  std::string identifier;
  std::string displayName;
  Dictionary entities;  // Entity name to the properties that the client holds.
  Value filters;        // An array of filter archives.
  NameSet disabled;
};

// Everything a session, or an edit, changes, written in one transaction. The records and links are the workspace's
// own, seen where it holds them rather than copied or moved out: a first sync's commit changes every record of a
// phone, and a second set of them would cost as much to make and to free as the write itself. So the views stand
// only until the workspace next changes, and a write that fails leaves the workspace as it was.
struct Changes {
  struct Record {
    std::string_view identifier;
    const StoredRecord* stored = nullptr;  // Null erases the row.
    // Where the workspace holds its body archived, as the file keeps it, rather than in `stored`: only a record made
    // in the session.
    const Bytes* archived = nullptr;
    // What every other client of its entity is to hear of it: the whole record, the properties listed, or nothing.
    bool whole = false;
    const NameSet* properties = nullptr;
    bool toldToOthers() const { return whole || properties; }
  };
  struct LinkChange {
    std::string_view record;
    const Link* link = nullptr;  // Null erases the row.
  };
  std::string client;  // Empty for an edit.
  // In key order. In blocks of a few hundred bytes rather than in one array: a first sync writes every record and
  // link of a phone, and the commit comes when what the pushes left free is scattered in pieces far smaller than
  // such an array, which would take room of its own beside them.
  std::deque<Record> records;
  std::deque<LinkChange> links;                      // Of `client`, in key order.
  NameSet forgottenEntities;                         // Of `client`: every link of these goes first.
  std::optional<NameMap<Pending>> pendingForClient;  // Replaces the client's pending changes of `entities`.
  Names entities;                                    // Of `client`, for the pending rows and the states below.
  bool commitsEntities = false;                      // Marks `entities` synced and clears pushing, reset, replace.
  // What the properties of the records above point at: the few records that stayed and changed.
  std::deque<NameSet> changedProperties;

  const Record* record(std::string_view identifier) const;
};

class Storage {
 public:
  // Creates the file when it is missing. A damaged file, or one of a newer format, is reported and left untouched.
  static std::unique_ptr<Storage> open(const std::filesystem::path& path, Error& error);
  ~Storage();

  std::optional<StoredRecord> record(std::string_view identifier);
  // Of the entity, tombstones included.
  Names recordIdentifiers(std::string_view entity);
  // The same records in one reading, each as its archive, for one who looks at them all and decodes them one at a
  // time (`decodeRecord`). Each names its entity by the text it was asked for, which the asker keeps as long as the
  // records: a slow sync holds one for every record of a phone.
  struct ArchivedRecord {
    std::string_view entity;
    bool deleted = false;
    Bytes body;
  };
  void readRecordsOfEntity(std::string_view entity, const std::function<void(std::string, ArchivedRecord&&)>& take);
  // From its own body, or from one equal to it that its holder keeps elsewhere. Raises the damaged-store exception
  // for an archive that cannot be read.
  StoredRecord decodeRecord(const ArchivedRecord& record, const Bytes& body, std::string_view identifier);
  // Records of the entity, without tombstones, of which the client holds no baseline.
  Names unheldRecords(std::string_view client, std::string_view entity);
  NameMap<StoredRecord> allRecords();

  // Whether the client has a link in the file; one that has none, as in its first sync, has nothing to look up.
  bool clientHoldsLinks(std::string_view client);
  std::optional<Link> linkOfRecord(std::string_view client, std::string_view record);
  std::optional<RecordLink> linkNamed(std::string_view client, std::string_view name);
  // The links with a baseline of the client's records of an entity.
  std::vector<RecordLink> heldLinks(std::string_view client, std::string_view entity);
  NameMap<Pending> pending(std::string_view client, const Names& entities);

  std::optional<ClientRow> client(std::string_view identifier);
  Names clientIdentifiers();
  void saveClient(const ClientRow& client, Error& error);
  Value clientValue(std::string_view client, std::string_view key);
  void setClientValue(std::string_view client, std::string_view key, const Value& value, Error& error);
  EntityState entityState(std::string_view client, std::string_view entity);
  void setEntityState(std::string_view client, std::string_view entity, const EntityState& state, Error& error);

  void write(const Changes& changes, Error& error);
  // Told of each write once it is on the disk, on the writing thread, so that a host can see what a sync changed.
  void setWriteObserver(std::function<void(const Changes&)> observer) { _writeObserver = std::move(observer); }

  // How many records and baselines have been read from the file, so that tests can hold the engine to doing work in
  // proportion to what changed.
  std::size_t recordsRead() const { return _recordsRead; }

 private:
  class Statement;
  // The text of a statement, written in the program: the pool knows a prepared statement by the text's address.
  class Sql {
   public:
    template <std::size_t Size>
    consteval Sql(const char (&text)[Size]) : _text(text) {}  // NOLINT(google-explicit-constructor): taken as written
    const char* text() const { return _text; }

   private:
    const char* _text;
  };
  explicit Storage(sqlite3* database);
  Error checkFormat();
  Error becomePresentFormat(std::vector<std::string> statements);
  bool isAsClosedSound() const;
  void noteClosedSound() const;
  Error configure();
  Error execute(const char* sql);
  Statement prepare(Sql sql);
  sqlite3_stmt* borrow(const char* sql);
  void giveBack(const char* sql, sqlite3_stmt* statement);
  Link readLink(const Statement& row);
  RecordLink readRecordLink(const Statement& row);
  bool holdsLinks(std::string_view client);
  bool holdsClientValue(std::string_view client, std::string_view key, const Value& value);
  template <class Rows, class Wanted, class BindRow>
  void insertRows(Sql one, Sql batch, const Rows& rows, const Wanted& wanted, const BindRow& bindRow);
  void writeRecords(const Changes& changes);
  void writeLinks(const Changes& changes);
  void writePending(const Changes& changes);
  void writeEntityStates(const Changes& changes);

  std::recursive_mutex _mutex;
  sqlite3* _database;
  std::filesystem::path _path;
  bool _noteWhenClosed = false;           // It was found sound at the open, or made then.
  std::atomic<bool> _damageSeen = false;  // A read or a write failed since: the next open reads it whole.
  std::unordered_multimap<const char*, sqlite3_stmt*> _idleStatements;
  std::atomic<std::size_t> _recordsRead = 0;
  // Whether each client asked about has a link in the file. A client that holds none yet, as in its first sync, has
  // none of its names looked up; once a write gives it one, it is looked up again.
  UnorderedNameMap<bool> _holdsLinks;
  std::function<void(const Changes&)> _writeObserver;
};

}  // namespace conduit::corlane

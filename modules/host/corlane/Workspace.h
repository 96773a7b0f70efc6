#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/corlane/Entries.h"
#include "host/corlane/Schema.h"
#include "host/corlane/Storage.h"

// The engine's records and one client's names for them, as a session sees them: what the file holds, read when first
// needed, with the session's changes over it. Nothing reaches the file until `changes()` is written, so a session
// costs what it touches. Both ends of every relationship are kept in step here.
// Any thread may call; calls are serialised, and a call may come back in through a formatter or a filter.
namespace conduit::corlane {

// A record that the client has not named goes by the engine's identifier behind this.
inline constexpr char UnnamedPrefix[] = "corlane-";

class Workspace {
 public:
  Workspace(Storage& storage, std::string client);

  const std::string& client() const { return _client; }
  std::recursive_mutex& mutex() { return _mutex; }

  // Records, by the engine's identifiers. `record` includes deletions not yet taken by every client.
  const StoredRecord* record(std::string_view identifier);
  const Dictionary* liveRecord(std::string_view identifier);
  const EntityDescription* entityOf(std::string_view identifier);
  // What most questions about a record need, without its values.
  struct RecordState {
    std::string entity;
    bool deleted = false;
  };
  std::optional<RecordState> stateOf(std::string_view identifier);
  // Whether `stateOf` has an answer, without copying it: asked of every name the client gives.
  bool knows(std::string_view identifier);
  // Gives `look` the record, deletions included, or null, without keeping it decoded: for one who reads it once, as a
  // change handed out is. A record that the file gave with all of its entity stays archived until a change, or a
  // question that keeps it, needs it whole.
  // The last few records so decoded are kept, for a master is looked at once for each of its relationships, between
  // looks at its parts; each is taken out while it is looked at, so that a look that looks at others cannot drop it.
  template <class Look>
  auto lookAt(std::string_view identifier, Look look) {
    std::lock_guard lock(_mutex);
    if (const Storage::ArchivedRecord* archived = unread(identifier)) {
      std::pair<std::string, StoredRecord> decoded;
      const auto recent = std::find_if(_recentlyLooked.begin(), _recentlyLooked.end(),
                                       [&](const auto& entry) { return entry.first == identifier; });
      if (recent != _recentlyLooked.end()) {
        decoded = std::move(*recent);
        _recentlyLooked.erase(recent);
      } else {
        decoded = {std::string(identifier), decodeArchived(*archived, identifier)};
      }
      auto result = look(static_cast<const StoredRecord*>(&decoded.second));
      if (_recentlyLooked.size() >= RecentlyLookedKept) _recentlyLooked.pop_back();
      _recentlyLooked.insert(_recentlyLooked.begin(), std::move(decoded));
      return result;
    }
    return look(static_cast<const StoredRecord*>(record(identifier)));
  }
  // For a record that will not be looked at again, as one handed out and answered: the workspace keeps what it knows
  // of it without its values, and a look that comes all the same reads it from the file again.
  void letGo(std::string_view identifier);
  Names liveRecordsOfEntity(std::string_view entity);
  // Of each entity at once, in one look at what the workspace holds: a slow sync asks it of every entity of a class.
  // Every live record is counted, but only those that `listed` keeps are listed, in order: after a phone's first sync
  // to the computer it holds every record it has just pushed, and a list of them all would be made for nothing.
  struct LiveRecords {
    std::size_t count = 0;
    Names listed;
  };
  NameMap<LiveRecords> liveRecordsOfEntities(const Names& entities,
                                             const std::function<bool(std::string_view)>& listed);
  // Those of which the client has no baseline.
  Names unheldRecordsOfEntity(std::string_view entity);

  std::string createRecord(std::string_view entity, std::string identifier = {});
  void setAttribute(std::string_view identifier, std::string_view attribute, Value value);
  // Gives a record made in this session its attributes in one go. Not for relationships; what the record holds
  // already, such as the links its parts made to it, stays unless `values` holds it too.
  void fillNewRecord(std::string_view identifier, Dictionary values);
  // Keeps the inverse in step. Targets that leave an owning relationship are deleted.
  void setRelationship(std::string_view identifier, std::string_view relationship, const Names& targets);
  // With everything it owns; leaves a deletion for the clients that hold it.
  void deleteRecord(std::string_view identifier);
  void reviveRecord(std::string_view identifier);
  // Sets a value of a deleted record that is yet to reach every client, for a revival of it to find; a live or
  // forgotten record is left as it is.
  void setAttributeOfDeleted(std::string_view identifier, std::string_view attribute, Value value);

  // The client's names, each link under its record's identifier.
  const Link* link(std::string_view record);
  std::optional<std::string> resolve(std::string_view name);
  std::string nameOf(std::string_view record);
  Link& ensureLink(std::string_view record);
  // Gives the record's link this baseline, or none: a baseline changes only here. A record held as the file gave it,
  // unread, whose archive is byte for byte the new baseline, as it is where a client takes a record as it stands, then
  // keeps no bytes of its own and is read from the baseline: a first sync to a phone takes every part with its master,
  // long before each part is handed out on its own.
  Link& setBaseline(std::string_view record, std::optional<Baseline> baseline);
  void dropLink(std::string_view record);
  // Gives the record this name, taking it from any record that holds it.
  void assignName(std::string_view record, std::string_view name);
  // All pairs at once; unknown sources are ignored; a target still held elsewhere is taken from its holder.
  void rename(const NameMap<std::string>& oldToNew);
  void forgetEntity(std::string_view entity);
  bool isForgotten(std::string_view entity) const { return _forgotten.contains(entity); }

  // A record in the client's names, with engine identifiers in its relationships turned into them.
  // Both take the record by value: one made for the purpose is turned in place.
  Dictionary clientView(Dictionary record);
  // The other way; names that stand for no record are left out.
  Dictionary engineView(Dictionary record);

  // What the file must take, seen where the workspace holds it; the records' changes become pending changes for
  // every other client. After a good write `written` makes the file the workspace's truth again; a failed one leaves
  // the workspace as it was, its changes still to be written. Of the links, those changed by now, or those that had
  // changed by the mark, as they stood then.
  enum class Links { Now, AsAtMark };
  Changes changes(Links which = Links::Now);
  void written();

  // The session has done with this record for now: once a few more are done with, a record that the session made is
  // kept as the archive the file will take, for a first sync makes every record of a phone and has done with each
  // long before the commit writes it. A record so kept is decoded again when it is read or changed. Only for a
  // caller that holds no record of the workspace's: those it archives lose their values.
  void archiveMade(std::string_view doneWith);

  // From here on, the first change to each link keeps what it was, so that `changes` can give the links that had
  // changed by then as they stood then, without a copy of them all taken at the mark.
  void markLinks();

 private:
  struct CachedRecord {
    std::optional<StoredRecord> current;
    // The body of `current`, as the file will keep it, while nobody needs its values: then `current` holds an empty
    // body beside it. Only a record that the session made is so kept, for nothing is to be told of it but that it
    // came. Held apart, for a record so kept mostly points at its baseline's bytes instead, as below.
    std::unique_ptr<const Bytes> archived;
    // In place of `archived` where the record's link holds a baseline of the same bytes: that baseline.
    const Bytes* archivedAsBaseline = nullptr;
    // What the file holds, copied only once the session changes the record: most of what a sync reads it leaves
    // as it is. Null also for a record that was not there, as every record that a first sync makes.
    std::unique_ptr<const StoredRecord> original;
    // Its body holds only its entity's name, which is made when the body is wanted: so is every record made for a
    // push until the push is applied, and a first sync makes one for every push before it applies any.
    bool bare = false;
    bool listedAsDoneWith = false;  // In `_doneWith`.
    bool changed = false;
    // Made in this session under a new identifier, so that only this workspace's own relationship calls, which keep
    // both ends in step, can have listed it anywhere.
    bool born = false;
  };
  // What stands for one target of a relationship in the other view; nothing leaves the target out.
  using TargetMapping =
      std::function<std::optional<std::string>(const std::string& relationship, const std::string& target)>;
  // The record with the targets of each of its relationships mapped.
  Dictionary withTargets(Dictionary record, const TargetMapping& map);

  CachedRecord& cached(std::string_view identifier);
  // Of `_unread`, unless decoded since.
  Storage::ArchivedRecord* unread(std::string_view identifier);
  StoredRecord decodeArchived(const Storage::ArchivedRecord& archived, std::string_view identifier);
  void readEntity(std::string_view entity);
  std::optional<StoredRecord>& changing(CachedRecord& entry, std::string_view identifier);
  // Gives the record its values where they are archived or not made yet.
  void decodeBody(CachedRecord& entry, std::string_view identifier);
  static const Bytes* archiveOf(const CachedRecord& entry);
  void listAsDoneWith(std::string_view identifier);
  StoredRecord* editable(std::string_view identifier);
  void addTarget(std::string_view target, const RelationshipDescription& relationship, const std::string& source,
                 bool sourceBorn);
  void removeTarget(std::string_view identifier, const std::string& relationship, const std::string& target);
  struct CachedLink;
  CachedLink& cachedLink(std::string_view record);
  CachedLink& changingLink(std::string_view record);
  static Link& ensured(CachedLink& entry, std::string_view record);
  void takeName(std::string_view name, std::string_view record);
  void freeName(std::string_view name);
  // Whether the name is known to be held, or to be free, without a look at the file.
  bool isNameKnown(std::string_view name) const;
  bool holdsLinks();

  std::recursive_mutex _mutex;
  Storage& _storage;
  std::string _client;
  // A sync looks each of its records up many times, and nothing here is listed in order.
  IdentifierMap<CachedRecord> _records;
  struct CachedLink {
    std::optional<Link> link;
    // Changed in this session, so the file is to take it; and changed by the mark. Flags in the entry, rather than
    // a set beside, for a first sync changes every link.
    bool changed = false;
    bool changedByMark = false;
    // A record made in this session may keep its body as this link's baseline: see `archiveMade`.
    bool baselineIsRecord = false;
    // The record's archive read whole is this baseline, and went: see `setBaseline`.
    bool baselineIsUnread = false;
  };
  IdentifierMap<CachedLink> _links;  // By record.
  struct LinkName {
    std::string_view operator()(const CachedLink& entry) const { return entry.link->name; }
  };
  // The links by the names they hold, each listed while it holds one and freed before it changes. A first sync names
  // every record of a phone, so neither the name nor the record is copied here again.
  IndexByText<CachedLink, LinkName> _namesTaken{_links};
  // Names known to be held by no record, though the file may give them to one: only for a client that holds links.
  UnorderedNameSet _namesFree;
  // Whether the client has a link in the file, as the file was when first asked, like everything read here.
  std::optional<bool> _holdsLinks;
  NameSet _forgotten;
  NameSet _entitiesRead;  // Every record of these is in `_records` or `_unread`.
  // Records of an entity read whole, as the file keeps them, until one is needed decoded: a slow sync looks at every
  // record and hands each out once, and decoded they would take five times the room. One let go of keeps an empty
  // body, which no archive is; one decoded to stay in `_records` keeps no entity either, and is not read here again.
  IdentifierMap<Storage::ArchivedRecord> _unread;
  static constexpr std::size_t RecentlyLookedKept = 4;
  std::vector<std::pair<std::string, StoredRecord>> _recentlyLooked;  // Of `_unread`, the last first.
  struct LinkMark {
    // Those changed by the mark and since, as they were at the mark: what the others were then, the file holds.
    UnorderedNameMap<std::optional<Link>> previous;
  };
  std::optional<LinkMark> _mark;
  // The records done with that `archiveMade` has yet to archive, the last done with last: the last few are kept
  // decoded, for a master's parts are done with beside it.
  static constexpr std::size_t DoneWithKeptDecoded = 8;
  std::vector<IdentifierMap<CachedRecord>::Entry*> _doneWith;
};

}  // namespace conduit::corlane

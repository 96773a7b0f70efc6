#include "host/corlane/Workspace.h"

#include <algorithm>

#include "backend/support/Log.h"
#include "platform/Archive.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/UUID.h"

namespace conduit::corlane {
namespace {

bool sameState(const StoredRecord* left, const std::optional<StoredRecord>& right) {
  if ((left != nullptr) != right.has_value()) return false;
  if (!left) return true;
  return left->entity == right->entity && left->deleted == right->deleted && left->body == right->body;
}

bool isLive(const std::optional<StoredRecord>& record) { return record && !record->deleted; }
bool isLive(const StoredRecord* record) { return record && !record->deleted; }

bool holdsTarget(const Value& relationship, std::string_view target) {
  const Array& targets = relationship.elements();
  return std::any_of(targets.begin(), targets.end(), [&](const Value& element) {
    const std::string* text = element.text();
    return text && *text == target;
  });
}

// The relationship's targets as an array to change in place; whatever else stood there keeps its texts.
Array& targetList(Dictionary& body, std::string_view relationship) {
  Value* value = body.find(relationship);
  if (value && !value->array()) *value = Value(targetsOf(*value));
  return value ? *value->array() : body.arrayAt(relationship);
}

// Made to its length at once, for put before the identifier the prefix would leave room for twice that: a first sync
// to a phone keeps such a name in the link of every part that it sends.
std::string unnamed(std::string_view record) {
  const std::string_view prefix = UnnamedPrefix;
  std::string name;
  name.reserve(prefix.size() + record.size());
  name.append(prefix).append(record);
  return name;
}

NameSet changedProperties(const Dictionary& before, const Dictionary& after) {
  NameSet changed;
  for (const auto& [key, value] : before)
    if (after[key] != value) changed.insert(key);
  for (const auto& [key, value] : after)
    if (!before.contains(key)) changed.insert(key);
  return changed;
}

}  // namespace

Workspace::Workspace(Storage& storage, std::string client) : _storage(storage), _client(std::move(client)) {}

Storage::ArchivedRecord* Workspace::unread(std::string_view identifier) {
  Storage::ArchivedRecord* archived = _unread.find(identifier);
  return archived && !archived->entity.empty() ? archived : nullptr;
}

Workspace::CachedRecord& Workspace::cached(std::string_view identifier) {
  if (CachedRecord* found = _records.find(identifier)) return *found;
  if (Storage::ArchivedRecord* archived = unread(identifier)) {
    StoredRecord decoded = decodeArchived(*archived, identifier);
    *archived = {};
    return _records.add(identifier, CachedRecord{std::move(decoded)}).value;
  }
  std::optional<StoredRecord> stored = _storage.record(identifier);
  return _records.add(identifier, CachedRecord{std::move(stored)}).value;
}

StoredRecord Workspace::decodeArchived(const Storage::ArchivedRecord& archived, std::string_view identifier) {
  if (!archived.body.empty()) return _storage.decodeRecord(archived, archived.body, identifier);
  if (const CachedLink* held = _links.find(identifier); held && held->baselineIsUnread)
    return _storage.decodeRecord(archived, held->link->baseline->archive(), identifier);
  std::optional<StoredRecord> stored = _storage.record(identifier);
  return stored ? std::move(*stored) : StoredRecord{std::string(archived.entity), {}, archived.deleted};
}

void Workspace::letGo(std::string_view identifier) {
  std::lock_guard lock(_mutex);
  Storage::ArchivedRecord* archived = unread(identifier);
  if (!archived) return;
  Bytes().swap(archived->body);
  std::erase_if(_recentlyLooked, [&](const auto& entry) { return entry.first == identifier; });
}

const StoredRecord* Workspace::record(std::string_view identifier) {
  std::lock_guard lock(_mutex);
  auto& entry = cached(identifier);
  decodeBody(entry, identifier);
  return entry.current ? &*entry.current : nullptr;
}

const Dictionary* Workspace::liveRecord(std::string_view identifier) {
  const StoredRecord* found = record(identifier);
  return found && !found->deleted ? &found->body : nullptr;
}

const EntityDescription* Workspace::entityOf(std::string_view identifier) {
  const std::optional<RecordState> state = stateOf(identifier);
  return state ? entityNamed(state->entity) : nullptr;
}

std::optional<Workspace::RecordState> Workspace::stateOf(std::string_view identifier) {
  std::lock_guard lock(_mutex);
  if (const Storage::ArchivedRecord* archived = unread(identifier))
    return RecordState{std::string(archived->entity), archived->deleted};
  const std::optional<StoredRecord>& found = cached(identifier).current;
  if (!found) return std::nullopt;
  return RecordState{found->entity, found->deleted};
}

bool Workspace::knows(std::string_view identifier) {
  std::lock_guard lock(_mutex);
  return unread(identifier) || record(identifier);
}

std::optional<StoredRecord>& Workspace::changing(CachedRecord& entry, std::string_view identifier) {
  decodeBody(entry, identifier);
  if (!entry.changed) {
    if (entry.current) entry.original = std::make_unique<const StoredRecord>(*entry.current);
    entry.changed = true;
  }
  return entry.current;
}

void Workspace::decodeBody(CachedRecord& entry, std::string_view identifier) {
  if (entry.bare) {
    entry.current->body = Dictionary{{TavoxRecordEntityNameKey, entry.current->entity}};
    entry.bare = false;
    return;
  }
  const Bytes* archived = archiveOf(entry);
  if (!archived) return;
  std::optional<Value> body = unarchive(*archived);
  if (!body || !body->dictionary()) throw Exception(InternalInconsistencyException, "a record archived unreadably");
  entry.current->body = std::move(*body->dictionary());
  entry.archived.reset();
  entry.archivedAsBaseline = nullptr;
  listAsDoneWith(identifier);  // To be archived again, as it was done with before.
}

const Bytes* Workspace::archiveOf(const CachedRecord& entry) {
  if (entry.archivedAsBaseline) return entry.archivedAsBaseline;
  return entry.archived.get();
}

void Workspace::listAsDoneWith(std::string_view identifier) {
  auto* entry = _records.findEntry(identifier);
  if (!entry || entry->value.listedAsDoneWith) return;
  entry->value.listedAsDoneWith = true;
  _doneWith.push_back(entry);
}

void Workspace::archiveMade(std::string_view doneWith) {
  std::lock_guard lock(_mutex);
  listAsDoneWith(doneWith);
  if (_doneWith.size() <= DoneWithKeptDecoded) return;
  const auto archived = _doneWith.end() - DoneWithKeptDecoded;
  for (auto listed = _doneWith.begin(); listed != archived; ++listed) {
    CachedRecord& entry = (*listed)->value;
    entry.listedAsDoneWith = false;
    // One gone within the session has nothing to keep; one the file held is compared with that when written.
    if (!entry.current || entry.original || archiveOf(entry) || entry.bare) continue;
    Bytes made = archive(entry.current->body);
    entry.current->body = Dictionary();
    // A record made from a push is mostly, byte for byte, the baseline that its link took from the same push: a first
    // sync holds both for every record of a phone, so the record then keeps none of its own.
    CachedLink* held = _links.find((*listed)->key);
    if (held && held->link && held->link->baseline && held->link->baseline->archive() == made) {
      entry.archivedAsBaseline = &held->link->baseline->archive();
      held->baselineIsRecord = true;
    } else {
      entry.archived = std::make_unique<const Bytes>(std::move(made));
    }
  }
  _doneWith.erase(_doneWith.begin(), archived);
}

StoredRecord* Workspace::editable(std::string_view identifier) {
  auto& entry = cached(identifier);
  return isLive(entry.current) ? &*changing(entry, identifier) : nullptr;
}

// Read whole at the first question, in one go rather than a lookup for each: whoever lists an entity's records goes
// on to read them all. From then on the workspace holds every record of the entity.
void Workspace::readEntity(std::string_view entity) {
  const auto [read, first] = _entitiesRead.insert(std::string(entity));
  if (!first) return;
  // The records name their entity by the text kept here, which goes only with them.
  _storage.readRecordsOfEntity(*read, [this](const std::string& identifier, Storage::ArchivedRecord&& record) {
    if (!_records.contains(identifier)) _unread.tryEmplace(identifier, std::move(record));
  });
}

Names Workspace::liveRecordsOfEntity(std::string_view entity) {
  NameMap<LiveRecords> live = liveRecordsOfEntities({std::string(entity)}, [](std::string_view) { return true; });
  return std::move(live.begin()->second.listed);
}

NameMap<Workspace::LiveRecords> Workspace::liveRecordsOfEntities(const Names& entities,
                                                                 const std::function<bool(std::string_view)>& listed) {
  std::lock_guard lock(_mutex);
  NameMap<LiveRecords> live;
  for (const std::string& entity : entities) {
    readEntity(entity);
    live[entity];
  }
  const auto add = [&](std::string_view identifier, std::string_view entity) {
    LiveRecords* records = lookUp(live, entity);
    if (!records) return;
    ++records->count;
    if (listed(identifier)) records->listed.emplace_back(identifier);
  };
  // By place rather than by iterator: what `listed` asks may add entries, which leave those made before where they
  // are.
  for (std::size_t index = 0; index < _records.size(); ++index)
    if (const auto& [identifier, entry] = _records.at(index); isLive(entry.current))
      add(identifier, entry.current->entity);
  for (std::size_t index = 0; index < _unread.size(); ++index)
    if (const auto& [identifier, archived] = _unread.at(index); !archived.deleted && !archived.entity.empty())
      add(identifier, archived.entity);
  // Mostly in order already: the records this session made come in the order made, those of the file in the file's.
  for (auto& [entity, records] : live)
    if (!std::is_sorted(records.listed.begin(), records.listed.end()))
      std::sort(records.listed.begin(), records.listed.end());
  return live;
}

Names Workspace::unheldRecordsOfEntity(std::string_view entity) {
  std::lock_guard lock(_mutex);
  if (isForgotten(entity)) return liveRecordsOfEntity(entity);
  NameSet candidates;
  for (std::string& identifier : _storage.unheldRecords(_client, entity)) candidates.insert(std::move(identifier));
  for (const auto& [identifier, entry] : _records)
    if (entry.current && entry.current->entity == entity) candidates.emplace(identifier);
  for (const auto& [identifier, archived] : _unread)
    if (archived.entity == entity) candidates.emplace(identifier);
  Names unlinked;
  for (const std::string& identifier : candidates)
    if (const Link* held = link(identifier); liveRecord(identifier) && !(held && held->baseline))
      unlinked.push_back(identifier);
  return unlinked;
}

std::string Workspace::createRecord(std::string_view entity, std::string identifier) {
  std::lock_guard lock(_mutex);
  // A new identifier cannot be in the file yet, so there is nothing to read for it.
  const bool fresh = identifier.empty();
  if (fresh) {
    // Lowered where it stands: a first sync makes a record for every record of a phone. In the order made, so that
    // the file takes them at the end of its indexes, as it takes the names of a phone that come in order too.
    identifier = newOrderedUUID();
    for (char& character : identifier)
      if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  auto& entry = fresh ? _records.add(identifier, {}).value : cached(identifier);
  entry.born = fresh;
  changing(entry, identifier) = StoredRecord{std::string(entity), {}, false};
  // Groups and calendars carry an identifier that every client and the host's local copy share.
  if (entity == TavoxEntity_Contacts_Group || entity == TavoxEntity_Calendars_Calendar) {
    entry.current->body = Dictionary{{TavoxRecordEntityNameKey, entity}, {GlobalIdentifierKey, identifier}};
  } else {
    entry.bare = true;
  }
  return identifier;
}

void Workspace::setAttribute(std::string_view identifier, std::string_view attribute, Value value) {
  std::lock_guard lock(_mutex);
  if (StoredRecord* target = editable(identifier)) target->body.set(attribute, std::move(value));
}

void Workspace::fillNewRecord(std::string_view identifier, Dictionary values) {
  std::lock_guard lock(_mutex);
  StoredRecord* target = editable(identifier);
  if (!target) return;
  // Moved over rather than copied, for the body they leave goes: a new master holds the lists its parts made.
  Dictionary& body = target->body;
  for (const Dictionary::Entry& entry : body)
    if (!values.contains(entry.first)) values.set(entry.first, std::move(*body.find(entry.first)));
  body = std::move(values);
}

void Workspace::setRelationship(std::string_view identifier, std::string_view relationship, const Names& targets) {
  std::lock_guard lock(_mutex);
  // Found once: a first sync makes a relationship for every record of a phone.
  CachedRecord& entry = cached(identifier);
  StoredRecord* source = isLive(entry.current) ? &*changing(entry, identifier) : nullptr;
  const EntityDescription* entity = source ? entityNamed(source->entity) : nullptr;
  const RelationshipDescription* description = entity ? entity->relationship(relationship) : nullptr;
  if (!description) return;
  const std::string sourceIdentifier(identifier);

  // Pointed at rather than copied, for a first sync makes a relationship for every record of a phone.
  std::vector<const std::string*> wanted;
  wanted.reserve(targets.size());
  const auto isWanted = [&](std::string_view target) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const std::string* other) { return *other == target; });
  };
  for (const std::string& target : targets) {
    const std::optional<RecordState> found = stateOf(target);
    if (found && !found->deleted && contains(description->targets, found->entity) && !isWanted(target))
      wanted.push_back(&target);
  }
  if (!description->toMany && wanted.size() > 1) wanted.resize(1);
  const Value& current = source->body[relationship];
  // A new master mostly finds the list that its parts made already as it would make it, and nothing is to change.
  const Array* currentList = current.array();
  const bool alike = wanted.empty() ? current.isAbsent()
                                    : currentList && currentList->size() == wanted.size() &&
                                          std::equal(wanted.begin(), wanted.end(), currentList->begin(),
                                                     [](const std::string* target, const Value& element) {
                                                       const std::string* text = element.text();
                                                       return text && *text == *target;
                                                     });
  if (alike) return;
  const Names previous = targetsOf(current);
  Array list;
  list.reserve(wanted.size());
  for (const std::string* target : wanted) list.emplace_back(*target);
  source->body.set(relationship, list.empty() ? Value() : Value(std::move(list)));

  for (const std::string& target : previous) {
    if (isWanted(target)) continue;
    if (description->owns)
      deleteRecord(target);
    else
      removeTarget(target, description->inverse, sourceIdentifier);
  }
  for (const std::string* target : wanted)
    if (!contains(previous, *target)) addTarget(*target, *description, sourceIdentifier, entry.born);
}

// Makes `target` point back at `source` through the inverse of `relationship`.
void Workspace::addTarget(std::string_view target, const RelationshipDescription& relationship,
                          const std::string& source, bool sourceBorn) {
  StoredRecord* record = editable(target);
  const EntityDescription* targetEntity = record ? entityNamed(record->entity) : nullptr;
  const RelationshipDescription* inverse = targetEntity ? targetEntity->relationship(relationship.inverse) : nullptr;
  if (!inverse) return;
  // Looked for only where it may be: a search of a calendar that thousands of new events join, one by one, would
  // read the whole list for each. A record born here is listed only where its own side names the target too.
  if (!sourceBorn && holdsTarget(record->body[inverse->name], source)) return;
  if (!inverse->toMany) {
    for (const std::string& holder : targetsOf(record->body[inverse->name]))
      removeTarget(holder, relationship.name, std::string(target));
    editable(target)->body.set(inverse->name, Value(Names{source}));
    return;
  }
  // A calendar lists every event in it and a group every member: the list grows where it is, for a sync that adds
  // thousands of them would otherwise copy it once for each.
  targetList(record->body, inverse->name).emplace_back(source);
}

void Workspace::removeTarget(std::string_view identifier, const std::string& relationship, const std::string& target) {
  StoredRecord* record = editable(identifier);
  if (!record || !holdsTarget(record->body[relationship], target)) return;
  Array& targets = targetList(record->body, relationship);
  std::erase_if(targets, [&](const Value& element) { return element.textValue() == target; });
  if (targets.empty()) record->body.remove(relationship);
}

void Workspace::deleteRecord(std::string_view identifier) {
  std::lock_guard lock(_mutex);
  const EntityDescription* entity = entityOf(identifier);
  StoredRecord* doomed = editable(identifier);
  if (!entity || !doomed) return;
  doomed->deleted = true;  // First, so that the inverse updates below leave it alone.
  const Dictionary body = doomed->body;
  for (const auto& relationship : entity->relationships)
    for (const std::string& target : targetsOf(body[relationship.name])) {
      if (relationship.owns)
        deleteRecord(target);
      else
        removeTarget(target, relationship.inverse, std::string(identifier));
    }
  auto& entry = cached(identifier);
  if (!entry.original) entry.current.reset();  // Born and gone within one session: nobody was told.
}

void Workspace::setAttributeOfDeleted(std::string_view identifier, std::string_view attribute, Value value) {
  std::lock_guard lock(_mutex);
  auto& entry = cached(identifier);
  if (entry.current && entry.current->deleted) changing(entry, identifier)->body.set(attribute, std::move(value));
}

void Workspace::reviveRecord(std::string_view identifier) {
  std::lock_guard lock(_mutex);
  auto& entry = cached(identifier);
  if (!entry.current || !entry.current->deleted) return;
  changing(entry, identifier)->deleted = false;
  const EntityDescription* entity = entityNamed(entry.current->entity);
  if (!entity) return;
  const Dictionary body = entry.current->body;
  for (const auto& relationship : entity->relationships) {
    Names targets = targetsOf(body[relationship.name]);
    if (relationship.owns)
      for (const std::string& target : targets) reviveRecord(target);
    editable(identifier)->body.remove(relationship.name);
    setRelationship(identifier, relationship.name, targets);
  }
}

Workspace::CachedLink& Workspace::cachedLink(std::string_view record) {
  if (CachedLink* found = _links.find(record)) return *found;
  std::optional<Link> stored;
  // A record made in this session is in no link of the file.
  const CachedRecord* made = _records.find(record);
  const std::optional<RecordState> target = made && made->born ? std::nullopt : stateOf(record);
  if (target && !isForgotten(target->entity)) stored = _storage.linkOfRecord(_client, record);
  CachedLink& entry = _links.add(record, CachedLink{std::move(stored)}).value;
  if (entry.link && !isNameKnown(entry.link->name)) _namesTaken.insert(static_cast<std::uint32_t>(_links.size() - 1));
  return entry;
}

// A name that the file may give to a record is kept as free, so that the file is not asked for it; any other is
// forgotten, for a first sync renames every record of a phone, some more than once.
// Asked of nearly every record a sync looks at; the answer changes only when a write gives the client a link.
bool Workspace::holdsLinks() {
  if (!_holdsLinks) _holdsLinks = _storage.clientHoldsLinks(_client);
  return *_holdsLinks;
}

bool Workspace::isNameKnown(std::string_view name) const { return _namesTaken.find(name) || _namesFree.contains(name); }

// Found from then on through the holder's link, which holds it already.
void Workspace::takeName(std::string_view name, std::string_view record) {
  if (const auto free = _namesFree.find(name); free != _namesFree.end()) _namesFree.erase(free);
  _namesTaken.insert(*_links.indexOf(record));
}

// Before the name leaves its link, which it is found through.
void Workspace::freeName(std::string_view name) {
  _namesTaken.erase(name);
  if (holdsLinks()) _namesFree.emplace(name);
}

const Link* Workspace::link(std::string_view record) {
  std::lock_guard lock(_mutex);
  // Nothing is kept of a record that the client holds nothing of, when it holds nothing at all: a first sync asks
  // this of every record.
  CachedLink* known = _links.find(record);
  if (!known && !holdsLinks()) return nullptr;
  auto& entry = known ? known->link : cachedLink(record).link;
  return entry ? &*entry : nullptr;
}

std::optional<std::string> Workspace::resolve(std::string_view name) {
  std::lock_guard lock(_mutex);
  if (const auto* taken = _namesTaken.find(name)) return std::string(taken->key.view());
  // A client that holds no link in the file, as in its first sync, has no name there to look up or to mark free.
  if (!_namesFree.contains(name) && holdsLinks()) {
    std::optional<RecordLink> stored = _storage.linkNamed(_client, name);
    const std::optional<RecordState> target = stored ? stateOf(stored->record) : std::nullopt;
    if (stored && target && !isForgotten(target->entity)) {
      const std::string holder = stored->record;
      // The row found by its name is the record's link too: kept as such rather than read again by record.
      if (!_links.contains(holder)) {
        _links.add(holder, CachedLink{std::move(static_cast<Link&>(*stored))});
        _namesTaken.insert(static_cast<std::uint32_t>(_links.size() - 1));
      }
      const Link* current = link(holder);  // The session's own view of that record wins.
      if (current && current->name == name) return holder;
    }
    _namesTaken.erase(name);
    _namesFree.emplace(name);
  }
  if (!name.starts_with(UnnamedPrefix)) return std::nullopt;
  const std::string_view identifier = name.substr(std::string_view(UnnamedPrefix).size());
  if (!knows(identifier)) return std::nullopt;
  const Link* held = link(identifier);
  if (!held || held->name == name) return std::string(identifier);
  return std::nullopt;
}

std::string Workspace::nameOf(std::string_view record) {
  std::lock_guard lock(_mutex);
  const Link* found = link(record);
  return found ? std::string(found->name.view()) : unnamed(record);
}

// A link about to change: kept as it is for the mark, if there is one, and listed for the file.
Workspace::CachedLink& Workspace::changingLink(std::string_view record) {
  CachedLink& entry = cachedLink(record);
  // The record's body must not change with the baseline it shares.
  if (entry.baselineIsRecord) {
    entry.baselineIsRecord = false;
    CachedRecord* made = _records.find(record);
    if (made && made->archivedAsBaseline) {
      made->archived = std::make_unique<const Bytes>(*made->archivedAsBaseline);
      made->archivedAsBaseline = nullptr;
    }
  }
  if (_mark && entry.changedByMark && !_mark->previous.contains(record))
    _mark->previous.emplace(std::string(record), entry.link);
  entry.changed = true;
  return entry;
}

// Its name says which record it is, so it is not listed among the names taken: a first sync gives one to every
// record it hands out before the client names it.
Link& Workspace::ensured(CachedLink& entry, std::string_view record) {
  if (!entry.link) entry.link = Link{Identifier(unnamed(record))};
  return *entry.link;
}

Link& Workspace::ensureLink(std::string_view record) {
  std::lock_guard lock(_mutex);
  return ensured(changingLink(record), record);
}

Link& Workspace::setBaseline(std::string_view record, std::optional<Baseline> baseline) {
  std::lock_guard lock(_mutex);
  CachedLink& entry = changingLink(record);
  Link& held = ensured(entry, record);
  held.baseline = std::move(baseline);
  // The file has the record as it was read: it is read from there again, should it be looked at.
  entry.baselineIsUnread = false;
  Storage::ArchivedRecord* archived = _unread.size() == 0 ? nullptr : unread(record);
  if (archived && !archived->deleted && held.baseline && !archived->body.empty() &&
      archived->body == held.baseline->archive()) {
    Bytes().swap(archived->body);
    entry.baselineIsUnread = true;
  }
  return held;
}

void Workspace::dropLink(std::string_view record) {
  std::lock_guard lock(_mutex);
  if (!link(record)) return;
  CachedLink& entry = changingLink(record);
  freeName(entry.link->name);
  entry.baselineIsUnread = false;
  entry.link.reset();
}

void Workspace::assignName(std::string_view record, std::string_view name) {
  std::lock_guard lock(_mutex);
  const auto holder = resolve(name);
  if (holder && *holder == record) return;
  if (holder && link(*holder)) dropLink(*holder);
  auto& entry = changingLink(record).link;
  if (entry)
    freeName(entry->name);
  else
    entry = Link{};  // Named at once: an engine name that nobody used need not be freed.
  entry->name = name;
  takeName(entry->name, record);
}

void Workspace::rename(const NameMap<std::string>& oldToNew) {
  std::lock_guard lock(_mutex);
  struct Move {
    std::string record;
    const std::string* newName;
    Link* link = nullptr;
  };
  std::vector<Move> moves;
  for (const auto& [oldName, newName] : oldToNew) {
    if (oldName == newName) continue;
    if (std::optional<std::string> record = resolve(oldName)) moves.push_back({std::move(*record), &newName});
  }
  // Names that no record holds, as those a client moves aside before it takes them, cost their lookups alone.
  if (moves.empty()) return;
  std::vector<std::string_view> movedRecords;
  movedRecords.reserve(moves.size());
  for (const Move& move : moves) movedRecords.push_back(move.record);
  std::sort(movedRecords.begin(), movedRecords.end());
  for (const Move& move : moves) {
    const auto holder = resolve(*move.newName);
    if (holder && !std::binary_search(movedRecords.begin(), movedRecords.end(), *holder) && link(*holder)) {
      QVL_LOG("renaming onto %@, which %@ held: that record loses its name", *move.newName, *holder);
      dropLink(*holder);
    }
  }
  // Every old name is freed before any is taken again, so that records may swap their names. The links stay where
  // they are in the meantime: the workspace keeps each in a node of its own.
  for (Move& move : moves) {
    move.link = &ensureLink(move.record);
    freeName(move.link->name);
  }
  for (Move& move : moves) {
    move.link->name = *move.newName;
    takeName(move.link->name, move.record);
  }
}

void Workspace::forgetEntity(std::string_view entity) {
  std::lock_guard lock(_mutex);
  Names held;
  for (const auto& [record, entry] : _links)
    if (const std::optional<RecordState> target = stateOf(record); entry.link && target && target->entity == entity)
      held.emplace_back(record);
  for (const std::string& record : held) dropLink(record);
  _forgotten.insert(std::string(entity));
}

Dictionary Workspace::clientView(Dictionary record) {
  std::lock_guard lock(_mutex);
  return withTargets(std::move(record),
                     [&](const std::string&, const std::string& identifier) { return nameOf(identifier); });
}

Dictionary Workspace::engineView(Dictionary record) {
  std::lock_guard lock(_mutex);
  return withTargets(std::move(record), [&](const std::string& relationship, const std::string& name) {
    std::optional<std::string> identifier = resolve(name);
    if (!identifier) QVL_LOG("%@ names %@, which the engine does not know: left out", relationship, name);
    return identifier;
  });
}

// In place: a record cut for a client, or one the client gave, is not needed in the other names.
Dictionary Workspace::withTargets(Dictionary record, const TargetMapping& map) {
  const EntityDescription* entity = entityNamed(entityNameOf(record));
  if (!entity) return record;
  for (const auto& relationship : entity->relationships) {
    Value* value = record.find(relationship.name);
    if (!value || value->isAbsent()) continue;
    // Mostly a list already, turned where it stands: every record handed to the client or taken back passes here.
    if (Array* list = value->array()) {
      std::size_t kept = 0;
      for (Value& element : *list)
        if (std::string* target = element.text())
          if (std::optional<std::string> mapped = map(relationship.name, *target)) {
            *target = std::move(*mapped);
            if (&(*list)[kept] != &element) (*list)[kept] = std::move(element);
            ++kept;
          }
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(kept), list->end());
      continue;
    }
    Array targets;
    targets.reserve(value->elements().size());
    for (const Value& element : value->elements())
      if (const std::string* target = element.text())
        if (std::optional<std::string> mapped = map(relationship.name, *target))
          targets.emplace_back(std::move(*mapped));
    *value = Value(std::move(targets));
  }
  return record;
}

Changes Workspace::changes(Links which) {
  std::lock_guard lock(_mutex);
  Changes changes;
  changes.client = _client;
  for (auto& [identifier, entry] : _records) {
    if (!entry.changed || sameState(entry.original.get(), entry.current)) continue;
    if (entry.bare) decodeBody(entry, identifier);
    Changes::Record& record = changes.records.emplace_back();
    record.identifier = identifier;
    record.stored = entry.current ? &*entry.current : nullptr;
    record.archived = archiveOf(entry);
    // Only a record that came or went, or stayed and changed, is news to the others; a record has no row without its
    // tombstone only when it was born and gone within this session.
    const bool wasLive = isLive(entry.original.get()), isLiveNow = isLive(entry.current);
    if (wasLive != isLiveNow) record.whole = true;
    if (wasLive && isLiveNow)
      record.properties =
          &changes.changedProperties.emplace_back(changedProperties(entry.original->body, entry.current->body));
  }
  const auto byIdentifier = [](const Changes::Record& left, const Changes::Record& right) {
    return left.identifier < right.identifier;
  };
  // A first sync makes its records in the order of their identifiers, and a sort would still compare them all
  // many times over: a list already in order is only checked.
  if (!std::is_sorted(changes.records.begin(), changes.records.end(), byIdentifier))
    std::sort(changes.records.begin(), changes.records.end(), byIdentifier);
  if (which == Links::Now) {
    for (const auto& [record, entry] : _links)
      if (entry.changed) changes.links.push_back({record, entry.link ? &*entry.link : nullptr});
  } else if (_mark) {
    for (const auto& [record, entry] : _links) {
      if (!entry.changedByMark) continue;
      const std::optional<Link>* previous = lookUp(_mark->previous, record.view());
      const std::optional<Link>& then = previous ? *previous : entry.link;
      changes.links.push_back({record, then ? &*then : nullptr});
    }
  }
  // The same goes for the links of a first sync's records.
  const auto byRecord = [](const Changes::LinkChange& left, const Changes::LinkChange& right) {
    return left.record < right.record;
  };
  if (!std::is_sorted(changes.links.begin(), changes.links.end(), byRecord))
    std::sort(changes.links.begin(), changes.links.end(), byRecord);
  changes.forgottenEntities = _forgotten;
  return changes;
}

// The file now holds everything the workspace did, so what it kept is read again from there when asked.
void Workspace::written() {
  std::lock_guard lock(_mutex);
  // Each before what it points into.
  _doneWith.clear();
  _records.clear();
  _namesTaken.clear();
  _namesFree.clear();
  _links.clear();
  _forgotten.clear();
  _recentlyLooked.clear();
  _unread.clear();
  _entitiesRead.clear();
  _mark.reset();
  _holdsLinks.reset();
}

void Workspace::markLinks() {
  std::lock_guard lock(_mutex);
  _mark = LinkMark{};
  for (auto& [record, entry] : _links) entry.changedByMark = entry.changed;
}

}  // namespace conduit::corlane

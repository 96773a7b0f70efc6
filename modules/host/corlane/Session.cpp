#include "host/corlane/Session.h"

#include <algorithm>

#include "backend/support/Log.h"
#include "host/corlane/Snapshot.h"
#include "platform/Exception.h"

namespace conduit::corlane {

CorlaneSession::CorlaneSession(CorlaneClient& client, Names entities)
    : _client(client),
      _manager(client.engine()),
      _entities(std::move(entities)),
      _workspace(std::make_shared<Workspace>(_manager.storage(), client.clientIdentifier())),
      _hidden(std::make_shared<NameSet>()) {
  for (const EntityDescription& entity : allEntities()) _cutKeys.emplace(entity.name, cutKeysOf(entity.name));
}

CorlaneSession::~CorlaneSession() {
  _cancelled = _cancelled || _state == State::Active;
  if (_mingleThread.joinable()) {
    if (_mingleThread.get_id() == std::this_thread::get_id())
      _mingleThread.detach();
    else
      _mingleThread.join();
  }
}

void CorlaneSession::ensureActive() const {
  if (_cancelled) throw Exception(TavoxSessionCancelledException, "the sync session was cancelled");
  if (_state == State::Finished) throw Exception(InternalInconsistencyException, "the sync session has finished");
}

// Negotiation: each entity's mode, which only rises, and only until the first push.

// The mode that the engine's own knowledge gives an entity, before any declaration.
SyncMode CorlaneSession::mode(std::string_view entity) {
  if (const SyncMode* known = lookUp(_modes, entity)) return *known;
  const EntityState state = _manager.storage().entityState(_client.clientIdentifier(), entity);
  SyncMode initial = SyncMode::Fast;
  if (state.replace)
    initial = SyncMode::Replace;
  else if (state.reset)
    initial = SyncMode::Reset;
  else if (!state.synced || state.pushing)
    initial = SyncMode::Slow;
  _modes[std::string(entity)] = initial;
  if (initial >= SyncMode::Reset) _workspace->forgetEntity(entity);
  return initial;
}

void CorlaneSession::raiseMode(std::string_view entity, SyncMode wanted) {
  SyncMode& current = _modes.try_emplace(std::string(entity), SyncMode::Fast).first->second;
  if (wanted <= current) return;
  if (_pushStarted)
    throw Exception(InternalInconsistencyException,
                    formatText("the sync mode of %@ cannot change once records are pushed", entity));
  current = wanted;
  // A wiped client knows none of its old names.
  if (wanted >= SyncMode::Reset) _workspace->forgetEntity(entity);
}

bool CorlaneSession::shouldPushChangesForEntityName(std::string_view entity) {
  ensureActive();
  return contains(_entities, entity) && !_client.propertiesOfEntity(entity).empty() &&
         mode(entity) != SyncMode::Replace;
}

bool CorlaneSession::shouldPullChangesForEntityName(std::string_view entity) {
  ensureActive();
  return contains(_entities, entity) && !_client.propertiesOfEntity(entity).empty();
}

bool CorlaneSession::shouldPushAllRecordsForEntityName(std::string_view entity) {
  ensureActive();
  return mode(entity) >= SyncMode::Slow;
}

bool CorlaneSession::shouldReplaceAllRecordsOnClientForEntityName(std::string_view entity) {
  ensureActive();
  return mode(entity) == SyncMode::Replace;
}

void CorlaneSession::clientWantsToPushAllRecordsForEntityNames(const Names& entities) {
  ensureActive();
  for (const std::string& entity : entities)
    if (mode(entity) < SyncMode::Slow) raiseMode(entity, SyncMode::Slow);
}

void CorlaneSession::clientDidResetEntityNames(const Names& entities) {
  ensureActive();
  for (const std::string& entity : entities) {
    Storage& storage = _manager.storage();
    EntityState state = storage.entityState(_client.clientIdentifier(), entity);
    if (!state.reset) {
      state.reset = true;
      Error error;
      storage.setEntityState(_client.clientIdentifier(), entity, state, error);
      if (error) throw Exception(CorlaneStoreException, error.localizedDescription());
    }
    if (mode(entity) < SyncMode::Reset) raiseMode(entity, SyncMode::Reset);
  }
}

// Written at once: if this session never commits, the next one must push everything again.
void CorlaneSession::markPushing(std::string_view entity) {
  if (_markedPushing.contains(entity) || !contains(_entities, entity)) return;
  _markedPushing.insert(std::string(entity));
  Storage& storage = _manager.storage();
  EntityState state = storage.entityState(_client.clientIdentifier(), entity);
  state.pushing = true;
  Error error;
  storage.setEntityState(_client.clientIdentifier(), entity, state, error);
  if (error) throw Exception(CorlaneStoreException, error.localizedDescription());
}

// Pushes, held by the mingle until it applies them.

std::string CorlaneSession::entityOfPush(std::string_view name, const Dictionary& record) {
  if (const std::string& entity = entityNameOf(record); !entity.empty()) return entity;
  const auto known = _workspace->resolve(name);
  const StoredRecord* stored = known ? _workspace->record(*known) : nullptr;
  return stored ? stored->entity : std::string();
}

void CorlaneSession::pushChangesFromRecord(const Dictionary& record, std::string_view identifier,
                                           const Names& defaultedProperties) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  if (_mingle.applied()) throw Exception(InternalInconsistencyException, "records are pushed after the mingle");
  const std::string entity = entityOfPush(identifier, record);
  if (!contains(_entities, entity) || _client.propertiesOfEntity(entity).empty()) {
    QVL_LOG("push of %@ ignored: the session does not sync %@", identifier, entity);
    return;
  }
  if (mode(entity) == SyncMode::Replace) return;  // The client's records are about to be replaced.
  markPushing(entity);
  _pushStarted = true;
  // The push is held archived, which is a copy of its own.
  if (entityNameOf(record) == entity) return _mingle.add(identifier, Push(record, defaultedProperties));
  Dictionary withEntity = record;
  withEntity.set(TavoxRecordEntityNameKey, entity);
  _mingle.add(identifier, Push(withEntity, defaultedProperties));
}

// Once archived, the push needs nothing more of the record, which goes at once rather than with the caller's batch.
void CorlaneSession::pushChangesFromRecord(Dictionary&& record, std::string_view identifier,
                                           const Names& defaultedProperties) {
  const Dictionary taken = std::move(record);
  pushChangesFromRecord(taken, identifier, defaultedProperties);
}

void CorlaneSession::deleteRecordWithIdentifier(std::string_view identifier) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  if (_mingle.applied()) throw Exception(InternalInconsistencyException, "records are deleted after the mingle");
  const std::string entity = entityOfPush(identifier, {});
  if (!entity.empty()) {
    if (!contains(_entities, entity) || mode(entity) == SyncMode::Replace) return;
    markPushing(entity);
  }
  _pushStarted = true;
  _mingle.add(identifier, Push::deletion());
}

void CorlaneSession::prepareToPullChangesInBackgroundForEntityNames(const Names& entities, MingleCallback callback) {
  ensureActive();
  (void)entities;  // The mingle covers the whole session, whatever is asked here.
  if (_mingleThread.joinable()) _mingleThread.join();
  _mingleThread = std::thread([this, callback = std::move(callback)] {
    bool prepared = false;
    try {
      if (!_cancelled) {
        mingle();
        prepared = !_cancelled;
      }
    } catch (const std::exception& exception) {
      QVL_LOG("the mingle failed: %@", exception.what());
    }
    callback(_client, prepared ? this : nullptr);
  });
}

void CorlaneSession::mingle() {
  {
    std::lock_guard lock(_workspace->mutex());
    _mingle.apply();
  }
  _offers.prepare();
}

// The offers handed out and the client's answers. An answer only counts once the session commits.

std::unique_ptr<TavoxChangeEnumerator> CorlaneSession::changeEnumeratorForEntityNames(const Names& entities) {
  ensureActive();
  if (!_offers.made()) mingle();
  std::lock_guard lock(_workspace->mutex());
  std::vector<Offers::Enumerator::Item> items;
  Names clientNames;
  const Offers::Entries& offers = _offers.all();
  // Counted first: a list grown one at a time to every record of a phone may end with twice the room it needs.
  items.reserve(_leftoverDeletions.size() + std::count_if(offers.begin(), offers.end(), [&](const auto& offered) {
                  return contains(entities, _offers.entityOf(offered.second));
                }));
  for (const std::string& entity : entities) {
    for (std::size_t place = 0; place < offers.size(); ++place)
      if (_offers.entityOf(offers[place].second) == entity) items.push_back({place, false});
    if (entity == TavoxEntity_Calendars_Event)
      for (const std::string& name : _leftoverDeletions) {
        items.push_back({clientNames.size(), true});
        clientNames.push_back(name);
      }
  }
  return std::make_unique<Offers::Enumerator>(*this, std::move(items), std::move(clientNames));
}

// Noted on the offer where there is one: a first sync answers every record it offers. A record handed out and
// answered has served, and its values are let go of: a first sync would otherwise hold every record to the end.
void CorlaneSession::answered(const std::string& record) {
  Offer* offer = _offers.made() ? _offers.find(record) : nullptr;
  if (!offer) {
    _answered.insert(record);
    return;
  }
  offer->answered = true;
  if (offer->handedOut) _workspace->letGo(record);
}

bool CorlaneSession::isAnswered(std::string_view record) const {
  const Offer* offer = _offers.find(record);
  return (offer && offer->answered) || _answered.contains(record);
}

// Whether a deleted record that the client still holds owns this one. Until the client takes that deletion it may
// send the record again, parts and all, and unchanged parts must then meet their old selves rather than arrive as new.
bool CorlaneSession::ownedByHeldDeletion(const std::string& record) {
  const StoredRecord* stored = _workspace->record(record);
  const EntityDescription* entity = stored ? entityNamed(stored->entity) : nullptr;
  if (!entity) return false;
  const Dictionary body = stored->body;
  for (const auto& relationship : entity->relationships)
    for (const std::string& owner : targetsOf(body[relationship.name])) {
      const StoredRecord* ownerRecord = _workspace->record(owner);
      const EntityDescription* ownerEntity = ownerRecord ? entityNamed(ownerRecord->entity) : nullptr;
      const RelationshipDescription* back = ownerEntity ? ownerEntity->relationship(relationship.inverse) : nullptr;
      if (!back || !back->owns || !ownerRecord->deleted) continue;
      const Link* link = _workspace->link(owner);
      if (link && link->baseline) return true;
    }
  return false;
}

// The client has taken a deletion: the record's name goes, and with it those of its deleted parts, kept until now.
// A part whose own deletion is still to be handed out keeps its name until then: a detached event is an event of
// its own, which a phone without rules holds as a file of its own, and a deletion under a name it never gave would
// leave that file behind.
void CorlaneSession::dropDeletedLinks(const std::string& record) {
  _workspace->dropLink(record);
  const StoredRecord* stored = _workspace->record(record);
  const EntityDescription* entity = stored && stored->deleted ? entityNamed(stored->entity) : nullptr;
  if (!entity) return;
  const Dictionary body = stored->body;
  for (const auto& relationship : entity->relationships) {
    if (!relationship.owns) continue;
    for (const std::string& part : targetsOf(body[relationship.name])) {
      const StoredRecord* partRecord = _workspace->record(part);
      const Offer* offer = _offers.find(part);
      const bool awaitsItsOwn = offer && offer->type == TavoxChange::Type::Deletion && !isAnswered(part);
      if (partRecord && partRecord->deleted && !awaitsItsOwn) dropDeletedLinks(part);
    }
  }
}

void CorlaneSession::clientAcceptedChangesForRecordWithIdentifier(std::string_view identifier,
                                                                  const Dictionary* formattedRecord,
                                                                  std::optional<std::string_view> newIdentifier) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  const auto record = _workspace->resolve(identifier);
  if (!record) {
    std::erase(_leftoverDeletions, identifier);
    return;
  }
  const std::optional<Workspace::RecordState> stored = _workspace->stateOf(*record);
  const Offer* change = _offers.find(*record);
  if (!stored || stored->deleted || (change && change->type == TavoxChange::Type::Deletion)) {
    if (!(stored && stored->deleted && ownedByHeldDeletion(*record))) dropDeletedLinks(*record);
  } else {
    // The record as the client now holds it: what it will send back unchanged. Cut first, so that only what the
    // client holds is copied, and only once.
    holdAsBaseline(*record, formattedRecord ? _workspace->engineView(cut(*formattedRecord, stored->entity))
                                            : _workspace->lookAt(*record, [&](const StoredRecord* live) {
                                                return cut(live->body, live->entity);
                                              }));
    if (!_mingle.applied()) _acceptedBeforePushes.insert(*record);
  }
  answered(*record);
  if (newIdentifier && *newIdentifier != identifier)
    _workspace->rename({{std::string(identifier), std::string(*newIdentifier)}});
}

// Accepted before the pushes are applied, a record's pending change is older than the baseline the client gave: only
// what the computer holds otherwise than that baseline is still to be told, and only that counts as the computer's
// edit against the client's.
void CorlaneSession::keepPendingWhereComputerDiffers(const std::string& record) {
  const auto pending = _pending.find(record);
  const StoredRecord* stored = _workspace->record(record);
  const Link* link = _workspace->link(record);
  if (pending == _pending.end() || !stored || stored->deleted || !link || !link->baseline) return;
  const Dictionary computer = cut(stored->body, stored->entity);
  const Dictionary baseline = link->baseline->record();
  NameSet differing;
  for (const std::string& property : _client.propertiesOfEntity(stored->entity))
    if (computer[property] != baseline[property]) differing.insert(property);
  if (differing.empty())
    _pending.erase(pending);
  else
    pending->second = Pending{stored->entity, std::move(differing), false};
}

void CorlaneSession::clientRefusedChangesForRecordWithIdentifier(std::string_view identifier) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  const auto record = _workspace->resolve(identifier);
  if (!record || !_workspace->stateOf(*record)) return;
  _workspace->ensureLink(*record).refused = true;
  answered(*record);
}

Names CorlaneSession::ownedParts(const std::string& record) {
  Names parts;
  const EntityDescription* entity = _workspace->entityOf(record);
  const Dictionary* body = _workspace->liveRecord(record);
  if (!entity || !body) return parts;
  const Dictionary copy = *body;
  for (const auto& relationship : entity->relationships)
    if (relationship.owns)
      for (const std::string& part : targetsOf(copy[relationship.name])) {
        parts.push_back(part);
        for (std::string& inner : ownedParts(part)) parts.push_back(std::move(inner));
      }
  return parts;
}

void CorlaneSession::clientLostRecordWithIdentifier(std::string_view identifier, bool shouldReplaceOnNextSync) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  const auto record = _workspace->resolve(identifier);
  const std::optional<Workspace::RecordState> stored = record ? _workspace->stateOf(*record) : std::nullopt;
  if (!stored) return;
  _workspace->setBaseline(*record, std::nullopt).lost = !shouldReplaceOnNextSync;
  if (!shouldReplaceOnNextSync) {
    answered(*record);
    return;
  }
  // Sent again whole, with its parts; in this session if the offers are still to be made.
  Names again = ownedParts(*record);
  again.insert(again.begin(), *record);
  for (const std::string& part : again) {
    if (part != *record && _workspace->link(part)) _workspace->setBaseline(part, std::nullopt);
    const Pending whole{_workspace->stateOf(part)->entity, {}, true};
    (_offers.made() ? _pendingLater : _pending)[part].merge(whole);
  }
}

void CorlaneSession::clientChangedRecordIdentifiers(const NameMap<std::string>& oldToNew) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  _mingle.renamePushes(oldToNew);
  _workspace->rename(oldToNew);
}

Value CorlaneSession::clientInfoForRecordWithIdentifier(std::string_view identifier) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  const auto record = _workspace->resolve(identifier);
  const Link* link = record ? _workspace->link(*record) : nullptr;
  return link ? link->info.value() : Value();
}

void CorlaneSession::setClientInfo(const Value& info, std::string_view identifier) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  const auto record = _workspace->resolve(identifier);
  if (!record || !_workspace->knows(*record)) {
    QVL_LOG("client info for %@, which the engine does not know: dropped", identifier);
    return;
  }
  _workspace->ensureLink(*record).info = ClientInfo(info);
}

NameMap<Pending> CorlaneSession::pendingAfterSession(bool withAnswers) const {
  NameMap<Pending> pending = _pending;
  if (withAnswers) {
    if (_offers.made()) std::erase_if(pending, [&](const auto& entry) { return !_offers.find(entry.first); });
    for (const std::string& record : _answered) pending.erase(record);
    for (const auto& [identifier, change] : _offers.all()) {
      const std::string_view record = identifier;
      if (change.answered) {
        if (const auto found = pending.find(record); found != pending.end()) pending.erase(found);
      } else if (!_answered.contains(record)) {
        pending[std::string(record)].merge(
            Pending{_offers.entityOf(change), {}, change.type != TavoxChange::Type::Modification});
      }
    }
  }
  for (const auto& [record, later] : _pendingLater) pending[record].merge(later);
  return pending;
}

// Used throughout.

std::shared_ptr<TavoxRecordSnapshot> CorlaneSession::snapshotOfRecordsInTruth() {
  ensureActive();
  if (!_snapshot) _snapshot = std::make_shared<Snapshot>(_workspace, _entities, _hidden);
  return _snapshot;
}

TavoxFormatting* CorlaneSession::formatter() {
  if (!_formatterMade) {
    _formatterMade = true;
    if (const FormatterFactory& factory = _client.formatterFactory())
      _formatter = factory(_client, snapshotOfRecordsInTruth());
  }
  return _formatter.get();
}

// The client lists its properties in no particular order; in key order, with the entity's own key among them, a cut
// walks the record and the list side by side and adds each value at the end, with neither a search nor a sort.
// The record's own entity name stands only where the client lists that key among its properties.
CorlaneSession::CutKeys CorlaneSession::cutKeysOf(std::string_view entity) const {
  CutKeys cut{_client.propertiesOfEntity(entity), false};
  Names& keys = cut.sorted;
  cut.listsEntity = contains(keys, TavoxRecordEntityNameKey);
  keys.emplace_back(TavoxRecordEntityNameKey);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return cut;
}

Dictionary CorlaneSession::cut(const Dictionary& record, std::string_view entity) const {
  const CutKeys* known = lookUp(_cutKeys, entity);
  const CutKeys made = known ? CutKeys() : cutKeysOf(entity);
  const auto& [sorted, listsEntity] = known ? *known : made;
  // Taken in key order, so the dictionary is made without looking up where each key goes.
  Dictionary::Entries result;
  result.reserve(sorted.size());
  auto entry = record.begin();
  for (const std::string& key : sorted) {
    while (entry != record.end() && entry->first < key) ++entry;
    const bool present = entry != record.end() && entry->first == key;
    // As a view, the entity's key is told from the others by its length: compared with the array itself, every key
    // would be compared character by character.
    if (key == std::string_view(TavoxRecordEntityNameKey) && !(listsEntity && present))
      result.emplace_back(key, Value(entity));
    else if (present)
      result.emplace_back(key, entry->second);
  }
  return Dictionary::fromEntries(std::move(result));
}

std::optional<Dictionary> CorlaneSession::formatted(const std::string& record) {
  const Dictionary* body = _workspace->liveRecord(record);
  if (!body) return std::nullopt;
  Dictionary view = _workspace->clientView(cut(*body, entityNameOf(*body)));
  TavoxFormatting* plugIn = formatter();
  if (!plugIn || !contains(plugIn->supportedEntityNames(), entityNameOf(*body))) return view;
  try {
    return plugIn->formattedRecordForRecord(view, _workspace->nameOf(record));
  } catch (const std::exception& exception) {
    QVL_LOG("the formatter failed on %@: %@", record, exception.what());
    return view;
  }
}

void CorlaneSession::holdAsBaseline(const std::string& record, const Dictionary& baseline) {
  Link& link = _workspace->setBaseline(record, Baseline(baseline));
  link.refused = link.lost = false;
}

Changes CorlaneSession::collect(bool withAnswers) {
  Changes changes = _workspace->changes(withAnswers ? Workspace::Links::Now : Workspace::Links::AsAtMark);
  changes.entities = _entities;
  changes.pendingForClient = withAnswers ? std::optional(pendingAfterSession(true)) : std::move(_pendingAsPushed);
  changes.commitsEntities = withAnswers;
  return changes;
}

// The end of the session.

void CorlaneSession::clientCommittedAcceptedChanges() {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  _mingle.apply();
  const Changes changes = collect(true);
  Error error;
  _manager.storage().write(changes, error);
  // Finishing may yet keep the pushes, from the workspace that a failed write leaves as it was.
  if (error) throw Exception(CorlaneStoreException, error.localizedDescription());
  _workspace->written();
  _pendingAsPushed.reset();
  _state = State::Committed;
}

// What the pushes left: the records, which only the mingle changes, and the links and pending changes as they stood
// before any answer.
void CorlaneSession::finishSyncing() {
  ensureActive();
  if (_mingleThread.joinable() && _mingleThread.get_id() != std::this_thread::get_id()) _mingleThread.join();
  std::lock_guard lock(_workspace->mutex());
  if (_state == State::Active && _pushStarted) {
    _mingle.apply();
    const Changes pushed = collect(false);
    Error error;
    _manager.storage().write(pushed, error);
    if (error) QVL_LOG("could not keep the pushed records: %@", error);
  }
  _state = State::Finished;
}

void CorlaneSession::cancelSyncing() {
  QVL_LOG("session of %@ cancelled", _client.clientIdentifier());
  _cancelled = true;
}

}  // namespace conduit::corlane

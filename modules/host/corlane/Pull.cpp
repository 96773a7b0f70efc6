// What the engine sends a client, and what the client's answers do. A change that gets no answer stays pending and is
// offered again by the next session; an answer only counts once the session commits.
#include <algorithm>

#include "backend/support/Log.h"
#include "host/corlane/Session.h"

namespace conduit::corlane {

class CorlaneSession::Enumerator : public TavoxChangeEnumerator {
 public:
  // Leftover occurrences come as client names, everything else by record.
  struct Item {
    std::string key;
    bool isClientName;
  };

  Enumerator(CorlaneSession& session, std::vector<Item> items) : _session(session), _items(std::move(items)) {}

  // Names are taken at the moment of handing out, so a rename made meanwhile shows.
  std::optional<TavoxChange> nextChange() override {
    _session.ensureActive();
    std::lock_guard lock(_session._workspace->mutex());
    while (_next < _items.size()) {
      const Item& item = _items[_next++];
      if (item.isClientName) return TavoxChange{TavoxChange::Type::Deletion, item.key, {}};
      const Offer* offer = lookUp(_session._offers, item.key);
      if (!offer) continue;
      Workspace& workspace = *_session._workspace;
      Dictionary record =
          offer->type == TavoxChange::Type::Deletion
              ? Dictionary{}
              : workspace.lookAt(item.key, [&](const StoredRecord* stored) {
                  return stored ? workspace.clientView(_session.cut(stored->body, stored->entity)) : Dictionary{};
                });
      return TavoxChange{offer->type, workspace.nameOf(item.key), std::move(record)};
    }
    return std::nullopt;
  }

 private:
  CorlaneSession& _session;
  std::vector<Item> _items;
  std::size_t _next = 0;
};

void CorlaneSession::prepareOffers() {
  std::vector<std::string> asked;
  {
    std::lock_guard lock(_workspace->mutex());
    if (_offered) return;
    for (const std::string& entity : _entities)
      if (!_client.propertiesOfEntity(entity).empty()) offerEntity(entity, asked);
    _filters = _client.decodeFilters();
  }
  applyFilters(asked);
  std::lock_guard lock(_workspace->mutex());
  offerMasters();
  _offered = true;
}

void CorlaneSession::offer(const std::string& record, TavoxChange::Type type) {
  if (_offers.contains(record)) return;
  _offers.emplace(record, Offer{type, _workspace->stateOf(record)->entity});
}

// In fast mode only what changed is looked at; in the other modes every record of the entity.
void CorlaneSession::offerEntity(const std::string& entity, std::vector<std::string>& asked) {
  const SyncMode entityMode = mode(entity);
  NameSet candidates;
  if (entityMode >= SyncMode::Slow) {
    Names live = _workspace->liveRecordsOfEntity(entity);
    _liveCounts[entity] = live.size();
    for (std::string& record : live) candidates.insert(std::move(record));
  }
  for (const auto& [record, pending] : _pending)
    if (pending.entity == entity) candidates.insert(record);

  for (const std::string& record : candidates) {
    const std::optional<Workspace::RecordState> stored = _workspace->stateOf(record);
    const Link* link = _workspace->link(record);
    const bool held = link && link->baseline;
    const bool changed = _pending.contains(record);
    if (!stored || stored->deleted) {
      if (held) offer(record, TavoxChange::Type::Deletion);
      continue;
    }
    if (held && !changed) continue;
    // Refused or lost: not again until it changes.
    if (!held && link && (link->refused || link->lost) && !changed) continue;
    offer(record, held ? TavoxChange::Type::Modification : TavoxChange::Type::Addition);
    asked.push_back(record);
  }
}

// Filters may call back into the conduit, so they are asked with no lock held.
void CorlaneSession::applyFilters(const std::vector<std::string>& asked) {
  if (_filters.empty()) return;
  NameSet refused;
  for (const std::string& record : asked)
    if (!keptByFilters(record)) refused.insert(record);
  std::lock_guard lock(_workspace->mutex());
  for (const std::string& record : refused) {
    const Link* link = _workspace->link(record);
    _offers.erase(record);
    if (link && link->baseline) offer(record, TavoxChange::Type::Deletion);  // For this client only.
    const EntityDescription* entity = _workspace->entityOf(record);
    if (entity && entity->isSubRecord()) _hidden->insert(record);
  }
}

// The record's view is made only for a filter that looks at its entity, and only while it is asked: a view of every
// record at once would double what the session holds.
bool CorlaneSession::keptByFilters(const std::string& record) {
  const EntityDescription* entity = _workspace->entityOf(record);
  std::vector<TavoxFiltering*> concerned;
  for (const auto& filter : _filters)
    if (entity && contains(filter->supportedEntityNames(), entity->name)) concerned.push_back(filter.get());
  if (concerned.empty()) return true;
  std::optional<Dictionary> view;
  std::string name;
  {
    std::lock_guard lock(_workspace->mutex());
    view = _workspace->lookAt(record, [&](const StoredRecord* stored) {
      return stored && !stored->deleted ? std::optional(_workspace->clientView(stored->body)) : std::nullopt;
    });
    if (!view) return true;
    name = _workspace->nameOf(record);
  }
  for (TavoxFiltering* filter : concerned) {
    try {
      if (!filter->shouldApplyRecord(*view, name)) return false;
    } catch (const std::exception& exception) {
      QVL_LOG("a filter failed on %@: %@", record, exception.what());
    }
  }
  return true;
}

// A changed part changes its master for the client, and so does a changed detached event; a contact that reaches
// the client changes the groups it belongs to.
// A part of a master that is offered in any case has nothing to add, so where every live record of the masters'
// entities is offered, as in a slow sync, the parts are not read for their masters.
void CorlaneSession::offerMasters() {
  NameMap<std::size_t> offeredLive;
  for (const auto& [record, change] : _offers)
    if (_liveCounts.contains(change.entity))
      if (const auto state = _workspace->stateOf(record); state && !state->deleted) ++offeredLive[change.entity];
  const auto everyOneOffered = [&](const std::string& entity) {
    if (!contains(_entities, entity) || _client.propertiesOfEntity(entity).empty()) return true;  // None is.
    const std::size_t* live = lookUp(_liveCounts, entity);
    const std::size_t* offered = lookUp(offeredLive, entity);
    return live && (*live == 0 || (offered && *offered >= *live));
  };
  const NameMap<Offer> offers = _offers;
  for (const auto& [record, change] : offers) {
    const EntityDescription* entity = entityNamed(change.entity);
    if (!entity) continue;
    std::string_view relationship;
    if (entity->isSubRecord())
      relationship = entity->master;
    else if (entity->name == TavoxEntity_Calendars_Event)
      relationship = TavoxRelationship_Calendars_Event_MainEvent;
    else if (entity->name == TavoxEntity_Contacts_Contact && change.type == TavoxChange::Type::Addition)
      relationship = TavoxRelationship_Contacts_Contact_ParentGroups;
    const RelationshipDescription* toMasters = relationship.empty() ? nullptr : entity->relationship(relationship);
    if (!toMasters || std::all_of(toMasters->targets.begin(), toMasters->targets.end(), everyOneOffered)) continue;
    const Names masters = _workspace->lookAt(
        record, [&](const StoredRecord* stored) { return stored ? targetsOf(stored->body[relationship]) : Names(); });
    for (const std::string& master : masters) offerAsPartOfChange(master);
  }
}

void CorlaneSession::offerAsPartOfChange(const std::string& master) {
  const std::optional<Workspace::RecordState> stored = _workspace->stateOf(master);
  if (!stored || stored->deleted || _offers.contains(master) || _hidden->contains(master)) return;
  if (_client.propertiesOfEntity(stored->entity).empty() || !contains(_entities, stored->entity)) return;
  const Link* link = _workspace->link(master);
  offer(master, link && link->baseline ? TavoxChange::Type::Modification : TavoxChange::Type::Addition);
}

std::unique_ptr<TavoxChangeEnumerator> CorlaneSession::changeEnumeratorForEntityNames(const Names& entities) {
  ensureActive();
  if (!_offered) mingle();
  std::lock_guard lock(_workspace->mutex());
  std::vector<Enumerator::Item> items;
  for (const std::string& entity : entities) {
    for (const auto& [record, change] : _offers)
      if (change.entity == entity) items.push_back({record, false});
    if (entity == TavoxEntity_Calendars_Event)
      for (const std::string& name : _leftoverDeletions) items.push_back({name, true});
  }
  return std::make_unique<Enumerator>(*this, std::move(items));
}

void CorlaneSession::answered(const std::string& record) { _answered.insert(record); }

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
      const Offer* offer = lookUp(_offers, part);
      const bool awaitsItsOwn = offer && offer->type == TavoxChange::Type::Deletion && !_answered.contains(part);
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
  const Offer* change = lookUp(_offers, *record);
  if (!stored || stored->deleted || (change && change->type == TavoxChange::Type::Deletion)) {
    if (!(stored && stored->deleted && ownedByHeldDeletion(*record))) dropDeletedLinks(*record);
  } else {
    // The record as the client now holds it: what it will send back unchanged. Cut first, so that only what the
    // client holds is copied, and only once.
    holdAsBaseline(*record, formattedRecord ? _workspace->engineView(cut(*formattedRecord, stored->entity))
                                            : _workspace->lookAt(*record, [&](const StoredRecord* live) {
                                                return cut(live->body, live->entity);
                                              }));
    if (!_applied) _acceptedBeforePushes.insert(*record);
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
  Link& link = _workspace->ensureLink(*record);
  link.baseline.reset();
  link.lost = !shouldReplaceOnNextSync;
  if (!shouldReplaceOnNextSync) {
    answered(*record);
    return;
  }
  // Sent again whole, with its parts; in this session if the offers are still to be made.
  Names again = ownedParts(*record);
  again.insert(again.begin(), *record);
  for (const std::string& part : again) {
    if (part != *record && _workspace->link(part)) _workspace->ensureLink(part).baseline.reset();
    const Pending whole{_workspace->stateOf(part)->entity, {}, true};
    (_offered ? _pendingLater : _pending)[part].merge(whole);
  }
}

void CorlaneSession::clientChangedRecordIdentifiers(const NameMap<std::string>& oldToNew) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  NameMap<Push> moved;
  for (const auto& [oldName, newName] : oldToNew) {
    if (oldName == newName) continue;
    if (auto found = _pushes.find(oldName); found != _pushes.end()) {
      moved[newName] = std::move(found->second);
      _pushes.erase(found);
    }
  }
  for (auto& [name, push] : moved) _pushes[name] = std::move(push);
  _workspace->rename(oldToNew);
}

Value CorlaneSession::clientInfoForRecordWithIdentifier(std::string_view identifier) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  const auto record = _workspace->resolve(identifier);
  const Link* link = record ? _workspace->link(*record) : nullptr;
  return link ? link->info : Value();
}

void CorlaneSession::setClientInfo(const Value& info, std::string_view identifier) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  const auto record = _workspace->resolve(identifier);
  if (!record || !_workspace->stateOf(*record)) {
    QVL_LOG("client info for %@, which the engine does not know: dropped", identifier);
    return;
  }
  _workspace->ensureLink(*record).info = info;
}

NameMap<Pending> CorlaneSession::pendingAfterSession(bool withAnswers) const {
  NameMap<Pending> pending = _pending;
  if (withAnswers) {
    if (_offered) std::erase_if(pending, [&](const auto& entry) { return !_offers.contains(entry.first); });
    for (const std::string& record : _answered) pending.erase(record);
    for (const auto& [record, change] : _offers)
      if (!_answered.contains(record))
        pending[record].merge(Pending{change.entity, {}, change.type != TavoxChange::Type::Modification});
  }
  for (const auto& [record, later] : _pendingLater) pending[record].merge(later);
  return pending;
}

}  // namespace conduit::corlane

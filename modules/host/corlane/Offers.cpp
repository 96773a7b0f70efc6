// What the engine sends a client. A change that gets no answer stays pending and is offered again by the next
// session.
#include "host/corlane/Offers.h"

#include <algorithm>
#include <iterator>

#include "backend/support/Log.h"
#include "host/corlane/Session.h"

namespace conduit::corlane {

Offers::Offers(CorlaneSession& session)
    : _session(session),
      _workspace(session._workspace),
      _client(session._client),
      _entities(session._entities),
      _pending(session._pending),
      _hidden(session._hidden) {}

// Names are taken at the moment of handing out, so a rename made meanwhile shows.
std::optional<TavoxChange> Offers::Enumerator::nextChange() {
  _session.ensureActive();
  std::lock_guard lock(_session._workspace->mutex());
  if (_next >= _items.size()) return std::nullopt;
  const Item& item = _items[_next++];
  if (item.isClientName) return TavoxChange{TavoxChange::Type::Deletion, _clientNames[item.place], {}};
  auto& [identifier, offer] = _session._offers.all()[item.place];
  Workspace& workspace = *_session._workspace;
  Dictionary record =
      offer.type == TavoxChange::Type::Deletion
          ? Dictionary{}
          : workspace.lookAt(identifier, [&](const StoredRecord* stored) {
              return stored ? workspace.clientView(_session.cut(stored->body, stored->entity)) : Dictionary{};
            });
  offer.handedOut = true;
  if (offer.answered) workspace.letGo(identifier);
  return TavoxChange{offer.type, workspace.nameOf(identifier), std::move(record)};
}

namespace {

template <class Entries>
auto* findIn(Entries& entries, std::string_view record) {
  const auto place = std::lower_bound(entries.begin(), entries.end(), record,
                                      [](const auto& entry, std::string_view key) { return entry.first < key; });
  return place != entries.end() && place->first == record ? &place->second : nullptr;
}

}  // namespace

const Offer* Offers::find(std::string_view record) const { return findIn(_made, record); }
Offer* Offers::find(std::string_view record) { return findIn(_made, record); }

void Offers::prepare() {
  std::vector<std::string> asked;
  {
    std::lock_guard lock(_workspace->mutex());
    if (_offered) return;
    // Every entity's records and pending changes are sorted out in one walk each: a slow sync looks at every record
    // of every entity of its classes.
    Names offered, whole;
    for (const std::string& entity : _entities) {
      if (_client.propertiesOfEntity(entity).empty()) continue;
      offered.push_back(entity);
      if (_session.mode(entity) >= SyncMode::Slow) whole.push_back(entity);
    }
    NameMap<Names> live = _workspace->liveRecordsOfEntities(whole);
    NameMap<Names> changed;
    for (const std::string& entity : offered) changed[entity];
    for (const auto& [record, pending] : _pending)
      if (Names* records = lookUp(changed, pending.entity)) records->push_back(record);
    for (const std::string& entity : offered) {
      Names* candidates = lookUp(live, entity);
      if (candidates) _liveCounts[entity] = candidates->size();
      offerEntity(candidates ? std::move(*candidates) : Names(), std::move(changed[entity]), asked);
    }
    _filters = _client.decodeFilters();
  }
  applyFilters(asked);
  std::lock_guard lock(_workspace->mutex());
  dropPartsOfFilteredMasters();
  offerMasters();
  // Moved out node by node, so that the map and the array are never both whole.
  _made.reserve(_offers.size());
  while (!_offers.empty()) {
    auto node = _offers.extract(_offers.begin());
    _made.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
  _offered = true;
}

void Offers::offer(const std::string& record, TavoxChange::Type type) {
  _offers.try_emplace(record, Offer{type, _workspace->stateOf(record)->entity});
}

// In fast mode only what changed is looked at; in the other modes every record of the entity. Both lists are sorted
// and hold each record once, so they are merged rather than gathered in a tree: outside fast mode they hold every
// record of the entity.
void Offers::offerEntity(Names candidates, Names withChanges, std::vector<std::string>& asked) {
  if (!withChanges.empty()) {
    Names merged;
    merged.reserve(candidates.size() + withChanges.size());
    std::set_union(std::make_move_iterator(candidates.begin()), std::make_move_iterator(candidates.end()),
                   std::make_move_iterator(withChanges.begin()), std::make_move_iterator(withChanges.end()),
                   std::back_inserter(merged));
    candidates.swap(merged);
  }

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
void Offers::applyFilters(const std::vector<std::string>& asked) {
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
  _filteredOut = std::move(refused);
}

// A part goes where its master goes: a number of a contact the filters refused reaches the client neither on its own
// nor by bringing its contact along. A part the client holds leaves with its master, whose deletion it was offered.
void Offers::dropPartsOfFilteredMasters() {
  if (_filteredOut.empty()) return;
  std::erase_if(_offers, [&](const auto& offered) {
    const EntityDescription* entity = entityNamed(offered.second.entity);
    if (!entity || !entity->isSubRecord()) return false;
    const Names masters = _workspace->lookAt(offered.first, [&](const StoredRecord* stored) {
      return stored ? targetsOf(stored->body[entity->master]) : Names();
    });
    const bool masterRefused =
        std::any_of(masters.begin(), masters.end(), [&](const std::string& m) { return _filteredOut.contains(m); });
    if (masterRefused) _hidden->insert(offered.first);
    return masterRefused;
  });
}

// The record's view is made only for a filter that looks at its entity, and only while it is asked: a view of every
// record at once would double what the session holds.
bool Offers::keptByFilters(const std::string& record) {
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
void Offers::offerMasters() {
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

void Offers::offerAsPartOfChange(const std::string& master) {
  const std::optional<Workspace::RecordState> stored = _workspace->stateOf(master);
  if (!stored || stored->deleted || _offers.contains(master) || _hidden->contains(master)) return;
  if (_filteredOut.contains(master)) return;
  if (_client.propertiesOfEntity(stored->entity).empty() || !contains(_entities, stored->entity)) return;
  const Link* link = _workspace->link(master);
  offer(master, link && link->baseline ? TavoxChange::Type::Modification : TavoxChange::Type::Addition);
}

}  // namespace conduit::corlane

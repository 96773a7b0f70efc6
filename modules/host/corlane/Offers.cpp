// What the engine sends a client. A change that gets no answer stays pending and is offered again by the next
// session.
#include "host/corlane/Offers.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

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
                                      [](const auto& entry, std::string_view key) { return entry.first.view() < key; });
  return place != entries.end() && place->first == record ? &place->second : nullptr;
}

}  // namespace

const Offer* Offers::find(std::string_view record) const { return findIn(_made, record); }
Offer* Offers::find(std::string_view record) { return findIn(_made, record); }

namespace {

bool byRecord(const Offers::Entries::value_type& left, const Offers::Entries::value_type& right) {
  return left.first.view() < right.first.view();
}

}  // namespace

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
    // A live record that the client holds and that has not changed is not offered, and one that has changed is
    // listed among the changes too, where it is found live all the same: only the others need be listed live. A
    // phone's first sync to the computer holds every record it has just pushed.
    NameMap<Workspace::LiveRecords> live = _workspace->liveRecordsOfEntities(whole, [&](std::string_view record) {
      const Link* link = _workspace->link(record);
      return !link || !link->baseline;
    });
    NameMap<Names> changed;
    for (const std::string& entity : offered) changed[entity];
    for (const auto& [record, pending] : _pending)
      if (Names* records = lookUp(changed, pending.entity)) records->push_back(record);
    _filters = _client.decodeFilters();
    // Room for the larger of each entity's two lists, which is what a first sync offers: grown one at a time, the
    // offers of every record of a phone would end with up to twice the room they need, and be copied on the way.
    std::size_t room = 0;
    for (const std::string& entity : offered) {
      const Workspace::LiveRecords* candidates = lookUp(live, entity);
      room += std::max(candidates ? candidates->listed.size() : 0, changed[entity].size());
    }
    _making.reserve(room);
    for (const std::string& entity : offered) {
      Workspace::LiveRecords* candidates = lookUp(live, entity);
      if (candidates) _liveCounts[entity] = candidates->count;
      offerEntity(entity, candidates ? std::move(candidates->listed) : Names(), std::move(changed[entity]), asked);
    }
  }
  applyFilters(asked);
  std::lock_guard lock(_workspace->mutex());
  dropPartsOfFilteredMasters();
  offerMasters();
  // Handed over only now, so that no question asked while they are made finds them half made.
  _made = std::move(_making);
  _made.shrink_to_fit();
  _offered = true;
}

void Offers::mergeFrom(std::size_t start) {
  const auto middle = _making.begin() + static_cast<std::ptrdiff_t>(start);
  if (middle != _making.begin() && middle != _making.end() && byRecord(*middle, *std::prev(middle)))
    std::inplace_merge(_making.begin(), middle, _making.end(), byRecord);
}

// In fast mode only what changed is looked at; in the other modes every record of the entity. Both lists are sorted
// and hold each record once, so they are walked together, and where a record comes from says what is known of it
// already: one listed live is there and not deleted, and one with pending changes is listed among them. Outside fast
// mode they hold every record of the entity but those the client holds unchanged, and the identifiers move from them
// into the offers.
void Offers::offerEntity(const std::string& entity, Names live, Names withChanges, std::vector<std::string>& asked) {
  const std::size_t start = _making.size();
  const std::uint16_t place = placeOf(entity);
  auto nextLive = live.begin();
  auto nextChanged = withChanges.begin();
  while (nextLive != live.end() || nextChanged != withChanges.end()) {
    const bool fromLive = nextLive != live.end() && (nextChanged == withChanges.end() || *nextLive <= *nextChanged);
    const bool changed = nextChanged != withChanges.end() && (nextLive == live.end() || *nextChanged <= *nextLive);
    std::string& record = fromLive ? *nextLive : *nextChanged;
    if (fromLive) ++nextLive;
    if (changed) ++nextChanged;
    const Link* link = _workspace->link(record);
    const bool held = link && link->baseline;
    if (!fromLive) {
      const std::optional<Workspace::RecordState> stored = _workspace->stateOf(record);
      if (!stored || stored->deleted) {
        if (held) _making.emplace_back(std::move(record), Offer{TavoxChange::Type::Deletion, place});
        continue;
      }
    }
    if (held && !changed) continue;
    // Refused or lost: not again until it changes.
    if (!held && link && (link->refused || link->lost) && !changed) continue;
    if (!_filters.empty()) asked.push_back(record);
    _making.emplace_back(std::move(record),
                         Offer{held ? TavoxChange::Type::Modification : TavoxChange::Type::Addition, place});
  }
  mergeFrom(start);
}

// Filters may call back into the conduit, so they are asked with no lock held.
void Offers::applyFilters(const std::vector<std::string>& asked) {
  if (_filters.empty()) return;
  NameSet refused;
  for (const std::string& record : asked)
    if (!keptByFilters(record)) refused.insert(record);
  std::lock_guard lock(_workspace->mutex());
  NameSet dropped;
  for (const std::string& record : refused) {
    const Link* link = _workspace->link(record);
    // For this client only: what it holds goes, what it does not is not sent.
    Offer* offer = findIn(_making, record);
    if (offer && link && link->baseline)
      offer->type = TavoxChange::Type::Deletion;
    else
      dropped.insert(record);
    const EntityDescription* entity = _workspace->entityOf(record);
    if (entity && entity->isSubRecord()) _hidden->insert(record);
  }
  if (!dropped.empty())
    std::erase_if(_making, [&](const auto& offered) { return dropped.contains(offered.first.view()); });
  _filteredOut = std::move(refused);
}

// A part goes where its master goes: a number of a contact the filters refused reaches the client neither on its own
// nor by bringing its contact along. A part the client holds leaves with its master, whose deletion it was offered.
void Offers::dropPartsOfFilteredMasters() {
  if (_filteredOut.empty()) return;
  std::erase_if(_making, [&](const auto& offered) {
    const EntityDescription* entity = entityNamed(entityOf(offered.second));
    if (!entity || !entity->isSubRecord()) return false;
    const Names masters = _workspace->lookAt(offered.first, [&](const StoredRecord* stored) {
      return stored ? targetsOf(stored->body[entity->master]) : Names();
    });
    const bool masterRefused =
        std::any_of(masters.begin(), masters.end(), [&](const std::string& m) { return _filteredOut.contains(m); });
    if (masterRefused) _hidden->insert(std::string(offered.first.view()));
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
  // An offer of an addition or a modification is of a live record; a deletion may be of one that the filters refused.
  const auto isLive = [&](std::string_view record, const Offer& change) {
    if (change.type != TavoxChange::Type::Deletion) return true;
    const std::optional<Workspace::RecordState> state = _workspace->stateOf(record);
    return state && !state->deleted;
  };
  NameMap<std::size_t> offeredLive;
  for (const auto& [record, change] : _making)
    if (_liveCounts.contains(entityOf(change)) && isLive(record, change)) ++offeredLive[entityOf(change)];
  const auto everyOneOffered = [&](const std::string& entity) {
    if (!contains(_entities, entity) || _client.propertiesOfEntity(entity).empty()) return true;  // None is.
    const std::size_t* live = lookUp(_liveCounts, entity);
    const std::size_t* offered = lookUp(offeredLive, entity);
    return live && (*live == 0 || (offered && *offered >= *live));
  };
  // Gathered first and offered after, so that a master offered here does not bring its own masters along.
  NameMap<Offer> added;
  for (const auto& [record, change] : _making) {
    const EntityDescription* entity = entityNamed(entityOf(change));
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
    for (const std::string& master : masters) offerAsPartOfChange(master, added);
  }
  const std::size_t start = _making.size();
  while (!added.empty()) {
    auto node = added.extract(added.begin());
    _making.emplace_back(std::move(node.key()), node.mapped());
  }
  mergeFrom(start);
}

void Offers::offerAsPartOfChange(const std::string& master, NameMap<Offer>& added) {
  const std::optional<Workspace::RecordState> stored = _workspace->stateOf(master);
  if (!stored || stored->deleted || findIn(_making, master) || added.contains(master) || _hidden->contains(master))
    return;
  if (_filteredOut.contains(master)) return;
  if (_client.propertiesOfEntity(stored->entity).empty() || !contains(_entities, stored->entity)) return;
  const Link* link = _workspace->link(master);
  added.try_emplace(master,
                    Offer{link && link->baseline ? TavoxChange::Type::Modification : TavoxChange::Type::Addition,
                          placeOf(stored->entity)});
}

std::uint16_t Offers::placeOf(std::string_view entity) const {
  const auto found = std::find(_entities.begin(), _entities.end(), entity);
  if (found == _entities.end() || found - _entities.begin() > std::numeric_limits<std::uint16_t>::max())
    throw std::logic_error("an offer of an entity the session does not sync");
  return static_cast<std::uint16_t>(found - _entities.begin());
}

}  // namespace conduit::corlane

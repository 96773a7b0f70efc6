// Pairs what a client pushed with the engine's records.
#include "host/corlane/Arrivals.h"

#include <cstdint>
#include <functional>
#include <new>
#include <unordered_map>

#include "backend/support/Log.h"
#include "host/corlane/Session.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

namespace conduit::corlane {
namespace {

using Finder = std::function<const Dictionary*(const std::string& clientName)>;

std::string keyText(const Value& value) {
  if (const auto date = value.date()) return std::to_string(date->timeIntervalSince1970());
  if (const std::string* text = value.text()) return *text;
  return value.isAbsent() ? std::string() : value.description();
}

std::string calendarTitleKey(const Dictionary& calendar) {
  return "title\x1f" + calendar[TavoxAttribute_Calendars_Calendar_Title].textValue();
}

// Empty when the record has nothing to be known by.
std::string keyOf(const Dictionary& record, const Finder& find) {
  const EntityDescription* entity = entityNamed(entityNameOf(record));
  if (!entity) return {};
  if (entity->name == TavoxEntity_Calendars_Calendar) {
    if (const std::string& uid = record[GlobalIdentifierKey].textValue(); !uid.empty()) return "uid\x1f" + uid;
    return calendarTitleKey(record);
  }
  std::string key;
  bool any = false;
  for (const std::string& attribute : entity->matchKey) {
    const Value& value = record[attribute];
    if (entity->relationship(attribute)) {
      key += targetsOf(value).empty() ? "single" : "recurring";  // Only whether it recurs.
      continue;
    }
    any = any || value.isPresent();
    key += keyText(value) + '\x1f';
  }
  if (entity->name == TavoxEntity_Contacts_Contact && !any) {
    // A contact with no name is known by its first number.
    const Names numbers = targetsOf(record[TavoxRelationship_Contacts_Contact_PhoneNumbers]);
    const Dictionary* number = numbers.empty() ? nullptr : find(numbers.front());
    if (!number) return {};
    return "number\x1f" + (*number)[TavoxAttribute_Contacts_PhoneNumber_Value].textValue();
  }
  if (!any && !entity->matchKey.empty() && !entity->isSubRecord()) return {};
  return entity->name + '\x1f' + key;
}

// Without a copy of the list, for every pushed part asks it.
const std::string* firstTarget(const Value& relationship) {
  for (const Value& element : relationship.elements())
    if (const std::string* text = element.text()) return text;
  return nullptr;
}

int closeness(const Dictionary& left, const Dictionary& right) {
  int same = 0;
  for (const auto& [key, value] : left)
    if (right[key] == value) ++same;
  return same;
}

struct Candidate {
  std::string record;
  std::string key;
  Dictionary clientForm;
};

// Candidates by the hash of their key; among equal keys the closest content wins.
class CandidateIndex {
 public:
  void add(Candidate candidate) {
    const std::size_t hash = std::hash<std::string>{}(candidate.key);
    _byHash.emplace(hash, _candidates.size());
    _candidates.push_back(std::move(candidate));
  }

  bool empty() const { return _candidates.empty(); }

  std::optional<std::string> take(const std::string& key, const Dictionary& pushed) {
    if (key.empty()) return std::nullopt;
    const auto [first, last] = _byHash.equal_range(std::hash<std::string>{}(key));
    std::optional<std::size_t> best;
    int bestCloseness = -1;
    for (auto entry = first; entry != last; ++entry) {
      const Candidate& candidate = _candidates[entry->second];
      if (candidate.key != key || _taken.contains(candidate.record)) continue;
      const int score = closeness(pushed, candidate.clientForm);
      if (score > bestCloseness) best = entry->second, bestCloseness = score;
    }
    if (!best) return std::nullopt;
    _taken.insert(_candidates[*best].record);
    return _candidates[*best].record;
  }

 private:
  std::vector<Candidate> _candidates;
  std::unordered_multimap<std::size_t, std::size_t> _byHash;
  NameSet _taken;
};

}  // namespace

Push::Push(const Dictionary& record, Names defaultedProperties)
    : entity(entityNamed(entityNameOf(record))), defaulted(std::move(defaultedProperties)) {
  const Bytes archived = conduit::archive(record);
  archive.assign(archived.begin(), archived.end());
}

// A block's first bytes say how much of it is taken and how much of that is still held, and which pushes it is for.
struct PushRoom::Block {
  std::size_t used;
  std::size_t held;
  bool parts;
};

namespace {

constexpr std::size_t Aligned(std::size_t size) {
  return (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
}

}  // namespace

PushRoom::~PushRoom() {
  for (Block* block : _open)
    if (block && block->held == 0) ::operator delete (block, std::align_val_t{BlockSize});
}

PushRoom::Block* PushRoom::open(bool parts) {
  void* bytes = ::operator new (BlockSize, std::align_val_t{BlockSize});
  return new (bytes) Block{Aligned(sizeof(Block)), 0, parts};
}

// What would fill much of a block, as a contact's photo may, is taken from the heap on its own.
bool PushRoom::takenApart(std::size_t size) { return Aligned(size) > BlockSize / 4; }

void* PushRoom::take(std::size_t size) {
  if (takenApart(size)) return ::operator new(size);
  size = Aligned(size);
  Block*& block = _open[_parts ? 1 : 0];
  if (block && block->used + size > BlockSize) {
    // Let go of by the room once nothing in it is held; until then the last thing given back does so.
    if (block->held == 0) ::operator delete (block, std::align_val_t{BlockSize});
    block = nullptr;
  }
  if (!block) block = open(_parts);
  void* taken = reinterpret_cast<std::byte*>(block) + block->used;
  block->used += size;
  ++block->held;
  return taken;
}

void PushRoom::give(void* taken, std::size_t size) {
  if (takenApart(size)) return ::operator delete(taken);
  // Blocks begin at a multiple of their size.
  auto* bytes = static_cast<std::byte*>(taken);
  auto* block = reinterpret_cast<Block*>(bytes - (reinterpret_cast<std::uintptr_t>(taken) & (BlockSize - 1)));
  if (--block->held == 0 && block != _open[block->parts ? 1 : 0])
    ::operator delete (block, std::align_val_t{BlockSize});
}

Dictionary Push::record() const {
  if (isDeletion()) return {};
  std::optional<Value> decoded = unarchive(archive);
  Dictionary* record = decoded ? decoded->dictionary() : nullptr;
  if (!record) throw Exception(InternalInconsistencyException, "a push held by the mingle cannot be read back");
  return std::move(*record);
}

Arrivals::Arrivals(CorlaneSession& session, Pushes& pushes)
    : _session(session),
      _workspace(session._workspace),
      _manager(session._manager),
      _pushes(pushes),
      _leftoverDeletions(session._leftoverDeletions) {}

void Arrivals::release() {
  UnorderedNameSet().swap(_formerRecords);
  _pushedMaster = {};
}

void Arrivals::arrive(const std::string& name, Push& push, const std::string& record, Arrival arrival) {
  if (arrival != Arrival::Leftover) _workspace->assignName(record, name);
  if (arrival != Arrival::Created) _formerRecords.insert(record);
  push.arrival = arrival;
  push.engineRecord = record;
}

void Arrivals::resolve(const NewPart& placedNewPart) {
  std::vector<Pushed*> unknownMasters, unknownParts;
  for (auto& pushed : _pushes) {
    auto& [name, push] = pushed;
    const EntityDescription* entity = push.entity;
    if (!entity) continue;
    if (const auto record = _workspace->resolve(name)) {
      const StoredRecord* stored = _workspace->record(*record);
      if (stored->entity != entity->name) {
        QVL_LOG("%@ was pushed as %@ but is a %@: ignored", name, entity->name, stored->entity);
        continue;
      }
      const Link* link = _workspace->link(*record);
      const bool held = link && link->baseline;
      // Under a name without baseline (an engine name it was offered, or a record it lost) it meets that record,
      // unless the computer deleted that record before the client had it: then the push is new to the computer.
      if (held || !stored->deleted) {
        arrive(name, push, *record, held ? Arrival::Known : Arrival::Matched);
        continue;
      }
    }
    (entity->isSubRecord() ? unknownParts : unknownMasters).push_back(&pushed);
  }
  matchMasters(unknownMasters);
  matchSubRecords(unknownParts, placedNewPart);
  _pushedMaster = {};
}

void Arrivals::matchMasters(const std::vector<Pushed*>& pushes) {
  NameMap<std::vector<Pushed*>> byEntity;
  for (Pushed* pushed : pushes) byEntity[pushed->second.entity->name].push_back(pushed);
  std::optional<Dictionary> part;  // The last asked for, which the key is made from at once.
  const Finder pushedPart = [&](const std::string& name) -> const Dictionary* {
    const Push* push = lookUp(_pushes, name);
    if (!push || push->isDeletion()) return nullptr;
    part = push->record();
    return &*part;
  };
  const Finder storedPart = [this](const std::string& name) {
    const auto record = _workspace->resolve(name);
    return record ? _workspace->liveRecord(*record) : nullptr;
  };

  for (const auto& [entity, pushesOfEntity] : byEntity) {
    CandidateIndex index;
    for (const std::string& record : _workspace->unheldRecordsOfEntity(entity)) {
      std::optional<Dictionary> clientForm = _session.formatted(record);
      if (!clientForm) continue;  // The client would not take it, so it cannot hold it either.
      std::string key = keyOf(*clientForm, storedPart);
      // A calendar pushed without a uid, as by a phone that lost its list of them, is known by its title.
      if (entity == TavoxEntity_Calendars_Calendar && key != calendarTitleKey(*clientForm))
        index.add({record, calendarTitleKey(*clientForm), *clientForm});
      index.add({record, std::move(key), std::move(*clientForm)});
    }
    for (Pushed* pushedEntry : pushesOfEntity) {
      const std::string& name = pushedEntry->first;
      Push& push = pushedEntry->second;
      // Nothing to meet, as on a computer that holds nothing yet: no key is worth making, nor the record decoded.
      std::optional<Dictionary> decoded;
      const auto pushed = [&]() -> const Dictionary& {
        if (!decoded) decoded = push.record();
        return *decoded;
      };
      if (auto record = index.empty() ? std::nullopt : index.take(keyOf(pushed(), pushedPart), pushed())) {
        arrive(name, push, *record, Arrival::Matched);
      } else if (entity == TavoxEntity_Calendars_Event && _session.mode(entity) >= SyncMode::Slow &&
                 _session.mode(entity) != SyncMode::Replace && isLeftoverOccurrence(pushed())) {
        QVL_LOG("%@ is an occurrence left over from an expanded series: not created", name);
        arrive(name, push, {}, Arrival::Leftover);
        _leftoverDeletions.push_back(name);
      } else {
        arrive(name, push, _workspace->createRecord(entity), Arrival::Created);
      }
    }
  }
}

void Arrivals::matchSubRecords(const std::vector<Pushed*>& pushes, const NewPart& placedNewPart) {
  for (Pushed* pushedEntry : pushes) {
    const std::string& name = pushedEntry->first;
    Push& push = pushedEntry->second;
    Dictionary pushed = push.record();
    const EntityDescription& entity = *push.entity;
    const std::string* masterName = firstTarget(pushed[entity.master]);
    const Push* masterPush = masterName ? lookUp(_pushes, *masterName) : nullptr;
    const Dictionary* master = masterName ? heldMasterOfPart(*masterName, masterPush) : nullptr;
    auto former = master ? formerPart(pushed, entity.name, *master, masterPush) : std::nullopt;
    if (former) {
      arrive(name, push, former->first, former->second);
      continue;
    }
    arrive(name, push, _workspace->createRecord(entity.name), Arrival::Created);
    if (masterPush && masterPush->arrival == Arrival::Created) placedNewPart(*pushedEntry, std::move(pushed));
  }
}

const Dictionary* Arrivals::heldMasterOfPart(const std::string& masterName, const Push* masterPush) {
  // The parts of a master that is new to the computer are new with it.
  if (masterPush && masterPush->arrival == Arrival::Created) return nullptr;
  const Identifier* arrived = masterPush ? recordOf(*masterPush) : nullptr;
  const std::optional<std::string> master =
      arrived ? std::optional(std::string(arrived->view())) : _workspace->resolve(masterName);
  const StoredRecord* stored = master ? _workspace->record(*master) : nullptr;
  // A master deleted on the computer that the client still holds keeps its parts' baselines, so that the parts it
  // sends again unchanged meet their old selves instead of reviving the master as edited.
  const Link* link = stored && stored->deleted ? _workspace->link(*master) : nullptr;
  const bool held = stored && (!stored->deleted || (link && link->baseline));
  return held ? &stored->body : nullptr;
}

std::optional<std::pair<std::string, Arrival>> Arrivals::formerPart(const Dictionary& pushed, const std::string& entity,
                                                                    const Dictionary& master, const Push* masterPush) {
  const Finder none = [](const std::string&) { return nullptr; };
  // The master's parts of this entity, as candidates: those the client does not hold by content, and those it
  // held but no longer lists by the value they had, for a phone that lost a part's type renames it.
  const EntityDescription& masterEntity = *entityNamed(entityNameOf(master));
  CandidateIndex unheld, leftTheList;
  for (const auto& relationship : masterEntity.relationships) {
    if (!relationship.owns || !contains(relationship.targets, entity)) continue;
    const Names listed = masterPush ? targetsOf(pushedMaster(*masterPush)[relationship.name]) : Names{};
    for (const std::string& part : targetsOf(master[relationship.name])) {
      if (_formerRecords.contains(part)) continue;
      const Link* link = _workspace->link(part);
      if (link && link->baseline) {
        if (masterPush && !contains(listed, link->name)) {
          Dictionary before = _workspace->clientView(link->baseline->record());
          std::string key = keyOf(before, none);
          leftTheList.add({part, std::move(key), std::move(before)});
        }
      } else if (std::optional<Dictionary> clientForm = unheldForm(part)) {
        std::string key = keyOf(*clientForm, none);
        unheld.add({part, std::move(key), std::move(*clientForm)});
      }
    }
  }
  const std::string key = keyOf(pushed, none);
  if (auto renamed = leftTheList.take(key, pushed)) return std::pair(std::move(*renamed), Arrival::Renamed);
  if (auto matched = unheld.take(key, pushed)) return std::pair(std::move(*matched), Arrival::Matched);
  return std::nullopt;
}

// A part that the client holds nothing of, as the client would hold it. One that the formatter refuses, as an e-mail
// address of a kind the phone is not described with, is still what the phone wrote, if it sends it: a reset forgets
// the phone's copy of its master, which said that it wrote it so, and the part it sends again must meet its old self
// rather than stand beside it.
std::optional<Dictionary> Arrivals::unheldForm(const std::string& part) {
  if (std::optional<Dictionary> formatted = _session.formatted(part)) return formatted;
  const Dictionary* body = _workspace->liveRecord(part);
  if (!body) return std::nullopt;
  return _workspace->clientView(_session.cut(*body, entityNameOf(*body)));
}

// A phone that cannot hold a recurrence gets the occurrences of a series as single events; after a slow sync or a
// reset it sends them back, and they must not become events of their own. Telling an occurrence needs the event
// exploder, which the host installs as the manager's occurrence test.
// The parts of a master mostly follow it, so the last one asked for is kept decoded.
const Dictionary& Arrivals::pushedMaster(const Push& push) {
  if (_pushedMaster.first != &push) _pushedMaster = {&push, push.record()};
  return _pushedMaster.second;
}

bool Arrivals::isLeftoverOccurrence(const Dictionary& single) {
  const OccurrenceTest& test = _manager.occurrenceTest();
  if (!test || !targetsOf(single[TavoxRelationship_Calendars_Event_Recurrences]).empty()) return false;
  const Names* series = lookUp(seriesBySummary(), single[TavoxAttribute_Calendars_Event_Summary].textValue());
  if (!series) return false;
  for (const std::string& record : *series) {
    const std::optional<Dictionary> clientForm = _session.formatted(record);
    if (clientForm && test(single, *clientForm, *_session.snapshotOfRecordsInTruth())) return true;
  }
  return false;
}

// Read once for the whole mingle, for a slow sync asks it of every single event it receives. Nothing the mingle does
// before it has placed every pushed event makes a series or changes one: events it creates meanwhile are still empty.
const UnorderedNameMap<Names>& Arrivals::seriesBySummary() {
  if (_seriesBySummary) return *_seriesBySummary;
  _seriesBySummary.emplace();
  for (const std::string& record : _workspace->liveRecordsOfEntity(TavoxEntity_Calendars_Event)) {
    const Dictionary& event = *_workspace->liveRecord(record);
    if (targetsOf(event[TavoxRelationship_Calendars_Event_Recurrences]).empty()) continue;
    (*_seriesBySummary)[event[TavoxAttribute_Calendars_Event_Summary].textValue()].push_back(record);
  }
  return *_seriesBySummary;
}

}  // namespace conduit::corlane

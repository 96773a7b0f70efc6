// Pairs what a client pushed with the engine's records, applies it, and deletes what a client that pushed everything
// no longer has. Records that a client has never named are paired by hashed keys taken from each record as the
// client's formatter gives it, so that a slow sync or a wiped phone meets the computer's records instead of doubling
// them.
#include <functional>
#include <unordered_map>

#include "backend/support/Log.h"
#include "host/corlane/Session.h"

namespace conduit::corlane {
namespace {

// Kept with a deleted series, never with a live record: each occurrence that stood alone from it, to its original
// date.
constexpr char StandingAloneKey[] = "corlane.standingAlone";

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

void CorlaneSession::mingle() {
  {
    std::lock_guard lock(_workspace->mutex());
    applyPushes();
  }
  _offers.prepare();
}

void CorlaneSession::applyPushes() {
  if (_applied) return;
  _applied = true;
  for (auto& [record, pending] : _manager.storage().pending(_client.clientIdentifier(), _entities))
    _pending[record].merge(pending);
  for (const std::string& record : _acceptedBeforePushes) keepPendingWhereComputerDiffers(record);
  resolveArrivals();
  // Parts first: a part that moved to another master leaves its old one before that one's list is looked at.
  for (const bool parts : {true, false})
    for (auto& [name, push] : _pushes) {
      const std::string* record = lookUp(_arrivals, name);
      const EntityDescription* entity = push.record ? entityNamed(entityNameOf(*push.record)) : nullptr;
      if (!record || !entity || entity->isSubRecord() != parts) continue;
      applyArrival(name, *record, push);
      // Applied, it is needed no more, and is emptied at once rather than held beside what it made; an empty push
      // is neither applied again nor a deletion. An event's is still to be looked at for the series it left.
      if (entity->name != TavoxEntity_Calendars_Event) push.record = Dictionary();
    }
  for (const auto& [name, push] : _pushes)
    if (push.record) settleLinkToSeries(name, *push.record);
  for (const auto& [name, push] : _pushes)
    if (!push.record) applyDeletion(name);
  for (const std::string& entity : _entities)
    if (mode(entity) == SyncMode::Slow) omitUnpushed(entity);
  // What finishing without a commit keeps; a session that pushed nothing keeps nothing.
  if (!_pushStarted) return;
  _workspace->markLinks();
  _pendingAsPushed = pendingAfterSession(false);
  releasePushes();
}

// Everything the pushes decided is in the workspace's records and links now, so the pushed records and the way each
// met the engine are let go before the answers come: a first sync pushes every record of a phone, and they would
// otherwise stay to the end beside the records made from them.
void CorlaneSession::releasePushes() {
  NameMap<Push>().swap(_pushes);
  UnorderedNameMap<std::string>().swap(_arrivals);
  UnorderedNameMap<Arrival>().swap(_arrivalKinds);
  UnorderedNameSet().swap(_arrivedRecords);
}

// An occurrence that a phone edited while its series was deleted on the computer arrives as a detached event of a
// series that is gone, and the link to it is refused. If the series is gone for good, the edit outlives the deletion
// as an event of its own that every phone can hold: kept with its original date, it would be an occurrence of
// nothing, which phones refuse. If an edit of the series, later in the same push, brought it back, the link is made.
void CorlaneSession::settleLinkToSeries(const std::string& name, const Dictionary& pushed) {
  if (entityNameOf(pushed) != TavoxEntity_Calendars_Event) return;
  const Names series = targetsOf(pushed[TavoxRelationship_Calendars_Event_MainEvent]);
  // A series under a name the engine does not know may yet be there: only one known to be deleted is gone.
  const std::optional<std::string> master = series.empty() ? std::nullopt : _workspace->resolve(series.front());
  const StoredRecord* masterStored = master ? _workspace->record(*master) : nullptr;
  if (!masterStored || (!masterStored->deleted && !_revived.contains(*master))) return;
  const std::string* record = lookUp(_arrivals, name);
  const Dictionary* stored = record ? _workspace->liveRecord(*record) : nullptr;
  if (!stored || !targetsOf((*stored)[TavoxRelationship_Calendars_Event_MainEvent]).empty()) return;
  if (!masterStored->deleted) {
    QVL_LOG("%@ was detached from a series that came back: it joins it", name);
    _workspace->setRelationship(*record, TavoxRelationship_Calendars_Event_MainEvent, {*master});
    return;
  }
  QVL_LOG("%@ was detached from a series that is gone: it stands alone", name);
  standAlone(*record, *master);
}

// The deleted series remembers the occurrence, for another client that edited the series meanwhile may yet bring it
// back.
void CorlaneSession::standAlone(const std::string& record, const std::string& series) {
  const Dictionary* stored = _workspace->liveRecord(record);
  const StoredRecord* seriesStored = _workspace->record(series);
  if (!stored || !seriesStored) return;
  Dictionary standingAlone = seriesStored->body[StandingAloneKey].entries();
  // Told twice, once when it came back and once for its link, it keeps the day it had the first time.
  const Value& originalDate = (*stored)[TavoxAttribute_Calendars_Event_OriginalDate];
  if (originalDate.isPresent() || !standingAlone.contains(record)) standingAlone.set(record, originalDate);
  _workspace->setAttributeOfDeleted(series, StandingAloneKey, Value(std::move(standingAlone)));
  _workspace->setAttribute(record, TavoxAttribute_Calendars_Event_OriginalDate, Value());
}

// A series that an edit brings back takes back the occurrences that stood alone while it was deleted, on their
// original dates, unless they have since been deleted or attached elsewhere. Every client hears of it, this one too:
// it holds them as events of their own.
void CorlaneSession::rejoinOccurrencesThatStoodAlone(const std::string& series) {
  const Dictionary* revived = _workspace->liveRecord(series);
  if (!revived) return;
  const Dictionary standingAlone = (*revived)[StandingAloneKey].entries();
  if (standingAlone.empty()) return;
  _workspace->setAttribute(series, StandingAloneKey, Value());
  for (const auto& [event, originalDate] : standingAlone) {
    const Dictionary* single = _workspace->liveRecord(event);
    // The series' own revival may have tied it again already, but without its day it would be an occurrence of
    // nothing, which phones refuse.
    const Names mainEvent = single ? targetsOf((*single)[TavoxRelationship_Calendars_Event_MainEvent]) : Names();
    if (!single || !(mainEvent.empty() || mainEvent == Names{series}) ||
        (*single)[TavoxAttribute_Calendars_Event_OriginalDate].isPresent())
      continue;
    QVL_LOG("%@ stood alone while its series was deleted: it rejoins it", event);
    _workspace->setRelationship(event, TavoxRelationship_Calendars_Event_MainEvent, {series});
    _workspace->setAttribute(event, TavoxAttribute_Calendars_Event_OriginalDate, originalDate);
    _pending[event].merge(
        Pending{TavoxEntity_Calendars_Event,
                {TavoxRelationship_Calendars_Event_MainEvent, TavoxAttribute_Calendars_Event_OriginalDate},
                false});
  }
}

void CorlaneSession::applyArrival(const std::string& name, const std::string& record, const Push& push) {
  const Link* link = _workspace->link(record);
  switch (_arrivalKinds[name]) {
    case Arrival::Known:
      // A part that a master of this push took away is gone, with its baseline.
      if (link && link->baseline) applyKnown(name, record, push);
      break;
    case Arrival::Matched:
      if (_workspace->liveRecord(record)) applyMatch(name, record, push);
      break;
    case Arrival::Renamed:
      setBaseline(record, _workspace->engineView(*push.record));
      break;
    case Arrival::Created:
      applyCreated(record, push);
      break;
    case Arrival::Leftover:
      break;
  }
}

void CorlaneSession::arrive(const std::string& name, const std::string& record, Arrival arrival) {
  _arrivals[name] = record;
  _arrivalKinds[name] = arrival;
  _arrivedRecords.insert(record);
  if (arrival != Arrival::Leftover) _workspace->assignName(record, name);
}

void CorlaneSession::resolveArrivals() {
  std::vector<std::string> unknownMasters, unknownParts;
  for (const auto& [name, push] : _pushes) {
    if (!push.record) continue;
    const EntityDescription* entity = entityNamed(entityNameOf(*push.record));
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
        arrive(name, *record, held ? Arrival::Known : Arrival::Matched);
        continue;
      }
    }
    (entity->isSubRecord() ? unknownParts : unknownMasters).push_back(name);
  }
  matchMasters(unknownMasters);
  matchSubRecords(unknownParts);
}

void CorlaneSession::matchMasters(const std::vector<std::string>& names) {
  NameMap<std::vector<std::string>> byEntity;
  for (const std::string& name : names) byEntity[entityNameOf(*_pushes[name].record)].push_back(name);
  const Finder pushedPart = [this](const std::string& name) {
    const Push* push = lookUp(_pushes, name);
    return push && push->record ? &*push->record : nullptr;
  };
  const Finder storedPart = [this](const std::string& name) {
    const auto record = _workspace->resolve(name);
    return record ? _workspace->liveRecord(*record) : nullptr;
  };

  for (const auto& [entity, pushedNames] : byEntity) {
    CandidateIndex index;
    for (const std::string& record : _workspace->unheldRecordsOfEntity(entity)) {
      std::optional<Dictionary> clientForm = formatted(record);
      if (!clientForm) continue;  // The client would not take it, so it cannot hold it either.
      std::string key = keyOf(*clientForm, storedPart);
      // A calendar pushed without a uid, as by a phone that lost its list of them, is known by its title.
      if (entity == TavoxEntity_Calendars_Calendar && key != calendarTitleKey(*clientForm))
        index.add({record, calendarTitleKey(*clientForm), *clientForm});
      index.add({record, std::move(key), std::move(*clientForm)});
    }
    for (const std::string& name : pushedNames) {
      const Dictionary& pushed = *_pushes[name].record;
      if (const auto record = index.take(keyOf(pushed, pushedPart), pushed)) {
        arrive(name, *record, Arrival::Matched);
      } else if (entity == TavoxEntity_Calendars_Event && mode(entity) >= SyncMode::Slow &&
                 mode(entity) != SyncMode::Replace && isLeftoverOccurrence(pushed)) {
        QVL_LOG("%@ is an occurrence left over from an expanded series: not created", name);
        arrive(name, {}, Arrival::Leftover);
        _leftoverDeletions.push_back(name);
      } else {
        arrive(name, _workspace->createRecord(entity), Arrival::Created);
      }
    }
  }
}

void CorlaneSession::matchSubRecords(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const Dictionary& pushed = *_pushes[name].record;
    const EntityDescription& entity = *entityNamed(entityNameOf(pushed));
    const Names masterNames = targetsOf(pushed[entity.master]);
    const Dictionary* master = heldMasterOfPart(masterNames);
    const auto former =
        master ? formerPart(pushed, entity.name, *master, lookUp(_pushes, masterNames.front())) : std::nullopt;
    if (former)
      arrive(name, former->first, former->second);
    else
      arrive(name, _workspace->createRecord(entity.name), Arrival::Created);
  }
}

const Dictionary* CorlaneSession::heldMasterOfPart(const Names& masterNames) {
  if (masterNames.empty()) return nullptr;
  const std::string& masterName = masterNames.front();
  const std::string* arrived = lookUp(_arrivals, masterName);
  const std::optional<std::string> master = arrived ? std::optional(*arrived) : _workspace->resolve(masterName);
  const StoredRecord* stored = master ? _workspace->record(*master) : nullptr;
  // A master deleted on the computer that the client still holds keeps its parts' baselines, so that the parts it
  // sends again unchanged meet their old selves instead of reviving the master as edited.
  const Link* link = stored && stored->deleted ? _workspace->link(*master) : nullptr;
  const bool held = stored && (!stored->deleted || (link && link->baseline));
  // The parts of a master that is new to the computer are new with it.
  const Arrival* arrival = lookUp(_arrivalKinds, masterName);
  if (!held || (arrival && *arrival == Arrival::Created)) return nullptr;
  return &stored->body;
}

std::optional<std::pair<std::string, CorlaneSession::Arrival>> CorlaneSession::formerPart(const Dictionary& pushed,
                                                                                          const std::string& entity,
                                                                                          const Dictionary& master,
                                                                                          const Push* masterPush) {
  const Finder none = [](const std::string&) { return nullptr; };
  // The master's parts of this entity, as candidates: those the client does not hold by content, and those it
  // held but no longer lists by the value they had, for a phone that lost a part's type renames it.
  const EntityDescription& masterEntity = *entityNamed(entityNameOf(master));
  CandidateIndex unheld, leftTheList;
  for (const auto& relationship : masterEntity.relationships) {
    if (!relationship.owns || !contains(relationship.targets, entity)) continue;
    const Names listed =
        masterPush && masterPush->record ? targetsOf((*masterPush->record)[relationship.name]) : Names{};
    for (const std::string& part : targetsOf(master[relationship.name])) {
      if (_arrivedRecords.contains(part)) continue;
      const Link* link = _workspace->link(part);
      if (link && link->baseline) {
        if (masterPush && !contains(listed, link->name)) {
          Dictionary before = _workspace->clientView(link->baseline->record());
          std::string key = keyOf(before, none);
          leftTheList.add({part, std::move(key), std::move(before)});
        }
      } else if (std::optional<Dictionary> clientForm = formatted(part)) {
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

// A phone that cannot hold a recurrence gets the occurrences of a series as single events; after a slow sync or a
// reset it sends them back, and they must not become events of their own. Telling an occurrence needs the event
// exploder, which the host installs as the manager's occurrence test.
bool CorlaneSession::isLeftoverOccurrence(const Dictionary& single) {
  const OccurrenceTest& test = _manager.occurrenceTest();
  if (!test || !targetsOf(single[TavoxRelationship_Calendars_Event_Recurrences]).empty()) return false;
  const Names* series = lookUp(seriesBySummary(), single[TavoxAttribute_Calendars_Event_Summary].textValue());
  if (!series) return false;
  for (const std::string& record : *series) {
    const std::optional<Dictionary> clientForm = formatted(record);
    if (clientForm && test(single, *clientForm, *snapshotOfRecordsInTruth())) return true;
  }
  return false;
}

// Read once for the whole mingle, for a slow sync asks it of every single event it receives. Nothing the mingle does
// before it has placed every pushed event makes a series or changes one: events it creates meanwhile are still empty.
const UnorderedNameMap<Names>& CorlaneSession::seriesBySummary() {
  if (_seriesBySummary) return *_seriesBySummary;
  _seriesBySummary.emplace();
  for (const std::string& record : _workspace->liveRecordsOfEntity(TavoxEntity_Calendars_Event)) {
    const Dictionary& event = *_workspace->liveRecord(record);
    if (targetsOf(event[TavoxRelationship_Calendars_Event_Recurrences]).empty()) continue;
    (*_seriesBySummary)[event[TavoxAttribute_Calendars_Event_Summary].textValue()].push_back(record);
  }
  return *_seriesBySummary;
}

// In a slow sync the client sends everything it has; what it held and did not send, it no longer has. A calendar is
// never taken for gone (phones have no calendars to send), nor a part whose master's entity is not sent in full.
void CorlaneSession::omitUnpushed(const std::string& entityName) {
  const EntityDescription* entity = entityNamed(entityName);
  if (!entity || entityName == TavoxEntity_Calendars_Calendar) return;
  UnorderedNameSet pushedRecords = _arrivedRecords;
  for (const auto& [name, push] : _pushes)
    if (const auto record = _workspace->resolve(name)) pushedRecords.insert(*record);

  for (const Link& stored : _manager.storage().heldLinks(_client.clientIdentifier(), entityName)) {
    const std::string record = stored.record;
    const Link* link = _workspace->link(record);
    const Dictionary* body = _workspace->liveRecord(record);
    if (!link || !link->baseline || !body || pushedRecords.contains(record)) continue;
    bool masterOfferedAgain = false;
    if (entity->isSubRecord()) {
      const Names masters = targetsOf((*body)[entity->master]);
      const EntityDescription* master = masters.empty() ? nullptr : _workspace->entityOf(masters.front());
      if (!master || !contains(_entities, master->name) || mode(master->name) != SyncMode::Slow) continue;
      // A master changed on the computer comes back whole, its rule and alarms with it, whichever entity is
      // looked at first.
      masterOfferedAgain = !pushedRecords.contains(masters.front()) && lookUp(_pending, masters.front());
    }
    if (masterOfferedAgain || lookUp(_pending, record)) {
      QVL_LOG("%@ is gone from %@ but changed on the computer: offered again", link->name, _client.clientIdentifier());
      _workspace->dropLink(record);
      _pending[record].merge(Pending{entityName, {}, true});
      continue;
    }
    QVL_LOG("%@ is gone from %@: deleted", link->name, _client.clientIdentifier());
    deleteForClient(record);
  }
}

}  // namespace conduit::corlane

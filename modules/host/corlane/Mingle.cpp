// What a client's pushes do to the engine's records, once each is placed. A known record is compared with its
// baseline, the record as the client last had it, and never with the computer's: a phone that cuts a name, fills in a
// default or drops a number it has no room for sends back exactly what it was given, and that must not read as an
// edit. What a client that pushed everything no longer has is deleted.
#include "host/corlane/Mingle.h"

#include <algorithm>
#include <utility>

#include "backend/support/Log.h"
#include "host/corlane/Session.h"
#include "platform/Archive.h"

namespace conduit::corlane {
namespace {

// Kept with a deleted series, never with a live record: each occurrence that stood alone from it, to its original
// date.
constexpr char StandingAloneKey[] = "corlane.standingAlone";

// Exception dates count by their day: a phone may move them to midnight or noon.
std::string dayOf(const Value& date) {
  const std::optional<CalendarDate> found = date.date();
  if (!found) return date.description();
  const CivilTime local = found->local();
  return formatText("%04d-%02d-%02d", local.year, local.month, local.day);
}

Array mergedDates(const Value& current, const Value& baseline, const Value& pushed) {
  NameSet baseDays, pushedDays, currentDays;
  for (const Value& date : baseline.elements()) baseDays.insert(dayOf(date));
  for (const Value& date : pushed.elements()) pushedDays.insert(dayOf(date));
  Array merged;
  for (const Value& date : current.elements()) {
    const std::string day = dayOf(date);
    if (baseDays.contains(day) && !pushedDays.contains(day)) continue;  // Removed by the client.
    merged.push_back(date);
    currentDays.insert(day);
  }
  for (const Value& date : pushed.elements())
    if (!baseDays.contains(dayOf(date)) && currentDays.insert(dayOf(date)).second) merged.push_back(date);
  return merged;
}

// Whether the pushed dates only add days to the baseline's, as a client that took occurrences off a series does.
bool onlyAddsDays(const Value& baseline, const Value& pushed) {
  NameSet pushedDays;
  for (const Value& date : pushed.elements()) pushedDays.insert(dayOf(date));
  return std::all_of(baseline.elements().begin(), baseline.elements().end(),
                     [&](const Value& date) { return pushedDays.contains(dayOf(date)); });
}

// Only additions and removals count: the order in which a phone lists a relationship means nothing.
Names mergedTargets(const Names& current, const Names& baseline, const Names& pushed) {
  Names merged;
  for (const std::string& target : current)
    if (!(contains(baseline, target) && !contains(pushed, target))) merged.push_back(target);
  for (const std::string& target : pushed)
    if (!contains(baseline, target) && !contains(merged, target)) merged.push_back(target);
  return merged;
}

// Whether the client would see no difference: the order of a relationship's targets means nothing to it.
bool holdsAlike(const EntityDescription& entity, const Dictionary& left, const Dictionary& right) {
  NameSet keys;
  for (const auto& entry : left) keys.insert(entry.first);
  for (const auto& entry : right) keys.insert(entry.first);
  for (const std::string& key : keys) {
    if (!entity.relationship(key)) {
      if (left[key] != right[key]) return false;
      continue;
    }
    Names leftTargets = targetsOf(left[key]), rightTargets = targetsOf(right[key]);
    std::sort(leftTargets.begin(), leftTargets.end());
    std::sort(rightTargets.begin(), rightTargets.end());
    if (leftTargets != rightTargets) return false;
  }
  return true;
}

}  // namespace

Mingle::Mingle(CorlaneSession& session)
    : _session(session),
      _workspace(session._workspace),
      _client(session._client),
      _manager(session._manager),
      _entities(session._entities),
      _pending(session._pending) {}

void Mingle::renamePushes(const NameMap<std::string>& oldToNew) {
  Pushes moved(_pushes.get_allocator());
  for (const auto& [oldName, newName] : oldToNew) {
    if (oldName == newName) continue;
    if (auto found = _pushes.find(oldName); found != _pushes.end()) {
      moved[newName] = std::move(found->second);
      _pushes.erase(found);
    }
  }
  for (auto& [name, push] : moved) _pushes[name] = std::move(push);
}

void Mingle::apply() {
  if (_applied) return;
  _applied = true;
  for (auto& [record, pending] : _manager.storage().pending(_client.clientIdentifier(), _entities))
    _pending[record].merge(pending);
  for (const std::string& record : _session._acceptedBeforePushes) _session.keepPendingWhereComputerDiffers(record);
  _arrivals.resolve([this](Pushes::value_type& pushed, Dictionary record) {
    applyAndRelease(_pushes.find(pushed.first), std::move(record));
  });
  // Parts first: a part that moved to another master leaves its old one before that one's list is looked at.
  for (const bool parts : {true, false})
    for (auto pushed = _pushes.begin(); pushed != _pushes.end();) {
      const Push& push = pushed->second;
      if (!Arrivals::recordOf(push) || !push.entity || push.entity->isSubRecord() != parts)
        ++pushed;
      else
        pushed = applyAndRelease(pushed, push.record());
    }
  for (const auto& [name, push] : _pushes)
    if (!push.isDeletion()) settleLinkToSeries(name, push);
  for (const auto& [name, push] : _pushes)
    if (push.isDeletion()) applyDeletion(name);
  for (const std::string& entity : _entities)
    if (_session.mode(entity) == SyncMode::Slow) omitUnpushed(entity);
  // What finishing without a commit keeps; a session that pushed nothing keeps nothing.
  if (!_session._pushStarted) return;
  _workspace->markLinks();
  _session._pendingAsPushed = _session.pendingAfterSession(false);
  releasePushes();
}

// Applied, a push is needed no more, and goes at once rather than being held beside what it made: what the pushes
// that follow look at is in the arrivals and the workspace. Of an event's, the series it left is still to be looked
// at, and an empty push is neither applied again nor a deletion.
Pushes::iterator Mingle::applyAndRelease(Pushes::iterator pushed, Dictionary clientRecord) {
  auto& [name, push] = *pushed;
  const std::string record(push.engineRecord.view());
  const bool event = push.entity->name == TavoxEntity_Calendars_Event;
  Dictionary left;
  if (event)
    left = {{TavoxRecordEntityNameKey, push.entity->name},
            {TavoxRelationship_Calendars_Event_MainEvent, clientRecord[TavoxRelationship_Calendars_Event_MainEvent]}};
  applyArrival(name, record, push, std::move(clientRecord));
  _workspace->archiveMade(record);  // Between pushes nothing holds a record's values.
  if (!event) return _pushes.erase(pushed);
  const Bytes archived = archive(left);
  push.archive.assign(archived.begin(), archived.end());
  return std::next(pushed);
}

// Everything the pushes decided is in the workspace's records and links now, so the pushed records and the way each
// met the engine are let go before the answers come: a first sync pushes every record of a phone, and they would
// otherwise stay to the end beside the records made from them.
void Mingle::releasePushes() {
  Pushes(_pushes.get_allocator()).swap(_pushes);
  _arrivals.release();
}

void Mingle::applyArrival(const std::string& name, const std::string& record, const Push& push,
                          Dictionary clientRecord) {
  const Link* link = _workspace->link(record);
  switch (*push.arrival) {
    case Arrival::Known:
      // A part that a master of this push took away is gone, with its baseline.
      if (link && link->baseline) applyKnown(name, record, push.defaulted, clientRecord);
      break;
    case Arrival::Matched:
      if (_workspace->liveRecord(record)) applyMatch(name, record, clientRecord);
      break;
    case Arrival::Renamed:
      setBaseline(record, _workspace->engineView(std::move(clientRecord)));
      break;
    case Arrival::Created:
      applyCreated(record, std::move(clientRecord));
      break;
    case Arrival::Leftover:
      break;
  }
}

void Mingle::setBaseline(const std::string& record, const Dictionary& engineRecord) {
  _session.holdAsBaseline(record, _session.cut(engineRecord, entityNameOf(engineRecord)));
}

void Mingle::applyKnown(const std::string& name, const std::string& record, const Names& defaulted,
                        const Dictionary& clientRecord) {
  const Dictionary pushed = _workspace->engineView(clientRecord);
  const Dictionary baseline = _workspace->link(record)->baseline->record();
  const EntityDescription& entity = *entityNamed(entityNameOf(pushed));
  const Names& properties = _client.propertiesOfEntity(entity.name);
  const bool revived = _workspace->record(record)->deleted;
  if (revived && !reviveForEdit(name, record, pushed, baseline, properties)) return;

  const Pending* computerChanges = lookUp(_pending, record);
  NameSet tellClient;
  for (const std::string& property : properties) {
    const Dictionary* live = _workspace->liveRecord(record);
    if (!live) break;                         // Taken away with a part that this push removed.
    const Value current = (*live)[property];  // A copy: merging changes the live record.
    const Versions versions{current, baseline[property], pushed[property]};
    if (contains(defaulted, property)) {
      if (versions.current.isPresent() || versions.pushed.isAbsent()) continue;  // A default never replaces a value.
    } else if (versions.pushed == versions.baseline ||
               (versions.pushed.isAbsent() && isNeverClearedByAbsence(entity, property))) {
      continue;
    }
    const bool changedOnComputer =
        computerChanges && (computerChanges->whole || computerChanges->properties.contains(property));
    if (mergeProperty(entity, record, property, versions, changedOnComputer)) tellClient.insert(property);
  }
  if (!_workspace->liveRecord(record)) return;
  setBaseline(record, pushed);
  if (!tellClient.empty()) _pending[record].merge(Pending{entity.name, tellClient, false});
  // What the computer changed before it deleted the record comes back with it, and the client has yet to hear it.
  if (revived) offerWhereClientHoldsOtherwise(name, record, entity, clientRecord);
}

bool Mingle::reviveForEdit(const std::string& name, const std::string& record, const Dictionary& pushed,
                           const Dictionary& baseline, const Names& properties) {
  const EntityDescription& entity = *entityNamed(entityNameOf(pushed));
  // Days added to the exception dates take occurrences away, as the computer's deletion took the whole series: that
  // is no edit to bring the series back for, with every occurrence the client did not touch.
  const auto editedProperty = [&](const std::string& property) {
    if (pushed[property] == baseline[property]) return false;
    const AttributeDescription* attribute = entity.attribute(property);
    return !(attribute && attribute->kind == AttributeKind::Dates &&
             onlyAddsDays(baseline[property], pushed[property]));
  };
  if (std::none_of(properties.begin(), properties.end(), editedProperty))
    return false;  // Unchanged: the deletion stands and the client will hear of it.
  QVL_LOG("%@ was deleted on the computer but edited on %@: the edit wins", name, _client.clientIdentifier());
  const Names series = targetsOf(_workspace->record(record)->body[TavoxRelationship_Calendars_Event_MainEvent]);
  _workspace->reviveRecord(record);
  _revived.insert(record);
  rejoinOccurrencesThatStoodAlone(record);
  // An occurrence brought back without its series would be one of nothing, which phones refuse: it stands alone.
  if (const StoredRecord* gone = series.empty() ? nullptr : _workspace->record(series.front()); gone && gone->deleted) {
    QVL_LOG("%@ was detached from a series that is gone: it stands alone", name);
    standAlone(record, series.front());
  }
  _pending.erase(record);  // The deletion is undone, so nothing on the computer stands against the edit.
  return true;
}

bool Mingle::mergeProperty(const EntityDescription& entity, const std::string& record, const std::string& property,
                           const Versions& versions, bool changedOnComputer) {
  const Value& value = versions.pushed;
  if (const RelationshipDescription* relationship = entity.relationship(property)) {
    if (relationship->toMany) return mergeTargets(entity, *relationship, record, versions);
    if (changedOnComputer && versions.current != value) return true;
    _workspace->setRelationship(record, property, targetsOf(value));
  } else if (const AttributeDescription* attribute = entity.attribute(property)) {
    if (attribute->kind == AttributeKind::Dates) {
      Array merged = mergedDates(versions.current, versions.baseline, value);
      _workspace->setAttribute(record, property, merged.empty() ? Value() : Value(std::move(merged)));
    } else if (changedOnComputer && versions.current != value) {
      return true;  // The computer wins, and the client is told.
    } else {
      _workspace->setAttribute(record, property, value);
    }
  }
  return false;
}

bool Mingle::mergeTargets(const EntityDescription& entity, const RelationshipDescription& relationship,
                          const std::string& record, const Versions& versions) {
  const Names current = targetsOf(versions.current);
  const Names merged = mergedTargets(current, targetsOf(versions.baseline), targetsOf(versions.pushed));
  if (relationship.owns) {
    // A part that the client took away goes, and the client needs no word of it.
    for (const std::string& target : current)
      if (!contains(merged, target)) deleteForClient(target);
  }
  _workspace->setRelationship(record, relationship.name, merged);
  return !holdsAlike(entity, {{relationship.name, Value(merged)}}, {{relationship.name, versions.pushed}});
}

void Mingle::applyMatch(const std::string& name, const std::string& record, const Dictionary& clientRecord) {
  const Dictionary pushed = _workspace->engineView(clientRecord);
  const EntityDescription& entity = *entityNamed(entityNameOf(pushed));
  const std::optional<Dictionary> before = _session.formatted(record);
  const Dictionary clientForm = before ? *before : Dictionary{};
  for (const std::string& property : _client.propertiesOfEntity(entity.name)) {
    const Dictionary* live = _workspace->liveRecord(record);
    if (!live) break;
    const Value& value = pushed[property];
    const Value current = (*live)[property];
    if (value.isAbsent()) continue;
    if (const RelationshipDescription* relationship = entity.relationship(property)) {
      // Sub-records join their master on their own; other links are added, never taken away.
      if (relationship->owns) continue;
      if (relationship->toMany)
        _workspace->setRelationship(record, property, mergedTargets(targetsOf(current), {}, targetsOf(value)));
      else if (current.isAbsent())
        _workspace->setRelationship(record, property, targetsOf(value));
    } else if (current.isAbsent() && clientRecord[property] != clientForm[property]) {
      _workspace->setAttribute(record, property, value);
    }
  }
  setBaseline(record, pushed);
  offerWhereClientHoldsOtherwise(name, record, entity, clientRecord);
}

void Mingle::offerWhereClientHoldsOtherwise(const std::string& name, const std::string& record,
                                            const EntityDescription& entity, const Dictionary& clientRecord) {
  const std::optional<Dictionary> after = _session.formatted(record);
  if (after && !holdsAlike(entity, _session.cut(*after, entity.name), _session.cut(clientRecord, entity.name))) {
    QVL_LOG("%@ is %@, which the client holds otherwise", name, record);
    _pending[record].merge(Pending{entity.name, {}, true});
  }
}

// The push, in the engine's names and cut to what the client holds, is both the baseline and the new record's values:
// archived as the one, it then moves whole into the other, for a first sync creates every record of a phone.
void Mingle::applyCreated(const std::string& record, Dictionary clientRecord) {
  Dictionary pushed = _workspace->engineView(std::move(clientRecord));
  const EntityDescription& entity = *entityNamed(entityNameOf(pushed));
  const Names& properties = _client.propertiesOfEntity(entity.name);
  pushed.removeIf([&](const std::string& key, const Value&) {
    return key != TavoxRecordEntityNameKey && !contains(properties, key);
  });
  _session.holdAsBaseline(record, pushed);
  // Relationships are made through the workspace, which keeps their other ends in step.
  std::vector<std::pair<const std::string*, Names>> relationships;
  for (const std::string& property : properties)
    if (entity.relationship(property))
      if (const Value& targets = pushed[property]; targets.isPresent())
        relationships.emplace_back(&property, targetsOf(targets));
  pushed.removeIf(
      [&](const std::string& key, const Value&) { return key != TavoxRecordEntityNameKey && !entity.attribute(key); });
  _workspace->fillNewRecord(record, std::move(pushed));
  for (const auto& [relationship, targets] : relationships) _workspace->setRelationship(record, *relationship, targets);
}

void Mingle::applyDeletion(const std::string& name) {
  const auto record = _workspace->resolve(name);
  if (!record || !_workspace->link(*record)) return;  // Deleting what the client never had does nothing.
  const Pending* computerChanges = lookUp(_pending, *record);
  const StoredRecord* stored = _workspace->record(*record);
  if (stored && !stored->deleted && computerChanges &&
      (computerChanges->whole || !computerChanges->properties.empty())) {
    QVL_LOG("%@ was deleted on %@ but edited on the computer: it goes back", name, _client.clientIdentifier());
    forgetForClient(*record);
    _pending[*record].merge(Pending{stored->entity, {}, true});
    return;
  }
  deleteForClient(*record);
}

// The client deleted the record, which stays: it no longer holds it, nor its parts, which go back to it with the
// record as new ones. A part's link left behind would say that the client holds it, and a slow sync that does not
// push it would then delete it on the computer. Detached events are objects of their own, as below.
void Mingle::forgetForClient(const std::string& record) {
  _workspace->dropLink(record);
  const EntityDescription* entity = _workspace->entityOf(record);
  const Dictionary* body = entity ? _workspace->liveRecord(record) : nullptr;
  if (!body) return;
  Names parts;  // Taken first: looking at a part may move the record's body.
  for (const auto& relationship : entity->relationships)
    if (relationship.owns)
      for (std::string& target : targetsOf((*body)[relationship.name])) parts.push_back(std::move(target));
  for (const std::string& part : parts) {
    const EntityDescription* partEntity = _workspace->entityOf(part);
    if (partEntity && partEntity->isSubRecord() && _workspace->link(part)) forgetForClient(part);
  }
}

// Deletes a record with its parts, which the client no longer has either. The record goes before its parts, so that
// it keeps their list: another client's edit can yet bring it back whole. A detached event is not such a part: the
// client holds it as an object of its own, which it has not deleted, so it keeps its name and hears of the deletion.
void Mingle::deleteForClient(const std::string& record) {
  const EntityDescription* entity = _workspace->entityOf(record);
  const StoredRecord* stored = _workspace->record(record);
  const Dictionary body = stored ? stored->body : Dictionary{};  // Parts are deleted by then, but still listed.
  _workspace->deleteRecord(record);
  _workspace->dropLink(record);
  _pending.erase(record);
  if (!entity) return;
  for (const auto& relationship : entity->relationships)
    if (relationship.owns)
      for (const std::string& target : targetsOf(body[relationship.name])) {
        const EntityDescription* part = _workspace->entityOf(target);
        if (!part || part->isSubRecord())
          deleteForClient(target);
        else
          _pending[target].merge(Pending{part->name, {}, true});
      }
}

// An occurrence that a phone edited while its series was deleted on the computer arrives as a detached event of a
// series that is gone, and the link to it is refused. If the series is gone for good, the edit outlives the deletion
// as an event of its own that every phone can hold: kept with its original date, it would be an occurrence of
// nothing, which phones refuse. If an edit of the series, later in the same push, brought it back, the link is made.
void Mingle::settleLinkToSeries(const std::string& name, const Push& push) {
  if (!push.entity || push.entity->name != TavoxEntity_Calendars_Event) return;
  const Dictionary pushed = push.record();
  const Names series = targetsOf(pushed[TavoxRelationship_Calendars_Event_MainEvent]);
  // A series under a name the engine does not know may yet be there: only one known to be deleted is gone.
  const std::optional<std::string> master = series.empty() ? std::nullopt : _workspace->resolve(series.front());
  const StoredRecord* masterStored = master ? _workspace->record(*master) : nullptr;
  if (!masterStored || (!masterStored->deleted && !_revived.contains(*master))) return;
  const Identifier* record = Arrivals::recordOf(push);
  const Dictionary* stored = record ? _workspace->liveRecord(*record) : nullptr;
  if (!stored || !targetsOf((*stored)[TavoxRelationship_Calendars_Event_MainEvent]).empty()) return;
  if (!masterStored->deleted) {
    QVL_LOG("%@ was detached from a series that came back: it joins it", name);
    _workspace->setRelationship(*record, TavoxRelationship_Calendars_Event_MainEvent, {*master});
    return;
  }
  QVL_LOG("%@ was detached from a series that is gone: it stands alone", name);
  standAlone(std::string(record->view()), *master);
}

// The deleted series remembers the occurrence, for another client that edited the series meanwhile may yet bring it
// back.
void Mingle::standAlone(const std::string& record, const std::string& series) {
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
void Mingle::rejoinOccurrencesThatStoodAlone(const std::string& series) {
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

// In a slow sync the client sends everything it has; what it held and did not send, it no longer has. A calendar is
// never taken for gone (phones have no calendars to send), nor a part whose master's entity is not sent in full.
void Mingle::omitUnpushed(const std::string& entityName) {
  const EntityDescription* entity = entityNamed(entityName);
  if (!entity || entityName == TavoxEntity_Calendars_Calendar) return;
  // The records that pushes arrived at, and those that the pushes still held name; a record created for a push is
  // not among those the client held. The first are asked where they are, rather than copied for each entity: a slow
  // sync of a phone the computer knows arrives at every record of it.
  const UnorderedNameSet& arrivedAt = _arrivals.formerRecords();
  UnorderedNameSet stillPushed;
  for (const auto& [name, push] : _pushes)
    if (const auto record = _workspace->resolve(name)) stillPushed.insert(*record);
  const auto pushed = [&](const std::string& record) {
    return arrivedAt.contains(record) || stillPushed.contains(record);
  };

  for (const RecordLink& stored : _manager.storage().heldLinks(_client.clientIdentifier(), entityName)) {
    const std::string record = stored.record;
    const Link* link = _workspace->link(record);
    const Dictionary* body = _workspace->liveRecord(record);
    if (!link || !link->baseline || !body || pushed(record)) continue;
    bool masterOfferedAgain = false;
    if (entity->isSubRecord()) {
      const Names masters = targetsOf((*body)[entity->master]);
      const EntityDescription* master = masters.empty() ? nullptr : _workspace->entityOf(masters.front());
      if (!master || !contains(_entities, master->name) || _session.mode(master->name) != SyncMode::Slow) continue;
      // A master changed on the computer comes back whole, its rule and alarms with it, whichever entity is
      // looked at first.
      masterOfferedAgain = !pushed(masters.front()) && lookUp(_pending, masters.front());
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

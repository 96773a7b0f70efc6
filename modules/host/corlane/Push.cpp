// What a client's pushes do to the engine's records. A known record is compared with its baseline, the record as the
// client last had it, and never with the computer's: a phone that cuts a name, fills in a default or drops a number
// it has no room for sends back exactly what it was given, and that must not read as an edit.
#include <algorithm>
#include <utility>

#include "backend/support/Log.h"
#include "host/corlane/Session.h"
#include "platform/Exception.h"

namespace conduit::corlane {
namespace {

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
  if (_applied) throw Exception(InternalInconsistencyException, "records are pushed after the mingle");
  const std::string entity = entityOfPush(identifier, record);
  if (!contains(_entities, entity) || _client.propertiesOfEntity(entity).empty()) {
    QVL_LOG("push of %@ ignored: the session does not sync %@", identifier, entity);
    return;
  }
  if (mode(entity) == SyncMode::Replace) return;  // The client's records are about to be replaced.
  markPushing(entity);
  _pushStarted = true;
  Dictionary withEntity = record;
  withEntity.set(TavoxRecordEntityNameKey, entity);
  _pushes[std::string(identifier)] = Push{std::move(withEntity), defaultedProperties};
}

void CorlaneSession::deleteRecordWithIdentifier(std::string_view identifier) {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  if (_applied) throw Exception(InternalInconsistencyException, "records are deleted after the mingle");
  const std::string entity = entityOfPush(identifier, {});
  if (!entity.empty()) {
    if (!contains(_entities, entity) || mode(entity) == SyncMode::Replace) return;
    markPushing(entity);
  }
  _pushStarted = true;
  _pushes[std::string(identifier)] = Push{std::nullopt, {}};
}

void CorlaneSession::setBaseline(const std::string& record, const Dictionary& engineRecord) {
  holdAsBaseline(record, cut(engineRecord, entityNameOf(engineRecord)));
}

void CorlaneSession::holdAsBaseline(const std::string& record, const Dictionary& baseline) {
  Link& link = _workspace->ensureLink(record);
  link.baseline = Baseline(baseline);
  link.refused = link.lost = false;
}

void CorlaneSession::applyKnown(const std::string& name, const std::string& record, const Push& push) {
  const Dictionary pushed = _workspace->engineView(*push.record);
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
    if (contains(push.defaulted, property)) {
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
  if (revived) offerWhereClientHoldsOtherwise(name, record, entity, *push.record);
}

bool CorlaneSession::reviveForEdit(const std::string& name, const std::string& record, const Dictionary& pushed,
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

bool CorlaneSession::mergeProperty(const EntityDescription& entity, const std::string& record,
                                   const std::string& property, const Versions& versions, bool changedOnComputer) {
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

bool CorlaneSession::mergeTargets(const EntityDescription& entity, const RelationshipDescription& relationship,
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

void CorlaneSession::applyMatch(const std::string& name, const std::string& record, const Push& push) {
  const Dictionary pushed = _workspace->engineView(*push.record);
  const EntityDescription& entity = *entityNamed(entityNameOf(pushed));
  const std::optional<Dictionary> before = formatted(record);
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
    } else if (current.isAbsent() && (*push.record)[property] != clientForm[property]) {
      _workspace->setAttribute(record, property, value);
    }
  }
  setBaseline(record, pushed);
  offerWhereClientHoldsOtherwise(name, record, entity, *push.record);
}

void CorlaneSession::offerWhereClientHoldsOtherwise(const std::string& name, const std::string& record,
                                                    const EntityDescription& entity, const Dictionary& clientRecord) {
  const std::optional<Dictionary> after = formatted(record);
  if (after && !holdsAlike(entity, cut(*after, entity.name), cut(clientRecord, entity.name))) {
    QVL_LOG("%@ is %@, which the client holds otherwise", name, record);
    _pending[record].merge(Pending{entity.name, {}, true});
  }
}

void CorlaneSession::applyCreated(const std::string& record, const Push& push) {
  Dictionary pushed = _workspace->engineView(*push.record);
  const EntityDescription& entity = *entityNamed(entityNameOf(pushed));
  setBaseline(record, pushed);  // First, so that the values can then move into the new record.
  _workspace->reserveAttributes(record, pushed.size() - 1);  // The entity is in both.
  for (const std::string& property : _client.propertiesOfEntity(entity.name)) {
    Value* value = pushed.find(property);
    if (!value || value->isAbsent()) continue;
    if (entity.relationship(property))
      _workspace->setRelationship(record, property, targetsOf(*value));
    else if (entity.attribute(property))
      _workspace->setAttribute(record, property, std::exchange(*value, Value()));
  }
}

void CorlaneSession::applyDeletion(const std::string& name) {
  const auto record = _workspace->resolve(name);
  if (!record || !_workspace->link(*record)) return;  // Deleting what the client never had does nothing.
  const Pending* computerChanges = lookUp(_pending, *record);
  const StoredRecord* stored = _workspace->record(*record);
  if (stored && !stored->deleted && computerChanges &&
      (computerChanges->whole || !computerChanges->properties.empty())) {
    QVL_LOG("%@ was deleted on %@ but edited on the computer: it goes back", name, _client.clientIdentifier());
    _workspace->dropLink(*record);
    _pending[*record].merge(Pending{stored->entity, {}, true});
    return;
  }
  deleteForClient(*record);
}

// Deletes a record with its parts, which the client no longer has either. The record goes before its parts, so that
// it keeps their list: another client's edit can yet bring it back whole. A detached event is not such a part: the
// client holds it as an object of its own, which it has not deleted, so it keeps its name and hears of the deletion.
void CorlaneSession::deleteForClient(const std::string& record) {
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

}  // namespace conduit::corlane

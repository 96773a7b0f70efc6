// Applies what a client pushed, once each pushed record is placed, and deletes what a client that pushed everything
// no longer has.
#include "backend/support/Log.h"
#include "host/corlane/Session.h"

namespace conduit::corlane {
namespace {

// Kept with a deleted series, never with a live record: each occurrence that stood alone from it, to its original
// date.
constexpr char StandingAloneKey[] = "corlane.standingAlone";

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
  _arrivals.resolve();
  // Parts first: a part that moved to another master leaves its old one before that one's list is looked at.
  for (const bool parts : {true, false})
    for (auto& [name, push] : _pushes) {
      const std::string* record = _arrivals.recordOf(name);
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
  _arrivals.release();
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
  const std::string* record = _arrivals.recordOf(name);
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
  switch (_arrivals.kindOf(name)) {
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

// In a slow sync the client sends everything it has; what it held and did not send, it no longer has. A calendar is
// never taken for gone (phones have no calendars to send), nor a part whose master's entity is not sent in full.
void CorlaneSession::omitUnpushed(const std::string& entityName) {
  const EntityDescription* entity = entityNamed(entityName);
  if (!entity || entityName == TavoxEntity_Calendars_Calendar) return;
  UnorderedNameSet pushedRecords = _arrivals.records();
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

/*
 * Decides record by record what a sync keeps, and carries each filter's settings into an archive
 * and back. Each rule comes down to one bool, which every filter but the refuse-all one passes
 * through decided() to be logged and returned. Archives are layered: toValue starts from the
 * common class's dictionary and a subclass adds its own keys. Those keys are the ones fromValue
 * reads, so the two must change together. fromValue gives null, and builds nothing, when a
 * required field is missing or of the wrong kind.
 */
#include "backend/synchro/records/filters/GenericFilters.h"

#include <algorithm>
#include <utility>

#include "backend/support/Log.h"
#include "backend/synchro/context/SyncContext.h"
#include "platform/Archive.h"

namespace conduit::records {
namespace {

// Text is tried first, so the single name "Event" becomes the one-element list {"Event"}; any
// other value is left to names().
Names entityList(const Value& entityNames) {
  if (const std::string* name = entityNames.text()) return {*name};
  return entityNames.names();
}

// The identifier is wrapped in a Value so that it is compared with the elements as a value; an
// empty list holds nothing.
bool holds(const Value& identifiers, std::string_view identifier) {
  const Array& elements = identifiers.elements();
  return std::find(elements.begin(), elements.end(), Value(identifier)) != elements.end();
}

}  // namespace

KYVSyncFilterCommon::KYVSyncFilterCommon(const Value& entityNames) : _entities(entityList(entityNames)) {}

// sameClass compares the className() of the two objects, so filters of different subclasses are
// unequal even with the same entities. The order of the names counts too: {"A", "B"} does not
// equal {"B", "A"}.
bool KYVSyncFilterCommon::isEqual(const TavoxFiltering& other) const {
  const KYVSyncFilterCommon* filter = sameClass(*this, other);
  return filter && filter->_entities == _entities;
}

// The base part contains the object's address, so two equal filters describe themselves
// differently: this is text for the log, not a key to compare by.
std::string KYVSyncFilterCommon::description() const {
  return formatText("%@-%@", RecordFilter::description(), Value(_entities));
}

Value KYVSyncFilterCommon::toValue() const {
  // className() is virtual, so the archive names the concrete subclass, and that name later
  // selects the fromValue to call.
  return Dictionary{{ArchiveClassKey, className()}, {"entities", Value(_entities)}};
}

// Stricter than the constructor: a single name given as plain text is refused here, which suits
// archives because toValue writes a list.
std::optional<Names> KYVSyncFilterCommon::entitiesIn(const Value& archive) { return namesIn(archive["entities"]); }

// Container.

KYVSyncFilterByContainer::KYVSyncFilterByContainer(const Value& entityNames, std::string backRelationKey,
                                                   std::string parentId)
    : KYVSyncFilterCommon(entityNames), _backRel(std::move(backRelationKey)), _parentId(std::move(parentId)) {}

std::shared_ptr<KYVSyncFilterByContainer> KYVSyncFilterByContainer::fromValue(const Value& archive) {
  const std::optional<Names> entities = entitiesIn(archive);
  const std::string* backRel = archive["backRel"].text();
  const std::string* parentId = archive["parentId"].text();
  if (!entities || !backRel || !parentId) return nullptr;
  // The constructor takes its strings by value, so the filter holds copies and does not depend on
  // the archive once it is made.
  return decoded<KYVSyncFilterByContainer>(WeAreDecoded, Value(*entities), *backRel, *parentId);
}

bool KYVSyncFilterByContainer::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  // With {"g1", "g2"} under the relation and "g2" as parent the record is kept; with {"g1"} alone
  // it is refused. The record's own identifier serves only the log line.
  return decided(holds(record[_backRel], _parentId), identifier, record);
}

std::string KYVSyncFilterByContainer::description() const {
  return formatText("%@ (%@)", KYVSyncFilterCommon::description(), _parentId);
}

Value KYVSyncFilterByContainer::toValue() const {
  return withKeys(KYVSyncFilterCommon::toValue(), {{"backRel", _backRel}, {"parentId", _parentId}});
}

// Relation.

KYVSyncFilterHasRelation::KYVSyncFilterHasRelation(const Value& entityNames, std::string relationKey)
    : KYVSyncFilterCommon(entityNames), _relationKey(std::move(relationKey)) {}

std::shared_ptr<KYVSyncFilterHasRelation> KYVSyncFilterHasRelation::fromValue(const Value& archive) {
  const std::optional<Names> entities = entitiesIn(archive);
  const std::string* relationKey = archive["relationKey"].text();
  if (!entities || !relationKey) return nullptr;
  return decoded<KYVSyncFilterHasRelation>(WeAreDecoded, Value(*entities), *relationKey);
}

bool KYVSyncFilterHasRelation::isEqual(const TavoxFiltering& other) const {
  QVL_LOG("isEqual with %@ and %@", description(), describeFilter(other));
  const KYVSyncFilterHasRelation* filter = sameClass(*this, other);
  // A filter of another class gives null, which ends the chain before any field is read. The base
  // call is qualified because an unqualified one would dispatch back to this override and recurse
  // without end.
  return answered(filter && KYVSyncFilterCommon::isEqual(other) && filter->_relationKey == _relationKey);
}

bool KYVSyncFilterHasRelation::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  // Only the presence of an element counts, not what it is: {"x"} is kept and an empty array is
  // refused.
  return decided(!record[_relationKey].elements().empty(), identifier, record);
}

std::string KYVSyncFilterHasRelation::description() const {
  return formatText("[%@ - %@]", KYVSyncFilterCommon::description(), _relationKey);
}

Value KYVSyncFilterHasRelation::toValue() const {
  return withKeys(KYVSyncFilterCommon::toValue(), {{"relationKey", _relationKey}});
}

// Identifiers.

KYVSyncFilterByID::KYVSyncFilterByID(const Value& entityNames, Set idsToFilter)
    : KYVSyncFilterCommon(entityNames), _idsToFilter(std::move(idsToFilter)) {}

std::shared_ptr<KYVSyncFilterByID> KYVSyncFilterByID::fromValue(const Value& archive) {
  const std::optional<Names> entities = entitiesIn(archive);
  const Set* ids = archive["idsToFilter"].set();
  // A missing set must not be read as an empty one: a filter with no identifiers would refuse
  // every record of its entities.
  if (!entities || !ids) return nullptr;
  return decoded<KYVSyncFilterByID>(WeAreDecoded, Value(*entities), *ids);
}

bool KYVSyncFilterByID::isEqual(const TavoxFiltering& other) const {
  QVL_LOG("isEqual with %@ and %@", description(), describeFilter(other));
  const KYVSyncFilterByID* filter = sameClass(*this, other);
  return answered(filter && KYVSyncFilterCommon::isEqual(other) &&
                  filter->_idsToFilter.members() == _idsToFilter.members());
}

bool KYVSyncFilterByID::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  // The decision rests on the identifier alone; the record's contents are passed on just to be
  // logged.
  return decided(_idsToFilter.contains(Value(identifier)), identifier, record);
}

std::string KYVSyncFilterByID::description() const {
  return formatText("[%@ - %@]", KYVSyncFilterCommon::description(), Value(_idsToFilter));
}

Value KYVSyncFilterByID::toValue() const {
  return withKeys(KYVSyncFilterCommon::toValue(), {{"idsToFilter", _idsToFilter}});
}

// Refuse all.

std::shared_ptr<KYVSyncFilterRefuseAll> KYVSyncFilterRefuseAll::fromValue(const Value& archive) {
  const std::optional<Names> entities = entitiesIn(archive);
  if (!entities) return nullptr;
  // Made directly and not through decoded(), so no log line tells of it. The names are wrapped in
  // a Value again because the constructor takes one.
  return std::make_shared<KYVSyncFilterRefuseAll>(Value(*entities));
}

// Global container.

KYVSyncFilterByGlobalContainer::KYVSyncFilterByGlobalContainer(const Value& entityNames, std::string backRelationKey,
                                                               std::string parentId,
                                                               std::optional<std::string> withClientID)
    : KYVSyncFilterCommon(entityNames),
      _backRel(std::move(backRelationKey)),
      _parentId(std::move(parentId)),
      _clientID(std::move(withClientID)) {}

std::shared_ptr<KYVSyncFilterByGlobalContainer> KYVSyncFilterByGlobalContainer::fromValue(const Value& archive) {
  const std::optional<Names> entities = entitiesIn(archive);
  const std::string* backRel = archive["backRel"].text();
  const std::string* parentId = archive["parentId"].text();
  const Value& clientID = archive["clientID"];
  // The client identifier may be absent, but one of another kind refuses the archive. Treating it
  // as absent would change the rule: the record's identifiers would then be compared untranslated.
  if (!entities || !backRel || !parentId || !isTextOrAbsent(clientID)) return nullptr;
  return decoded<KYVSyncFilterByGlobalContainer>(WeAreDecoded, Value(*entities), *backRel, *parentId,
                                                 optionalText(clientID));
}

bool KYVSyncFilterByGlobalContainer::isEqual(const TavoxFiltering& other) const {
  QVL_LOG("isEqual with %@ and %@", description(), describeFilter(other));
  const KYVSyncFilterByGlobalContainer* filter = sameClass(*this, other);
  // Two empty optionals compare equal, so the separate test of _clientID is what keeps filters
  // without a client from matching.
  return answered(filter && KYVSyncFilterCommon::isEqual(other) && filter->_backRel == _backRel &&
                  filter->_parentId == _parentId && _clientID && filter->_clientID == _clientID);
}

std::optional<Names> KYVSyncFilterByGlobalContainer::containers(const Dictionary& record) const {
  const Names local = record[_backRel].names();
  // Without a client the identifiers are taken to be global already and need no running sync.
  if (!_clientID) return local;
  // Asked afresh at each decision, and inside the registry's hold: the sync that answers cannot detach meanwhile,
  // and a filter made before the sync began, or kept for a later one, finds the sync that runs now.
  return context::SyncContext::withManagerForClientIdentifier(*_clientID,
                                                              [&](context::SyncContext* sync) -> std::optional<Names> {
                                                                // Nothing is distinct from an empty list: it says
                                                                // that no translation could be made, not that the
                                                                // record has no container.
                                                                if (!sync) return std::nullopt;
                                                                return sync->globalIDForClientIDList(local);
                                                              });
}

bool KYVSyncFilterByGlobalContainer::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  const std::optional<Names> ids = containers(record);
  // The optional is tested before it is read, so a record is refused when no sync can translate.
  // If the relation holds "7", the sync turns it into "g3" and the parent is "g3", the record is
  // kept.
  return decided(ids && contains(*ids, _parentId), identifier, record);
}

std::string KYVSyncFilterByGlobalContainer::description() const {
  return formatText("%@ (%@)", KYVSyncFilterCommon::description(), _parentId);
}

Value KYVSyncFilterByGlobalContainer::toValue() const {
  // Without a client the value is absent and its key is left out, which fromValue reads back as no
  // client.
  return withKeys(KYVSyncFilterCommon::toValue(),
                  {{"backRel", _backRel}, {"parentId", _parentId}, {"clientID", _clientID}});
}

// Excluded values.

KYVSyncExcludeRecordValueFilter::KYVSyncExcludeRecordValueFilter(const Value& entityNames, Dictionary valuesForKeys)
    : KYVSyncFilterCommon(entityNames), _valuesForKeys(std::move(valuesForKeys)) {}

std::shared_ptr<KYVSyncExcludeRecordValueFilter> KYVSyncExcludeRecordValueFilter::fromValue(const Value& archive) {
  const std::optional<Names> entities = entitiesIn(archive);
  const Dictionary* values = archive["valuesForKeys"].dictionary();
  // An empty dictionary is accepted, and such a filter keeps every record, since the loop that
  // could refuse one never runs.
  if (!entities || !values) return nullptr;
  return std::make_shared<KYVSyncExcludeRecordValueFilter>(Value(*entities), *values);
}

bool KYVSyncExcludeRecordValueFilter::isEqual(const TavoxFiltering& other) const {
  const KYVSyncExcludeRecordValueFilter* filter = sameClass(*this, other);
  // Compares both keys and excluded values, after the class and the entities, and writes no log
  // line.
  return filter && KYVSyncFilterCommon::isEqual(other) && filter->_valuesForKeys == _valuesForKeys;
}

bool KYVSyncExcludeRecordValueFilter::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  // Keys are visited in key order. A record is kept as soon as a key it holds differs from the excluded value, and
  // also when the first key visited is one it lacks: only a record that matches on what it holds is refused.
  bool keep = true;
  for (const auto& [key, excluded] : _valuesForKeys) {
    const Value& value = record[key];
    // A key the record lacks leaves the last result standing. With a=1 and b=2 excluded, a record
    // of a=1, b=3 turns false at a and true at b, so it is kept; a record of a=1 alone turns false
    // at a, stays so at b and is refused.
    if (value.isPresent()) keep = !(value == excluded);
    if (keep) break;
  }
  return decided(keep, identifier, record);
}

std::string KYVSyncExcludeRecordValueFilter::description() const {
  return formatText("<%@:[%@]>", KYVSyncFilterCommon::description(), _valuesForKeys);
}

Value KYVSyncExcludeRecordValueFilter::toValue() const {
  return withKeys(KYVSyncFilterCommon::toValue(), {{"valuesForKeys", _valuesForKeys}});
}

}  // namespace conduit::records

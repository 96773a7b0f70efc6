#include "backend/synchro/records/GenericAssembler.h"

#include <algorithm>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/CollectionAdditions.h"
#include "backend/support/Log.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/context/RecordSyncAdditions.h"
#include "backend/synchro/context/SyncContext.h"
#include "platform/Exception.h"

namespace conduit::records {
namespace {

constexpr char TypeKey[] = "type";

Names identifiersIn(const Value& relation) { return relation.names(); }

bool isEmptyText(const Value& value) { return value.text() && value.text()->empty(); }

}  // namespace

std::string SubRecordSuffixes::next(std::string_view subEntity, const Value& type) {
  // Put together by hand, as a format would show the entity and the type, since every sub-record passes here.
  std::string base = ":";
  base.append(subEntity).append(":").append(type.text() ? *type.text() : type.description());
  const auto [given, fresh] = _given.try_emplace(base, 1);
  if (fresh) return base;
  // Every number below the clash is taken already, so the search starts there and the suffixes are those that counting
  // from 1 would give.
  int& clash = given->second;
  if (clash == 0) clash = 1;
  std::string candidate;
  do candidate = base + ":" + std::to_string(clash++);
  while (_given.contains(candidate));
  _given.try_emplace(candidate, 0);
  return candidate;
}

void sortByClientInfo(Names& identifiers, TavoxSession& session) {
  std::vector<std::optional<std::int64_t>> places;
  places.reserve(identifiers.size());
  for (const std::string& identifier : identifiers) {
    const Value info = session.clientInfoForRecordWithIdentifier(identifier);
    places.push_back(info.isNumber() ? std::optional(info.int64Value()) : std::nullopt);
  }
  // Where none has a place, as in a first sync, the order stays as it is.
  if (std::none_of(places.begin(), places.end(), [](const auto& place) { return place.has_value(); })) return;
  std::vector<std::pair<std::optional<std::int64_t>, std::string>> keyed;
  keyed.reserve(identifiers.size());
  for (std::size_t index = 0; index < identifiers.size(); ++index)
    keyed.emplace_back(places[index], std::move(identifiers[index]));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& left, const auto& right) {
    if (!left.first || !right.first) return left.first.has_value() && !right.first.has_value();
    return *left.first < *right.first;
  });
  identifiers.clear();
  for (auto& entry : keyed) identifiers.push_back(std::move(entry.second));
}

GenericAssembler::GenericAssembler(const context::PhoneDescription& phone, std::string masterEntity,
                                   std::shared_ptr<KYVSyncDataClassHelper> helper)
    : _helper(std::move(helper)), _masterEntity(std::move(masterEntity)), _manager(phone.manager()) {
  KYV_ASSERT(_helper && !_masterEntity.empty());
  const Names relationKeys = _helper->masterRelationKeysForMasterEntity(_masterEntity);
  _relationKeysToSubEntities = _helper->relationKeysToSubEntitiesForMasterEntity(_masterEntity);
  _entityToBackRelationShip = _helper->entityToBackRelationShipForMasterEntity(_masterEntity);
  _extraKeys = _helper->extraKeysForMasterEntity(_masterEntity);

  // A relation that the phone does not hold is never assembled and never split.
  const Names* phoneKeys = phone.allKeysForEntity(_masterEntity);
  // The entities come from the phone's description, so a missing one is a bad description, not our mistake.
  if (!phoneKeys) raiseInvalidArgument("the phone holds nothing of %@", _masterEntity);
  for (const std::string& key : relationKeys) {
    if (contains(*phoneKeys, key)) {
      _masterRelationKeys.push_back(key);
    } else {
      QVL_LOG("removing %@", key);
    }
  }
  QVL_LOG("we got %@", Value(_masterRelationKeys));

  Names entities;
  for (const std::string& key : _masterRelationKeys) {
    const std::string& subEntity = subEntityOf(key);
    // A relation that the phone holds, of records it lists nothing of: its records could not be cut to the phone.
    if (!phone.allKeysForEntity(subEntity))
      raiseInvalidArgument("the phone holds %@ of %@ but nothing of %@", key, _masterEntity, subEntity);
    entities.push_back(subEntity);
  }
  entities.push_back(_masterEntity);
  _subEntityToFieldFormatter = entityFormattersForEntities(phone, entities, _helper);
  _fieldFormatter = _subEntityToFieldFormatter[_masterEntity];
  if (!_fieldFormatter) QVL_LOG("no formatter for %@", _masterEntity);
}

GenericAssembler::~GenericAssembler() = default;

const std::string& GenericAssembler::subEntityOf(std::string_view relationKey) const {
  const std::string* entity = lookUp(_relationKeysToSubEntities, relationKey);
  KYV_ASSERT_MESSAGE(entity, "no sub-entity for the relation %@", relationKey);
  return *entity;
}

const std::string* GenericAssembler::backRelationOf(std::string_view subEntity) const {
  return lookUp(_entityToBackRelationShip, subEntity);
}

EntityFormatter* GenericAssembler::formatterForEntity(std::string_view entity) const {
  const auto* formatter = lookUp(_subEntityToFieldFormatter, entity);
  return formatter ? formatter->get() : nullptr;
}

void GenericAssembler::setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot) {
  for (const auto& entry : _subEntityToFieldFormatter) entry.second->_setSnapShot(snapshot);
}

void GenericAssembler::awakeFromSynchronization() {
  for (const auto& entry : _subEntityToFieldFormatter) entry.second->awakeFromSynchronization();
}

std::shared_ptr<GenericDataClass> GenericAssembler::buildObjectFromEngineEntities(const Dictionary& record,
                                                                                  std::string_view recordIdentifier,
                                                                                  bool shouldRefuse,
                                                                                  const TavoxChange*) {
  TavoxSession& session = _manager.currentSession();
  KYV_ASSERT(entityNameOf(record) == _masterEntity);

  std::optional<Dictionary> master = record;
  master->removeIf([&](const std::string& key, const Value& value) { return isExtraKey(key) || isEmptyText(value); });
  if (_fieldFormatter) master = _fieldFormatter->formatRecord(std::move(*master));
  if (!master) {
    QVL_LOG("you cannot refuse the master record, use filtering instead");
    // Only an object meant for the phone answers for its sub-records; a look at the phone's view changes nothing.
    if (shouldRefuse) refuseSubRecordsOf(record, session);
    return nullptr;
  }

  auto object = emptyObject();
  object->setDelegate(this);
  object->setOriginalRecord(record);
  object->setMasterIdentifier(recordIdentifier);
  // The relations are filled from the snapshot's sub-records below.
  master->removeIf([&](const std::string& key, const Value&) { return contains(_masterRelationKeys, key); });
  object->setMainAttributes(std::move(*master));
  for (const std::string& key : _masterRelationKeys)
    _buildMultiValueFromRelation(key, recordIdentifier, *object, shouldRefuse);
  if (_fieldFormatter) _fieldFormatter->formatAssembledRecord(*object);
  QVL_LOG("building\n%@", object->description());
  return object;
}

void GenericAssembler::refuseSubRecordsOf(const Dictionary& record, TavoxSession& session) const {
  for (const std::string& key : _masterRelationKeys)
    for (const std::string& identifier : identifiersIn(record[key]))
      context::refuseInSpaceForIdentifier(session, identifier);
}

void GenericAssembler::_buildMultiValueFromRelation(const std::string& relationKey, std::string_view masterIdentifier,
                                                    GenericDataClass& object, bool shouldRefuse) {
  const std::shared_ptr<TavoxRecordSnapshot> snapshot = _manager.recordSnapShot();
  KYV_ASSERT(snapshot);
  const Names identifiers = snapshot->targetIdentifiersForRelationshipName(relationKey, masterIdentifier);
  QVL_LOG("snapshot targetIdentifiersForRelationshipName: %@\nwithSourceIdentifierinspecting: %@\ngives %@",
          relationKey, masterIdentifier, Value(identifiers));
  if (identifiers.empty()) return;

  if (shouldRefuse) rememberEngineOrder(identifiers);
  const NameSet kept = offerSubRecords(relationKey, identifiers, *snapshot, object, shouldRefuse);
  if (!isExtraKey(relationKey)) listKeptSubRecords(relationKey, identifiers, kept, object);
}

// The engine's order, which the phone loses: reading the relation back sorts by it. A repeated identifier keeps the
// position of its last occurrence.
void GenericAssembler::rememberEngineOrder(const Names& identifiers) {
  TavoxSession& session = _manager.currentSession();
  for (std::size_t position = 0; position < identifiers.size(); ++position)
    session.setClientInfo(static_cast<std::int64_t>(position), identifiers[position]);
}

// Offers each sub-record once, in the transformer's order, and answers the identifiers of those the object took.
NameSet GenericAssembler::offerSubRecords(const std::string& relationKey, const Names& identifiers,
                                          const TavoxRecordSnapshot& snapshot, GenericDataClass& object,
                                          bool shouldRefuse) {
  const std::string& subEntity = subEntityOf(relationKey);
  const Names* subKeys = _manager.phone().allKeysForEntity(subEntity);
  const Records records = context::recordsWithIdentifiers(snapshot, identifiers, subKeys ? *subKeys : Names());
  QVL_LOG("We got the bag\n%@", Value(Names(keysOf(records))));

  SubRecordSuffixes suffixes;
  NameMap<std::int32_t> counts;
  NameSet kept;
  for (const std::string& identifier : offeringOrder(identifiers, records, subEntity)) {
    const Dictionary* found = lookUp(records, identifier);
    if (!found) {
      QVL_LOG("bug in the engine, we get a record ID the truth knows nothing about, skipping it");
      continue;
    }
    Value type;
    // A copy: a sub-record that formatting refuses is looked at again as the engine holds it.
    std::optional<Dictionary> subRecord = offerSubRecord(*found, subEntity, relationKey, object, counts, type);
    if (!subRecord) subRecord = keptAsThePhoneWroteIt(*found, subEntity, relationKey, object, type);
    if (subRecord) {
      const std::string suffix = suffixes.next(subEntity, type);
      kept.insert(identifier);
      QVL_LOG("hash %@", suffix);
      object.addValue(std::move(*subRecord), relationKey, suffix, identifier);
    } else if (shouldRefuse) {
      object.addForLaterRefusal(identifier);
      if (refusesContent(*found, subEntity)) _helper->phoneCannotHoldSubRecord(object, *found);
    }
  }
  return kept;
}

// A sub-record that formatting refuses still goes to the phone that wrote it so, while that phone has room for it: the
// user's own entry must not vanish from the phone because its description has no name for its kind.
std::optional<Dictionary> GenericAssembler::keptAsThePhoneWroteIt(const Dictionary& subRecord,
                                                                  const std::string& subEntity,
                                                                  const std::string& relationKey,
                                                                  const GenericDataClass& object, Value& type) const {
  EntityFormatter* formatter = formatterForEntity(subEntity);
  const std::int32_t limit = formatter ? formatter->maxRecord() : 0;
  if (limit > 0 && object.numberOfItemForMultiKey(relationKey) >= static_cast<std::size_t>(limit)) return std::nullopt;
  if (!_helper->phoneWroteSubRecord(object, subRecord, subEntity)) return std::nullopt;
  QVL_LOG("the phone keeps the sub record as it wrote it: %@", subRecord);
  Dictionary kept = subRecord;
  if (formatter) formatter->onlyKeepCorlaneKey(kept);
  type = kept[TypeKey];
  return kept;
}

// Whether formatting alone refuses the sub-record, whatever room the phone has left.
bool GenericAssembler::refusesContent(const Dictionary& subRecord, const std::string& subEntity) const {
  EntityFormatter* formatter = formatterForEntity(subEntity);
  return formatter && !formatter->formatRecord(subRecord);
}

// The engine's order without repetitions, as the transformer sorts it: the phone drops the last ones when it is full.
Names GenericAssembler::offeringOrder(const Names& identifiers, const Records& records,
                                      std::string_view subEntity) const {
  Names order;
  NameSet seen;
  for (const std::string& identifier : identifiers)
    if (seen.insert(identifier).second) order.push_back(identifier);
  _helper->sortRelation(order, records, subEntity);
  return order;
}

// The master lists the sub-records the phone takes in the engine's order, repetitions included.
void GenericAssembler::listKeptSubRecords(const std::string& relationKey, const Names& identifiers, const NameSet& kept,
                                          GenericDataClass& object) const {
  Array relation;
  for (const std::string& identifier : identifiers) {
    if (kept.contains(identifier)) {
      relation.emplace_back(identifier);
    } else {
      QVL_LOG("record %@ has been rejected", identifier);
    }
  }
  if (!relation.empty()) object.setRelation(std::move(relation), relationKey);
}

std::optional<Dictionary> GenericAssembler::offerSubRecord(Dictionary subRecord, const std::string& subEntity,
                                                           const std::string& relationKey, GenericDataClass& object,
                                                           NameMap<std::int32_t>& counts, Value& type) {
  std::optional<Dictionary> offered = std::move(subRecord);
  if (EntityFormatter* formatter = formatterForEntity(subEntity)) {
    const std::int32_t limit = formatter->maxRecord();
    if (limit > 0 && object.numberOfItemForMultiKey(relationKey) >= static_cast<std::size_t>(limit)) {
      QVL_LOG("already too many records");
      offered.reset();
    } else {
      offered = formatter->canAppendAndFormatSubRecord(std::move(*offered), object, counts, &type);
    }
    if (!offered) QVL_LOG("This sub record has been rejected");
  }
  if (type.isAbsent() && offered) type = (*offered)[TypeKey];
  return offered;
}

std::optional<Dictionary> GenericAssembler::formattedMaster(const Dictionary& phoneRecord,
                                                            const std::string& masterIdentifier) const {
  if (!_fieldFormatter) return std::nullopt;
  // Each relation's value is replaced (or, for an extra key, removed) once its sub-records are split off, and the
  // standard formatting of a master reads attributes alone: an empty list holds its place, so that the phone's
  // sub-records are not copied only to be thrown away, and the list of identifiers later takes that place without
  // moving the keys after it.
  Dictionary::Entries entries;
  entries.reserve(phoneRecord.size() + 1);
  for (const auto& [key, value] : phoneRecord)
    entries.emplace_back(key, contains(_masterRelationKeys, key) ? Value(Array{}) : value);
  Dictionary master = Dictionary::fromEntries(std::move(entries));
  // The phone's own values win over the entity and the custom fields.
  Dictionary own{{TavoxRecordEntityNameKey, _masterEntity}};
  _helper->addCustomField(own, masterIdentifier);
  for (const auto& [key, value] : own)
    if (!master.contains(key)) master.set(key, value);
  return _fieldFormatter->standardFormatOnRecord(std::move(master));
}

bool GenericAssembler::buildsRecordsFromObject(GenericDataClass& object) {
  return formattedMaster(object.mutableDictionary(), object.masterIdentifier()).has_value();
}

Records GenericAssembler::buildRecordsFromObject(GenericDataClass& object) {
  // Read, not changed, while the records are built; a phone's full send passes every object here.
  const Dictionary& phoneRecord = object.mutableDictionary();
  const std::string masterIdentifier = object.masterIdentifier();
  Records result;

  std::optional<Dictionary> formatted = formattedMaster(phoneRecord, masterIdentifier);
  if (!formatted) {
    QVL_LOG("how is it possible that the phone pushes a degenerated record");
    return result;
  }
  for (const std::string& key : _masterRelationKeys)
    splitRelation(phoneRecord, key, masterIdentifier, *formatted, result);
  result.insert_or_assign(masterIdentifier, std::move(*formatted));
  return result;
}

void GenericAssembler::splitRelation(const Dictionary& phoneRecord, const std::string& relationKey,
                                     std::string_view masterIdentifier, Dictionary& master, Records& result) {
  const Value& values = phoneRecord[relationKey];
  QVL_LOG("relation %@ %p", relationKey, describeAddress(&values));
  if (values.isAbsent()) return;
  const Array& elements = values.elements();

  const std::string& subEntity = subEntityOf(relationKey);
  const std::string* backRelation = backRelationOf(subEntity);
  EntityFormatter* formatter = formatterForEntity(subEntity);
  SubRecordSuffixes suffixes;
  Names identifiers;
  identifiers.reserve(elements.size());
  for (std::size_t index = 0; index < elements.size(); ++index) {
    Value type;
    std::optional<Dictionary> subRecord = subRecordForMultiValue(elements, index, subEntity, &type);
    if (subRecord && formatter) subRecord = formatter->standardFormatOnRecord(std::move(*subRecord));
    if (!subRecord) {
      QVL_LOG("the device pushes a degenerated record");
      continue;
    }
    subRecord->set(TavoxRecordEntityNameKey, subEntity);
    if (backRelation) {
      Array link;  // Made in place: a list of names would be copied once more into the value.
      link.emplace_back(std::string(masterIdentifier));
      subRecord->set(*backRelation, Value(std::move(link)));
    }
    const std::string suffix = suffixes.next(subEntity, type);
    std::string identifier;
    identifier.reserve(masterIdentifier.size() + suffix.size());
    identifier.append(masterIdentifier).append(suffix);
    result.insert_or_assign(identifier, std::move(*subRecord));
    identifiers.push_back(std::move(identifier));
  }

  if (isExtraKey(relationKey)) {
    master.remove(relationKey);
    return;
  }
  QVL_LOG("relation is %@", Value(identifiers));
  sortByClientInfo(identifiers, _manager.currentSession());
  QVL_LOG("sorted relation is %@", Value(identifiers));
  // The identifiers are not needed once listed: they move into the master.
  Array listed;
  listed.reserve(identifiers.size());
  for (std::string& identifier : identifiers) listed.emplace_back(std::move(identifier));
  master.set(relationKey, std::move(listed));
}

std::optional<Dictionary> GenericAssembler::subRecordForMultiValue(const Array& values, std::size_t index,
                                                                   std::string_view, Value* type) const {
  if (index >= values.size() || !values[index].dictionary()) return std::nullopt;
  const Dictionary& element = *values[index].dictionary();
  if (type) {
    if (const Value& given = element[TypeKey]; given.isPresent()) *type = given;
  }
  return element;
}

Dictionary GenericAssembler::reassembledRecordWithRecords(const Records& records, std::string_view recordIdentifier,
                                                          const context::PhoneDescription& phone) const {
  const Dictionary* main = lookUp(records, recordIdentifier);
  KYV_ASSERT(main && !entityNameOf(*main).empty());
  const Names none;
  const Names* mainKeys = phone.allKeysForEntity(entityNameOf(*main));
  Dictionary result = vtl_slice(*main, mainKeys ? *mainKeys : none);

  for (const std::string& key : _masterRelationKeys) {
    const Names identifiers = identifiersIn((*main)[key]);
    if (identifiers.empty()) {
      result.remove(key);
      continue;
    }
    const std::string& subEntity = subEntityOf(key);
    const std::string* backRelation = backRelationOf(subEntity);
    const Names* listed = phone.allKeysForEntity(subEntity);
    const Names& subKeys = listed ? *listed : none;
    Array list;
    for (const std::string& identifier : identifiers) {
      const Dictionary* subRecord = lookUp(records, identifier);
      if (!subRecord) {
        QVL_LOG("we should have the subrecord at this stage: %@", identifier);
        continue;
      }
      Dictionary copy = vtl_slice(*subRecord, subKeys);
      if (backRelation) copy.remove(*backRelation);
      copy.remove(TavoxRecordEntityNameKey);
      list.emplace_back(std::move(copy));
    }
    result.set(key, std::move(list));
  }
  return result;
}

void GenericAssembler::cleanUpSubMutableRecord(Dictionary& subRecord) {
  // One pass over the record for both keys: each removal on its own moves every key after it.
  const std::string* backRelation = backRelationOf(entityNameOf(subRecord));
  subRecord.removeIf([&](const std::string& key, const Value&) {
    return key == TavoxRecordEntityNameKey || (backRelation && key == *backRelation);
  });
}

}  // namespace conduit::records

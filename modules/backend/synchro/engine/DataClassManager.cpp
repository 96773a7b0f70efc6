#include "backend/synchro/engine/DataClassManager.h"

#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/CollectionAdditions.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/context/RecordSyncAdditions.h"
#include "backend/synchro/engine/KYVSyncChangeEnumerator.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/engine/SyncConduitManager.h"
#include "backend/synchro/records/GenericAssembler.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

namespace conduit::engine {
namespace {

constexpr char ArchiveClassName[] = "DataClassManager";
constexpr char DeviceDataBaseKey[] = "deviceDataBase";
// A forbidden change of a read-only record by the phone.
constexpr int ACLViolationCode = 9500;

// The phone refused the content of a change; anything else (a full memory, a dropped link) is no verdict on it.
constexpr int ContentRefusalCode = 5000;

// The members of an unanswered addition as the record store keeps it.
constexpr char UnansweredSentKey[] = "sent";
constexpr char UnansweredSuffixesKey[] = "suffixes";

std::string describe(const TavoxChange& change) {
  return formatText("%d %@\n%@", static_cast<int>(change.type), change.recordIdentifier, change.record);
}

}  // namespace

GenericRecordAssembler::GenericRecordAssembler(std::unique_ptr<records::GenericAssembler> assembler,
                                               const context::PhoneDescription& phone)
    : _assembler(std::move(assembler)), _phone(phone) {}

GenericRecordAssembler::~GenericRecordAssembler() = default;

std::shared_ptr<records::GenericDataClass> GenericRecordAssembler::buildObjectFromEngineEntities(
    const Dictionary& record, std::string_view recordIdentifier, bool shouldRefuse, const TavoxChange* originalChange) {
  return _assembler->buildObjectFromEngineEntities(record, recordIdentifier, shouldRefuse, originalChange);
}

Records GenericRecordAssembler::buildRecordsFromObject(records::GenericDataClass& object) {
  return _assembler->buildRecordsFromObject(object);
}

bool GenericRecordAssembler::buildsRecordsFromObject(records::GenericDataClass& object) {
  return _assembler->buildsRecordsFromObject(object);
}

Dictionary GenericRecordAssembler::reassembledRecordWithRecords(const Records& records,
                                                                std::string_view recordIdentifier) {
  return _assembler->reassembledRecordWithRecords(records, recordIdentifier, _phone);
}

void GenericRecordAssembler::setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot) {
  _assembler->setSnapShotForPullPhase(snapshot);
}

void GenericRecordAssembler::awakeFromSynchronization() { _assembler->awakeFromSynchronization(); }

// ---- Set-up, stored state and the phone's changes ----

DataClassManager::DataClassManager(std::string deviceDataClass, DataClassDriver& driver)
    : SyncDataClassManager(std::move(deviceDataClass)), _manager(driver) {}

DataClassManager::~DataClassManager() = default;

void DataClassManager::initialise(const Dictionary& properties) {
  if (properties.empty()) {
    QVL_LOG("no context for %@", deviceDataClass());
  } else {
    QVL_LOG("called setValues for %@ with %@", deviceDataClass(), properties);
    // The transformer is not made yet: keys that the manager does not know are dropped here, and reach the
    // transformer with the whole dictionary below.
    for (const auto& [key, value] : properties) setValueForKey(key, value);
  }
  const PhoneClasses::HelperMaker maker = recordTransformerClassFromDataClassProperties(properties);
  if (maker) _transformer = maker(properties);
  if (!_transformer) {
    QVL_LOG("no helper class for %@", deviceDataClass());
    raiseInvalidArgument("fix the phone description, a dataclass manager must have an helper class");
  }
  _transformer->setDataClassManager(this);
}

bool DataClassManager::setOption(std::string_view key, const Value& value) {
  if (key != "needsDeleteAddOnModify") return false;
  _needsDeleteAddOnModify = value.boolValue();
  return true;
}

void DataClassManager::setValueForKey(std::string_view key, const Value& value) {
  if (setOption(key, value)) return;
  if (_transformer) return _transformer->applyOptions(Dictionary{{key, value}});
  QVL_LOG("ignored: %@ -> %@", key, value);
}

Names DataClassManager::entities() const {
  KYV_ASSERT_MESSAGE(_transformer, "_transformer");
  const Names possible = _transformer->allPossibleEntities();
  KYV_ASSERT_MESSAGE(!possible.empty(), "[entities count] > 0");
  const Names supported = _manager.syncClient().supportedEntityNames();
  const NameSet supportedSet(supported.begin(), supported.end());
  NameSet kept;
  for (const std::string& entity : possible)
    if (supportedSet.contains(entity)) kept.insert(entity);
  Names result(kept.begin(), kept.end());
  QVL_LOG("computed %@", result);
  // The client's entities come with the phone's description: a class of which the client holds none is a bad
  // description, not our mistake.
  if (result.empty())
    raiseInvalidArgument("no entities enabled?, this is strange: the client holds none of the entities of %@",
                         deviceDataClass());
  return result;
}

Names DataClassManager::subEntities() const {
  const Names masters = masterEntities();
  Names result;
  for (const std::string& entity : entities())
    if (!contains(masters, entity)) result.push_back(entity);
  return result;
}

records::KYVSyncDataClassHelper& DataClassManager::dataClassHelper() {
  KYV_ASSERT_MESSAGE(_transformer, "_transformer");
  return *_transformer;
}

TavoxSession& DataClassManager::syncSession() const { return _manager.currentSession(); }

KYVSyncDeviceManager& DataClassManager::kyvDeviceManager() const {
  KYV_ASSERT_MESSAGE(_kyvDeviceManager, "_deviceManager");
  return *_kyvDeviceManager;
}

KYVSyncDataClassStore& DataClassManager::store() const {
  return kyvDeviceManager().storeForDeviceDataClass(deviceDataClass());
}

void DataClassManager::setSlowSync() {
  QVL_LOG("%@ will slowSync", deviceDataClass());
  _slowSync = true;
  store().forceSlowSync();
}

bool DataClassManager::_isIndexOnPhone(std::string_view identifier) const { return store().isPhoneIndex(identifier); }

std::string DataClassManager::_indexOnPhoneForIdentifier(std::string_view identifier) const {
  return store().toPhoneIndex(identifier);
}

std::string DataClassManager::_recordIdentifierForIndexOnThePhone(std::string_view phoneIndex) const {
  return store().fromPhoneIndex(phoneIndex);
}

Names DataClassManager::allRecordsKeysOfDevice() const {
  return kyvDeviceManager().allRecordsKeysOfDataclass(deviceDataClass());
}

void DataClassManager::prepareAssemblers() {
  KYV_ASSERT_MESSAGE(!_assemblers, "nil == _assemblers");
  _assemblers.emplace();
  for (const std::string& entity : masterEntities()) {
    KYV_ASSERT_MESSAGE(!_assemblers->contains(entity), "[_assemblers objectForKey:entity] == nil");
    _assemblers->emplace(entity, allocateAssemblerForEntityName(entity));
  }
}

std::unique_ptr<RecordAssembler> DataClassManager::allocateAssemblerForEntityName(std::string_view entity) {
  KYV_ASSERT_MESSAGE(_transformer, "_transformer");
  return std::make_unique<GenericRecordAssembler>(
      std::make_unique<records::GenericAssembler>(_manager.phone(), std::string(entity), _transformer),
      _manager.phone());
}

RecordAssembler* DataClassManager::assemblerForEntityName(std::string_view entity) const {
  KYV_ASSERT_MESSAGE(_assemblers, "prepareAssemblers was not called");
  if (const auto found = _assemblers->find(entity); found != _assemblers->end()) return found->second.get();
  QVL_LOG("no assembler for entity %@", entity);
  return nullptr;
}

RecordAssembler* DataClassManager::assemblerForRecord(const Dictionary& record) const {
  // The entity of a phone record comes from the parser: one that names none has no assembler, and is not pushed.
  const std::string& entity = entityNameOf(record);
  if (entity.empty()) {
    QVL_LOG("no entity name in %@", record);
    return nullptr;
  }
  return assemblerForEntityName(entity);
}

void DataClassManager::setDeviceManager(SyncDeviceManager* deviceManager) {
  KYV_ASSERT_MESSAGE(deviceManager, "_deviceManager");
  if (deviceManager == SyncDataClassManager::deviceManager()) return;
  auto* kyvDeviceManager = dynamic_cast<KYVSyncDeviceManager*>(deviceManager);
  KYV_ASSERT_MESSAGE(kyvDeviceManager, "the device manager keeps no record stores");
  SyncDataClassManager::setDeviceManager(deviceManager);
  _kyvDeviceManager = kyvDeviceManager;
  _kyvDeviceManager->setDataClassManager(*this, deviceDataClass());
}

std::string DataClassManager::_key() const { return formatText(context::DataClassManagerKeyFormat, deviceDataClass()); }

void DataClassManager::willStartSync() {
  // Asked for only to check that the host began a session.
  (void)syncSession();
  const int version = kyvDeviceManager().propertyForKey(DBVersionKey, deviceDataClass()).intValue();
  if (version > 0 && version != DBVersion) {
    QVL_LOG("invalid version number %d for %@", version, deviceDataClass());
    raiseInvalidArgument("invalid version number, you should remove your phone from Tavox and add it again");
  }
  postInitWithDictionary();
  // Nobody writes this key any longer; what an earlier version left there would only mislead.
  _manager.syncClient().setObject(Value(), _key());
  for (const auto& [entity, assembler] : *_assemblers) assembler->awakeFromSynchronization();
}

std::string DataClassManager::acceptancePartKey(int index) {
  return formatText("%@.%d", UnconfirmedAcceptancesKey, index);
}

void DataClassManager::postInitWithDictionary() {
  // Taken rather than read, so that the store keeps no copy of them in its cache for the rest of the sync.
  Value acceptances = store().takeProperty(UnconfirmedAcceptancesKey);
  _storedAcceptanceParts = KeptAcceptance::partsOf(acceptances);
  _unconfirmedAcceptances = KeptAcceptance::read(
      std::move(acceptances), [&](int index) { return store().takeProperty(acceptancePartKey(index)); });
  const Value unanswered = kyvDeviceManager().propertyForKey(UnansweredAdditionsKey, deviceDataClass());
  _unansweredAdditions = unanswered.dictionary() ? *unanswered.dictionary() : Dictionary{};
  const Value stored = kyvDeviceManager().propertyForKey(InvalidatedIDsKey, deviceDataClass());
  if (stored.isAbsent() || stored.isNull()) {
    _invalidatedIDs.reset();
    return;
  }
  const Names identifiers = stored.names();
  _invalidatedIDs = NameSet(identifiers.begin(), identifiers.end());
  if (!_invalidatedIDs->empty())
    QVL_LOG("we still have those id to invalidate (we were probably cancelled previously): %@", identifiers);
}

void DataClassManager::archiveInDictionary() {
  // Handed over rather than copied: there is one for every record that the phone took. They go in the same
  // transaction as everything else of this sync, so a cut one leaves those of before.
  KYVSyncDataClassStore& file = store();
  const Value parts = KeptAcceptance::store(std::exchange(_unconfirmedAcceptances, {}), [&](int index, Value part) {
    file.replaceProperty(std::move(part), acceptancePartKey(index));
  });
  for (int stale = KeptAcceptance::partsOf(parts); stale < _storedAcceptanceParts; ++stale)
    file.removeProperty(acceptancePartKey(stale));
  _storedAcceptanceParts = KeptAcceptance::partsOf(parts);
  file.replaceProperty(parts, UnconfirmedAcceptancesKey);
  kyvDeviceManager().setProperty(Value(_unansweredAdditions), UnansweredAdditionsKey, deviceDataClass());
  if (_invalidatedIDs) kyvDeviceManager().setProperty(Value(*_invalidatedIDs), InvalidatedIDsKey, deviceDataClass());
}

Value DataClassManager::toValue() const {
  return Dictionary{{ArchiveClassKey, ArchiveClassName}, {DeviceDataBaseKey, deviceDataClass()}};
}

DataClassManager* DataClassManager::fromValue(const Value& archive) {
  if (archive[ArchiveClassKey] != Value(ArchiveClassName)) return nullptr;
  const std::string* name = archive[DeviceDataBaseKey].text();
  // A stored archive is outside input: one without a name finds no manager.
  if (!name) {
    QVL_LOG("cannot find manager with name %@", "(null)");
    return nullptr;
  }
  // Read outside a sync, an archive names no running manager.
  SyncConduitManager* driver = SyncConduitManager::managerForCurrentThread();
  auto* manager = driver ? dynamic_cast<DataClassManager*>(driver->managerForDeviceDataClass(*name)) : nullptr;
  if (!manager) QVL_LOG("cannot find manager with name %@", *name);
  return manager;
}

void DataClassManager::processChangesFromDevice(Error& error) {
  replayUnconfirmedAcceptances();
  kyvDeviceManager().getChangesForDeviceDataClass(deviceDataClass(), error);
}

void DataClassManager::deviceAddObject(std::shared_ptr<records::GenericDataClass> object) {
  addObjectToCorlane(object);
}

void DataClassManager::deviceModifyObject(std::shared_ptr<records::GenericDataClass> object) {
  deviceAddObject(std::move(object));
}

Records DataClassManager::buildRecordsFromObject(records::GenericDataClass& object) {
  RecordAssembler* assembler = assemblerForRecord(object.mutableDictionary());
  if (!assembler) return {};
  return assembler->buildRecordsFromObject(object);
}

void DataClassManager::addObjectToCorlane(const std::shared_ptr<records::GenericDataClass>& object) {
  meetAcceptedRecord(object->masterIdentifier());
  Records records = buildRecordsFromObject(*object);
  QVL_LOG("pushing %@ to the engine", records);
  context::applyChangesFromDictionary(syncSession(), std::move(records));
}

void DataClassManager::deviceDeleteForKey(std::string_view key) { deleteObjectInCorlaneWithRecordIdentifier(key); }

void DataClassManager::deleteObjectInCorlaneWithRecordIdentifier(std::string_view identifier) {
  QVL_LOG("We delete key %@", identifier);
  syncSession().deleteRecordWithIdentifier(identifier);
}

void DataClassManager::deviceDeleteOnSlowSyncForKey(std::string_view key) {
  // The engine deletes by itself what a full push leaves out.
  QVL_LOG("device delete by omission: %@", key);
}

void DataClassManager::endOfChangesFromDevice() { QVL_LOG("called here for %@", deviceDataClass()); }

void DataClassManager::restoreRecordForPhoneIdentifier(std::string_view key) {
  context::clientLostRecordAndSubRecordsWithIdentifier(syncSession(), key, true, true);
}

void DataClassManager::aclViolationOnRecord(const Dictionary& /*record*/, const Dictionary& properties) {
  const std::optional<std::string> reason = localizedReasonFromProperties(properties);
  _manager.reportWarning(kyvErrorWithDomain(KYVSyncErrorDomain, ACLViolationCode, reason ? Value(*reason) : Value()));
}

std::optional<std::string> DataClassManager::localizedReasonFromProperties(const Dictionary& /*properties*/) {
  QVL_LOG("should be redifined for %@", deviceDataClass());
  return std::nullopt;
}

void DataClassManager::reportNonFatalError(const Error& error) {
  _manager.reportWarning(specializeErrorIfPossible(error));
}

Error DataClassManager::specializeErrorIfPossible(const Error& error) { return error; }

// ---- The engine's changes on their way to the phone, the phone's answers to them, and the end of a sync ----

void DataClassManager::setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot) {
  if (!_assemblers) return;
  for (const auto& [entity, assembler] : *_assemblers) assembler->setSnapShotForPullPhase(snapshot);
}

void DataClassManager::processChangesFromEngine(Error& error) {
  QVL_LOG("downloading changes from engine for %@", deviceDataClass());
  pullChangesForEntities(masterEntities(), true, error);
  if (error) {
    QVL_LOG("error when pulling master entities: %@", error.description());
  } else {
    pullChangesForEntities(subEntities(), false, error);
    if (error) QVL_LOG("error when pulling sub entities: %@", error.description());
  }
  endOfChangesFromEngine();
}

void DataClassManager::pullChangesForEntities(const Names& entities, bool areMasters, Error& error) {
  KYV_ASSERT_MESSAGE(!error, "!*error");
  if (entities.empty()) return;
  QVL_LOG("changeEnumeratorForEntityNames: %@", entities);
  const std::unique_ptr<KYVSyncChangeEnumerator> changes = kyvChangeEnumeratorForEntitityNames(_manager, entities);
  KYV_ASSERT_MESSAGE(changes, "changes");
  (void)kyvDeviceManager();
  const bool sendsEarly = sendsWhileReadingEngine();
  // The phone may still be storing the last batch sent: its answers are taken before anything else is done, also
  // when the reading stops short, since the phone has it all the same.
  try {
    while (std::optional<TavoxChange> change = changes->nextObject()) {
      handleEngineChange(*changes, *change, areMasters);
      if (sendsEarly) kyvDeviceManager().sendFilledBatch(deviceDataClass());
    }
  } catch (...) {
    if (sendsEarly) kyvDeviceManager().answerFilledBatches();
    throw;
  }
  if (sendsEarly) kyvDeviceManager().answerFilledBatches();
}

void DataClassManager::handleEngineChange(KYVSyncChangeEnumerator& changes, TavoxChange& change, bool areMasters) {
  QVL_LOG("Engine sends\n%@", describe(change));
  if (change.recordIdentifier.empty()) {
    // Nothing could be queued, acknowledged or remapped under it.
    QVL_LOG("a change without identifier, skipped");
    return;
  }
  if (_invalidatedIDs) _invalidatedIDs->erase(change.recordIdentifier);

  if (change.type == TavoxChange::Type::Deletion) {
    if (areMasters) return engineDeleteForKey(change.recordIdentifier);
    // The master's own change, which the engine gives with it, sends the phone what is left.
    QVL_LOG("delete of a subrecord, we don't care");
    return context::acceptDeletionInSpaceForKey(syncSession(), change.recordIdentifier);
  }
  if (change.type != TavoxChange::Type::Addition && change.type != TavoxChange::Type::Modification) return;

  // A changed sub-record reaches the phone inside its master.
  if (areMasters) return sendToPhone(change.record, change.recordIdentifier, change, true);
  std::string identifier;
  if (const std::optional<Dictionary> master = masterOfChangedSubRecord(changes, change, identifier))
    sendToPhone(*master, identifier, change, false);
}

std::optional<Dictionary> DataClassManager::masterOfChangedSubRecord(KYVSyncChangeEnumerator& changes,
                                                                     TavoxChange& change, std::string& identifier) {
  if (_hasProcessedMasterRecordOfRecord(change.record)) {
    QVL_LOG("we already processed the master record");
    return std::nullopt;
  }
  // Only a record that names its entity can wait for a later walk over that entity.
  if (entityNameOf(change.record).empty()) {
    QVL_LOG("no record in %@", describe(change));
    return std::nullopt;
  }
  // A sub-record can only reach the phone inside its master; one added before its master went waits for the next
  // walk over its entity.
  if (change.type == TavoxChange::Type::Addition) {
    changes.skipChange(change);
    return std::nullopt;
  }
  identifier.clear();
  std::optional<Dictionary> master = _followRelationToMasterEntity(change.record, identifier);
  if (!master) {
    QVL_LOG("we could not find a record");
    return std::nullopt;
  }
  if (!contains(entities(), entityNameOf(*master))) {
    changes.skipChange(change);
    return std::nullopt;
  }
  QVL_LOG("following the rel, we found:\n%@", *master);
  return master;
}

void DataClassManager::sendToPhone(const Dictionary& record, const std::string& identifier, const TavoxChange& change,
                                   bool areMasters) {
  if (_sentMasterRecordIds.contains(identifier)) {
    QVL_LOG("we have already processed this guy: %@", identifier);
    return;
  }
  if (record.empty()) {
    QVL_LOG("no record in %@", describe(change));
    return;
  }
  QVL_LOG("record is %@", record);
  const std::shared_ptr<records::GenericDataClass> object =
      assembleRecord(record, identifier, true, areMasters ? &change : nullptr);
  if (!object) {
    QVL_LOG("this is a false modify");
    return;
  }
  _sentMasterRecordIds.insert(identifier);
  if (areMasters && change.type == TavoxChange::Type::Addition) {
    QVL_LOG("this is an add");
    engineAddObject(object, identifier);
  } else {
    QVL_LOG("this is an modify");
    engineModifyObject(object, identifier);
  }
}

std::shared_ptr<records::GenericDataClass> DataClassManager::assembleRecord(const Dictionary& record,
                                                                            std::string_view identifier,
                                                                            bool shouldRefuse,
                                                                            const TavoxChange* originalChange) {
  if (entityNameOf(record).empty()) {
    QVL_LOG("no entity name in %@", record);
    return nullptr;
  }
  RecordAssembler* assembler = assemblerForRecord(record);
  if (!assembler) return nullptr;
  return assembler->buildObjectFromEngineEntities(record, identifier, shouldRefuse, originalChange);
}

bool DataClassManager::_hasProcessedMasterRecordOfRecord(const Dictionary& record) const {
  // Read in place: every changed sub-record asks this.
  for (const std::string& backRelation : backRelations())
    for (const Value& master : record[backRelation].elements())
      if (const std::string* identifier = master.text(); identifier && _sentMasterRecordIds.contains(*identifier))
        return true;
  return false;
}

std::optional<Dictionary> DataClassManager::_followRelationToMasterEntity(const Dictionary& record,
                                                                          std::string& masterIdentifier) {
  for (const std::string& backRelation : backRelations()) {
    if (std::optional<Dictionary> master = _extractParentRecordFrom(record, backRelation, masterIdentifier)) {
      QVL_LOG("found: %@", *master);
      return master;
    }
  }
  return std::nullopt;
}

std::optional<Dictionary> DataClassManager::_extractParentRecordFrom(const Dictionary& record,
                                                                     std::string_view backRelationShip,
                                                                     std::string& masterIdentifier) {
  const Names parents = record[backRelationShip].names();
  if (parents.empty()) {
    QVL_LOG("could not parent record from %@ with %@", record, backRelationShip);
    return std::nullopt;
  }
  if (parents.size() > 1) QVL_LOG("%@ parameter invalid", "hahu, a back relationship contains more than one record");
  std::optional<Dictionary> parent = context::recordForIdentifier(*_manager.recordSnapShot(), parents.front());
  if (!parent) {
    QVL_LOG("Could not find in the truth record with identifier %@", parents.front());
    return std::nullopt;
  }
  masterIdentifier = parents.front();
  cutToPhoneKeys(*parent);
  return parent;
}

bool DataClassManager::cutToPhoneKeys(Dictionary& record) const {
  const Names* keys = _manager.allKeysForEntity(entityNameOf(record));
  if (keys) kyv_keepKeysFromCollection(record, *keys);
  return keys != nullptr;
}

void DataClassManager::engineAddObject(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key) {
  addObjectOnPhone(object, key);
}

void DataClassManager::engineModifyObject(const std::shared_ptr<records::GenericDataClass>& object,
                                          std::string_view key) {
  modifyObjectOnPhone(object, key);
}

void DataClassManager::engineDeleteForKey(std::string_view key) { deleteOnPhoneForKey(key); }

void DataClassManager::addObjectOnPhone(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                                        DataClassAcker& delegate) {
  queueForPhone(object, key, delegate, false);
}

void DataClassManager::addObjectOnPhone(const std::shared_ptr<records::GenericDataClass>& object,
                                        std::string_view key) {
  addObjectOnPhone(object, key, *this);
}

void DataClassManager::modifyObjectOnPhone(const std::shared_ptr<records::GenericDataClass>& object,
                                           std::string_view key, DataClassAcker& delegate) {
  queueForPhone(object, key, delegate, true);
}

void DataClassManager::modifyObjectOnPhone(const std::shared_ptr<records::GenericDataClass>& object,
                                           std::string_view key) {
  modifyObjectOnPhone(object, key, *this);
}

void DataClassManager::queueForPhone(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                                     DataClassAcker& delegate, bool isModify) {
  KYV_ASSERT_MESSAGE(object && object->masterIdentifier() == key, "[[pseudoRecord masterIdentifier] isEqual:key]");
  QVL_LOG(isModify ? "we receive modify %@ " : "we receive addition %@ ", key);
  // The phone gets the mangled copy; the object itself stays as the engine gave it, for the answer.
  const std::shared_ptr<records::GenericDataClass> mangled = object->copyForPhone();
  mangleAndStorePropertiesForRecord(*mangled);
  _tempStorage.insert_or_assign(std::string(key), object);
  // Sent again: whatever became of the last addition, this one's answer tells.
  _unansweredAdditions.remove(key);
  if (!isModify && &delegate == this)
    _additionsSent.insert_or_assign(std::string(key), mangled->mutableDictionary());  // Cut when kept, if ever.
  if (isModify)
    store().modifyRecordOnDevice(mangled->mutableDictionary(), key, delegate);
  else
    store().addRecordOnDevice(std::move(mangled->mutableDictionary()), key, delegate);  // The copy is done with.
}

void DataClassManager::deleteOnPhoneForKey(std::string_view key, DataClassAcker* delegate) {
  if (delegate) return store().deleteRecordOnDeviceWithRecordIdentifier(key, *delegate);
  deleteOnDeviceAndForgetForKey(key);
}

void DataClassManager::deleteOnPhoneForKey(std::string_view key) { deleteOnPhoneForKey(key, this); }

void DataClassManager::deleteOnDeviceAndForgetForKey(std::string_view key) { store().scheduleDelete(key); }

void DataClassManager::mangleAndStorePropertiesForRecord(records::GenericDataClass& object) {
  dataClassHelper().mangleRecordBeforePushingToDevice(object);
  if (!object.allProperties()) return;
  QVL_LOG("post mangling:\n%@", *object.allProperties());
  kyvDeviceManager().setProperty(Value(*object.allProperties()), object.masterIdentifier(), deviceDataClass());
}

std::shared_ptr<records::GenericDataClass> DataClassManager::bagWithIdentifier(std::string_view key) const {
  if (const auto found = _tempStorage.find(key); found != _tempStorage.end()) return found->second;
  QVL_LOG("cannot find a bag for identifier %@", key);
  return nullptr;
}

std::shared_ptr<records::GenericDataClass> DataClassManager::takeKeptObject(std::string_view key) {
  const auto found = _tempStorage.find(key);
  if (found == _tempStorage.end()) {
    // The answer comes from the phone: a repeated or unknown one is no reason to stop.
    QVL_LOG("no object waits for an answer under %@", key);
    return nullptr;
  }
  std::shared_ptr<records::GenericDataClass> object = std::move(found->second);
  _tempStorage.erase(found);
  // Answered: the copy of what was sent is only for an addition whose answer never comes.
  if (const auto sent = _additionsSent.find(key); sent != _additionsSent.end()) _additionsSent.erase(sent);
  return object;
}

void DataClassManager::phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) {
  if (const std::shared_ptr<records::GenericDataClass> object = takeKeptObject(identifier))
    acceptChangeForIdentifier(identifier, newIdentifier, object);
}

void DataClassManager::phoneAcceptedModificationForIdentifier(std::string_view identifier) {
  const std::shared_ptr<records::GenericDataClass> object = takeKeptObject(identifier);
  if (!object) return;
  KYV_ASSERT_MESSAGE(object->masterIdentifier() == identifier, "Those identifier should be the same");
  acceptChangeForIdentifier(identifier, identifier, object);
}

void DataClassManager::phoneAcceptedDeletionForIdentifier(std::string_view identifier) {
  acceptChangeForIdentifier(identifier, std::nullopt, nullptr);
}

void DataClassManager::acceptChangeForIdentifier(std::string_view identifier,
                                                 std::optional<std::string_view> newIdentifier,
                                                 const std::shared_ptr<records::GenericDataClass>& object) {
  if (_invalidatedIDs) _invalidatedIDs->erase(std::string(identifier));
  if (!object) {
    if (const auto kept = _unconfirmedAcceptances.find(identifier); kept != _unconfirmedAcceptances.end())
      _unconfirmedAcceptances.erase(kept);
    return context::acceptDeletionInSpaceForKey(syncSession(), identifier);
  }
  KYV_ASSERT_MESSAGE(newIdentifier, "there should be an identifier");
  // A modification in place renames nothing, and the engine knows the record under its key already.
  if (*newIdentifier != identifier) {
    // Answered while the engine's changes are still read, the master may be named by either key in the changes of its
    // sub-records: under both it counts as sent.
    if (_sentMasterRecordIds.contains(identifier)) _sentMasterRecordIds.insert(std::string(*newIdentifier));
    // Kept first: the session may be cancelled under the answer, while the record store keeps the phone's key.
    if (const NameMap<std::string> suffixes = object->nameSuffixes(); !suffixes.empty())
      _unconfirmedAcceptances.insert_or_assign(std::string(*newIdentifier), KeptAcceptance(suffixes));
  }
  object->acceptWithPrefix(*newIdentifier, syncSession(), identifier);
}

void DataClassManager::replayUnconfirmedAcceptances() {
  std::map<int, std::vector<std::string_view>> batches;
  for (const auto& [key, acceptance] : _unconfirmedAcceptances) batches[acceptance.batch()].push_back(key);
  Names settled, unconfirmed;
  for (const auto& [batch, keys] : batches) {
    // Client info is set with every acceptance: the engine has it when a session that carried one became durable,
    // and then it has all of that session's.
    const bool durable = engineHoldsAcceptance(keys.front());
    for (const std::string_view key : keys) (!durable && isUnconfirmed(key) ? unconfirmed : settled).emplace_back(key);
  }
  if (!unconfirmed.empty()) {
    QVL_LOG("the engine does not know %@ yet: telling it again that the phone holds them", unconfirmed);
    KeptAcceptance::replay(_unconfirmedAcceptances, unconfirmed, syncSession(),
                           [this](std::string_view key) { return heldRecordsOfPhone(key); });
  }
  // Dropped only once all were told: a session cancelled meanwhile leaves them as they were.
  for (const std::string& key : settled) _unconfirmedAcceptances.erase(key);
}

bool DataClassManager::engineHoldsAcceptance(std::string_view key) {
  return syncSession().clientInfoForRecordWithIdentifier(key).isPresent();
}

bool DataClassManager::isUnconfirmed(std::string_view key) {
  // Asked before the record store is read, as that is the common case. Otherwise gone from the phone, or no longer
  // known to the record store: nothing to tell.
  return store().isPhoneIndex(key) && !engineHoldsAcceptance(key) &&
         store()._recordExistWithIdentifier(store().toPhoneIndex(key));
}

Records DataClassManager::heldRecordsOfPhone(std::string_view key) {
  const std::shared_ptr<records::GenericDataClass> object = store().storedObjectForKey(key);
  return object ? buildRecordsFromObject(*object) : Records{};
}

void DataClassManager::meetAcceptedRecord(std::string_view key) {
  const auto found = _acceptancesToMeet.find(key);
  if (found == _acceptancesToMeet.end()) return;
  NameMap<std::string> renaming = found->second.renaming(key);
  _acceptancesToMeet.erase(found);
  QVL_LOG("the engine forgot that the phone holds %@: its records get their names back", key);
  context::safeClientRemapping(syncSession(), std::move(renaming));
}

void DataClassManager::keepUnansweredAdditions() {
  // Nearly every addition is answered within the sync, so what was sent is cut to what the phone lists only here.
  for (const auto& [key, sent] : std::exchange(_additionsSent, {})) {
    const auto kept = _tempStorage.find(key);
    if (kept == _tempStorage.end()) continue;  // Answered.
    Dictionary suffixes;
    for (const auto& [identifier, suffix] : kept->second->nameSuffixes()) suffixes.set(identifier, suffix);
    _unansweredAdditions.set(
        key, Dictionary{{UnansweredSentKey, store().listedOnly(sent)}, {UnansweredSuffixesKey, std::move(suffixes)}});
  }
}

UnansweredAddition DataClassManager::meetUnansweredAddition(std::string_view key, const ListedFields& listed) {
  // The phone held it before the engine forgot its names.
  if (_acceptancesToMeet.contains(key)) return UnansweredAddition::Unknown;
  for (const auto& [identifier, addition] : _unansweredAdditions) {
    const Dictionary* sent = addition[UnansweredSentKey].dictionary();
    if (!sent || !isAsSent(identifier, *sent, listed)) continue;
    if (_manager.recordSnapShot()->recordsWithIdentifiers({identifier}).empty()) {
      // Pushed, it would be new to the engine, which forgets a deleted record that the phone never had.
      QVL_LOG("%@ is the addition %@ whose answer the phone never gave, deleted on the computer since", key,
              identifier);
      const std::string gone(identifier);  // The entry goes, and its key with it.
      _unansweredAdditions.remove(gone);
      unansweredAdditionGone(gone);
      return UnansweredAddition::DeletedOnComputer;
    }
    NameMap<std::string> renaming;
    for (const auto& [record, suffix] : addition[UnansweredSuffixesKey].entries())
      renaming.emplace(record, formatText("%@%@", key, suffix.textValue()));
    QVL_LOG("%@ is the addition %@ whose answer the phone never gave", key, identifier);
    context::safeClientRemapping(syncSession(), renaming);
    const std::string met(identifier);  // The entry goes, and its key with it.
    _unansweredAdditions.remove(met);
    unansweredAdditionMet(met, key);
    return UnansweredAddition::Met;
  }
  return unknownPhoneObjectMet(key, listed) ? UnansweredAddition::Met : UnansweredAddition::Unknown;
}

// The phone's object is the addition as it was sent, or as the phone reads back what it was sent: a phone writes some
// values without their kind, which then read as the default, and the object would otherwise come back as a new one.
bool DataClassManager::isAsSent(const std::string& identifier, const Dictionary& sent, const ListedFields& listed) {
  if (sent == listed()) return true;
  auto readBack = _unansweredAsReadBack.find(identifier);
  if (readBack == _unansweredAsReadBack.end())
    readBack = _unansweredAsReadBack.emplace(identifier, store().readBack(sent)).first;
  return readBack->second && *readBack->second == listed();
}

void DataClassManager::unansweredAdditionMet(std::string_view /*identifier*/, std::string_view /*key*/) {}

void DataClassManager::unansweredAdditionGone(std::string_view /*identifier*/) {}

bool DataClassManager::unknownPhoneObjectMet(std::string_view /*key*/, const ListedFields& /*listed*/) { return false; }

void DataClassManager::phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) {
  if (!isSyncErrorMatchingCode(reason, ContentRefusalCode)) {
    // Not a verdict on the record: it stays unanswered, so the engine offers it again next time.
    return reportNonFatalError(reason);
  }
  const std::shared_ptr<records::GenericDataClass> object = takeKeptObject(identifier);
  if (!object) return;
  object->refuseAllChangeForSession(syncSession(), identifier);
  if (object->hasOriginalRecord()) reportRefusalOnRecord(object->originalRecord(), identifier);
}

void DataClassManager::reportRefusalOnRecord(const Dictionary& /*record*/, std::string_view /*identifier*/) {}

void DataClassManager::endOfChangesFromEngine() {
  QVL_LOG("here %@", deviceDataClass());
  if (!_invalidatedIDs || _invalidatedIDs->empty()) return;
  const Names identifiers(_invalidatedIDs->begin(), _invalidatedIDs->end());
  // The identifiers stay in the set until the phone accepts their change.
  for (auto& [identifier, record] : _manager.recordSnapShot()->recordsWithIdentifiers(identifiers)) {
    // A change of one of its sub-records already sent it in this sync; once is enough.
    if (_sentMasterRecordIds.contains(identifier)) continue;
    if (!cutToPhoneKeys(record)) {
      QVL_LOG("the phone holds nothing of %@", record);
      continue;
    }
    QVL_LOG("invalidating %@\n%@", identifier, record);
    if (const std::shared_ptr<records::GenericDataClass> object = assembleRecord(record, identifier, true, nullptr)) {
      QVL_LOG("this is an modify");
      engineModifyObject(object, identifier);
    }
  }
}

void DataClassManager::refreshAllRecordsOnDevice() {
  const Names keys = store().allRecordsKeysOfDevice();
  QVL_LOG("should refresh %@", keys);
  if (!_invalidatedIDs) _invalidatedIDs.emplace();
  for (const std::string& key : keys) {
    const std::string identifier = engineKeyForPhoneKey(key);
    QVL_LOG("refreshing %@", identifier);
    _invalidatedIDs->insert(identifier);
  }
}

std::optional<Dictionary> DataClassManager::phoneRecordForIdentifier(std::string_view key) {
  std::optional<Dictionary> record = context::recordForIdentifier(*_manager.recordSnapShot(), key);
  if (!record) {
    QVL_LOG("Could not find record with identifier %@", key);
    return std::nullopt;
  }
  if (!cutToPhoneKeys(*record)) return std::nullopt;
  const std::shared_ptr<records::GenericDataClass> object = assembleRecord(*record, key, false, nullptr);
  if (!object) return std::nullopt;
  return object->mutableDictionary();
}

std::optional<Dictionary> DataClassManager::normalizeAssembledRecord(const Dictionary& record, std::string_view key) {
  RecordAssembler* assembler = assemblerForRecord(record);
  if (!assembler) {
    QVL_LOG("can't find assembler for record %@", record);
    return record;
  }
  records::GenericDataClass object(record, std::string(key), std::nullopt);
  const Records records = assembler->buildRecordsFromObject(object);
  if (records.empty()) return std::nullopt;
  return assembler->reassembledRecordWithRecords(records, key);
}

bool DataClassManager::assemblesRecord(Dictionary& record, std::string_view key) {
  RecordAssembler* assembler = assemblerForRecord(record);
  if (!assembler) return true;
  // Lent to the object rather than copied: every object of a full send is asked, and the assemblers only read it.
  records::GenericDataClass object(std::move(record), std::string(key), std::nullopt);
  const bool assembles = assembler->buildsRecordsFromObject(object);
  record = std::move(object.mutableDictionary());
  return assembles;
}

bool DataClassManager::isRecord(const Dictionary& first, const Dictionary& second) {
  const std::string& entity = entityNameOf(second);
  if (entity.empty()) return false;
  const context::PhoneDescription& phone = _manager.phone();
  bool equal = isEqualToDictionary(first, second, phone.allAttributesForEntity(entity));
  for (const std::string& relation : phone.allRelationsForEntity(entity)) {
    if (!equal) break;
    const Array& ours = first[relation].elements();
    const Array& theirs = second[relation].elements();
    if (ours.size() != theirs.size()) {
      equal = false;
      break;
    }
    if (ours.empty()) continue;
    const std::optional<std::string> subEntity = phone.targetEntityForRelationKey(relation, entity);
    if (!subEntity) {
      QVL_LOG("no entity behind %@ of %@", relation, entity);
      equal = false;
      break;
    }
    Names keys = phone.allAttributesForEntity(*subEntity);
    std::erase(keys, TavoxRecordEntityNameKey);
    for (std::size_t index = 0; equal && index < ours.size(); ++index)
      equal = isEqualToDictionary(ours[index].entries(), theirs[index].entries(), keys);
  }
  QVL_LOG("record2 %@ isEqual to %@ = %d", second, first, equal);
  return equal;
}

bool DataClassManager::phoneRecordHasBeenModified(const Dictionary& record, std::string_view phoneIdentifier) {
  const std::optional<Dictionary> engineVersion = phoneRecordForIdentifier(phoneIdentifier);
  if (!engineVersion) {
    QVL_LOG("strange, could not get the original  version with id %@\nnew version: %@", phoneIdentifier, record);
    return true;
  }
  return !isRecord(record, *engineVersion);
}

void DataClassManager::_remapIdentifier(std::string_view oldIdentifier, std::string_view newIdentifier) {
  KYV_ASSERT_MESSAGE(!oldIdentifier.empty() && !newIdentifier.empty(), "none of the ID can be nil: %@, %@",
                     oldIdentifier, newIdentifier);
  if (oldIdentifier == newIdentifier) return;
  if (_sentMasterRecordIds.erase(std::string(oldIdentifier)) > 0)
    _sentMasterRecordIds.insert(std::string(newIdentifier));
}

void DataClassManager::endOfSync() {
  QVL_LOG("verifying  here for %@", deviceDataClass());
  if (!_tempStorage.empty()) QVL_LOG("FIX, we have _tempStorage not empty:\n%@", keysOf(_tempStorage));
  keepUnansweredAdditions();
  kyvDeviceManager().setProperty(DBVersion, DBVersionKey, deviceDataClass());
  archiveInDictionary();
}

void DataClassManager::reset() {
  store().resetInClient();
  // Added to, not replaced: a phone whose classes share an entity negotiates again after a class rose to the reset,
  // and resets once more; what the first pass kept must outlive the second.
  _acceptancesToMeet.merge(_unconfirmedAcceptances);
  _unconfirmedAcceptances.clear();
  _invalidatedIDs.reset();
}

}  // namespace conduit::engine

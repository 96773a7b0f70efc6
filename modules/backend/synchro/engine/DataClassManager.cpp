// Set-up, stored state and the phone's changes of a data-class manager; the engine's changes and the phone's answers
// are in DataClassManagerPull.cpp.

#include "backend/synchro/engine/DataClassManager.h"

#include <utility>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/context/RecordSyncAdditions.h"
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

void DataClassManager::postInitWithDictionary() {
  _unconfirmedAcceptances =
      KeptAcceptance::read(kyvDeviceManager().propertyForKey(UnconfirmedAcceptancesKey, deviceDataClass()));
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
  // Handed over rather than copied: there is one for every record that the phone took.
  kyvDeviceManager().setProperty(KeptAcceptance::stored(std::exchange(_unconfirmedAcceptances, {})),
                                 UnconfirmedAcceptancesKey, deviceDataClass());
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
  const Records records = buildRecordsFromObject(*object);
  QVL_LOG("pushing %@ to the engine", records);
  context::applyChangesFromDictionary(syncSession(), records);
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

}  // namespace conduit::engine

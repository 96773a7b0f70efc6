#include "backend/synchro/engine/SyncConduitManager.h"

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/engine/SyncCalendarList.h"
#include "backend/synchro/engine/SyncDataClassManager.h"
#include "backend/synchro/engine/SyncDeviceManager.h"
#include "platform/Exception.h"
#include "platform/Preferences.h"

namespace conduit::engine {
namespace {

thread_local SyncConduitManager* currentThreadManager = nullptr;

// The phone plug-in authoring tool, which runs the conduit on descriptions still being written.
constexpr char AuthoringToolIdentifier[] = "com.velmo.plovask";

}  // namespace

std::unique_ptr<SyncConduitManager> SyncConduitManager::create(SyncConduitManagerDelegateProtocol& service,
                                                               TavoxClient& client, Dictionary syncSettings,
                                                               Names entitiesToSync) {
  std::unique_ptr<JxPhone> phone = JxPhone::withDelegate(service);
  if (!phone) return nullptr;
  return std::make_unique<SyncConduitManager>(&service, std::move(phone), client, std::move(syncSettings),
                                              std::move(entitiesToSync));
}

SyncConduitManager::SyncConduitManager(SyncConduitManagerDelegateProtocol* service, std::unique_ptr<JxPhone> phone,
                                       TavoxClient& client, Dictionary syncSettings, Names entitiesToSync)
    : _tavoxClient(&client),
      _phone(std::move(phone)),
      _syncService(service),
      _syncSettings(std::move(syncSettings)),
      _entitiesToSync(std::move(entitiesToSync)),
      _isInVesprane(hostIdentifier() == AuthoringToolIdentifier) {
  KYV_ASSERT_MESSAGE(_phone, "_phone");
  _phone->setConduitManager(this);
}

SyncConduitManager::~SyncConduitManager() {
  // The managers may reach the device manager until they go.
  _deviceDataClassToManager.clear();
  _deviceManager.reset();
}

void SyncConduitManager::setTransport(SyncTransport& transport) {
  KYV_ASSERT_MESSAGE(_transport == nullptr, "nil == _transport");
  _transport = &transport;
  const Names dataClassesToSync = _phone->checkedDeviceDataClasses();
  // The description comes from outside: one without classes is a bad description, not our mistake.
  if (dataClassesToSync.empty()) raiseInvalidArgument("the phone description names no device data class");

  Parsers parsers;
  for (const std::string& deviceDataClass : dataClassesToSync) {
    std::shared_ptr<PhoneObjectParser> parser = _phone->parserForDeviceDataClass(deviceDataClass);
    if (parser)
      parsers.emplace(deviceDataClass, std::move(parser));
    else
      QVL_LOG("class %@ does not have any parser, this is ok", deviceDataClass);
  }
  _deviceManager = makeDeviceManager(transport, std::move(parsers));
  KYV_ASSERT_MESSAGE(_deviceManager, "_deviceManager");

  DataClassManagers managers;
  for (const std::string& deviceDataClass : dataClassesToSync) {
    KYV_ASSERT_MESSAGE(!managers.contains(deviceDataClass),
                       "nil == [deviceDataClassToManager objectForKey: deviceDataClass]");
    std::shared_ptr<SyncDataClassManager> manager = _phone->managerForDeviceDataClass(deviceDataClass);
    KYV_ASSERT_MESSAGE(manager, "dataClassManager");
    manager->setDeviceManager(_deviceManager.get());
    (void)manager->entities();  // Raises now for a class the client cannot hold, before anything is opened.
    managers.emplace(deviceDataClass, std::move(manager));
    QVL_LOG("setting up the deviceDataClass %@", deviceDataClass);
  }
  _deviceDataClassToManager = std::move(managers);
}

void SyncConduitManager::setCurrentSession(std::shared_ptr<TavoxSession> session) {
  KYV_ASSERT_MESSAGE(!_tavoxSession, "session is already started");
  _tavoxSession = std::move(session);
}

void SyncConduitManager::setActivity(std::shared_ptr<KYVActiveObject> activity) {
  KYV_ASSERT_MESSAGE(!_mainActivity, "_mainActivity == nil");
  _mainActivity = std::move(activity);
}

void SyncConduitManager::setSyncSettings(Dictionary settings) {
  if (settings == _syncSettings) return;
  KYV_ASSERT_MESSAGE(!_originalSyncSettings, "we should call that just once!");
  _originalSyncSettings = std::move(_syncSettings);
  _syncSettings = std::move(settings);
}

const Dictionary& SyncConduitManager::originalSyncSettings() const {
  return _originalSyncSettings ? *_originalSyncSettings : _syncSettings;
}

void SyncConduitManager::resetDevice(bool /*reset*/) {
  // Replacement is the only reset a host asks for: one that merely forgot the phone would then slow-sync an empty
  // phone against the computer.
  TavoxClient& client = syncClient();
  for (const std::string& deviceDataClass : _phone->deviceDataClasses())
    client.setShouldReplaceClientRecords(true, client.manager().entityNamesInDataClassName(deviceDataClass));
}

void SyncConduitManager::_setSyncClient(TavoxClient& client) {
  if (&client == _tavoxClient) return;
  _tavoxClient = &client;
  _phone->_setSyncClient(&client);
}

SyncConduitManager& SyncConduitManager::defaultManager() {
  KYV_ASSERT_MESSAGE(currentThreadManager, "no manager available at this stage");
  return *currentThreadManager;
}

SyncConduitManager* SyncConduitManager::managerForCurrentThread() { return currentThreadManager; }

void SyncConduitManager::attachToThread() {
  currentThreadManager = this;
  const std::string clientId = syncClient().clientIdentifier();
  KYV_ASSERT_MESSAGE(!clientId.empty(), "clientId");
  registerForClientIdentifier(clientId, *this);
  // From here on everything the conduit needs of the phone is in the description.
  _syncService = nullptr;
}

void SyncConduitManager::detachFromThread() {
  if (currentThreadManager == this) currentThreadManager = nullptr;
  const std::string clientId = syncClient().clientIdentifier();
  KYV_ASSERT_MESSAGE(!clientId.empty(), "clientId");
  unregisterForClientIdentifier(clientId, *this);
}

SyncConduitManagerDelegateProtocol& SyncConduitManager::syncService() const {
  KYV_ASSERT_MESSAGE(_syncService, "you should not ask for the service while the sync is running");
  return *_syncService;
}

SyncTransport& SyncConduitManager::syncTransport() const {
  KYV_ASSERT_MESSAGE(_transport, "_transport");
  return *_transport;
}

SyncDeviceManager& SyncConduitManager::deviceManager() const {
  KYV_ASSERT_MESSAGE(_deviceManager, "_deviceManager");
  return *_deviceManager;
}

TavoxClient& SyncConduitManager::syncClient() const {
  KYV_ASSERT_MESSAGE(_tavoxClient, "_tavoxClient");
  return *_tavoxClient;
}

TavoxSession& SyncConduitManager::currentSession() {
  KYV_ASSERT_MESSAGE(_tavoxSession, "_tavoxSession");
  return *_tavoxSession;
}

std::shared_ptr<TavoxRecordSnapshot> SyncConduitManager::recordSnapShot() {
  if (!_store) _store = currentSession().snapshotOfRecordsInTruth();
  return _store;
}

SyncCalendarList& SyncConduitManager::calendarsList() const {
  KYV_ASSERT_MESSAGE(_calendarList, "_calendarList");
  return *_calendarList;
}

KYVLocalCopyDatastore& SyncConduitManager::localCopyStore() const {
  KYV_ASSERT_MESSAGE(_copyStore, "_copyStore");
  return *_copyStore;
}

SyncDataClassManager* SyncConduitManager::managerForDeviceDataClass(std::string_view deviceDataClass) const {
  const auto found = _deviceDataClassToManager.find(deviceDataClass);
  if (found != _deviceDataClassToManager.end()) return found->second.get();
  QVL_LOG("no manager found for %@", deviceDataClass);
  return nullptr;
}

void SyncConduitManager::setProperty(const Value& value, std::string_view key) {
  if (value.isAbsent())
    _properties.remove(key);
  else
    _properties.set(key, value);
}

Value SyncConduitManager::propertyForKey(std::string_view key) const { return _properties[key]; }

Names SyncConduitManager::globalIDForClientIDList(const Names& identifiers) {
  Names missing;
  for (const std::string& identifier : identifiers)
    if (!_globalIDCache.contains(identifier)) missing.push_back(identifier);
  if (!missing.empty()) {
    // Records without a uid are not cached: they may get one later in the sync.
    for (const auto& [identifier, record] : recordSnapShot()->recordsWithIdentifiers(missing))
      if (const std::string* uid = record[GlobalIdentifierKey].text())
        _globalIDCache.insert_or_assign(identifier, *uid);
  }
  Names uids;
  for (const std::string& identifier : identifiers)
    if (const auto found = _globalIDCache.find(identifier); found != _globalIDCache.end())
      uids.push_back(found->second);
  return uids;
}

std::optional<std::string> SyncConduitManager::globalIDForClientID(std::string_view identifier) {
  Names uids = globalIDForClientIDList({std::string(identifier)});
  if (uids.empty()) return std::nullopt;
  return std::move(uids.front());
}

void SyncConduitManager::markDirtyForNextSync() { context::setBool(syncClient(), false, context::CleanForNextSyncKey); }

std::unique_ptr<SyncDeviceManager> SyncConduitManager::makeDeviceManager(SyncTransport& transport, Parsers parsers) {
  return std::make_unique<KYVSyncDeviceManager>(transport, std::move(parsers), *this);
}

}  // namespace conduit::engine

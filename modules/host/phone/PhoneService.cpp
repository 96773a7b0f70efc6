#include "host/phone/PhoneService.h"

#include <system_error>

#include "backend/support/Log.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"

namespace conduit::phone {
namespace fs = std::filesystem;

PhoneService::PhoneService(PhoneDefinition phone, TavoxClient& client, fs::path persistence)
    : _phone(std::move(phone)), _client(client), _persistence(std::move(persistence)) {
  _device = std::make_unique<PhoneDevice>(_phone.deviceUID, _persistence, *this);
}

PhoneService::~PhoneService() = default;

Value PhoneService::objectForKey(std::string_view key) const { return _phone.description[key]; }

std::optional<Dictionary> PhoneService::vantrelDescriptionWithVersion(int& version) {
  version = _phone.version;
  return _phone.description;
}

std::optional<Dictionary> PhoneService::syncEnginePlist() {
  return Dictionary{{TavoxClientEntitiesKey, completedEntities(_phone.entities)}};
}

KYVDeviceObject& PhoneService::device() { return *_device; }

std::unique_ptr<PhoneObjectParser> PhoneService::parserWithName(std::string_view serviceName, const Dictionary& info,
                                                                context::PhoneDescription& phone) {
  const ParserMaker* maker = lookUp(_parsers, serviceName);
  if (!maker) {
    QVL_LOG("no parser service named %@", serviceName);
    return nullptr;
  }
  return (*maker)(info, phone);
}

void PhoneService::setParserMaker(std::string_view serviceName, ParserMaker maker) {
  _parsers[std::string(serviceName)] = std::move(maker);
}

void PhonePersistence::cleanupDomain(std::string_view domain) {
  // The record stores and the calendar list are all that the conduit keeps, and they live in this folder.
  std::error_code failure;
  for (const auto& entry : fs::directory_iterator(_folder, failure)) {
    if (entry.path().filename() == "information.plist") continue;
    fs::remove_all(entry.path(), failure);
    if (failure) QVL_LOG("cannot erase %@ for %@: %@", entry.path().string(), domain, failure.message());
  }
}

PhoneDevice::PhoneDevice(std::string deviceUID, fs::path persistence, PhoneService& sync)
    : _deviceUID(std::move(deviceUID)), _persistence(persistence), _sync(sync), _persistenceService(persistence) {}

HostService* PhoneDevice::serviceWithName(std::string_view name) const {
  if (name == SyncServiceName) return &_sync;
  if (name == PersistenceServiceName) return &_persistenceService;
  return nullptr;
}

Value PhoneDevice::objectForKey(std::string_view key, std::string_view serviceName) const {
  const HostService* service = serviceWithName(serviceName);
  return service ? service->objectForKey(key) : Value();
}

std::optional<std::string> PhoneDevice::stringForKey(std::string_view key, std::string_view serviceName) const {
  const Value value = objectForKey(key, serviceName);
  return value.text() ? std::optional(*value.text()) : std::nullopt;
}

bool PhoneDevice::boolForKey(std::string_view key, std::string_view serviceName) const {
  return objectForKey(key, serviceName).boolValue();
}

std::optional<Dictionary> PhoneDevice::allPropertiesForServiceWithName(std::string_view serviceName) const {
  if (serviceName == SyncServiceName) return _sync.definition().description;
  return std::nullopt;
}

std::optional<std::string> PhoneDevice::resourcePathForFileWithName(std::string_view fileName,
                                                                    std::string_view serviceName) const {
  if (!serviceWithName(serviceName) || !isPlainFileName(fileName)) return std::nullopt;
  return (_persistence / std::string(fileName)).string();
}

std::optional<std::string> PhoneDevice::resourcePathForKey(std::string_view key, std::string_view serviceName) const {
  const auto fileName = stringForKey(key, serviceName);
  return fileName ? resourcePathForFileWithName(*fileName, serviceName) : std::nullopt;
}

Dictionary PhoneDevice::readInformation() const {
  Error error;
  const Bytes bytes = readFile(informationFile(), error);
  if (error) return {};
  const Value stored = readPropertyList(asChars(bytes), error);
  return stored.entries();
}

Value PhoneDevice::informationForKey(std::string_view key) const { return readInformation()[key]; }

void PhoneDevice::setInformation(const Value& information, std::string_view key) {
  Dictionary stored = readInformation();
  stored.set(key, information);
  Error error;
  const std::string text = writePropertyList(stored, error);
  std::error_code failure;
  fs::create_directories(_persistence, failure);
  if (!error) writeFileAtomically(informationFile(), asBytes(text), error);
  if (error) QVL_LOG("cannot keep %@ for the phone: %@", key, error);
}

void PhoneDevice::addObserver(KYVServiceObserver& observer, std::string_view serviceName, std::string_view keyPath,
                              unsigned, void*) {
  _observations.push_back({&observer, std::string(serviceName), std::string(keyPath)});
}

void PhoneDevice::removeObserver(KYVServiceObserver& observer, std::string_view serviceName, std::string_view keyPath) {
  std::erase_if(_observations, [&](const Observation& entry) {
    return entry.observer == &observer && entry.serviceName == serviceName && entry.keyPath == keyPath;
  });
}

void PhoneDevice::serviceDidChangeValueForKey(std::string_view serviceName, std::string_view key) {
  const Value value = objectForKey(key, serviceName);
  for (const Observation& entry : std::vector(_observations))
    if (entry.serviceName == serviceName && entry.keyPath == key)
      entry.observer->serviceValueDidChange(serviceName, key, value);
}

}  // namespace conduit::phone

#include <cstdlib>

#include "backend/services/KYVActiveService.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "platform/Exception.h"

namespace conduit::services {
namespace {

constexpr char NeedsSavingKey[] = "needsSaving";
constexpr char UndefinedKeyException[] = "UndefinedKeyException";

std::string asVersionText(const Value& value) {
  if (value.isAbsent()) return "0.0";
  if (const std::string* text = value.text()) return *text;
  return value.description();
}

}  // namespace

std::string KYVActiveService::nameForMessages() const {
  const std::lock_guard lock(_lock);
  return _serviceName.value_or("(null)");
}

void KYVActiveService::serviceWillChangeInternalState() {
  const std::lock_guard lock(_lock);
  if (_changes == 0 && _activeObject && _serviceName) _activeObject->serviceWillChange(*_serviceName);
  ++_changes;
}

void KYVActiveService::serviceDidChangeInternalState() {
  KYV_ASSERT_MESSAGE(_changeCount() > 0, "serviceDidChangeInternalState too many times");
  const std::lock_guard lock(_lock);
  if (--_changes == 0 && _activeObject && _serviceName) _activeObject->serviceDidChange(*_serviceName);
}

std::uint32_t KYVActiveService::_changeCount() const {
  const std::lock_guard lock(_lock);
  return _changes;
}

void KYVActiveService::serviceWillChangeValueForKey(std::string_view key) {
  serviceWillChangeInternalState();
  if (_activeObject && _serviceName) _activeObject->serviceWillChangeValueForKey(*_serviceName, key);
  willChangeValueForKey(key);
}

void KYVActiveService::serviceDidChangeValueForKey(std::string_view key) {
  didChangeValueForKey(key);
  if (_activeObject && _serviceName) _activeObject->serviceDidChangeValueForKey(*_serviceName, key);
  serviceDidChangeInternalState();
}

void KYVActiveService::save() {
  const std::lock_guard lock(_lock);
  serviceWillChangeInternalState();
  if (_activeObject)
    if (auto* persistence = dynamic_cast<PersistenceService*>(_activeObject->serviceWithName(PersistenceServiceName)))
      persistence->save();
  serviceDidChangeInternalState();
}

void KYVActiveService::setNeedsSaving(bool needsSaving) {
  if (needsSaving == _needsSaving) return;
  serviceWillChangeValueForKey(NeedsSavingKey);
  _needsSaving = needsSaving;
  serviceDidChangeValueForKey(NeedsSavingKey);
  if (!needsSaving && _smartSaving && _activeObject && _serviceName)
    _activeObject->unscheduleServiceSave(*_serviceName);
}

void KYVActiveService::setSmartSaving(bool smartSaving) {
  if (_smartSaving && !smartSaving && _needsSaving) save();
  _smartSaving = smartSaving;
}

bool KYVActiveService::shouldSaveNow() {
  if (!_activeObject || !_needsSaving) return false;
  if (!_smartSaving || _activeObject->savingIsForced()) return true;
  if (_serviceName) _activeObject->scheduleServiceSave(*_serviceName);
  return false;
}

std::string KYVActiveService::versionKey() const {
  KYV_ASSERT_MESSAGE(_serviceName, "Service name for %@ should be set here", description());
  return formatText("%@.%@", ServiceVersionKey, *_serviceName);
}

std::string KYVActiveService::serviceVersion() const {
  KYV_ASSERT_MESSAGE(_serviceName, "Service name for %@ should be set here", description());
  return asVersionText(objectForKey(ServiceVersionKey));
}

std::string KYVActiveService::lastSeenVersion() const {
  const std::string key = versionKey();
  return asVersionText(_activeObject ? _activeObject->informationForKey(key) : Value());
}

void KYVActiveService::updateLastSeenVersion() {
  const std::string key = versionKey();
  const std::string version = serviceVersion();
  QVL_LOG("Updating last seen version to %@", version);
  if (_activeObject) _activeObject->setInformation(version, key);
}

std::string KYVActiveService::description() const {
  const std::lock_guard lock(_lock);
  if (_activeObject && _serviceName)
    return formatText("<%@ %@ %@>", serviceClass(), *_serviceName, describeAddress(_activeObject));
  return formatText("<%@ %@ [unregistered]>", serviceClass(), describeAddress(this));
}

std::string KYVActiveService::logDomain() {
  const std::lock_guard lock(_lock);
  if (!_serviceName) return serviceClass();
  if (!_logDomain) _logDomain = formatText(".service.%@", *_serviceName);
  return *_logDomain;
}

std::string KYVActiveService::serviceHelp() const {
  return stringForKey(ServiceDocumentationKey).value_or(builtinHelp());
}

std::string KYVActiveService::builtinHelp() const {
  return "Developer did not enter any useful information on that service";
}

KYVDeviceObject* KYVActiveService::device() const {
  if (!_activeObject) return nullptr;
  auto* device = dynamic_cast<KYVDeviceObject*>(_activeObject);
  KYV_ASSERT_MESSAGE(device, "Accessing 'device' for %@ while device is not an KYVDeviceObject instance",
                     description());
  return device;
}

Value KYVActiveService::objectForKey(std::string_view key) const {
  return _activeObject && _serviceName ? _activeObject->objectForKey(key, *_serviceName) : Value();
}

std::optional<std::string> KYVActiveService::stringForKey(std::string_view key) const {
  if (!_activeObject || !_serviceName) return std::nullopt;
  return _activeObject->stringForKey(key, *_serviceName);
}

bool KYVActiveService::boolForKey(std::string_view key) const {
  return _activeObject && _serviceName && _activeObject->boolForKey(key, *_serviceName);
}

int KYVActiveService::intForKey(std::string_view key) const {
  const Value value = objectForKey(key);
  return value.isNumber() || value.text() ? value.intValue() : 0;
}

std::uint32_t KYVActiveService::hexIntForKey(std::string_view key) const {
  const Value value = objectForKey(key);
  if (value.isNumber()) return static_cast<std::uint32_t>(value.intValue());
  const std::string* text = value.text();
  if (!text) return 0;
  // Reads the leading hexadecimal digits; none gives 0.
  return static_cast<std::uint32_t>(std::strtoul(text->c_str(), nullptr, 16));
}

std::optional<std::string> KYVActiveService::resourcePathForFileWithName(std::string_view fileName) const {
  if (!_activeObject || !_serviceName) return std::nullopt;
  return _activeObject->resourcePathForFileWithName(fileName, *_serviceName);
}

std::optional<std::string> KYVActiveService::resourcePathForKey(std::string_view key) const {
  if (!_activeObject || !_serviceName) return std::nullopt;
  return _activeObject->resourcePathForKey(key, *_serviceName);
}

std::optional<Dictionary> KYVActiveService::allProperties() const {
  if (!_activeObject || !_serviceName) return std::nullopt;
  return _activeObject->allPropertiesForServiceWithName(*_serviceName);
}

void KYVActiveService::storeVolatileInformation(Value information, std::string_view key) {
  const std::lock_guard lock(_lock);
  _volatileInformation.set(key, std::move(information));
}

Value KYVActiveService::volatileInformationForKey(std::string_view key) const {
  const std::lock_guard lock(_lock);
  return _volatileInformation[key];
}

void KYVActiveService::removeVolatileInformationForKey(std::string_view key) {
  const std::lock_guard lock(_lock);
  _volatileInformation.remove(key);
}

Value KYVActiveService::valueForKey(std::string_view key) const {
  if (key == "isFunctional") return _functional;
  if (key == "canBecomeFunctional") return _canBecomeFunctional;
  if (key == "error") {
    const Error current = error();
    return current ? Value(current.description()) : Value();
  }
  if (key == "isUpdating") return _isUpdating;
  if (key == NeedsSavingKey) return _needsSaving;
  QVL_LOG("Asking for key %@", key);
  throw Exception(UndefinedKeyException, formatText("%@ has no value for the key %@", description(), key));
}

}  // namespace conduit::services

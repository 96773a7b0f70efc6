#include "backend/services/KYVActiveService.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>

#include "backend/Nardle2/async/PerformPool.h"
#include "backend/support/Assert.h"
#include "backend/support/Crash.h"
#include "backend/support/ErrorDomains.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "platform/Exception.h"
#include "platform/RunLoop.h"

namespace conduit::services {
namespace {

constexpr char IsFunctionalKey[] = "isFunctional";
constexpr char CanBecomeFunctionalKey[] = "canBecomeFunctional";
constexpr char ErrorKey[] = "error";
constexpr const char* dependencyKeys[] = {IsFunctionalKey, CanBecomeFunctionalKey, ErrorKey};

constexpr char IsUpdatingKey[] = "isUpdating";
constexpr char NeedsSavingKey[] = "needsSaving";
constexpr char UndefinedKeyException[] = "UndefinedKeyException";
constexpr char DeactivateSelector[] = "_deactivateFunctionalState";

// The service-domain code of a dependency that the registry does not hold.
constexpr int missingDependencyCode = 3;

bool sameServiceName(std::string_view left, std::string_view right) {
  // Observation key paths carry names with "_" for "."; a name that holds "_" itself only matches in that form.
  return stringByConvertingToUnderscoredName(left) == stringByConvertingToUnderscoredName(right);
}

std::string asVersionText(const Value& value) {
  if (value.isAbsent()) return "0.0";
  if (const std::string* text = value.text()) return *text;
  return value.description();
}

}  // namespace

KYVActiveService::KYVActiveService() { setCanBecomeFunctional(true); }

KYVActiveService::~KYVActiveService() {
  async::cancelDelayedPerformWithTarget(this);
  // A host that lets a service go without unregistering it must not report to it afterwards.
  if (_activeObject && _awakenFromBootstrap) observeDependencies(*_activeObject, false);
}

template <class Step>
void KYVActiveService::checkBaseReached(const char* method, Step step) {
  _baseReached = false;
  step();
  KYV_ASSERT_MESSAGE(_baseReached, "-[%@ %s] did not call super implementation", serviceClass(), method);
  _baseReached = false;
}

bool KYVActiveService::_serviceWillBeRegisteredToActiveObject(KYVActiveObject& activeObject, std::string_view name) {
  _baseReached = false;
  if (!serviceWillBeRegisteredToActiveObject(activeObject, name)) {
    // A step that refused after the base one had taken the name: the service is not registered, so it keeps neither.
    forgetRegistration();
    return false;
  }
  KYV_ASSERT_MESSAGE(_baseReached, "-[%@ %s] did not call super implementation", serviceClass(),
                     "serviceWillBeRegisteredToActiveObject:withName:");
  _baseReached = false;
  return true;
}

bool KYVActiveService::serviceWillBeRegisteredToActiveObject(KYVActiveObject& activeObject, std::string_view name) {
  KYV_ASSERT_MESSAGE(!_activeObject, "Registering the same service to an active object twice...");
  const std::lock_guard lock(_lock);
  _activeObject = &activeObject;
  _serviceName = std::string(name);
  _baseReached = true;
  return true;
}

void KYVActiveService::forgetRegistration() {
  const std::lock_guard lock(_lock);
  _activeObject = nullptr;
  _serviceName.reset();
  _logDomain.reset();
}

void KYVActiveService::_serviceWillBeUnregisteredFromActiveObject(KYVActiveObject& activeObject,
                                                                  std::string_view name) {
  checkBaseReached("serviceWillBeUnregisteredFromActiveObject:withName:",
                   [&] { serviceWillBeUnregisteredFromActiveObject(activeObject, name); });
}

void KYVActiveService::serviceWillBeUnregisteredFromActiveObject(KYVActiveObject& activeObject,
                                                                 std::string_view /*name*/) {
  KYV_ASSERT_MESSAGE(&activeObject == _activeObject, "Unegistering the wrong active object from service");
  {
    const std::lock_guard lock(_lock);
    _baseReached = true;
    if (_functionalRetainCount != 0) QVL_LOG("Service should not be used at this time");
    if (_lockHolder) QVL_LOG("Service should not be locked by %@ at this time", _lockHolder->nameForMessages());
    _deactivateFunctionalState();
    if (_smartSaving && _serviceName) activeObject.unscheduleServiceSave(*_serviceName);
    _activeObject = nullptr;
    _serviceName.reset();
  }
  if (_awakenFromBootstrap) observeDependencies(activeObject, false);
}

void KYVActiveService::_awakeFromBootstrapIfNeeded() {
  if (_awakenFromBootstrap) return;
  _awakenFromBootstrap = true;
  QVL_LOG("Awaking from boostrap");
  checkBaseReached("awakeFromBootstrap", [&] { awakeFromBootstrap(); });
  QVL_LOG("Done awaking from bootstrap");
}

void KYVActiveService::awakeFromBootstrap() {
  _awakenFromBootstrap = true;
  _baseReached = true;
  _dependencyNames = dependencies();
  bool canBecome = canBecomeFunctional();
  bool functional = isFunctional();
  for (const std::string& name : *_dependencyNames) {
    const KYVActiveService* dependency = serviceNamed(name);
    canBecome = canBecome && dependency && dependency->canBecomeFunctional();
    functional = functional && dependency && dependency->isFunctional();
  }
  if (_activeObject) observeDependencies(*_activeObject, true);
  setIsFunctional(functional);
  setCanBecomeFunctional(canBecome);
}

void KYVActiveService::observeDependencies(KYVActiveObject& activeObject, bool observe) {
  const unsigned options = KeyValueObservingOptionNew | KeyValueObservingOptionOld;
  for (const std::string& name : _dependencyNames.value_or(Names{}))
    for (const char* key : dependencyKeys) {
      if (observe)
        activeObject.addObserver(*this, name, key, options, nullptr);
      else
        activeObject.removeObserver(*this, name, key);
    }
  // What was observed is what is removed, whatever the hook answers by then (nothing, in the destructor).
  if (observe) _observed = observedServices();
  for (const auto& [name, keyPaths] : _observed)
    for (const std::string& keyPath : keyPaths) {
      if (observe)
        activeObject.addObserver(*this, name, keyPath, options, nullptr);
      else
        activeObject.removeObserver(*this, name, keyPath);
    }
}

void KYVActiveService::_activeObjectWasActivated() {
  checkBaseReached("activeObjectWasActivated", [&] { activeObjectWasActivated(); });
}

void KYVActiveService::activeObjectWasActivated() { _baseReached = true; }

KYVActiveService* KYVActiveService::serviceNamed(std::string_view name) const {
  if (!_activeObject) return nullptr;
  return dynamic_cast<KYVActiveService*>(_activeObject->serviceWithName(name));
}

// A dependency's own state is what counts: the registry's report may carry no value, or a stale one.
void KYVActiveService::serviceValueDidChange(std::string_view serviceName, std::string_view keyPath,
                                             const Value& newValue) {
  checkMainThread("observeValueForKeyPath:ofObject:change:context:");
  const Names names = _dependencyNames.value_or(Names{});
  const auto dependency = std::find_if(names.begin(), names.end(),
                                       [&](const std::string& name) { return sameServiceName(name, serviceName); });
  if (dependency != names.end()) {
    const KYVActiveService* service = serviceNamed(*dependency);
    if (keyPath == IsFunctionalKey) {
      const bool value = service ? service->isFunctional() : newValue.boolValue();
      if (value || !isFunctional())
        return followDependencies(&KYVActiveService::isFunctional, &KYVActiveService::setIsFunctional);
      setIsFunctional(false);
    } else if (keyPath == CanBecomeFunctionalKey) {
      const bool value = service ? service->canBecomeFunctional() : newValue.boolValue();
      if (value || !canBecomeFunctional())
        return followDependencies(&KYVActiveService::canBecomeFunctional, &KYVActiveService::setCanBecomeFunctional);
      setCanBecomeFunctional(false);
    } else if (keyPath == ErrorKey && !dependencyErrorChanged(*dependency)) {
      return;
    }
  }
  observeValueForKeyPath(keyPath, serviceName, newValue);
}

// A dependency turned back on: this service follows once all of its dependencies are on.
void KYVActiveService::followDependencies(bool (KYVActiveService::*flag)() const,
                                          void (KYVActiveService::*setFlag)(bool)) {
  if ((this->*flag)()) return;
  if (allDependenciesFunctional(flag)) (this->*setFlag)(true);
}

bool KYVActiveService::allDependenciesFunctional(bool (KYVActiveService::*flag)() const) const {
  const Names names = _dependencyNames.value_or(Names{});
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    const KYVActiveService* dependency = serviceNamed(name);
    return dependency && (dependency->*flag)();
  });
}

// Whether the hook should hear of the report.
bool KYVActiveService::dependencyErrorChanged(std::string_view dependency) {
  const KYVActiveService* service = serviceNamed(dependency);
  const Error reported = service ? service->error() : Error();
  if (reported && !error()) {
    setError(reported);
    return true;
  }
  if (error()) return false;
  for (const std::string& name : _dependencyNames.value_or(Names{}))
    if (const KYVActiveService* other = serviceNamed(name); other && other->error()) {
      setError(other->error());
      return false;
    }
  return true;
}

void KYVActiveService::setIsFunctional(bool functional) {
  if (functional != _functional) {
    serviceWillChangeValueForKey(IsFunctionalKey);
    _functional = functional;
    serviceDidChangeValueForKey(IsFunctionalKey);
  }
  if (functional) setError({});
}

void KYVActiveService::setCanBecomeFunctional(bool canBecomeFunctional) {
  if (canBecomeFunctional == _canBecomeFunctional) return;
  serviceWillChangeValueForKey(CanBecomeFunctionalKey);
  _canBecomeFunctional = canBecomeFunctional;
  serviceDidChangeValueForKey(CanBecomeFunctionalKey);
}

Error KYVActiveService::error() const {
  const std::lock_guard lock(_lock);
  return _error;
}

void KYVActiveService::setError(const Error& error) {
  Error stored = error;
  {
    const std::lock_guard lock(_lock);
    if (stored == _error || (stored && _error)) return;
  }
  if (stored && !originalServiceName(stored)) stored = errorWithOriginalServiceName(stored, _serviceName);
  if (stored) QVL_LOG("Error: %@ - %@", stored.description(), nameForMessages());
  serviceWillChangeValueForKey(ErrorKey);
  {
    const std::lock_guard lock(_lock);
    _error = stored;
  }
  serviceDidChangeValueForKey(ErrorKey);
}

Error KYVActiveService::makeServiceBecomeFunctional(const void* parentActivity) {
  checkMainThread("makeServiceBecomeFunctionalWithParentActivity:");
  if (isFunctional()) return {};
  setError({});
  Error result;
  for (const std::string& name : dependencies()) {
    KYVActiveService* dependency = serviceNamed(name);
    if (!_activeObject || !_activeObject->serviceWithName(name)) {
      result = kyvErrorWithDomain(KYVServiceErrorDomain, missingDependencyCode, name);
      break;
    }
    if (!dependency || dependency->isFunctional()) continue;
    if ((result = dependency->makeServiceBecomeFunctional(parentActivity))) break;
  }
  setError(result);
  return error();
}

// Breadth first, each service once: a cycle of dependencies is outside what services support, but must not hang.
bool KYVActiveService::dependsOnService(const KYVActiveService& other) const {
  if (!other._serviceName || !_dependencyNames) return false;
  NameSet visited;
  std::deque<std::string> waiting(_dependencyNames->begin(), _dependencyNames->end());
  while (!waiting.empty()) {
    const std::string name = std::move(waiting.front());
    waiting.pop_front();
    if (name == *other._serviceName) return true;
    if (!visited.insert(name).second) continue;
    if (const KYVActiveService* dependency = serviceNamed(name); dependency && dependency->_dependencyNames)
      waiting.insert(waiting.end(), dependency->_dependencyNames->begin(), dependency->_dependencyNames->end());
  }
  return false;
}

std::weak_ordering KYVActiveService::compare(const KYVActiveService& other) const {
  if (&other == this) return std::weak_ordering::equivalent;
  if (dependsOnService(other)) return std::weak_ordering::less;
  if (other.dependsOnService(*this)) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

void KYVActiveService::_reorderServicesToUnregister(Names& names) {
  NameSet visited;
  // Depth first as the dependencies are listed, each service once.
  const std::function<void(KYVActiveService&)> reorder = [&](KYVActiveService& service) {
    if (service._serviceName && !visited.insert(*service._serviceName).second) return;
    for (const std::string& name : service.unregisterDependencies()) {
      if (const auto found = std::find(names.begin(), names.end(), name); found != names.end()) {
        names.erase(found);
        names.push_back(name);
      }
      if (KYVActiveService* dependency = serviceNamed(name)) reorder(*dependency);
    }
  };
  reorder(*this);
}

void KYVActiveService::checkMainThread(const char* method) const {
  if (RunLoop::isMainThread()) return;
  QVL_LOG("%s (for <%@ %@>) called in a non main thread. Stack trace:\n%@", method, serviceClass(),
          describeAddress(this), kyvSymbolsForCurrentThreadStack());
}

Names KYVActiveService::functionalStateDependencies() {
  checkMainThread("functionalStateDependencies");
  if (!_dependencyNames) _dependencyNames = dependencies();
  return *_dependencyNames;
}

void KYVActiveService::retainFunctionalState() {
  checkMainThread("retainFunctionalState");
  setFunctionalRetainCount(_functionalRetainCount + 1);
}

void KYVActiveService::releaseFunctionalState() {
  checkMainThread("releaseFunctionalState");
  KYV_ASSERT_MESSAGE(_functionalRetainCount > 0, "Service %@ released too much", nameForMessages());
  setFunctionalRetainCount(_functionalRetainCount - 1);
}

// The first user activates the service; the last one lets it go at the end of the current unit of work, so that a
// user that comes straight back finds it still active.
void KYVActiveService::setFunctionalRetainCount(std::uint32_t count) {
  checkMainThread("setFunctionalRetainCount:");
  const std::uint32_t current = _functionalRetainCount;
  if (count == current) return;
  KYV_ASSERT_MESSAGE(count == current + 1 || count + 1 == current,
                     "Service %@ tries to change its functional retain count from %u to %u", nameForMessages(), current,
                     count);
  if (count != 0 && current != 0) {
    _functionalRetainCount = count;
    return;
  }
  if (count == 0) {
    _functionalRetainCount = 0;
    _hasToCleanFunctionalState = true;
    async::performSelectorDelayed(this, DeactivateSelector, [this] { _deactivateFunctionalState(); });
    for (const std::string& name : functionalStateDependencies())
      if (KYVActiveService* dependency = serviceNamed(name)) dependency->releaseFunctionalState();
    return;
  }
  async::cancelDelayedPerformWithTarget(this, DeactivateSelector);
  _functionalRetainCount = 1;
  if (_hasToCleanFunctionalState)
    _hasToCleanFunctionalState = false;
  else
    activateFunctionalState();
  for (const std::string& name : functionalStateDependencies())
    if (KYVActiveService* dependency = serviceNamed(name)) dependency->retainFunctionalState();
}

void KYVActiveService::_deactivateFunctionalState() {
  if (!_hasToCleanFunctionalState) return;
  async::cancelDelayedPerformWithTarget(this, DeactivateSelector);
  _hasToCleanFunctionalState = false;
  deactivateFunctionalState();
}

void KYVActiveService::setIsUpdating(bool updating) {
  if (updating == _isUpdating) return;
  serviceWillChangeValueForKey(IsUpdatingKey);
  _isUpdating = updating;
  serviceDidChangeValueForKey(IsUpdatingKey);
  if (updating)
    retainFunctionalState();
  else
    releaseFunctionalState();
}

Error KYVActiveService::lockFunctionalStateForService(KYVActiveService& requester) {
  if (_lockRequestRunning) {
    QVL_LOG("Trying to acquire lock re-entrance error");
    return Error(LockRequestErrorDomain, 1);
  }
  _lockRequestRunning = true;
  Error result;
  if (_lockHolder == &requester) {
    QVL_LOG("Increasing locking count for %@", requester.nameForMessages());
    ++_lockCount;
  } else {
    if (_lockHolder) {
      if ((result = _lockHolder->serviceClaimsLock(*this))) {
        QVL_LOG("Can't give lock to %@ because %@ retains the lock. Error:\n%@", requester.nameForMessages(),
                _lockHolder->nameForMessages(), result);
      } else {
        QVL_LOG("Automatic unlocking for %@", _lockHolder->nameForMessages());
      }
    }
    if (!result) {
      QVL_LOG("Locking for %@", requester.nameForMessages());
      _lockCount = 1;
      _lockHolder = &requester;
    }
  }
  // Also after a refusal: a refused request must not leave the service refusing every later one.
  _lockRequestRunning = false;
  return result;
}

Error KYVActiveService::serviceClaimsLock(KYVActiveService& /*requester*/) {
  if (_functionalRetainCount == 0) {
    _deactivateFunctionalState();
    return {};
  }
  QVL_LOG("Claiming automatic unlock while we are still retaining our functional count");
  return Error(LockErrorDomain, 1);
}

void KYVActiveService::unlockFunctionalStateForService(KYVActiveService& requester) {
  KYV_ASSERT_MESSAGE(_lockHolder == &requester, "Trying to unlock %@ for %@ while it was locked by %@",
                     nameForMessages(), requester.nameForMessages(),
                     _lockHolder ? _lockHolder->nameForMessages() : "(null)");
  KYV_ASSERT_MESSAGE(_lockCount >= 1, "Trying to unlock %@ for %@ too many times", nameForMessages(),
                     requester.nameForMessages());
  QVL_LOG("Unlocking service for %@ (lockCount: %i)", requester.nameForMessages(), _lockCount);
  if (--_lockCount > 0) return;
  _lockHolder = nullptr;
  if (_lockRequestRunning) return;
  QVL_LOG("Finalizing unlocking");
  finalizeUnlocking();
}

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
  if (key == IsFunctionalKey) return _functional;
  if (key == CanBecomeFunctionalKey) return _canBecomeFunctional;
  if (key == ErrorKey) {
    const Error current = error();
    return current ? Value(current.description()) : Value();
  }
  if (key == IsUpdatingKey) return _isUpdating;
  if (key == NeedsSavingKey) return _needsSaving;
  QVL_LOG("Asking for key %@", key);
  throw Exception(UndefinedKeyException, formatText("%@ has no value for the key %@", description(), key));
}

}  // namespace conduit::services

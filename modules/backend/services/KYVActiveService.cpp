#include "backend/services/KYVActiveService.h"

#include <algorithm>
#include <deque>
#include <functional>

#include "backend/Nardle2/async/PerformPool.h"
#include "backend/support/Assert.h"
#include "backend/support/ErrorDomains.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"

namespace conduit::services {
namespace {

constexpr char IsFunctionalKey[] = "isFunctional";
constexpr char CanBecomeFunctionalKey[] = "canBecomeFunctional";
constexpr char ErrorKey[] = "error";
constexpr const char* dependencyKeys[] = {IsFunctionalKey, CanBecomeFunctionalKey, ErrorKey};

// The service-domain code of a dependency that the registry does not hold.
constexpr int missingDependencyCode = 3;

bool sameServiceName(std::string_view left, std::string_view right) {
  // Observation key paths carry names with "_" for "."; a name that holds "_" itself only matches in that form.
  return stringByConvertingToUnderscoredName(left) == stringByConvertingToUnderscoredName(right);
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

}  // namespace conduit::services

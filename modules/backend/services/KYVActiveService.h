#pragma once

#include <compare>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/HostService.h"
#include "api/KYVActiveObject.h"
#include "platform/Error.h"
#include "platform/KeyValueObserving.h"
#include "platform/Names.h"
#include "platform/Value.h"

namespace conduit::services {

inline constexpr char ServiceVersionKey[] = "ServiceVersion";
inline constexpr char ServiceDocumentationKey[] = "ServiceDocumentation";
// Plain errors of the functional-state lock.
inline constexpr char LockRequestErrorDomain[] = "ERROR";
inline constexpr char LockErrorDomain[] = "LOCKERROR";

// The base of the services that the host keeps in its registry (its active object), each under a name. A service
// is functional while the services it depends on are, which it learns by observing them through the registry; it is
// activated when its first user retains its functional state and deactivated a little after the last one lets go;
// other services may lock that state. It keeps the first error that made it non-functional, tagged with its name.
//
// The functional state belongs to the host's main thread: calls from elsewhere are logged and carried out. A
// recursive lock guards registration, the name, the volatile information and the change count. The registry and
// the services a service depends on or holds a lock for must outlive it.
class KYVActiveService : public HostService, public KYVServiceObserver, public KeyValueObservable {
 public:
  KYVActiveService();
  ~KYVActiveService() override;

  // What the host calls, each of which checks that a replaced step called the base one.
  bool _serviceWillBeRegisteredToActiveObject(KYVActiveObject& activeObject, std::string_view name);
  void _serviceWillBeUnregisteredFromActiveObject(KYVActiveObject& activeObject, std::string_view name);
  void _awakeFromBootstrapIfNeeded();
  void _activeObjectWasActivated();

  // Makes the dependencies functional; the first failure, or none.
  Error makeServiceBecomeFunctional(const void* parentActivity = nullptr);
  void retainFunctionalState();
  void releaseFunctionalState();
  void setFunctionalRetainCount(std::uint32_t count);
  std::uint32_t functionalRetainCount() const { return _functionalRetainCount; }
  void setIsUpdating(bool updating);
  bool isUpdating() const { return _isUpdating; }
  Names functionalStateDependencies();

  // A protocol between services, not a thread lock.
  Error lockFunctionalStateForService(KYVActiveService& requester);
  void unlockFunctionalStateForService(KYVActiveService& requester);
  KYVActiveService* lockingService() const { return _lockHolder; }
  void setLockingService(KYVActiveService* service) { _lockHolder = service; }

  bool isFunctional() const { return _functional; }
  void setIsFunctional(bool functional);
  bool canBecomeFunctional() const { return _canBecomeFunctional; }
  void setCanBecomeFunctional(bool canBecomeFunctional);
  Error error() const;
  // The first error stays until it is cleared.
  void setError(const Error& error);

  bool shouldSaveNow();
  void save();
  bool needsSaving() const { return _needsSaving; }
  void setNeedsSaving(bool needsSaving);
  bool smartSaving() const { return _smartSaving; }
  void setSmartSaving(bool smartSaving);
  void serviceWillChangeInternalState();
  void serviceDidChangeInternalState();
  std::uint32_t _changeCount() const;
  // Brackets every observable change of the service.
  void serviceWillChangeValueForKey(std::string_view key);
  void serviceDidChangeValueForKey(std::string_view key);

  std::string serviceVersion() const;
  std::string lastSeenVersion() const;
  void updateLastSeenVersion();

  std::weak_ordering compare(const KYVActiveService& other) const;
  bool dependsOnService(const KYVActiveService& other) const;
  // So that every service comes before the services it depends on.
  void _reorderServicesToUnregister(Names& names);

  const std::optional<std::string>& serviceName() const { return _serviceName; }
  KYVActiveObject* activeObject() const { return _activeObject; }
  virtual KYVDeviceObject* device() const;
  bool wasAwakenFromBootstrap() const { return _awakenFromBootstrap; }
  std::string description() const;
  std::string logDomain();
  std::string serviceHelp() const;
  // The class name; no runtime knows it, so each class says it.
  virtual std::string serviceClass() const { return "KYVActiveService"; }

  // Asked of a service class before any instance exists, with the host's description of that class; a derived class
  // hides them with its own. None and no dependents in the base.
  static std::optional<std::string> htmlDescriptionWithServiceName(std::string_view /*serviceName*/,
                                                                   const Dictionary& /*metaClass*/) {
    return std::nullopt;
  }
  static Names dependentServiceNamesForServiceWithName(std::string_view /*serviceName*/,
                                                       const Dictionary& /*metaClass*/) {
    return {};
  }

  // What the host has configured for this service.
  Value objectForKey(std::string_view key) const override;
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<std::string> localizedStringForKey(std::string_view key) const { return stringForKey(key); }
  bool boolForKey(std::string_view key) const;
  int intForKey(std::string_view key) const;
  std::uint32_t hexIntForKey(std::string_view key) const;
  std::optional<std::string> resourcePathForFileWithName(std::string_view fileName) const;
  virtual std::optional<std::string> resourcePathForKey(std::string_view key) const;
  std::optional<Dictionary> allProperties() const;

  // Kept for this run only; storing an absent value removes the key.
  void storeVolatileInformation(Value information, std::string_view key);
  Value volatileInformationForKey(std::string_view key) const;
  void removeVolatileInformationForKey(std::string_view key);

  // The observable keys: isFunctional, canBecomeFunctional, error (its description), isUpdating, needsSaving.
  Value valueForKey(std::string_view key) const override;
  // Reports of the services it observes, from the registry.
  void serviceValueDidChange(std::string_view serviceName, std::string_view keyPath, const Value& newValue) override;

 protected:
  // Hooks. A replaced registration, unregistration, waking or activation step must call the base one.
  virtual Names dependencies() const { return {}; }
  // Service name to the key paths of it to observe.
  virtual NameMap<Names> observedServices() const { return {}; }
  virtual void activateFunctionalState() {}
  virtual void deactivateFunctionalState() {}
  virtual void finalizeUnlocking() {}
  // Asked by the requester of a lock that this service holds: none lets it go.
  virtual Error serviceClaimsLock(KYVActiveService& requester);
  virtual void observeValueForKeyPath(std::string_view /*key*/, std::string_view /*serviceName*/,
                                      const Value& /*newValue*/) {}
  virtual bool serviceWillBeRegisteredToActiveObject(KYVActiveObject& activeObject, std::string_view name);
  virtual void serviceWillBeUnregisteredFromActiveObject(KYVActiveObject& activeObject, std::string_view name);
  virtual void awakeFromBootstrap();
  virtual void activeObjectWasActivated();
  virtual void commitOnChange() {}
  virtual void prepareForApplicationQuit() {}
  virtual Names unusedDependencies() const { return {}; }
  virtual Names unregisterDependencies() { return functionalStateDependencies(); }
  virtual std::string builtinHelp() const;
  virtual std::optional<std::string> htmlDescription() const { return std::nullopt; }

  // Undoes a registration that a later step refused.
  void forgetRegistration();

 private:
  void _deactivateFunctionalState();
  void checkMainThread(const char* method) const;
  KYVActiveService* serviceNamed(std::string_view name) const;
  bool allDependenciesFunctional(bool (KYVActiveService::*flag)() const) const;
  void followDependencies(bool (KYVActiveService::*flag)() const, void (KYVActiveService::*setFlag)(bool));
  bool dependencyErrorChanged(std::string_view dependency);
  void observeDependencies(KYVActiveObject& activeObject, bool observe);
  std::string nameForMessages() const;
  std::string versionKey() const;
  template <class Step>
  void checkBaseReached(const char* method, Step step);

  mutable std::recursive_mutex _lock;
  std::optional<std::string> _serviceName;
  KYVActiveObject* _activeObject = nullptr;
  std::uint32_t _changes = 0;
  std::optional<std::string> _logDomain;
  bool _functional = true;
  bool _canBecomeFunctional = false;
  bool _awakenFromBootstrap = false;
  bool _smartSaving = false;
  bool _needsSaving = false;
  std::uint32_t _functionalRetainCount = 0;
  bool _hasToCleanFunctionalState = false;
  bool _isUpdating = false;

  Dictionary _volatileInformation;
  bool _lockRequestRunning = false;
  bool _baseReached = false;
  KYVActiveService* _lockHolder = nullptr;
  std::int32_t _lockCount = 0;
  Error _error;
  std::optional<Names> _dependencyNames;
  NameMap<Names> _observed;
};

}  // namespace conduit::services

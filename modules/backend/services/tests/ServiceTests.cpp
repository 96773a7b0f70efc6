#include <cstdio>
#include <memory>
#include <thread>

#include "backend/Nardle2/async/PerformPool.h"
#include "backend/services/KYVDeviceService.h"
#include "backend/support/ErrorDomains.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "kit/Fixtures.h"
#include "platform/SystemLog.h"

namespace conduit::services {
namespace {

using testing::ElementsAre;

// A phone's registry as a host keeps it: services by name, configured values, and reports of each service's changes
// to those who observe it.
class Registry : public KYVDeviceObject {
 public:
  // The services go first: they still report to the registry as they go.
  ~Registry() override { _services.clear(); }

  template <class Service>
  Service& add(std::string name, std::unique_ptr<Service> service) {
    Service& added = *service;
    _services[name] = std::move(service);
    EXPECT_TRUE(added._serviceWillBeRegisteredToActiveObject(*this, name));
    return added;
  }
  void put(const std::string& name, std::unique_ptr<HostService> service) { _services[name] = std::move(service); }
  void configure(std::string_view serviceName, std::string_view key, Value value) {
    _properties[std::string(serviceName)].set(key, std::move(value));
  }

  std::string deviceUID() const override { return "phone"; }
  HostService* serviceWithName(std::string_view name) const override {
    const auto found = _services.find(name);
    return found == _services.end() ? nullptr : found->second.get();
  }
  Value objectForKey(std::string_view key, std::string_view serviceName) const override {
    const auto found = _properties.find(serviceName);
    return found == _properties.end() ? Value() : found->second[key];
  }
  std::optional<std::string> stringForKey(std::string_view key, std::string_view serviceName) const override {
    const Value value = objectForKey(key, serviceName);
    return value.text() ? std::optional(*value.text()) : std::nullopt;
  }
  bool boolForKey(std::string_view key, std::string_view serviceName) const override {
    return objectForKey(key, serviceName).boolValue();
  }
  std::optional<Dictionary> allPropertiesForServiceWithName(std::string_view) const override { return {}; }
  std::optional<std::string> resourcePathForFileWithName(std::string_view file, std::string_view) const override {
    return "/resources/" + std::string(file);
  }
  std::optional<std::string> resourcePathForKey(std::string_view key, std::string_view service) const override {
    return "/resources/" + std::string(service) + "/" + std::string(key);
  }
  Value informationForKey(std::string_view key) const override { return _information[key]; }
  void setInformation(const Value& information, std::string_view key) override { _information.set(key, information); }
  bool savingIsForced() const override { return false; }
  void scheduleServiceSave(std::string_view) override {}
  void unscheduleServiceSave(std::string_view) override {}

  void addObserver(KYVServiceObserver& observer, std::string_view serviceName, std::string_view keyPath, unsigned,
                   void*) override {
    _observations.push_back({&observer, std::string(serviceName), std::string(keyPath)});
  }
  void removeObserver(KYVServiceObserver& observer, std::string_view serviceName, std::string_view keyPath) override {
    std::erase_if(_observations, [&](const Observation& entry) {
      return entry.observer == &observer && entry.serviceName == serviceName && entry.keyPath == keyPath;
    });
  }
  void serviceWillChange(std::string_view) override {}
  void serviceDidChange(std::string_view) override {}
  void serviceWillChangeValueForKey(std::string_view, std::string_view) override {}
  void serviceDidChangeValueForKey(std::string_view serviceName, std::string_view key) override {
    const auto* service = dynamic_cast<KeyValueObservable*>(serviceWithName(serviceName));
    const Value value = service ? service->valueForKey(key) : Value();
    for (const Observation& entry : std::vector(_observations))
      if (entry.serviceName == serviceName && entry.keyPath == key)
        entry.observer->serviceValueDidChange(serviceName, key, value);
  }
  std::size_t observationCount() const { return _observations.size(); }

 private:
  struct Observation {
    KYVServiceObserver* observer;
    std::string serviceName, keyPath;
  };
  NameMap<std::unique_ptr<HostService>> _services;
  NameMap<Dictionary> _properties;
  Dictionary _information;
  std::vector<Observation> _observations;
};

// Depends on the services it is given and records what the base class asks of it.
class Recorder : public KYVDaemonDeviceService {
 public:
  explicit Recorder(Names dependencies = {}) : _dependencies(std::move(dependencies)) {}

  Names dependencies() const override { return _dependencies; }
  void activateFunctionalState() override { calls.push_back("activate"); }
  void deactivateFunctionalState() override { calls.push_back("deactivate"); }
  void finalizeUnlocking() override { calls.push_back("finalize unlocking"); }
  void observeValueForKeyPath(std::string_view key, std::string_view service, const Value&) override {
    calls.push_back("hook " + std::string(service) + " " + std::string(key));
  }

  Names calls;

 private:
  Names _dependencies;
};

// A registry holding the services named, each depending on those listed after the colon.
struct Services {
  Registry registry;
  NameMap<Recorder*> services;

  Services(std::initializer_list<std::pair<const char*, Names>> entries) {
    for (const auto& [name, dependencies] : entries)
      services[name] = &registry.add(name, std::make_unique<Recorder>(dependencies));
    for (const auto& [name, service] : services) service->_awakeFromBootstrapIfNeeded();
  }
  Recorder& operator[](std::string_view name) { return *services.find(name)->second; }
};

TEST(ServiceTest, IsFunctionalOnlyWhileItsDependenciesAre) {
  Services setup{{"com.velmo.data_store", {}}, {"user", {"com.velmo.data_store"}}, {"lonely", {"missing"}}};
  Recorder &store = setup["com.velmo.data_store"], &user = setup["user"], &lonely = setup["lonely"];
  EXPECT_TRUE(user.isFunctional());
  EXPECT_FALSE(lonely.isFunctional());
  EXPECT_FALSE(lonely.canBecomeFunctional());

  // The name holds "_": its reports must still reach the service that depends on it.
  store.setIsFunctional(false);
  EXPECT_FALSE(user.isFunctional());
  EXPECT_THAT(user.calls, ElementsAre("hook com.velmo.data_store isFunctional"));

  user.setError(Error("Test", 1));
  store.setIsFunctional(true);
  EXPECT_TRUE(user.isFunctional());
  EXPECT_FALSE(user.error()) << "turning functional clears the error";
  EXPECT_THAT(user.calls, ElementsAre("hook com.velmo.data_store isFunctional"));
}

TEST(ServiceTest, StopsObservingWhenUnregisteredOrDestroyed) {
  class Watching : public Recorder {
   public:
    Watching() : Recorder({"store"}) {}
    NameMap<Names> observedServices() const override { return {{"clock", {"time"}}}; }
  };
  Registry registry;
  registry.add("store", std::make_unique<Recorder>());
  auto watching = std::make_unique<Watching>();
  ASSERT_TRUE(watching->_serviceWillBeRegisteredToActiveObject(registry, "watching"));
  watching->_awakeFromBootstrapIfNeeded();
  EXPECT_EQ(registry.observationCount(), 4u);
  watching.reset();
  EXPECT_EQ(registry.observationCount(), 0u);

  Recorder& user = registry.add("user", std::make_unique<Recorder>(Names{"store"}));
  user._awakeFromBootstrapIfNeeded();
  user._serviceWillBeUnregisteredFromActiveObject(registry, "user");
  EXPECT_EQ(registry.observationCount(), 0u);
  EXPECT_EQ(user.serviceName(), std::nullopt);
}

TEST(ServiceTest, KeepsTheFirstErrorTaggedWithTheNameOfTheServiceThatRaisedIt) {
  Services setup{{"store", {}}, {"user", {"store"}}};
  Recorder &store = setup["store"], &user = setup["user"];
  store.setError(Error("Test", 1));
  EXPECT_EQ(user.error().code(), 1);
  EXPECT_EQ(originalServiceName(user.error()), "store");
  store.setError({});
  store.setError(Error("Test", 2));
  EXPECT_EQ(user.error().code(), 1) << "a second error while one is stored changes nothing";
}

TEST(ServiceTest, MakingFunctionalReportsADependencyThatIsMissing) {
  Services setup{{"user", {"missing"}}};
  const Error error = setup["user"].makeServiceBecomeFunctional();
  EXPECT_EQ(error.domain(), KYVServiceErrorDomain);
  EXPECT_EQ(error.code(), 3);
}

TEST(ServiceTest, ActivatesForItsFirstUserAndDeactivatesOnlyWhenTheLastOneIsReallyGone) {
  Services setup{{"store", {}}, {"user", {"store"}}};
  Recorder &store = setup["store"], &user = setup["user"];
  {
    const async::AYPerformPool pool;
    user.retainFunctionalState();
    EXPECT_EQ(store.functionalRetainCount(), 1u);
    user.releaseFunctionalState();
    user.retainFunctionalState();  // Back before the end of the unit of work: it never stopped.
  }
  EXPECT_THAT(user.calls, ElementsAre("activate"));
  {
    const async::AYPerformPool pool;
    user.releaseFunctionalState();
    EXPECT_THAT(user.calls, ElementsAre("activate"));
  }
  EXPECT_THAT(user.calls, ElementsAre("activate", "deactivate"));
  EXPECT_THAT(store.calls, ElementsAre("activate", "deactivate"));
}

TEST(ServiceTest, LocksTheFunctionalStateForOneHolderAtATime) {
  Services setup{{"locked", {}}, {"holder", {}}, {"other", {}}};
  Recorder &locked = setup["locked"], &holder = setup["holder"], &other = setup["other"];
  EXPECT_FALSE(locked.lockFunctionalStateForService(holder));
  EXPECT_FALSE(locked.lockFunctionalStateForService(holder));
  locked.unlockFunctionalStateForService(holder);
  locked.unlockFunctionalStateForService(holder);
  EXPECT_THAT(locked.calls, ElementsAre("finalize unlocking"));
  EXPECT_EQ(locked.lockingService(), nullptr);

  // A holder in use refuses; the refusal leaves the lock free for the next request.
  {
    const async::AYPerformPool pool;
    holder.retainFunctionalState();
    EXPECT_FALSE(locked.lockFunctionalStateForService(holder));
    EXPECT_EQ(locked.lockFunctionalStateForService(other).domain(), LockErrorDomain);
    // Unused again, the holder lets go at once and runs its pending deactivation.
    holder.releaseFunctionalState();
    EXPECT_FALSE(locked.lockFunctionalStateForService(other));
    EXPECT_THAT(holder.calls, ElementsAre("activate", "deactivate"));
  }
  EXPECT_EQ(locked.lockingService(), &other);
  EXPECT_THAT(locked.calls, ElementsAre("finalize unlocking"));
}

TEST(ServiceTest, OrdersServicesBeforeThoseTheyDependOnEvenAcrossACycle) {
  Services setup{{"A", {"B"}}, {"B", {}}};
  Names names{"B", "A"};
  setup["A"]._reorderServicesToUnregister(names);
  EXPECT_THAT(names, ElementsAre("A", "B"));
  EXPECT_EQ(setup["A"].compare(setup["B"]), std::weak_ordering::less);
  EXPECT_EQ(setup["B"].compare(setup["A"]), std::weak_ordering::greater);

  Services cycle{{"X", {"Y"}}, {"Y", {"X"}}, {"Z", {}}};
  Names all{"X", "Y", "Z"};
  cycle["X"]._reorderServicesToUnregister(all);
  EXPECT_FALSE(cycle["X"].dependsOnService(cycle["Z"]));
  EXPECT_TRUE(cycle["X"].dependsOnService(cycle["X"]));
}

TEST(ServiceTest, ReadsConfiguredNumbersAndVersions) {
  Services setup{{"service", {}}};
  Recorder& service = setup["service"];
  const struct {
    Value value;
    int integer;
    std::uint32_t hex;
  } cases[] = {{"12", 12, 0x12}, {"1f", 1, 0x1f}, {"zz", 0, 0}, {31, 31, 31}, {Value(), 0, 0}, {Array{}, 0, 0}};
  for (const auto& [value, integer, hex] : cases) {
    setup.registry.configure("service", "number", value);
    EXPECT_EQ(service.intForKey("number"), integer) << value.description();
    EXPECT_EQ(service.hexIntForKey("number"), hex) << value.description();
  }

  EXPECT_EQ(service.lastSeenVersion(), "0.0");
  setup.registry.configure("service", ServiceVersionKey, "2.1");
  service.updateLastSeenVersion();
  EXPECT_EQ(service.lastSeenVersion(), "2.1");
  EXPECT_EQ(setup.registry.informationForKey("ServiceVersion.service"), Value("2.1"));
}

TEST(ServiceTest, ARegistrationThatAStepRefusesKeepsNeitherNameNorRegistry) {
  class Refusing : public KYVActiveService {
    bool serviceWillBeRegisteredToActiveObject(KYVActiveObject& activeObject, std::string_view name) override {
      KYVActiveService::serviceWillBeRegisteredToActiveObject(activeObject, name);
      return false;
    }
  };
  Registry registry;
  Refusing refusing;
  EXPECT_FALSE(refusing._serviceWillBeRegisteredToActiveObject(registry, "refusing"));
  EXPECT_EQ(refusing.activeObject(), nullptr);
  EXPECT_EQ(refusing.serviceName(), std::nullopt);
}

TEST(ServiceTest, StopsWhenARegistrationStepForgetsTheBase) {
  class Careless : public KYVActiveService {
    bool serviceWillBeRegisteredToActiveObject(KYVActiveObject&, std::string_view) override { return true; }
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Registry registry;
  Careless careless;
  EXPECT_DEATH(
      {
        setLogSink([](std::string_view, std::string_view message) {
          std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        });
        QVL_SetLogLevel(3);
        careless._serviceWillBeRegisteredToActiveObject(registry, "careless");
      },
      "-\\[KYVActiveService serviceWillBeRegisteredToActiveObject:withName:\\] did not call super implementation");
}

TEST(ServiceTest, LogsUseOfTheFunctionalStateOffTheMainThread) {
  const kit::CapturedLog log;
  Services setup{{"service", {}}};
  std::thread([&] { setup["service"].functionalStateDependencies(); }).join();
  EXPECT_TRUE(log.contains("functionalStateDependencies (for <KYVDaemonDeviceService"));
}

// Uses the older hooks, or not, and answers registration as it is told.
class OlderService : public KYVDeviceService {
 public:
  OlderService(unsigned replaced, bool accepts) : _replaced(replaced), _accepts(accepts) {}
  unsigned replacedOlderHooks() const override { return _replaced; }
  bool serviceWillBeRegisteredToDevice(KYVDeviceObject&, std::string_view) override { return _accepts; }
  void serviceWillBeUnregisteredFromDevice(KYVDeviceObject& device, std::string_view name) override {
    seenAtUnregistration = activeObject() == &device && serviceName() == name;
  }
  bool seenAtUnregistration = false;

 private:
  unsigned _replaced;
  bool _accepts;
};

TEST(DeviceServiceTest, CallsOnlyTheOlderHooksThatASubclassReplaced) {
  const kit::CapturedLog log;
  Registry registry;
  OlderService plain(0, false);
  EXPECT_TRUE(plain._serviceWillBeRegisteredToActiveObject(registry, "plain"));
  plain._serviceWillBeUnregisteredFromActiveObject(registry, "plain");
  EXPECT_FALSE(plain.seenAtUnregistration);
  EXPECT_FALSE(log.contains("is obsolete"));

  OlderService refusing(OlderService::RegisteredToDeviceHook, false);
  EXPECT_FALSE(refusing._serviceWillBeRegisteredToActiveObject(registry, "refusing"));
  EXPECT_EQ(refusing.activeObject(), nullptr);
  EXPECT_EQ(refusing.serviceName(), std::nullopt);

  OlderService leaving(OlderService::UnregisteredFromDeviceHook, true);
  EXPECT_TRUE(leaving._serviceWillBeRegisteredToActiveObject(registry, "leaving"));
  leaving._serviceWillBeUnregisteredFromActiveObject(registry, "leaving");
  EXPECT_TRUE(leaving.seenAtUnregistration);
  EXPECT_EQ(leaving.activeObject(), nullptr);
}

class Checker : public HostService, public RevisionChecker {
 public:
  Value objectForKey(std::string_view) const override { return {}; }
  std::optional<std::string> replacementKeyForKey(std::string_view key, std::string_view service) override {
    if (key == "K" && service == "parser") return "K2";
    return std::nullopt;
  }
};

TEST(DeviceServiceTest, LetsTheRevisionCheckerReplaceAResourceKey) {
  Registry registry;
  Recorder& parser = registry.add("parser", std::make_unique<Recorder>());
  EXPECT_EQ(parser.resourcePathForKey("K"), "/resources/parser/K");
  registry.put(RevisionCheckerServiceName, std::make_unique<Checker>());
  EXPECT_EQ(parser.resourcePathForKey("K"), "/resources/parser/K2");
  EXPECT_EQ(parser.resourcePathForKey("other"), "/resources/parser/other");
  EXPECT_EQ(KYVDeviceService::serviceSide(), 1);
  EXPECT_EQ(KYVDaemonDeviceService::serviceSide(), 2);
}

}  // namespace
}  // namespace conduit::services

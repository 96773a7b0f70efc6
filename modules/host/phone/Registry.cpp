/*
 * Answers lookups from an in-memory map of service name to service and configuration; the typed
 * getters and the key-to-path lookup all go through objectForKey. Values set per key live apart
 * from that map, in information.plist, which is read whole on each access and rewritten whole on
 * each set. Observers are plain entries in a list, called only from serviceDidChangeValueForKey.
 */
#include "host/phone/Registry.h"

#include <system_error>

#include "backend/support/Log.h"
#include "host/phone/PhonePlist.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"

namespace conduit::phone {
namespace fs = std::filesystem;

template <class Interface>
void ServiceRegistry<Interface>::registerService(std::string_view name, HostService& service,
                                                 Dictionary configuration) {
  // Registering a name again replaces its service and its configuration together; nothing of the
  // earlier entry is merged in.
  _services[std::string(name)] = Registered{&service, std::move(configuration)};
}

template <class Interface>
HostService* ServiceRegistry<Interface>::serviceWithName(std::string_view name) const {
  const Registered* found = lookUp(_services, name);
  return found ? found->service : nullptr;
}

// What the host configured wins over what the service itself answers.
template <class Interface>
Value ServiceRegistry<Interface>::objectForKey(std::string_view key, std::string_view serviceName) const {
  const Registered* found = lookUp(_services, serviceName);
  if (!found) return {};
  const Value& configured = found->configuration[key];
  return configured.isPresent() ? configured : found->service->objectForKey(key);
}

template <class Interface>
std::optional<std::string> ServiceRegistry<Interface>::stringForKey(std::string_view key,
                                                                    std::string_view serviceName) const {
  const Value value = objectForKey(key, serviceName);
  // An unknown service, an absent key and a value that is not text all give nothing.
  return value.text() ? std::optional(*value.text()) : std::nullopt;
}

template <class Interface>
bool ServiceRegistry<Interface>::boolForKey(std::string_view key, std::string_view serviceName) const {
  return objectForKey(key, serviceName).boolValue();
}

template <class Interface>
std::optional<Dictionary> ServiceRegistry<Interface>::allPropertiesForServiceWithName(
    std::string_view serviceName) const {
  const Registered* found = lookUp(_services, serviceName);
  // An empty configuration is answered like an unknown service. What the service itself would
  // answer is not part of the result.
  if (!found || found->configuration.empty()) return std::nullopt;
  return found->configuration;
}

template <class Interface>
std::optional<std::string> ServiceRegistry<Interface>::resourcePathForFileWithName(std::string_view fileName,
                                                                                   std::string_view serviceName) const {
  // The service only has to be registered: all services share the one folder. Whether the file
  // exists is not checked.
  if (!serviceWithName(serviceName) || !isPlainFileName(fileName)) return std::nullopt;
  return (_folder / std::string(fileName)).string();
}

template <class Interface>
std::optional<std::string> ServiceRegistry<Interface>::resourcePathForKey(std::string_view key,
                                                                          std::string_view serviceName) const {
  // The file name may come from the configuration or from the service, and either way passes the
  // same plain-name check.
  const auto fileName = stringForKey(key, serviceName);
  return fileName ? resourcePathForFileWithName(*fileName, serviceName) : std::nullopt;
}

template <class Interface>
Dictionary ServiceRegistry<Interface>::readInformation() const {
  Error error;
  const Bytes bytes = readFile(informationFile(), error);
  // Before the first setInformation there is no file, so every key reads as absent.
  if (error) return {};
  return readPropertyList(asChars(bytes), error).entries();
}

template <class Interface>
Value ServiceRegistry<Interface>::informationForKey(std::string_view key) const {
  return readInformation()[key];
}

template <class Interface>
void ServiceRegistry<Interface>::setInformation(const Value& information, std::string_view key) {
  // The file is written as a whole, so the other keys must be read first or they would be lost.
  Dictionary stored = readInformation();
  stored.set(key, information);
  Error error;
  const std::string text = writePropertyList(stored, error);
  std::error_code failure;
  fs::create_directories(_folder, failure);
  if (!error) writeFileAtomically(informationFile(), asBytes(text), error);
  if (error) QVL_LOG("cannot keep %@: %@", key, error);
}

template <class Interface>
void ServiceRegistry<Interface>::addObserver(KYVServiceObserver& observer, std::string_view serviceName,
                                             std::string_view keyPath, unsigned, void*) {
  // Adding the same observation twice gives two entries, hence two calls per change. The pointer
  // is kept, so the observer must stay alive until it is removed.
  _observations.push_back({&observer, std::string(serviceName), std::string(keyPath)});
}

template <class Interface>
void ServiceRegistry<Interface>::removeObserver(KYVServiceObserver& observer, std::string_view serviceName,
                                                std::string_view keyPath) {
  // All three parts must match, and duplicates go together in one call.
  std::erase_if(_observations, [&](const Observation& entry) {
    return entry.observer == &observer && entry.serviceName == serviceName && entry.keyPath == keyPath;
  });
}

template <class Interface>
void ServiceRegistry<Interface>::serviceDidChangeValueForKey(std::string_view serviceName, std::string_view key) {
  // Read once before the loop, so each observer of this change gets the same value.
  const Value value = objectForKey(key, serviceName);
  // The loop runs over a copy, because an observer may add or remove observations during the call,
  // which would invalidate iterators into the member.
  for (const Observation& entry : std::vector(_observations))
    if (entry.serviceName == serviceName && entry.keyPath == key)
      entry.observer->serviceValueDidChange(serviceName, key, value);
}

// The member bodies are in this source file, so another Interface needs its own line here to link.
template class ServiceRegistry<KYVActiveObject>;
template class ServiceRegistry<KYVDeviceObject>;

}  // namespace conduit::phone

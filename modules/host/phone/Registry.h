#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "api/KYVActiveObject.h"

// The host's registry of services: the services themselves, what the host configures for each, and a value per key
// that a later run reads back (kept in a property-list file). The host's active object is one; each phone's device
// object is another. Called on the sync thread.
namespace conduit::phone {

template <class Interface>
class ServiceRegistry : public Interface {
 public:
  // `folder` holds the information file and the services' resources.
  explicit ServiceRegistry(std::filesystem::path folder) : _folder(std::move(folder)) {}

  // The service is not owned and must outlive the registry.
  void registerService(std::string_view name, HostService& service, Dictionary configuration = {});

  HostService* serviceWithName(std::string_view name) const override;
  Value objectForKey(std::string_view key, std::string_view serviceName) const override;
  std::optional<std::string> stringForKey(std::string_view key, std::string_view serviceName) const override;
  bool boolForKey(std::string_view key, std::string_view serviceName) const override;
  std::optional<Dictionary> allPropertiesForServiceWithName(std::string_view serviceName) const override;
  std::optional<std::string> resourcePathForFileWithName(std::string_view fileName,
                                                         std::string_view serviceName) const override;
  std::optional<std::string> resourcePathForKey(std::string_view key, std::string_view serviceName) const override;

  Value informationForKey(std::string_view key) const override;
  void setInformation(const Value& information, std::string_view key) override;

  bool savingIsForced() const override { return true; }  // Every value is written when it is set.
  void scheduleServiceSave(std::string_view) override {}
  void unscheduleServiceSave(std::string_view) override {}

  void addObserver(KYVServiceObserver& observer, std::string_view serviceName, std::string_view keyPath,
                   unsigned options, void* context) override;
  void removeObserver(KYVServiceObserver& observer, std::string_view serviceName, std::string_view keyPath) override;
  void serviceWillChange(std::string_view) override {}
  void serviceDidChange(std::string_view) override {}
  void serviceWillChangeValueForKey(std::string_view, std::string_view) override {}
  void serviceDidChangeValueForKey(std::string_view serviceName, std::string_view key) override;

 private:
  struct Registered {
    HostService* service;
    Dictionary configuration;
  };
  struct Observation {
    KYVServiceObserver* observer;
    std::string serviceName, keyPath;
  };
  std::filesystem::path informationFile() const { return _folder / "information.plist"; }
  Dictionary readInformation() const;

  std::filesystem::path _folder;
  NameMap<Registered> _services;
  std::vector<Observation> _observations;
};

using HostActiveObject = ServiceRegistry<KYVActiveObject>;

}  // namespace conduit::phone

#pragma once

#include <filesystem>
#include <memory>

#include "api/KYVActiveObject.h"
#include "api/SyncConduitManagerDelegateProtocol.h"
#include "host/phone/PhonePlist.h"
#include "host/phone/Registry.h"

// The host's objects for one phone folder: its sync service (all that the conduit learns of the phone), its
// persistence service and its device object, the registry in which both are found. Called on the sync thread.
namespace conduit::phone {

class PhoneDevice;

class PhoneService : public HostService, public SyncConduitManagerDelegateProtocol {
 public:
  // `persistence` is this phone's own folder on the computer's side.
  PhoneService(PhoneDefinition phone, TavoxClient& client, std::filesystem::path persistence);
  ~PhoneService() override;

  Value objectForKey(std::string_view key) const override;

  std::optional<Dictionary> vantrelDescriptionWithVersion(int& version) override;
  std::optional<Dictionary> syncEnginePlist() override;
  TavoxClient& syncClient() override { return _client; }
  KYVDeviceObject& device() override;
  std::filesystem::path pathForSyncPersistence() override { return _persistence; }
  std::unique_ptr<PhoneObjectParser> parserWithName(std::string_view serviceName, const Dictionary& info,
                                                    context::PhoneDescription& phone) override;

  const PhoneDefinition& definition() const { return _phone; }

 private:
  PhoneDefinition _phone;
  TavoxClient& _client;
  std::filesystem::path _persistence;
  std::unique_ptr<PhoneDevice> _device;
};

// Erases what the computer keeps for the phone.
class PhonePersistence : public HostService, public PersistenceService {
 public:
  explicit PhonePersistence(std::filesystem::path folder) : _folder(std::move(folder)) {}

  Value objectForKey(std::string_view) const override { return {}; }
  void cleanupDomain(std::string_view domain) override;
  void save() override {}

 private:
  std::filesystem::path _folder;
};

// The registry of one phone's services: its sync service and its persistence service.
class PhoneDevice : public ServiceRegistry<KYVDeviceObject> {
 public:
  PhoneDevice(std::string deviceUID, const std::filesystem::path& persistence, PhoneService& sync);

  std::string deviceUID() const override { return _deviceUID; }

 private:
  std::string _deviceUID;
  PhonePersistence _persistenceService;
};

}  // namespace conduit::phone

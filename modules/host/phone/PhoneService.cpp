#include "host/phone/PhoneService.h"

#include <system_error>

#include "backend/support/Log.h"
#include "platform/Files.h"

namespace conduit::phone {
namespace fs = std::filesystem;

PhoneService::PhoneService(PhoneDefinition phone, TavoxClient& client, fs::path persistence)
    : _phone(std::move(phone)), _client(client), _persistence(std::move(persistence)) {
  // The record stores and the calendar list are made in it, so it is there from the start, for its owner only.
  // So is the folder of all phones above it, whatever the umask.
  std::error_code failure;
  for (const fs::path& folder : {_persistence.parent_path(), _persistence}) {
    if (fs::create_directory(folder, failure))
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, failure);
    if (failure) QVL_LOG("cannot make %@: %@", folder.string(), failure.message());
  }
  removeLeftTemporaries(_persistence);  // Of the calendar list and the settings, when a sync was killed writing them.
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

// A folder phone offers no parser services: its description names the conduit's own parsers.
std::unique_ptr<PhoneObjectParser> PhoneService::parserWithName(std::string_view serviceName, const Dictionary&,
                                                                context::PhoneDescription&) {
  QVL_LOG("no parser service named %@", serviceName);
  return nullptr;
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

PhoneDevice::PhoneDevice(std::string deviceUID, const fs::path& persistence, PhoneService& sync)
    : ServiceRegistry(persistence), _deviceUID(std::move(deviceUID)), _persistenceService(persistence) {
  registerService(SyncServiceName, sync);
  registerService(PersistenceServiceName, _persistenceService);
}

}  // namespace conduit::phone

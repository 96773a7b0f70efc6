#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "api/KYVActiveObject.h"
#include "api/PhoneObjectParser.h"
#include "api/TavoxClient.h"
#include "platform/Export.h"

// To a host this is only a handle, which it passes on to a parser service.
namespace conduit::context {
class PhoneDescription;
}

namespace conduit::inline api {

// The host's service object for one phone: all that the conduit learns about the phone comes from here.
class CONDUIT_EXPORT SyncConduitManagerDelegateProtocol {
 public:
  virtual ~SyncConduitManagerDelegateProtocol() = default;

  // The phone description and the version of its layout, or nothing when the phone has none.
  virtual std::optional<Dictionary> vantrelDescriptionWithVersion(int& version) = 0;
  // Holds the entities description under TavoxClientEntitiesKey.
  virtual std::optional<Dictionary> syncEnginePlist() = 0;

  virtual TavoxClient& syncClient() = 0;
  virtual KYVDeviceObject& device() = 0;
  // The folder for this phone's record stores and calendar list.
  virtual std::filesystem::path pathForSyncPersistence() = 0;

  // The parser that the named service makes for a data class, or null.
  // Whether the host keeps the phone's stores readable by an older release of itself. Most hosts do not.
  virtual bool migrationShouldBeCompatibility21() { return false; }

  virtual std::unique_ptr<PhoneObjectParser> parserWithName(std::string_view serviceName, const Dictionary& info,
                                                            context::PhoneDescription& phone) = 0;
};

}  // namespace conduit::inline api

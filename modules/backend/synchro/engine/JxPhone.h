#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/PhoneObjectParser.h"
#include "api/SyncConduitManagerDelegateProtocol.h"
#include "api/TavoxClient.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::records {
class EntityFormatter;
class KYVSyncDataClassHelper;
}  // namespace conduit::records

namespace conduit::engine {

class SyncConduitManager;
class SyncDataClassManager;

// Data-class keys of the description that name the classes to make.
inline constexpr char DataClassManagerKey[] = "DataClassManager";                    // first layout
inline constexpr char DataClassManagerClassNameKey[] = "DataClassManagerClassName";  // second layout
inline constexpr char MimeTypeKey[] = "MimeType";                                    // second layout
inline constexpr char ParserKey[] = "Parser";
inline constexpr char ParserServiceKey[] = "ParserService";
inline constexpr char PListVersionKey[] = "PListVersion";

// The phone description as the sync engine uses it: everything the description says, plus the objects it names.
// It makes each device data class's manager (kept, one per class), parser and record transformer from the class names
// the description gives, through the names that the data classes and codecs entered in PhoneClasses.
// Both layouts of the description are read. A bad description raises an invalid-argument exception.
// Used by one thread at a time.
class CONDUIT_EXPORT JxPhone : public context::PhoneDescription {
 public:
  // From the host's service; null, after logging, when the service has no description.
  static std::unique_ptr<JxPhone> withDelegate(SyncConduitManagerDelegateProtocol& delegate);
  // From what archiveInClient stored; null when the client's storage holds no description.
  static std::unique_ptr<JxPhone> withClient(TavoxClient& client);
  JxPhone(Dictionary description, int version);
  ~JxPhone() override;

  void invalidate() override;
  // The session driver, which the managers are made with.
  void setConduitManager(SyncConduitManager* manager);

  // The device data classes, each checked to be a plain name: it becomes a file name.
  Names checkedDeviceDataClasses() const;

  // The class's manager, made on first request and kept. Raises when the description names none that exists.
  std::shared_ptr<SyncDataClassManager> managerForDeviceDataClass(std::string_view deviceDataClass);
  // A new parser, or null, logged, when the description names none that can be made.
  std::unique_ptr<PhoneObjectParser> parserForDeviceDataClass(std::string_view deviceDataClass);
  // A new record transformer for the class, or null when its mime type has none.
  std::shared_ptr<records::KYVSyncDataClassHelper> dataClassHelperForDataClassName(std::string_view deviceDataClass);
  // The transformer of the class that can hold the entity; made once for all classes on the first request.
  std::shared_ptr<records::KYVSyncDataClassHelper> canonicalHelperForEntity(std::string_view entity);
  // A new formatter for each entity, sharing the transformer.
  NameMap<std::shared_ptr<records::EntityFormatter>> entityFormattersForEntities(
      const Names& entities, const std::shared_ptr<records::KYVSyncDataClassHelper>& helper);

 private:
  SyncConduitManager* _syncConduitManager = nullptr;
  NameMap<std::shared_ptr<SyncDataClassManager>> _managers;
  std::optional<NameMap<std::shared_ptr<records::KYVSyncDataClassHelper>>> _entityToHelper;
};

// The built-in choices of a class's manager and transformer by mime type.
CONDUIT_EXPORT std::optional<std::string_view> managerClassNameForMimeType(std::string_view mimeType);
CONDUIT_EXPORT std::optional<std::string_view> helperClassNameForMimeType(std::string_view mimeType);

}  // namespace conduit::engine

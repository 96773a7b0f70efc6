#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/KYVActiveObject.h"
#include "api/SyncConduitManagerDelegateProtocol.h"
#include "api/TavoxClient.h"
#include "platform/Export.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

namespace conduit::context {

class SyncContext;

// Client-storage keys of an archived phone description.
inline constexpr char ArchivedDescriptionKey[] = "com.velmo.morvane.Vantrel";
inline constexpr char ArchivedVersionKey[] = "com.velmo.morvane.VTVersion";
inline constexpr char ArchivedEntitiesKey[] = "com.velmo.morvane.EntitiesDesc";

// Phone-description keys read here; the formatting, codec and transformer keys belong to their readers.
inline constexpr char SyncDataClassesKey[] = "SyncDataClasses";
inline constexpr char EntityFormattersKey[] = "EntityFormatters";
inline constexpr char FormattingKey[] = "Formatting";

inline constexpr char VCardMimeType[] = "text/x-vcard";
inline constexpr char VCalendarMimeType[] = "text/x-vcalendar";

// What a phone supports, as its description says, and the phone's time zone. Nothing about a phone is built into the
// conduit: its data classes, the engine properties it holds per entity, how each entity is formatted, all come from
// the description that the host's service hands over. It can be archived in the phone's Corlane client and rebuilt
// from there, so that code that runs without the phone reads the same description.
// This class answers every question that only reads the description; the sync engine's phone adds the factories.
// A bad description raises an invalid-argument exception, which ends the sync with an error.
// Used by one thread at a time.
class CONDUIT_EXPORT PhoneDescription {
 public:
  // From the host's service. Null, after logging, when the phone has no description.
  static std::unique_ptr<PhoneDescription> withDelegate(SyncConduitManagerDelegateProtocol& delegate);
  // From what archiveInClient stored. Null when the client's storage holds no description.
  static std::unique_ptr<PhoneDescription> withClient(TavoxClient& client);
  // A description and its layout version alone: no service, client, device or folder.
  PhoneDescription(Dictionary description, int version);
  virtual ~PhoneDescription();
  PhoneDescription(const PhoneDescription&) = delete;
  PhoneDescription& operator=(const PhoneDescription&) = delete;

  // What the host's service gives, logged when absent; and what a client's storage holds.
  static std::optional<Dictionary> descriptionFromDelegate(SyncConduitManagerDelegateProtocol& delegate, int& version);
  static std::optional<Dictionary> descriptionInClient(TavoxClient& client);

  // Stores the description, its version and the entities description in the client's storage.
  void archiveInClient();
  // Lets go of the service, client and device at the end of the sync; afterwards only the description is read.
  virtual void invalidate();

  // 1 for the first layout, 2 or more for the second.
  int version() const { return _version; }
  const Dictionary& vantrelDescriptionWithVersion(int& version) const;
  const Dictionary& description() const { return _devicePlist; }

  void setManager(SyncContext* manager) { _conduitManager = manager; }
  // The sync that set itself; asking before one did is the caller's mistake.
  SyncContext& manager() const;

  const std::string& deviceUID() const { return _deviceId; }
  TavoxClient* syncClient() const { return _client; }
  void _setSyncClient(TavoxClient* client) { _client = client; }
  SyncConduitManagerDelegateProtocol* delegate() const { return _delegate; }
  KYVDeviceObject* device() const { return _device; }
  // The phone's sync service; null without a device.
  HostService* syncService() const;

  // Device data classes, as the description names them.
  Names deviceDataClasses() const;
  // The info dictionary of a device data class.
  const Dictionary& infoForDataClass(std::string_view dataClass) const;
  // The mime type of a device data class, and the properties its manager is made with; nothing when the description
  // does not say.
  std::optional<std::string> mimeTypeForDataClass(std::string_view dataClass,
                                                  Dictionary* managerProperties = nullptr) const;

  // Engine entity name to the properties the phone holds.
  const Dictionary& entitiesDescription() const { return _entities; }
  Names supportedEntityNames() const;
  // The properties the phone holds of an entity; null for an entity it does not list. Read while the description
  // lives.
  const Names* allKeysForEntity(std::string_view entity) const;
  // The entity's engine attributes, or relationships, that the phone holds; unknown entities raise.
  const Names& allAttributesForEntity(std::string_view entity) const;
  const Names& allRelationsForEntity(std::string_view entity) const;
  // The entity a relationship leads to; nothing for a relationship the engine does not know.
  std::optional<std::string> targetEntityForRelationKey(std::string_view relationship,
                                                        std::string_view sourceEntity) const;

  // The entity's entry under the first layout's formatters, or under the second layout's formatting; null when none.
  const Dictionary* formattingDescriptionForEntity(std::string_view entity) const;
  const Dictionary* formattingDescriptionV2ForEntity(std::string_view entity) const;
  // The formatting entry of the description's layout, with that layout's version.
  const Dictionary* entityFormattingInfoWithVersion(int& version) const;

  // The phone's persistence folder, or a file in it.
  std::filesystem::path pathForSyncResourcesWithFile(std::string_view file = {}) const;
  void eraseAllPersistentStates();

  // The zone in which the phone's dates are read and written: the zone set, else the system zone from the first
  // question on.
  TimeZone timeZone();
  void setTimeZone(TimeZone zone);

 protected:
  void setUpFromDelegate(SyncConduitManagerDelegateProtocol& delegate);
  void setUpFromClient(TavoxClient& client);

 private:
  const Names& schemaNames(std::string_view entity, bool attributes) const;
  void setEntities(Dictionary entities);

  int _version;
  SyncConduitManagerDelegateProtocol* _delegate = nullptr;
  Dictionary _devicePlist;
  Dictionary _entities;
  NameMap<Names> _keysOfEntities;  // Read for every record that passes: the names of each entity of _entities.
  mutable NameMap<Names> _cacheAttributes;
  mutable NameMap<Names> _cacheRelations;
  std::optional<TimeZone> _timeZone;
  TavoxClient* _client = nullptr;
  std::string _deviceId;
  KYVDeviceObject* _device = nullptr;
  std::filesystem::path _pathForSyncPersistence;
  SyncContext* _conduitManager = nullptr;
};

}  // namespace conduit::context

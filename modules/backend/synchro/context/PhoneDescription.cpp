/*
 * Holds what is known about a phone, its description and the keys it supports for each entity, and
 * answers questions about data classes, MIME types, attributes, relationships and formatting. The
 * description comes either from a sync delegate or from the copy archived in the client; both
 * factories first construct the object and then run the matching set-up step. archiveInClient
 * writes the three values that withClient reads back later. Attribute and relationship lists are
 * worked out on first request and then cached. The delegate, client and device are borrowed, and
 * invalidate drops them.
 */
#include "backend/synchro/context/PhoneDescription.h"

#include "api/Schema.h"
#include "api/TavoxManager.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/context/ClientStorage.h"
#include "platform/Exception.h"

namespace conduit::context {
namespace {

constexpr char ContactManagerName[] = "ContactManager";
constexpr char CalendarManagerName[] = "CalendarManager";

// Matched by relationship name alone; the source entity plays no part.
struct RelationTarget {
  const char* relationship;
  const char* target;
};

// The relationships whose sub-records a phone object holds; the schema answers for the others.
constexpr RelationTarget RelationTargets[] = {
    {TavoxRelationship_Calendars_Event_Recurrences, TavoxEntity_Calendars_Recurrence},
    {TavoxRelationship_Calendars_Event_AudioAlarms, TavoxEntity_Calendars_AudioAlarm},
    {TavoxRelationship_Calendars_Event_DisplayAlarms, TavoxEntity_Calendars_DisplayAlarm},
    {TavoxRelationship_Calendars_Event_DetachedEvents, TavoxEntity_Calendars_Event},
    {TavoxRelationship_Contacts_Contact_PhoneNumbers, TavoxEntity_Contacts_PhoneNumber},
    {TavoxRelationship_Contacts_Contact_EmailAddresses, TavoxEntity_Contacts_EmailAddress},
    {TavoxRelationship_Contacts_Contact_StreetAddresses, TavoxEntity_Contacts_StreetAddress},
    {TavoxRelationship_Contacts_Contact_Dates, TavoxEntity_Contacts_Date},
    {TavoxRelationship_Contacts_Contact_URLs, TavoxEntity_Contacts_URL},
    {TavoxRelationship_Contacts_Contact_IMs, TavoxEntity_Contacts_IM},
};

// A name alone, or a dictionary whose "Name" is the name and which is itself the attributes.
std::string nameOfEntry(const Value& entry, Dictionary* attributes) {
  if (entry.dictionary()) {
    if (attributes) *attributes = entry.entries();
    return entry["Name"].textValue();
  }
  // Clears what the caller passed in, so that a plain name does not leave attributes from an
  // earlier use.
  if (attributes) *attributes = {};
  return entry.textValue();
}

}  // namespace

std::optional<Dictionary> PhoneDescription::descriptionFromDelegate(SyncConduitManagerDelegateProtocol& delegate,
                                                                    int& version) {
  std::optional<Dictionary> description = delegate.vantrelDescriptionWithVersion(version);
  if (!description) {
    QVL_LOG("can't find vantrel description");
    QVL_LOG("cannot find vantrel parameters");
  }
  return description;
}

std::optional<Dictionary> PhoneDescription::descriptionInClient(TavoxClient& client) {
  const Value stored = client.objectForKey(ArchivedDescriptionKey);
  // Anything but a dictionary under the key counts as no archive, and withClient then returns
  // null.
  if (!stored.dictionary()) return std::nullopt;
  return stored.entries();
}

std::unique_ptr<PhoneDescription> PhoneDescription::withDelegate(SyncConduitManagerDelegateProtocol& delegate) {
  int version = 0;
  std::optional<Dictionary> description = descriptionFromDelegate(delegate, version);
  if (!description) return nullptr;
  auto phone = std::make_unique<PhoneDescription>(std::move(*description), version);
  phone->setUpFromDelegate(delegate);
  return phone;
}

std::unique_ptr<PhoneDescription> PhoneDescription::withClient(TavoxClient& client) {
  std::optional<Dictionary> description = descriptionInClient(client);
  if (!description) {
    QVL_LOG("no phone description archived in %@", client.clientIdentifier());
    return nullptr;
  }
  // The 0 only holds the place until setUpFromClient reads the archived version.
  auto phone = std::make_unique<PhoneDescription>(std::move(*description), 0);
  phone->setUpFromClient(client);
  return phone;
}

PhoneDescription::PhoneDescription(Dictionary description, int version)
    : _version(version), _devicePlist(std::move(description)) {}

PhoneDescription::~PhoneDescription() = default;

void PhoneDescription::setUpFromDelegate(SyncConduitManagerDelegateProtocol& delegate) {
  _delegate = &delegate;
  const std::optional<Dictionary> enginePlist = delegate.syncEnginePlist();
  // Not fatal: the entities stay empty, so no entity is reported as supported and allKeysForEntity
  // finds nothing.
  if (!enginePlist) QVL_LOG("FIX the phone description: cannot find syncEngine description for client");
  if (enginePlist) setEntities((*enginePlist)[TavoxClientEntitiesKey].entries());
  _client = &delegate.syncClient();
  _device = &delegate.device();
  _deviceId = _device->deviceUID();
  _pathForSyncPersistence = delegate.pathForSyncPersistence();
}

void PhoneDescription::setUpFromClient(TavoxClient& client) {
  _client = &client;
  // With no archived version this answers 0, which the rest of the class treats as the older
  // format, and stores that 0 in the client.
  _version = intForKey(client, ArchivedVersionKey, 0);
  // The device, the delegate and the persistence path stay unset here, so
  // pathForSyncResourcesWithFile and eraseAllPersistentStates have nothing to work with on a phone
  // built from the archive.
  setEntities(client.objectForKey(ArchivedEntitiesKey).entries());
}

// Replaces the entities and rebuilds the key lists from them, so the two always agree. The
// attribute and relationship caches are derived from these lists but not cleared here, so this
// must run before the first schemaNames call.
void PhoneDescription::setEntities(Dictionary entities) {
  _entities = std::move(entities);
  _keysOfEntities.clear();
  for (const auto& [entity, keys] : _entities) _keysOfEntities.emplace(entity, keys.names());
}

void PhoneDescription::archiveInClient() {
  // Has to run before invalidate, which drops the client.
  KYV_ASSERT(_client);
  _client->setObject(_entities, ArchivedEntitiesKey);
  _client->setObject(_devicePlist, ArchivedDescriptionKey);
  setInt(*_client, _version, ArchivedVersionKey);
}

// Afterwards the description, the entities and lists already cached can still be read, and the
// persistence path stays set. Whatever needs the device, or the schema for something not yet
// cached, no longer works.
void PhoneDescription::invalidate() {
  _delegate = nullptr;
  _client = nullptr;
  _device = nullptr;
  _conduitManager = nullptr;
}

const Dictionary& PhoneDescription::vantrelDescriptionWithVersion(int& version) const {
  version = _version;
  return _devicePlist;
}

SyncContext& PhoneDescription::manager() const {
  KYV_ASSERT(_conduitManager);
  return *_conduitManager;
}

// Null once the device is gone or when none was ever set.
HostService* PhoneDescription::syncService() const {
  return _device ? _device->serviceWithName(SyncServiceName) : nullptr;
}

Names PhoneDescription::deviceDataClasses() const {
  const Value& classes = _devicePlist[SyncDataClassesKey];
  // A description without data classes is an error, unlike one whose dictionary is empty, which
  // gives an empty list.
  if (!classes.dictionary()) raiseInvalidArgument("the phone description has no %@", SyncDataClassesKey);
  Names names = classes.entries().keys();
  QVL_LOG("we get %@", Value(names));
  return names;
}

// The reference points into the description held here, so it must not outlive this object.
const Dictionary& PhoneDescription::infoForDataClass(std::string_view dataClass) const {
  const Value& info = _devicePlist[SyncDataClassesKey][dataClass];
  if (!info.dictionary()) raiseInvalidArgument("the phone description has no info for the data class %@", dataClass);
  return *info.dictionary();
}

std::optional<std::string> PhoneDescription::mimeTypeForDataClass(std::string_view dataClass,
                                                                  Dictionary* managerProperties) const {
  const Dictionary& info = infoForDataClass(dataClass);
  // From version 2 on the info names its MIME type itself, and the whole info serves as the
  // manager's properties. Older descriptions name a manager, and the type follows from that.
  if (_version >= 2) {
    if (managerProperties) *managerProperties = info;
    if (const std::string* mimeType = info["MimeType"].text()) return *mimeType;
    return std::nullopt;
  }
  const std::string manager = nameOfEntry(info["DataClassManager"], managerProperties);
  // The manager's name wins over the data class: "ContactManager" gives the vCard type even for
  // the class "Calendars". The class name decides only when the manager is neither of the two
  // known ones.
  if (manager == ContactManagerName) return VCardMimeType;
  if (manager == CalendarManagerName) return VCalendarMimeType;
  if (dataClass == "Calendars") return VCalendarMimeType;
  if (dataClass == "Contacts") return VCardMimeType;
  QVL_LOG("could not find a mime type");
  return std::nullopt;
}

Names PhoneDescription::supportedEntityNames() const { return _entities.keys(); }

// Null when the phone does not list the entity, which is different from an entity listed with no
// keys.
const Names* PhoneDescription::allKeysForEntity(std::string_view entity) const {
  return lookUp(_keysOfEntities, entity);
}

const Names& PhoneDescription::allAttributesForEntity(std::string_view entity) const {
  return schemaNames(entity, true);
}

const Names& PhoneDescription::allRelationsForEntity(std::string_view entity) const {
  return schemaNames(entity, false);
}

// Answers the schema's attributes or relationships for an entity, cut down to those the phone also
// holds. Though const, it fills a cache.
const Names& PhoneDescription::schemaNames(std::string_view entity, bool attributes) const {
  if (entity.empty()) {
    QVL_LOG("entity is not a correct entity name");
    raiseInvalidArgument("entity is not a correct entity name");
  }
  NameMap<Names>& cache = attributes ? _cacheAttributes : _cacheRelations;
  // A cached list needs no client, so it can still be answered after invalidate; a first request
  // needs the client for its schema.
  if (const Names* cached = lookUp(cache, entity)) return *cached;

  KYV_ASSERT(_client);
  const TavoxManager& schema = _client->manager();
  const Names known =
      attributes ? schema.attributeNamesOnEntityName(entity) : schema.relationshipNamesOnEntityName(entity);
  if (known.empty()) {
    QVL_LOG("entity unknown to Corlane");
    raiseInvalidArgument("entity unknown to Corlane");
  }
  Names held;
  const Names* phoneKeys = allKeysForEntity(entity);
  // The result follows the schema's order: a, b, c in the schema and c, b, x on the phone give b,
  // c. An entity the phone does not list gives an empty list, which is cached like any other.
  for (const std::string& name : known)
    if (phoneKeys && contains(*phoneKeys, name)) held.push_back(name);
  QVL_LOG("computed %@ for %@", Value(held), entity);
  return cache.emplace(std::string(entity), std::move(held)).first->second;
}

std::optional<std::string> PhoneDescription::targetEntityForRelationKey(std::string_view relationship,
                                                                        std::string_view sourceEntity) const {
  // The table comes first, so these relationships are answered even without a client.
  for (const RelationTarget& entry : RelationTargets)
    if (relationship == entry.relationship) return entry.target;
  if (!_client) return std::nullopt;
  std::string target = _client->manager().targetEntityNameForRelationshipName(relationship, sourceEntity);
  // An empty name from the schema means no target, and the caller sees it as absent.
  if (target.empty()) return std::nullopt;
  return target;
}

const Dictionary* PhoneDescription::formattingDescriptionForEntity(std::string_view entity) const {
  return _devicePlist[EntityFormattersKey][entity].dictionary();
}

const Dictionary* PhoneDescription::formattingDescriptionV2ForEntity(std::string_view entity) const {
  return _devicePlist[FormattingKey][entity].dictionary();
}

const Dictionary* PhoneDescription::entityFormattingInfoWithVersion(int& version) const {
  version = _version;
  // The two formats live under different keys, and the version picks one: 0 and 1 read the older
  // key, 2 and above the newer. The caller gets the version too, as it needs it to interpret the
  // dictionary.
  return _devicePlist[_version < 2 ? EntityFormattersKey : FormattingKey].dictionary();
}

std::filesystem::path PhoneDescription::pathForSyncResourcesWithFile(std::string_view file) const {
  // Only setUpFromDelegate fills this path.
  KYV_ASSERT(!_pathForSyncPersistence.empty());
  if (file.empty()) return _pathForSyncPersistence;
  // Keeps the last component only: "a/b.plist" becomes "b.plist" directly in the persistence
  // folder.
  return _pathForSyncPersistence / std::filesystem::path(file).filename();
}

void PhoneDescription::eraseAllPersistentStates() {
  // A missing device, a missing service and a service of another type all come out as null, since
  // dynamic_cast passes null through, and all stop at the assertion below.
  auto* persistence =
      dynamic_cast<PersistenceService*>(_device ? _device->serviceWithName(PersistenceServiceName) : nullptr);
  KYV_ASSERT(persistence);
  persistence->cleanupDomain("DeviceSyncDB");
}

TimeZone PhoneDescription::timeZone() {
  // The first read settles the zone: the system zone of that moment is kept, and a later change of
  // the system zone has no effect until setTimeZone is called.
  if (!_timeZone) {
    QVL_LOG("timezone not set");
    _timeZone = TimeZone::system();
  }
  return *_timeZone;
}

void PhoneDescription::setTimeZone(TimeZone zone) {
  // An unset zone equals no zone, so the first call always stores its argument.
  if (_timeZone == zone) return;
  QVL_LOG("setting time zone to %@", zone);
  _timeZone = zone;
}

}  // namespace conduit::context

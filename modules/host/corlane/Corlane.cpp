/*
 * Keeps the register of sync clients over one store, answers questions about the schema, and
 * starts the sessions that do the syncing. A manager owns the storage, the client objects it has
 * loaded and the filter decoders; each client works through a reference to its manager. A client's
 * settings live in a row held in memory and written back whole when one changes, while its key
 * values and per-entity states go straight to storage. Filters are stored as archives, so their
 * decoders must be set before the filters are decoded.
 */
#include "host/corlane/Corlane.h"

#include "backend/support/Log.h"
#include "host/corlane/Occurrences.h"
#include "host/corlane/Schema.h"
#include "host/corlane/Session.h"
#include "host/corlane/Snapshot.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

namespace conduit::corlane {
namespace {

// For setters that have no error parameter: a failed write reaches their caller as an exception
// instead.
[[noreturn]] void raiseWriteFailure(const Error& error) {
  throw Exception(CorlaneStoreException, error.localizedDescription());
}

}  // namespace

// Installs the occurrence test that the arrivals of a session ask for through the manager, to tell
// a leftover occurrence from a new event.
CorlaneManager::CorlaneManager(std::unique_ptr<Storage> storage)
    : _storage(std::move(storage)), _occurrenceTest(explodingOccurrenceTest()) {}
CorlaneManager::~CorlaneManager() = default;

std::unique_ptr<CorlaneManager> CorlaneManager::open(const std::filesystem::path& file, Error& error) {
  std::unique_ptr<Storage> storage = Storage::open(file, error);
  if (!storage) return nullptr;
  return std::unique_ptr<CorlaneManager>(new CorlaneManager(std::move(storage)));
}

Names CorlaneManager::entityNamesInDataClassName(std::string_view dataClass) const {
  Names names;
  for (const auto& entity : allEntities())
    if (entity.dataClass == dataClass) names.push_back(entity.name);
  return names;
}

std::string CorlaneManager::displayNameForDataClassName(std::string_view dataClass) const {
  return contains(dataClassNames(), dataClass) ? std::string(dataClass) : std::string();
}

Names CorlaneManager::attributeNamesOnEntityName(std::string_view entity) const {
  Names names;
  if (const auto* description = entityNamed(entity))
    for (const auto& attribute : description->attributes) names.push_back(attribute.name);
  return names;
}

Names CorlaneManager::relationshipNamesOnEntityName(std::string_view entity) const {
  Names names;
  if (const auto* description = entityNamed(entity))
    for (const auto& relationship : description->relationships) names.push_back(relationship.name);
  return names;
}

// Gives the first target alone, even where a relationship has several. An unknown entity or
// relationship gives an empty string.
std::string CorlaneManager::targetEntityNameForRelationshipName(std::string_view relationship,
                                                                std::string_view sourceEntity) const {
  const auto* description = entityNamed(sourceEntity);
  const auto* found = description ? description->relationship(relationship) : nullptr;
  return found ? found->targets.front() : std::string();
}

std::shared_ptr<TavoxRecordSnapshot> CorlaneManager::snapshotOfRecordsInTruthWithEntityNames(
    const Names& entities, const TavoxClient& client) {
  return std::make_shared<Snapshot>(std::make_shared<Workspace>(*_storage, client.clientIdentifier()), entities);
}

// The manager keeps ownership, and asking again gives the same object. Null when storage has no
// such client.
CorlaneClient* CorlaneManager::clientWithIdentifier(std::string_view identifier) {
  if (auto* found = lookUp(_clients, identifier)) return found->get();
  std::optional<ClientRow> row = _storage->client(identifier);
  if (!row) return nullptr;
  // The entry is made only once the row is found: an empty one left for an unknown identifier
  // would be met by the lookup above and give null even after the client was registered.
  auto& client = _clients[std::string(identifier)];
  client = std::make_unique<CorlaneClient>(*this, std::move(*row));
  return client.get();
}

// Registering a known identifier again replaces its display name and entities but keeps its
// filters and disabled entities: a client that had contacts switched off still has them off. The
// existing object is updated in place, so pointers to it stay good.
CorlaneClient* CorlaneManager::registerClient(std::string_view identifier, std::string_view displayName,
                                              const Dictionary& entities, Error& error) {
  ClientRow row{std::string(identifier), std::string(displayName), entities, Value(Array{}), {}};
  if (CorlaneClient* existing = clientWithIdentifier(identifier)) {
    const std::optional<ClientRow> stored = _storage->client(identifier);
    row.filters = stored->filters;
    row.disabled = stored->disabled;
    // Saved before the object is touched, so that a failed write leaves the client in memory as it
    // was.
    _storage->saveClient(row, error);
    if (!error) existing->updateRow(std::move(row));
    return error ? nullptr : existing;
  }
  _storage->saveClient(row, error);
  if (error) return nullptr;
  return clientWithIdentifier(identifier);
}

// A second decoder for the same class name replaces the first.
void CorlaneManager::setFilterDecoder(std::string_view className, FilterDecoder decoder) {
  _decoders[std::string(className)] = std::move(decoder);
}

const FilterDecoder* CorlaneManager::filterDecoder(std::string_view className) const {
  return lookUp(_decoders, className);
}

CorlaneClient::CorlaneClient(CorlaneManager& manager, ClientRow row) : _manager(manager) { updateRow(std::move(row)); }

// The property names are derived from the row's entities, so both change together here. Clearing
// first drops entities the new row no longer has, and ends references handed out by
// propertiesOfEntity.
void CorlaneClient::updateRow(ClientRow row) {
  _row = std::move(row);
  _properties.clear();
  for (const auto& [entity, properties] : _row.entities) _properties[entity] = properties.names();
}

// The row may name entities the schema does not know; they stay in it but are left out here.
Names CorlaneClient::supportedEntityNames() const {
  Names names;
  for (const auto& [entity, properties] : _row.entities)
    if (entityNamed(entity)) names.push_back(entity);
  return names;
}

// What is stored is the disabled set, so an entity registered later starts out enabled.
Names CorlaneClient::enabledEntityNames() const {
  Names names;
  for (std::string& entity : supportedEntityNames())
    if (!_row.disabled.contains(entity)) names.push_back(std::move(entity));
  return names;
}

void CorlaneClient::saveRow() {
  Error error;
  _manager.storage().saveClient(_row, error);
  if (error) raiseWriteFailure(error);
}

void CorlaneClient::setEnabled(bool enabled, const Names& entities) {
  for (const std::string& entity : entities) {
    if (enabled)
      _row.disabled.erase(entity);
    else
      _row.disabled.insert(entity);
  }
  saveRow();
}

// Reads each entity's state before writing it, so that whatever else the state holds is kept.
void CorlaneClient::setShouldReplaceClientRecords(bool replace, const Names& entities) {
  for (const std::string& entity : entities) {
    EntityState state = _manager.storage().entityState(_row.identifier, entity);
    state.replace = replace;
    Error error;
    _manager.storage().setEntityState(_row.identifier, entity, state, error);
    if (error) raiseWriteFailure(error);
  }
}

Value CorlaneClient::objectForKey(std::string_view key) const {
  return _manager.storage().clientValue(_row.identifier, key);
}

void CorlaneClient::setObject(const Value& value, std::string_view key) {
  Error error;
  _manager.storage().setClientValue(_row.identifier, key, value, error);
  if (error) raiseWriteFailure(error);
}

// Returns a reference, hence the static empty list for an entity the client did not register.
const Names& CorlaneClient::propertiesOfEntity(std::string_view entity) const {
  static const Names none;
  const Names* properties = lookUp(_properties, entity);
  return properties ? *properties : none;
}

// Replaces the whole list; an empty one removes all filters. Since archives are kept, a filter
// object changed afterwards has no effect until it is set again.
void CorlaneClient::setFilters(const std::vector<std::shared_ptr<TavoxFiltering>>& filters) {
  Array archives;
  for (const auto& filter : filters) archives.push_back(filter->toValue());
  _row.filters = Value(std::move(archives));
  saveRow();
}

// Makes new filter objects at each call, in the stored order. One without a decoder, or whose
// decoder gives null, is logged and skipped, and the rest still apply.
std::vector<std::shared_ptr<TavoxFiltering>> CorlaneClient::decodeFilters() const {
  std::vector<std::shared_ptr<TavoxFiltering>> filters;
  for (const Value& archive : _row.filters.elements()) {
    const std::string& className = archive[ArchiveClassKey].textValue();
    const FilterDecoder* decoder = _manager.filterDecoder(className);
    std::shared_ptr<TavoxFiltering> filter = decoder ? (*decoder)(archive) : nullptr;
    if (filter)
      filters.push_back(std::move(filter));
    else
      QVL_LOG("cannot make the filter %@ of client %@ again: it is not applied", className, _row.identifier);
  }
  return filters;
}

// Passes the names on as given: disabled or unknown entities are not taken out here.
std::unique_ptr<TavoxSession> CorlaneClient::beginSession(const Names& entities) {
  return std::make_unique<CorlaneSession>(*this, entities);
}

}  // namespace conduit::corlane

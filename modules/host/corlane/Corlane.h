#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/TavoxClient.h"
#include "api/TavoxFiltering.h"
#include "api/TavoxFormatting.h"
#include "api/TavoxManager.h"
#include "api/TavoxSession.h"
#include "host/corlane/Storage.h"

// The record-sync engine on one SQLite file: its schema, its records and its clients. The host opens it, registers
// the clients, fills the table of filter decoders and installs each client's formatter. Calls are serialised, so any
// thread may use it; a client has at most one session at a time.
namespace conduit::corlane {

class CorlaneClient;
class Workspace;

// Makes a filter again from its archive; the host fills a table of them by archived class name.
using FilterDecoder = std::function<std::shared_ptr<TavoxFiltering>(const Value& archive)>;
// Makes a client's formatter for one session, over that session's snapshot.
using FormatterFactory =
    std::function<std::unique_ptr<TavoxFormatting>(TavoxClient& client, std::shared_ptr<TavoxRecordSnapshot> snapshot)>;
// Whether a single event, as a client pushed it, is one occurrence of a series, as the client's formatter gives the
// series. The manager starts with one built on the event exploder; an empty test takes no single event for one.
using OccurrenceTest =
    std::function<bool(const Dictionary& single, const Dictionary& formattedSeries, TavoxRecordSnapshot& snapshot)>;

class CorlaneManager : public TavoxManager {
 public:
  static std::unique_ptr<CorlaneManager> open(const std::filesystem::path& file, Error& error);
  ~CorlaneManager() override;

  Names entityNamesInDataClassName(std::string_view dataClass) const override;
  std::string displayNameForDataClassName(std::string_view dataClass) const override;
  Names attributeNamesOnEntityName(std::string_view entity) const override;
  Names relationshipNamesOnEntityName(std::string_view entity) const override;
  std::string targetEntityNameForRelationshipName(std::string_view relationship,
                                                  std::string_view sourceEntity) const override;
  std::shared_ptr<TavoxRecordSnapshot> snapshotOfRecordsInTruthWithEntityNames(const Names& entities,
                                                                               const TavoxClient& client) override;

  // Null for a client never registered.
  CorlaneClient* clientWithIdentifier(std::string_view identifier);
  // Registers the client, or updates its name and the properties it holds.
  CorlaneClient* registerClient(std::string_view identifier, std::string_view displayName, const Dictionary& entities,
                                Error& error);

  void setFilterDecoder(std::string_view className, FilterDecoder decoder);
  const FilterDecoder* filterDecoder(std::string_view className) const;
  void setOccurrenceTest(OccurrenceTest test) { _occurrenceTest = std::move(test); }
  const OccurrenceTest& occurrenceTest() const { return _occurrenceTest; }

  Storage& storage() { return *_storage; }

 private:
  explicit CorlaneManager(std::unique_ptr<Storage> storage);

  std::unique_ptr<Storage> _storage;
  NameMap<std::unique_ptr<CorlaneClient>> _clients;
  NameMap<FilterDecoder> _decoders;
  OccurrenceTest _occurrenceTest;
};

class CorlaneClient : public TavoxClient {
 public:
  CorlaneClient(CorlaneManager& manager, ClientRow row);

  TavoxManager& manager() const override { return _manager; }
  CorlaneManager& engine() const { return _manager; }
  std::string clientIdentifier() const override { return _row.identifier; }
  std::string displayName() const override { return _row.displayName; }
  Names supportedEntityNames() const override;
  Names enabledEntityNames() const override;
  void setEnabled(bool enabled, const Names& entities) override;
  void setShouldReplaceClientRecords(bool replace, const Names& entities) override;
  Value objectForKey(std::string_view key) const override;
  void setObject(const Value& value, std::string_view key) override;

  // The properties that the client holds of an entity; empty for an entity that it does not hold. Valid until the
  // client is registered again.
  const Names& propertiesOfEntity(std::string_view entity) const;
  void updateRow(ClientRow row);

  void setFormatterFactory(FormatterFactory factory) { _formatterFactory = std::move(factory); }
  const FormatterFactory& formatterFactory() const { return _formatterFactory; }
  // Kept archived with the client; each session makes them again through the manager's decoders.
  void setFilters(const std::vector<std::shared_ptr<TavoxFiltering>>& filters);
  std::vector<std::shared_ptr<TavoxFiltering>> decodeFilters() const;

  // One sync of the named entities.
  std::unique_ptr<TavoxSession> beginSession(const Names& entities);

 private:
  void saveRow();

  CorlaneManager& _manager;
  ClientRow _row;
  // Read out of the row once: a sync asks for them several times for every record.
  NameMap<Names> _properties;
  FormatterFactory _formatterFactory;
};

}  // namespace conduit::corlane

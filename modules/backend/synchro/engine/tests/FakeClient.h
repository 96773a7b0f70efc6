/*
 * An in-memory client and its engine stand behind a driver under test. Settings written through
 * setObject land in storage, which a test can also fill or read directly, and requests to replace
 * records collect in replaced. The engine derives its entity names from the class name, so a test
 * can foretell them.
 */
#pragma once

#include <string>

#include "api/TavoxClient.h"
#include "api/TavoxManager.h"
#include "platform/Value.h"

namespace conduit::engine::testing {

// An engine whose data classes hold entities named after them.
class FakeEngine : public TavoxManager {
 public:
  Names entityNamesInDataClassName(std::string_view dataClass) const override {
    // "Contacts" gives the single name "Contacts entity", which differs from the "Contact" the
    // fake manager declares, so a test can tell where a name came from.
    return {std::string(dataClass) + " entity"};
  }
  std::string displayNameForDataClassName(std::string_view dataClass) const override { return std::string(dataClass); }
  Names attributeNamesOnEntityName(std::string_view) const override { return {}; }
  Names relationshipNamesOnEntityName(std::string_view) const override { return {}; }
  std::string targetEntityNameForRelationshipName(std::string_view, std::string_view) const override { return {}; }
  std::shared_ptr<TavoxRecordSnapshot> snapshotOfRecordsInTruthWithEntityNames(const Names&,
                                                                               const TavoxClient&) override {
    return nullptr;
  }
};

// A client with storage in memory, which remembers what it was asked to replace.
class FakeClient : public TavoxClient {
 public:
  TavoxManager& manager() const override { return engine; }
  std::string clientIdentifier() const override { return identifier; }
  std::string displayName() const override { return "Test Phone"; }
  Names supportedEntityNames() const override { return {}; }
  Names enabledEntityNames() const override { return {}; }
  void setEnabled(bool, const Names&) override {}
  void setShouldReplaceClientRecords(bool replace, const Names& entities) override {
    // A call with false leaves no trace. Names are appended in call order and duplicates stay, so
    // repeated requests remain visible.
    if (replace) replaced.insert(replaced.end(), entities.begin(), entities.end());
  }
  Value objectForKey(std::string_view key) const override { return storage[key]; }
  void setObject(const Value& value, std::string_view key) override {
    // Storing an absent value removes the key, so no empty entry is left behind.
    if (value.isAbsent())
      storage.remove(key);
    else
      storage.set(key, value);
  }

  // Mutable because manager() is const but must hand out a reference that can be changed.
  mutable FakeEngine engine;
  std::string identifier = "test-phone";
  Dictionary storage;
  Names replaced;
};

}  // namespace conduit::engine::testing

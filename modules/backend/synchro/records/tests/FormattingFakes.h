#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/HostService.h"
#include "api/TavoxRecordSnapshot.h"
#include "backend/synchro/context/SyncContext.h"
#include "backend/synchro/records/filters/RecordFilterClasses.h"
#include "kit/Fixtures.h"
#include "kit/MapSnapshot.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

// Small stand-ins for what formatting and filters ask of a sync: a snapshot over a map of records, a service with
// properties, and a sync that registers itself for its client while it lives.
namespace conduit::records::testing {

using kit::MapSnapshot;

// Runs the step and answers the reason of the invalid-argument exception it raised, or what went wrong instead.
template <class Step>
std::string invalidArgumentReason(Step step) {
  try {
    step();
  } catch (const Exception& exception) {
    if (exception.name() != InvalidArgumentException) return "raised " + exception.name();
    return exception.reason();
  }
  return "nothing raised";
}

// Through the bytes that Corlane keeps, and back by the class the archive names.
inline std::shared_ptr<TavoxFiltering> throughArchive(const TavoxFiltering& filter) {
  const std::optional<Value> value = unarchive(archive(filter.toValue()));
  return value ? recordFilterFromValue(*value) : nullptr;
}

class PropertyService : public HostService {
 public:
  explicit PropertyService(Dictionary properties) : properties(std::move(properties)) {}
  Value objectForKey(std::string_view key) const override { return properties[key]; }

  Dictionary properties;
};

// Global identifiers come from the snapshot's records, as the session driver takes them. Properties given at creation
// are there before filters on other threads can find the sync.
class FakeSync : public context::SyncContext {
 public:
  FakeSync(std::string clientIdentifier, Records records, Dictionary properties = {})
      : snapshot(std::make_shared<MapSnapshot>(std::move(records))),
        _client(std::move(clientIdentifier)),
        _properties(std::move(properties)) {
    registerForClientIdentifier(_client, *this);
  }
  ~FakeSync() override { unregisterForClientIdentifier(_client, *this); }

  TavoxSession& currentSession() override { throw std::logic_error("filters have no business with the session"); }
  std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() override { return snapshot; }
  context::PhoneDescription& phone() override { throw std::logic_error("filters have no business with the phone"); }
  Names globalIDForClientIDList(const Names& identifiers) override {
    Names global;
    for (const std::string& identifier : identifiers)
      if (const Dictionary* record = lookUp(snapshot->records, identifier))
        if (const std::string* uid = (*record)[GlobalIdentifierKey].text()) global.push_back(*uid);
    return global;
  }
  void setProperty(const Value& value, std::string_view key) override { _properties.set(key, value); }
  Value propertyForKey(std::string_view key) const override { return _properties[key]; }

  std::shared_ptr<MapSnapshot> snapshot;

 private:
  std::string _client;
  Dictionary _properties;
};

}  // namespace conduit::records::testing

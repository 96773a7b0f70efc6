#pragma once

#include <string_view>
#include <utility>

#include "api/Schema.h"
#include "api/TavoxRecordSnapshot.h"
#include "platform/Names.h"

// The engine's snapshot over records that a test holds in a map. The targets of a relationship are those the test
// set for its source, whatever the relationship, else those the source record names under it. Nothing matches by
// attributes. Used by one thread at a time.
namespace conduit::kit {

class MapSnapshot : public TavoxRecordSnapshot {
 public:
  explicit MapSnapshot(Records records = {}) : records(std::move(records)) {}

  Records recordsWithIdentifiers(const Names& identifiers) const override {
    Records found;
    for (const std::string& identifier : identifiers)
      if (const Dictionary* record = lookUp(records, identifier)) found.emplace(identifier, *record);
    return found;
  }
  Records recordsWithMatchingAttributes(const Dictionary&) const override { return {}; }
  Names targetIdentifiersForRelationshipName(std::string_view relationship, std::string_view source) const override {
    if (const Names* set = lookUp(targets, source)) return *set;
    const Dictionary* record = lookUp(records, source);
    return record ? (*record)[relationship].names() : Names();
  }

  Records records;
  NameMap<Names> targets;  // By source.
};

}  // namespace conduit::kit

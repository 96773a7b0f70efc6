#pragma once

#include <string_view>

#include "api/Schema.h"
#include "platform/Export.h"

namespace conduit::inline api {

// The engine's records at one moment, under the identifiers of one client.
class CONDUIT_EXPORT TavoxRecordSnapshot {
 public:
  virtual ~TavoxRecordSnapshot() = default;

  // Unknown identifiers are left out.
  virtual Records recordsWithIdentifiers(const Names& identifiers) const = 0;
  // The records that hold every one of these values.
  virtual Records recordsWithMatchingAttributes(const Dictionary& attributes) const = 0;
  virtual Names targetIdentifiersForRelationshipName(std::string_view relationship,
                                                     std::string_view sourceIdentifier) const = 0;
};

}  // namespace conduit::inline api

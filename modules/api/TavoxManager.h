#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/TavoxRecordSnapshot.h"
#include "platform/Export.h"

namespace conduit::inline api {

class TavoxClient;

// The Corlane engine as a whole: its schema and its records. Each client leads to it (`TavoxClient::manager`).
class CONDUIT_EXPORT TavoxManager {
 public:
  virtual ~TavoxManager() = default;

  // All empty for a name that the schema lacks.
  virtual Names entityNamesInDataClassName(std::string_view dataClass) const = 0;
  virtual std::string displayNameForDataClassName(std::string_view dataClass) const = 0;
  virtual Names attributeNamesOnEntityName(std::string_view entity) const = 0;
  virtual Names relationshipNamesOnEntityName(std::string_view entity) const = 0;
  virtual std::string targetEntityNameForRelationshipName(std::string_view relationship,
                                                          std::string_view sourceEntity) const = 0;

  virtual std::shared_ptr<TavoxRecordSnapshot> snapshotOfRecordsInTruthWithEntityNames(const Names& entities,
                                                                                       const TavoxClient& client) = 0;
};

}  // namespace conduit::inline api

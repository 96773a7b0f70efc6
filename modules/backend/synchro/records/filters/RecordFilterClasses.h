#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "api/TavoxFiltering.h"
#include "platform/Export.h"

// The engine record filters of the conduit by archived class name: how Corlane makes a filter again from the archive
// it keeps with the client. Any thread may use the table.
namespace conduit::records {

struct CONDUIT_EXPORT RecordFilterClass {
  std::string_view name;
  // Null for an archive that this class did not write.
  std::shared_ptr<TavoxFiltering> (*fromValue)(const Value& archive);
};

CONDUIT_EXPORT std::span<const RecordFilterClass> recordFilterClasses();

// By the class the archive names; null for an unknown class or a damaged archive.
CONDUIT_EXPORT std::shared_ptr<TavoxFiltering> recordFilterFromValue(const Value& archive);

}  // namespace conduit::records

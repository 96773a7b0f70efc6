#pragma once

#include <string_view>

#include "platform/Error.h"

namespace conduit::engine {

// Told the phone's answer to one change that it queued for the phone: the data-class managers, the recurrence tracker
// and the record store itself, for the deletions it schedules on its own behalf. A key is a record store's: the device
// data class name, a colon and the phone index.
// Called on the thread on which the transport reports the phone's answers.
class DataClassAcker {
 public:
  virtual ~DataClassAcker() = default;

  // `identifier` is what the addition was queued under; `newIdentifier` the key the phone now holds it under.
  virtual void phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) = 0;
  virtual void phoneAcceptedModificationForIdentifier(std::string_view identifier) = 0;
  virtual void phoneAcceptedDeletionForIdentifier(std::string_view identifier) = 0;
  // A content refusal is a sync error of code 5000; anything else (a full memory, a dropped link) is not.
  virtual void phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) = 0;
};

}  // namespace conduit::engine

#pragma once

#include <string_view>

#include "api/Schema.h"
#include "platform/Export.h"

namespace conduit::inline api {

// Decides which of the engine's records may go to a client. Corlane keeps a client's filters archived, recreates them
// for each session, and asks them on a thread of its own choosing.
class CONDUIT_EXPORT TavoxFiltering {
 public:
  virtual ~TavoxFiltering() = default;

  virtual bool isEqual(const TavoxFiltering& other) const = 0;
  virtual Names supportedEntityNames() const = 0;
  // True keeps the record for the client.
  virtual bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) = 0;

  // The filter's archive, with its class under ArchiveClassKey.
  virtual Value toValue() const = 0;
};

}  // namespace conduit::inline api

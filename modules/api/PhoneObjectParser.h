#pragma once

#include <optional>

#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline api {

// Turns the objects of one device data class into records and back. The vObject codec brings these; a host may bring
// its own. Used by one thread at a time.
class CONDUIT_EXPORT PhoneObjectParser {
 public:
  virtual ~PhoneObjectParser() = default;

  // A record with its sub-records nested in it, or nothing when the object cannot be read.
  virtual std::optional<Dictionary> parseData(ByteView object) = 0;
  // Nothing when the record cannot be written.
  virtual std::optional<Bytes> dumpDataFromObject(const Dictionary& record) = 0;

  // What the transport may tell the phone about the dialect.
  virtual Value getCapabilities() = 0;
  virtual Value getExtraPropertiesCapabilities() = 0;
};

}  // namespace conduit::inline api

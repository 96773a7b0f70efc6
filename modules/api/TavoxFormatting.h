#pragma once

#include <optional>
#include <string_view>

#include "api/Schema.h"
#include "platform/Export.h"

namespace conduit::inline api {

// Tells Corlane what a record would look like once a client has stored it. Used by one thread at a time.
class CONDUIT_EXPORT TavoxFormatting {
 public:
  virtual ~TavoxFormatting() = default;

  virtual Names supportedEntityNames() const = 0;
  // Nothing when the client would reject the record.
  virtual std::optional<Dictionary> formattedRecordForRecord(const Dictionary& record, std::string_view identifier) = 0;
};

}  // namespace conduit::inline api

#pragma once

#include <string>
#include <string_view>

#include "api/TavoxManager.h"
#include "platform/Export.h"

namespace conduit::inline api {

// One party that syncs with Corlane; for the conduit, one phone.
class CONDUIT_EXPORT TavoxClient {
 public:
  virtual ~TavoxClient() = default;

  // The engine that this client is registered with.
  virtual TavoxManager& manager() const = 0;

  virtual std::string clientIdentifier() const = 0;
  virtual std::string displayName() const = 0;
  virtual Names supportedEntityNames() const = 0;
  virtual Names enabledEntityNames() const = 0;
  virtual void setEnabled(bool enabled, const Names& entities) = 0;
  virtual void setShouldReplaceClientRecords(bool replace, const Names& entities) = 0;

  // Storage that is kept between syncs. An absent value removes the key. A value is durable when the call returns; if
  // it cannot be made so, the call raises.
  virtual Value objectForKey(std::string_view key) const = 0;
  virtual void setObject(const Value& value, std::string_view key) = 0;
};

}  // namespace conduit::inline api

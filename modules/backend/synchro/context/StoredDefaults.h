#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Value.h"

namespace conduit::context {

// Reads of a key-value store that store the default they answer, so that after a first read the default is part of
// the store: the sync settings and the client's storage read this way. Used on the caller's thread.
class StoredDefaults {
 public:
  virtual ~StoredDefaults() = default;

  bool boolForKey(std::string_view key, bool defaultValue);
  std::int32_t intForKey(std::string_view key, std::int32_t defaultValue);
  // Stores its default without a log line.
  Value valueForKey(std::string_view key, const Value& defaultValue);

 private:
  virtual Value read(std::string_view key) const = 0;
  virtual void write(const Value& value, std::string_view key) = 0;
};

}  // namespace conduit::context

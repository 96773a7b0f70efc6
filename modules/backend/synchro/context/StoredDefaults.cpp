#include "backend/synchro/context/StoredDefaults.h"

#include "backend/support/Log.h"

namespace conduit::context {

bool StoredDefaults::boolForKey(std::string_view key, bool defaultValue) {
  const Value stored = read(key);
  if (stored.isPresent()) return stored.boolValue();
  QVL_LOG("no value for key: %@, default is %@", key, Value(defaultValue));
  write(defaultValue, key);
  return defaultValue;
}

std::int32_t StoredDefaults::intForKey(std::string_view key, std::int32_t defaultValue) {
  const Value stored = read(key);
  if (stored.isPresent()) return stored.intValue();
  QVL_LOG("no value for key: \"%@\", will return %@", key, Value(defaultValue));
  write(defaultValue, key);
  return defaultValue;
}

Value StoredDefaults::valueForKey(std::string_view key, const Value& defaultValue) {
  Value stored = read(key);
  if (stored.isPresent()) return stored;
  write(defaultValue, key);
  return defaultValue;
}

}  // namespace conduit::context

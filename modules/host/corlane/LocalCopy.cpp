/*
 * Fills a map with live groups and calendars on lock and answers from it; the readers retake the
 * recursive mutex, so the thread holding it can call them.
 */
#include "host/corlane/LocalCopy.h"

namespace conduit::corlane {

void LocalCopy::lock() {
  _mutex.lock();
  _byKey.clear();
  for (const char* entity : {TavoxEntity_Contacts_Group, TavoxEntity_Calendars_Calendar})
    for (const std::string& identifier : _storage.recordIdentifiers(entity)) {
      std::optional<StoredRecord> record = _storage.record(identifier);
      if (!record || record->deleted) continue;
      const std::string& shared = record->body[GlobalIdentifierKey].textValue();
      // Record A with shared identifier G is listed under G, not A; of two with one key, the later
      // read stays.
      _byKey[shared.empty() ? identifier : shared] = std::move(record->body);
    }
}

Names LocalCopy::allKeysForRecordType(std::string_view entity) {
  std::lock_guard lock(_mutex);
  Names keys;
  for (const auto& [key, record] : _byKey)
    if (entityNameOf(record) == entity) keys.push_back(key);
  return keys;
}

std::optional<Dictionary> LocalCopy::objectForKey(std::string_view key) {
  std::lock_guard lock(_mutex);
  const Dictionary* record = lookUp(_byKey, key);
  // A copy, as the next lock clears the map.
  return record ? std::optional(*record) : std::nullopt;
}

}  // namespace conduit::corlane

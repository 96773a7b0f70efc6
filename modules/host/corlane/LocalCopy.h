#pragma once

#include <mutex>

#include "api/KYVLocalCopyDatastore.h"
#include "host/corlane/Storage.h"

namespace conduit::corlane {

// The host's local copy of the computer's groups and calendars, by the identifier that every client shares. It is a
// view of the engine's file, read afresh each time it is locked. Any thread may lock it.
class LocalCopy : public KYVLocalCopyDatastore {
 public:
  explicit LocalCopy(Storage& storage) : _storage(storage) {}

  void lock() override;
  void unlock() override { _mutex.unlock(); }

  Names allKeysForRecordType(std::string_view entity) override;
  std::optional<Dictionary> objectForKey(std::string_view key) override;

 private:
  std::recursive_mutex _mutex;
  Storage& _storage;
  NameMap<Dictionary> _byKey;
};

}  // namespace conduit::corlane

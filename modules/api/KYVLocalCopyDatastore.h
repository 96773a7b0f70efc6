#pragma once

#include <optional>
#include <string_view>

#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline api {

// The host's copy of the engine's groups and calendars, by their global identifiers.
// Read only while it is locked; std::lock_guard serves.
class CONDUIT_EXPORT KYVLocalCopyDatastore {
 public:
  virtual ~KYVLocalCopyDatastore() = default;

  virtual void lock() = 0;
  virtual void unlock() = 0;

  virtual Names allKeysForRecordType(std::string_view entity) = 0;
  virtual std::optional<Dictionary> objectForKey(std::string_view key) = 0;
};

// The host's shared entry to its local copy. A host installs its store before the first sync; the conduit only reads.
class CONDUIT_EXPORT KYVLocalCopySync {
 public:
  static KYVLocalCopySync& sharedManager() {
    static KYVLocalCopySync shared;
    return shared;
  }

  // Null while the host has installed none.
  KYVLocalCopyDatastore* getDataStore() const { return _store; }
  void setDataStore(KYVLocalCopyDatastore* store) { _store = store; }

 private:
  KYVLocalCopySync() = default;

  KYVLocalCopyDatastore* _store = nullptr;
};

}  // namespace conduit::inline api

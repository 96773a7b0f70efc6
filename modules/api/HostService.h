#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline api {

inline constexpr char SyncServiceName[] = "com.velmo.synchro";
inline constexpr char PersistenceServiceName[] = "com.velmo.persistence";
inline constexpr char RevisionCheckerServiceName[] = "com.velmo.revisionchecker";

// Anything that the host keeps in its service registry.
class CONDUIT_EXPORT HostService {
 public:
  virtual ~HostService() = default;

  // What the host has configured for this service under the key.
  virtual Value objectForKey(std::string_view key) const = 0;
};

// What the service named PersistenceServiceName is besides.
class CONDUIT_EXPORT PersistenceService {
 public:
  virtual ~PersistenceService() = default;

  // Erases all that the host keeps for the phone in that domain.
  virtual void cleanupDomain(std::string_view domain) = 0;
  virtual void save() = 0;
};

// What the service named RevisionCheckerServiceName is besides.
class CONDUIT_EXPORT RevisionChecker {
 public:
  virtual ~RevisionChecker() = default;

  virtual std::optional<std::string> replacementKeyForKey(std::string_view key, std::string_view serviceName) = 0;
};

}  // namespace conduit::inline api

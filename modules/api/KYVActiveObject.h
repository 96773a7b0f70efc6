#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/HostService.h"
#include "platform/Export.h"

namespace conduit::inline api {

// What an observer of another service's property is told. Called on the thread that made the change.
class CONDUIT_EXPORT KYVServiceObserver {
 public:
  virtual ~KYVServiceObserver() = default;

  virtual void serviceValueDidChange(std::string_view serviceName, std::string_view keyPath, const Value& newValue) = 0;
};

// The host's registry of services, and what it keeps for them. Called on the host's main thread, except where a
// service says otherwise.
class CONDUIT_EXPORT KYVActiveObject {
 public:
  virtual ~KYVActiveObject() = default;

  // The registered service of that name, or null.
  virtual HostService* serviceWithName(std::string_view name) const = 0;

  // What the host has configured for a service: absent, or false, when nothing is.
  virtual Value objectForKey(std::string_view key, std::string_view serviceName) const = 0;
  virtual std::optional<std::string> stringForKey(std::string_view key, std::string_view serviceName) const = 0;
  virtual bool boolForKey(std::string_view key, std::string_view serviceName) const = 0;
  virtual std::optional<Dictionary> allPropertiesForServiceWithName(std::string_view serviceName) const = 0;
  virtual std::optional<std::string> resourcePathForFileWithName(std::string_view fileName,
                                                                 std::string_view serviceName) const = 0;
  virtual std::optional<std::string> resourcePathForKey(std::string_view key, std::string_view serviceName) const = 0;

  // A value per key that a later run reads back.
  virtual Value informationForKey(std::string_view key) const = 0;
  virtual void setInformation(const Value& information, std::string_view key) = 0;

  // Whether a save must happen now; a deferred save of the named service is queued or withdrawn.
  virtual bool savingIsForced() const = 0;
  virtual void scheduleServiceSave(std::string_view serviceName) = 0;
  virtual void unscheduleServiceSave(std::string_view serviceName) = 0;

  // Change reports of another service's property, until the observer is removed. `options` and `context` are passed
  // through as the host's key observation takes them.
  virtual void addObserver(KYVServiceObserver& observer, std::string_view serviceName, std::string_view keyPath,
                           unsigned options, void* context) = 0;
  virtual void removeObserver(KYVServiceObserver& observer, std::string_view serviceName, std::string_view keyPath) = 0;

  // Told before and after a service's state changes (the outermost change only), and around one of its properties.
  virtual void serviceWillChange(std::string_view serviceName) = 0;
  virtual void serviceDidChange(std::string_view serviceName) = 0;
  virtual void serviceWillChangeValueForKey(std::string_view serviceName, std::string_view key) = 0;
  virtual void serviceDidChangeValueForKey(std::string_view serviceName, std::string_view key) = 0;
};

// The registry of one phone's services.
class CONDUIT_EXPORT KYVDeviceObject : public KYVActiveObject {
 public:
  virtual std::string deviceUID() const = 0;
};

}  // namespace conduit::inline api

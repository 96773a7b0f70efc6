#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/services/KYVActiveService.h"

namespace conduit::services {

// A service of one phone: it is registered only on the phone's device object, and lets the device's revision
// checker swap resource keys before a resource path is looked up. Threads as for KYVActiveService.
class KYVDeviceService : public KYVActiveService {
 public:
  // On which side the service runs.
  static int serviceSide() { return 1; }

  std::string serviceClass() const override { return "KYVDeviceService"; }
  KYVDeviceObject* device() const override { return static_cast<KYVDeviceObject*>(activeObject()); }
  std::optional<std::string> resourcePathForKey(std::string_view key) const override;

  // The older registration hooks, for subclasses that still use them. The framework calls only those that the
  // subclass says it has replaced; the base ones only log that they are obsolete.
  enum OlderHook : unsigned { RegisteredToDeviceHook = 1, UnregisteredFromDeviceHook = 2 };

 protected:
  virtual unsigned replacedOlderHooks() const { return 0; }
  virtual bool serviceWillBeRegisteredToDevice(KYVDeviceObject& device, std::string_view name);
  virtual void serviceWillBeUnregisteredFromDevice(KYVDeviceObject& device, std::string_view name);

  bool serviceWillBeRegisteredToActiveObject(KYVActiveObject& activeObject, std::string_view name) override;
  void serviceWillBeUnregisteredFromActiveObject(KYVActiveObject& activeObject, std::string_view name) override;
};

// The same service on the daemon side.
class KYVDaemonDeviceService : public KYVDeviceService {
 public:
  static int serviceSide() { return 2; }
  std::string serviceClass() const override { return "KYVDaemonDeviceService"; }
};

}  // namespace conduit::services

#include "backend/services/KYVDeviceService.h"

#include "backend/support/Assert.h"
#include "backend/support/Log.h"

namespace conduit::services {

bool KYVDeviceService::serviceWillBeRegisteredToActiveObject(KYVActiveObject& activeObject, std::string_view name) {
  auto* device = dynamic_cast<KYVDeviceObject*>(&activeObject);
  KYV_ASSERT_MESSAGE(device, "%@ can only be registered on a device object", description());
  if (!KYVActiveService::serviceWillBeRegisteredToActiveObject(activeObject, name)) return false;
  if (!(replacedOlderHooks() & RegisteredToDeviceHook) || serviceWillBeRegisteredToDevice(*device, name)) return true;
  // Refused: the service is not registered, so it keeps neither the name nor the device.
  forgetRegistration();
  return false;
}

void KYVDeviceService::serviceWillBeUnregisteredFromActiveObject(KYVActiveObject& activeObject, std::string_view name) {
  if (replacedOlderHooks() & UnregisteredFromDeviceHook)
    if (auto* device = dynamic_cast<KYVDeviceObject*>(&activeObject))
      serviceWillBeUnregisteredFromDevice(*device, name);
  KYVActiveService::serviceWillBeUnregisteredFromActiveObject(activeObject, name);
}

bool KYVDeviceService::serviceWillBeRegisteredToDevice(KYVDeviceObject& /*device*/, std::string_view name) {
  QVL_LOG("%s is obsolete. Use serviceWillBeRegisteredToActiveObject:withName: instead!\ncall for service %@",
          "serviceWillBeRegisteredToDevice:withName:", name);
  return true;
}

void KYVDeviceService::serviceWillBeUnregisteredFromDevice(KYVDeviceObject& /*device*/, std::string_view name) {
  QVL_LOG("%s is obsolete. Use serviceWillBeRegisteredToActiveObject:withName: instead!\ncall for service %@",
          "serviceWillBeUnregisteredFromDevice:withName:", name);
}

std::optional<std::string> KYVDeviceService::resourcePathForKey(std::string_view key) const {
  std::string used(key);
  if (KYVDeviceObject* phone = device(); phone && serviceName())
    if (auto* checker = dynamic_cast<RevisionChecker*>(phone->serviceWithName(RevisionCheckerServiceName)))
      if (std::optional<std::string> replacement = checker->replacementKeyForKey(key, *serviceName()))
        used = std::move(*replacement);
  return KYVActiveService::resourcePathForKey(used);
}

}  // namespace conduit::services

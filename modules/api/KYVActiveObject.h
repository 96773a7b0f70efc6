#pragma once

#include <string>
#include <string_view>

#include "api/HostService.h"

namespace conduit::inline api {

// The host's registry of services.
class KYVActiveObject {
 public:
  virtual ~KYVActiveObject() = default;

  virtual HostService* serviceWithName(std::string_view name) const = 0;
};

// The registry of one phone's services.
class KYVDeviceObject : public KYVActiveObject {
 public:
  virtual std::string deviceUID() const = 0;
};

}  // namespace conduit::inline api

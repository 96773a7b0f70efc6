#pragma once

#include <string>

#include "platform/Export.h"

namespace conduit::inline platform {

// A fresh random UUID: 36 characters, upper case. Any thread may call it.
CONDUIT_EXPORT std::string newUUID();

}  // namespace conduit::inline platform

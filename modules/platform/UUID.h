#pragma once

#include <optional>
#include <string>

#include "platform/Export.h"

namespace conduit::inline platform {

// A fresh random UUID: 36 characters, upper case. Any thread may call it.
CONDUIT_EXPORT std::string newUUID();

// Until it is called with nothing, newUUID draws from a generator started at the seed: a test that names records by
// UUIDs then replays the same, identifiers and their order included. Any thread may call it.
CONDUIT_EXPORT void overrideUUIDs(std::optional<unsigned> seed);

}  // namespace conduit::inline platform

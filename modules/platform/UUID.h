#pragma once

#include <optional>
#include <string>

#include "platform/Export.h"

namespace conduit::inline platform {

// A fresh random UUID: 36 characters, upper case. Any thread may call it.
CONDUIT_EXPORT std::string newUUID();

// A UUID that sorts, as text, after every one that this process made so before it: the time in milliseconds, a count
// within it, then random bits. Rows keyed by identifiers made one after another then go in at the end of the indexes
// that keep them rather than all over, which is what a first sync's tens of thousands of new records need of the
// file. Drawn from the seed as newUUID is while one is set, so that a test replays the same. Any thread may call it.
CONDUIT_EXPORT std::string newOrderedUUID();

// Until it is called with nothing, newUUID draws from a generator started at the seed: a test that names records by
// UUIDs then replays the same, identifiers and their order included. Any thread may call it.
CONDUIT_EXPORT void overrideUUIDs(std::optional<unsigned> seed);

}  // namespace conduit::inline platform

#pragma once

#include <cstddef>
#include <string_view>

#include "platform/Export.h"

namespace conduit::inline platform {

// The longest beginning of at most that many UTF-16 units that ends between two characters as a reader sees them: an
// accent written as a combining mark stays with its letter, and an emoji sequence (a flag, a skin tone, a family joined
// by zero-width joiners) stays whole or goes whole. Phones cut names to their field limits with it.
// Any thread may call it.
CONDUIT_EXPORT std::string_view graphemePrefix(std::string_view text, std::size_t maxUnits);

}  // namespace conduit::inline platform

#pragma once

#include "platform/Export.h"

namespace conduit::engine {

// Enters the codecs' parsers under the class names that phone descriptions use. Call once before the first sync;
// calling again changes nothing.
CONDUIT_EXPORT void enterCodecParsers();

}  // namespace conduit::engine

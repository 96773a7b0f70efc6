#pragma once

#include "platform/Export.h"

namespace conduit::engine {
class PhoneClasses;
}

namespace conduit::dataclasses {

// Enters every data class's manager and record transformer in the table of classes that a phone description may
// name. Called once by the host before its first sync; calling it again changes nothing.
CONDUIT_EXPORT void enterDataClasses(engine::PhoneClasses& classes);

}  // namespace conduit::dataclasses

#pragma once

#include <string_view>

#include "platform/XMLElement.h"

// Lookups in a small XML document that a phone answered with. Any thread may call these.
namespace conduit::inline support {

// The child element of that name when there is exactly one; null when there are none or several.
const XMLElement* elementForName(const XMLElement& element, std::string_view name);
// The first child element of that name, or null.
const XMLElement* firstElementForName(const XMLElement& element, std::string_view name);

}  // namespace conduit::inline support

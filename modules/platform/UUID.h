#pragma once

#include <string>

namespace conduit::inline platform {

// A fresh random UUID: 36 characters, upper case. Any thread may call it.
std::string newUUID();

}  // namespace conduit::inline platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Export.h"
#include "platform/Value.h"

// XML property lists, version 1.0, in UTF-8. They hold booleans, numbers, text, bytes, dates (without their zone),
// arrays and dictionaries. Any thread may call these.
namespace conduit::inline platform {

// Codes of PropertyListErrorDomain.
inline constexpr int PropertyListWriteError = 1;
inline constexpr int PropertyListReadError = 2;

// Deeper nesting is refused both ways, so that no file can exhaust the stack.
inline constexpr int PropertyListMaximumDepth = 64;

// Empty, with an error, when the value holds anything else.
CONDUIT_EXPORT std::string writePropertyList(const Value& value, Error& error);

// A text as it stands inside an element of a property list, for one who writes a long list as text as it goes;
// nothing when XML cannot carry it.
CONDUIT_EXPORT std::optional<std::string> propertyListText(std::string_view text);

// Absent, with an error that names the line, when the text is no property list. A DOCTYPE is skipped, never fetched.
CONDUIT_EXPORT Value readPropertyList(std::string_view xml, Error& error);

}  // namespace conduit::inline platform

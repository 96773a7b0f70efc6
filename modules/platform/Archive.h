#pragma once

#include <optional>

#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline platform {

// An object is archived as a dictionary (`toValue`) that names its class under this key, so that `fromValue` can tell
// what it has been given.
inline constexpr char ArchiveClassKey[] = "$class";

// Any value, as CBOR. Any thread may call these. Dates keep their zones. Equal contents of the same kinds give equal
// bytes.
CONDUIT_EXPORT Bytes archive(const Value& value);
// The same bytes as the dictionary made a value, without copying it into one first.
CONDUIT_EXPORT Bytes archive(const Dictionary& dictionary);

// Nothing for bytes that `archive` cannot have written. Takes time and memory in proportion to the bytes.
CONDUIT_EXPORT std::optional<Value> unarchive(ByteView bytes);

}  // namespace conduit::inline platform

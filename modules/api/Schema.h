#pragma once

#include <string>

#include "api/CalendarsSchema.h"
#include "api/ContactsSchema.h"
#include "platform/Value.h"

namespace conduit::inline api {

// A record is a Dictionary of attributes and relationships, with its entity's name under this key. In the engine a
// relationship is an ordered array of record identifiers, also when it holds one.
inline constexpr char TavoxRecordEntityNameKey[] = "entity";

// In a client's description: entity name to the properties that the client holds.
inline constexpr char TavoxClientEntitiesKey[] = "Entities";

// Groups and calendars carry an identifier that is the same for every client under this key.
inline constexpr char GlobalIdentifierKey[] = "com.velmo.VantrelExtension.uid";

// Records by identifier.
using Records = NameMap<Dictionary>;

// Empty for a record that names none.
inline const std::string& entityNameOf(const Dictionary& record) {
  return record[TavoxRecordEntityNameKey].textValue();
}

}  // namespace conduit::inline api

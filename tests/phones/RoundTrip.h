#pragma once

#include <string>

#include "backend/synchro/vobject/CommonParser.h"

namespace conduit::testing {

// Empty when the object reads, is written, and what was written reads again to the same bytes, and, with
// `wholeRecord`, to the same record (but for the groups of properties that the writer spells otherwise); else what went
// wrong, with what was read and written. An object that does not read, or a record that cannot be written, is no fault.
// For the codec's tests and fuzzers.
std::string roundTripFault(vobject::CommonParser& codec, ByteView object, bool wholeRecord);

}  // namespace conduit::testing

#pragma once

#include "platform/Value.h"

namespace conduit::engine {

// Whether a record queued for the phone says what the phone already holds. Dates count as the same only when both
// the instant and the offset from GMT agree: after the phone's zone changes, a record keeps its instants but the
// phone must be told the new local times, or a later full send would move every event by the difference.
// Any thread may call it.
bool isSameForPhone(const Value& queued, const Value& held);
bool isSameForPhone(const Dictionary& queued, const Dictionary& held);

}  // namespace conduit::engine

#pragma once

#include <cstdint>

namespace conduit::engine {

// How far one sync has gone. It only rises during a run, and a phase that fails leaves it where it was; the end of the
// sync decides by it what must be closed, finished, committed or thrown away. The values are fixed so that a log or a
// stored state reads the same whatever the names.
enum class SyncState : std::int32_t {
  NotConnected = 0,     // made, or the link to the phone could not be opened
  Connected = 1,        // the link is open and must be closed
  ClassesAccepted = 2,  // the phone took the classes; their managers (and the calendar list) were started
  Pushing = 3,          // the phone's changes are on their way to the engine
  Pushed = 4,           // all of them reached the engine: the session is worth finishing rather than cancelling
  Pulled = 5,           // the engine's changes were pulled: what the phone accepted of them may be committed
};

}  // namespace conduit::engine

#pragma once

#include "host/corlane/Corlane.h"

namespace conduit::corlane {

// The engine's own occurrence test, built on the calendar core's event exploder: a single event is an occurrence of a
// series when it starts at one of the series' occurrences, carries its summary, and ends where that occurrence ends.
// Pure; any thread may call the test it answers.
OccurrenceTest explodingOccurrenceTest();

}  // namespace conduit::corlane

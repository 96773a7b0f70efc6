#pragma once

#include <string>

#include "platform/Names.h"
#include "platform/Value.h"

namespace conduit::vobject {

struct VCalSettings;

// Whether the phone keeps an event's rule as it stands. A NO has the event expanded into single occurrences, so the
// answer must be NO for every rule that the phone, or our RRULE writer, would change. `dayCodes` are the phone's
// week-day codes by the engine's day names, `originalEvent` the engine's record of the event.
bool phoneKeepsRule(const VCalSettings& settings, const NameMap<std::string>& dayCodes, const Dictionary& rule,
                    const Dictionary& event, bool birthday, const Dictionary& originalEvent);

}  // namespace conduit::vobject

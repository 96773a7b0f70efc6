#pragma once

#include <optional>

#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::vobject {

class CommonParser;
class VCalValueMaps;
struct VCalSettings;

// What a vCalendar phone tells the transport of its dialect, in the names that `codec` tells it; nothing for a phone
// that holds neither events nor to-dos.
std::optional<Dictionary> vcalCapabilities(const CommonParser& codec, context::PhoneDescription& phone,
                                           const VCalSettings& vcal, const VCalValueMaps& values);

}  // namespace conduit::vobject

#pragma once

#include <optional>

#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::vobject {

class CommonParser;
class VCardTypes;

// What a vCard phone tells the transport of its dialect, in the names that `codec` tells it. `withLabels` for a phone
// that writes its addresses in LABEL lines as well.
std::optional<Dictionary> vcardCapabilities(const CommonParser& codec, context::PhoneDescription& phone,
                                            const VCardTypes& types, bool withLabels);

}  // namespace conduit::vobject

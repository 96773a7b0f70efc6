#pragma once

#include <string>
#include <string_view>

#include "platform/Export.h"
#include "platform/Value.h"

// Texts for people. The English text is the key, so it is also the answer wherever a table has no translation.
// Any thread may call these.
namespace conduit::inline platform {

// The default table has the empty name.
CONDUIT_EXPORT std::string localizedString(std::string_view english, std::string_view table = {});

// For a host that brings translations: English text to translated text.
CONDUIT_EXPORT void installStringTable(std::string_view table, Dictionary translations);

}  // namespace conduit::inline platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Export.h"

// Preferences come from the environment. The program's own are plain variables (ShouldLog=debug); those of another
// domain carry it in front, with underscores for its dots (org_example_host_ShouldLog=debug).
// Any thread may call these.
namespace conduit::inline platform {

// The name of the running program, which is also the name of its own preference domain.
CONDUIT_EXPORT std::string programName();

// The identifier of the host application, if it has declared one.
CONDUIT_EXPORT std::optional<std::string> hostIdentifier();
CONDUIT_EXPORT void setHostIdentifier(std::optional<std::string> identifier);

CONDUIT_EXPORT std::optional<std::string> preference(std::string_view key, std::string_view domain = programName());
// False when it is not set.
CONDUIT_EXPORT bool boolPreference(std::string_view key);

// Stands in for the environment's value until it is called with nothing.
CONDUIT_EXPORT void overridePreference(std::string_view key, std::optional<std::string> value,
                                       std::string_view domain = programName());

}  // namespace conduit::inline platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

// Preferences come from the environment. The program's own are plain variables (ShouldLog=debug); those of another
// domain carry it in front, with underscores for its dots (org_example_host_ShouldLog=debug).
// Any thread may call these.
namespace conduit::inline platform {

// The name of the running program, which is also the name of its own preference domain.
std::string programName();

// The identifier of the host application, if it has declared one.
std::optional<std::string> hostIdentifier();
void setHostIdentifier(std::optional<std::string> identifier);

std::optional<std::string> preference(std::string_view key, std::string_view domain = programName());
// False when it is not set.
bool boolPreference(std::string_view key);

// Stands in for the environment's value until it is called with nothing.
void overridePreference(std::string_view key, std::optional<std::string> value,
                        std::string_view domain = programName());

}  // namespace conduit::inline platform

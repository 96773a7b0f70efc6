#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

// The sync settings kept for one phone from sync to sync, as a property list in the host's folder for that phone,
// and changed from the command line with KEY=VALUE. Any thread; one command at a time on a home.
namespace conduit::cli {

inline constexpr char SettingsFile[] = "settings.plist";

// What is stored in `file`, if anything, with the changes over it; nothing, with the problem, when the file cannot
// be read or a change is not KEY=VALUE.
std::optional<Dictionary> storedSettings(const std::filesystem::path& file, const std::vector<std::string>& changes,
                                         std::string& problem);
// A failure does not fail the sync, whose records are kept: it is a warning, with the settings to be given again
// next time. Answers the warning's text, or nothing.
std::optional<std::string> storeSettings(const std::filesystem::path& file, const Dictionary& settings);

}  // namespace conduit::cli

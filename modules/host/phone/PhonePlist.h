#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/Schema.h"
#include "platform/Error.h"

// What a phone folder says about its phone, in its `phone.plist`. Read once; any thread may use the result.
namespace conduit::phone {

inline constexpr char PhoneErrorDomain[] = "PhoneErrorDomain";
enum PhoneErrorCode {
  BadPhoneFileError = 1,
  ListingError = 2,
  WriteError = 3,
  BadIndexError = 4,
  LinkDroppedError = 5,
  MemoryFullError = 6,
  RefusedError = 7,
  InjectedError = 8,
};

Error phoneError(PhoneErrorCode code, std::string text);

struct PhoneDefinition {
  std::string deviceUID;
  int version = 1;
  Dictionary description;  // The phone description.
  Dictionary entities;     // Entity name to the properties that the phone holds.

  // The device data classes that the description names.
  Names deviceDataClasses() const;
};

// Nothing, with an error that names the file and what is wrong, for a missing or malformed file.
std::optional<PhoneDefinition> readPhoneDefinition(const std::filesystem::path& phoneFolder, Error& error);

// The phone's entities with what the conduit itself needs added: the entity key, each part's link to its master,
// and for events and tasks their calendar, detached events, exception dates and recurrences.
Dictionary completedEntities(const Dictionary& entities);

// A name from outside made safe as one path component: it can neither leave its folder nor hide as a dot file.
std::string safePathComponent(std::string_view text);

// Where the computer keeps what it knows of this phone, inside the home.
std::filesystem::path persistenceFolder(const std::filesystem::path& home, const PhoneDefinition& phone);

// Whether a phone index names a plain file of its class folder.
bool isPlainFileName(std::string_view name);
// Whether a text is UTF-8 without controls, as the change log and the record store can keep it.
bool isPlainText(std::string_view text);

}  // namespace conduit::phone

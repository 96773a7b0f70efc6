#include "platform/Preferences.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/Names.h"
#include "platform/Value.h"

namespace conduit::inline platform {
namespace {

struct PreferenceState {
  std::mutex mutex;
  std::optional<std::string> hostIdentifier;
  NameMap<std::string> overrides;  // By variable name.
};

PreferenceState& state() {
  static PreferenceState preferences;
  return preferences;
}

bool isVariableCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The environment variable that holds a preference. A variable name knows no dots, so "org.example.host" becomes
// "org_example_host"; anything else a name cannot hold becomes an underscore too.
std::string variableName(std::string_view key, std::string_view domain) {
  std::string name;
  if (domain != programName()) {
    for (const char c : domain) name += isVariableCharacter(c) ? c : '_';
    name += '_';
  }
  for (const char c : key) name += isVariableCharacter(c) ? c : '_';
  return name;
}

}  // namespace

std::string programName() { return program_invocation_short_name; }

std::optional<std::string> hostIdentifier() {
  const std::lock_guard lock(state().mutex);
  return state().hostIdentifier;
}

void setHostIdentifier(std::optional<std::string> identifier) {
  const std::lock_guard lock(state().mutex);
  state().hostIdentifier = std::move(identifier);
}

std::optional<std::string> preference(std::string_view key, std::string_view domain) {
  const std::string name = variableName(key, domain);
  {
    const std::lock_guard lock(state().mutex);
    if (const std::string* overridden = lookUp(state().overrides, name)) return *overridden;
  }
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool boolPreference(std::string_view key) {
  const std::optional<std::string> value = preference(key);
  return value && Value(*value).boolValue();
}

void overridePreference(std::string_view key, std::optional<std::string> value, std::string_view domain) {
  const std::string name = variableName(key, domain);
  const std::lock_guard lock(state().mutex);
  if (value) {
    state().overrides.insert_or_assign(name, std::move(*value));
  } else {
    state().overrides.erase(name);
  }
}

}  // namespace conduit::inline platform

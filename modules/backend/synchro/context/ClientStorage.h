#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/TavoxClient.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

// What the conduit keeps in the storage that Corlane keeps for the phone's client between syncs: the dirty flag, the
// zone the calendars were last synced in, the archived phone description; and the engine's default attribute values
// that formatting falls back on when a record lacks one.
// The storage accessors run on the caller's thread; the default values may be read from any thread.
namespace conduit::context {

inline constexpr char CleanForNextSyncKey[] = "CleanForNextSync";
inline constexpr char CurrentTimeZoneKey[] = "CurrentTimeZone";
// Formatted with a device data class name; only ever removed.
inline constexpr char DataClassManagerKeyFormat[] = "com.velmo.tavox.dataclassManager.%@";

// A getter with a default stores the default it answers, so a read of an absent key writes it. The object getter
// stores its default without a log line.
void setBool(TavoxClient& client, bool value, std::string_view key);
bool boolForKey(TavoxClient& client, std::string_view key, bool defaultValue);
void setInt(TavoxClient& client, std::int32_t value, std::string_view key);
std::int32_t intForKey(TavoxClient& client, std::string_view key, std::int32_t defaultValue);
Value valueForKey(TavoxClient& client, std::string_view key, const Value& defaultValue);

// The zone named in the storage; the system zone when none is, or when the name is no zone this system knows (a
// storage written on another system may name one). Stores nothing.
TimeZone currentTimeZone(const TavoxClient& client);
void setCurrentTimeZoneName(TavoxClient& client, std::string_view name);
// The stored name, else the system zone's name, which is then stored: a later change of the system zone leaves it.
std::string currentTimeZoneName(TavoxClient& client);

// Enables or disables the client for those entities of a Corlane data class that it supports.
void setEnabled(TavoxClient& client, bool enabled, std::string_view dataClass);
// Whether one entity of the data class at least is enabled.
bool isEnabledForDataClass(const TavoxClient& client, std::string_view dataClass);

// The engine's value for an attribute that a record of the entity lacks, or absent when the attribute has none.
Value defaultValueForAttribute(std::string_view attribute, std::string_view entity);

}  // namespace conduit::context

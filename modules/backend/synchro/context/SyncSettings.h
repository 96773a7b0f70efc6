#pragma once

#include <cstdint>
#include <string_view>

#include "platform/CalendarDate.h"
#include "platform/Export.h"
#include "platform/Value.h"

// Typed reads and writes of the host's sync settings: the session driver's per-class state and first-sync mode, and
// the anchor date and window inside which the calendars expand recurring events.
// A getter with a default stores the default it answers, so after a first read the default is part of the settings
// (of the host's own dictionary when the host gave one). Work on the caller's thread; the settings belong to one sync.
namespace conduit::context {

inline constexpr char AnchorDateKey[] = "AnchorDate";
inline constexpr char PastLimitIsEnabledKey[] = "DontSyncEventsPriorToDateIsEnabled";
inline constexpr char PastLimitValueKey[] = "DontSyncEventsPriorToDateValue";
inline constexpr char FutureLimitIsEnabledKey[] = "DontSyncEventsAfterDateIsEnabled";
inline constexpr char FutureLimitValueKey[] = "DontSyncEventsAfterDateValue";

CONDUIT_EXPORT void kyv_setBool(Dictionary& settings, bool value, std::string_view key);
CONDUIT_EXPORT bool kyv_boolForKey(Dictionary& settings, std::string_view key, bool defaultValue);
CONDUIT_EXPORT void kyv_setInt(Dictionary& settings, std::int32_t value, std::string_view key);
CONDUIT_EXPORT std::int32_t kyv_intForKey(Dictionary& settings, std::string_view key, std::int32_t defaultValue);
// The object getter stores its default without a log line.
CONDUIT_EXPORT Value kyv_valueForKey(Dictionary& settings, std::string_view key, const Value& defaultValue);

// The Sunday that begins the current week, at midnight in the system zone.
CONDUIT_EXPORT CalendarDate kyv_currentAnchorDate();
// The stored anchor date, else the current one, which is not stored.
CONDUIT_EXPORT CalendarDate kyv_anchorDate(Dictionary& settings);
// The ends of the expansion window around the anchor date.
CONDUIT_EXPORT CalendarDate kyv_leftExpansionWindow(Dictionary& settings);
CONDUIT_EXPORT CalendarDate kyv_rightExpansionWindow(Dictionary& settings);

// Per standard data class (Contacts or Calendars; any other name is the caller's mistake). A state of 0 means the class
// has not completed a sync yet; a first-sync mode of 1 asks for a forced reset while the state is 0.
CONDUIT_EXPORT void kyv_setDataClass(Dictionary& settings, std::string_view dataClass, std::int32_t state);
CONDUIT_EXPORT std::int32_t kyv_dataClassState(Dictionary& settings, std::string_view dataClass);
CONDUIT_EXPORT std::int32_t kyv_modeOfFirstSyncForDataClass(Dictionary& settings, std::string_view dataClass);
CONDUIT_EXPORT void kyv_setModeOfFirstSync(Dictionary& settings, std::int32_t mode, std::string_view dataClass);

}  // namespace conduit::context

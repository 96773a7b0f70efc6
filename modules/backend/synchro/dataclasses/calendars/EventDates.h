#pragma once

#include <optional>
#include <string_view>

#include "backend/synchro/CALCore/CALRecords.h"
#include "platform/CalendarDate.h"
#include "platform/Value.h"

// Small readings of record dates that the event transformer's steps share. Internal to the transformer.
namespace conduit::dataclasses::dates {

inline std::optional<CalendarDate> dateAt(const Dictionary& record, std::string_view key) { return record[key].date(); }

// Two dates fall on one day when each reads that day on its own clock.
inline bool sameDay(const CalendarDate& first, const CalendarDate& second) {
  return calcore::convertToMiddayInTimeZone(first, TimeZone::gmt()) ==
         calcore::convertToMiddayInTimeZone(second, TimeZone::gmt());
}

}  // namespace conduit::dataclasses::dates

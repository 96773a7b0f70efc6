#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/Schema.h"
#include "backend/synchro/CALCore/CALDate.h"
#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

// Recurrence records written the way calendars write rules, so that test tables read like the rules they check.
namespace conduit::calcore::test {

// "19970902T090000" on the clocks of the zone, "19970902T090000Z" in GMT, "19970902" a day at 12:00 GMT.
CalendarDate dateFrom(std::string_view text, TimeZone zone = TimeZone::floating());
// "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,-1FR;UNTIL=19971007T000000;WKST=SU" as a recurrence record.
Dictionary recurrenceFrom(std::string_view rule, TimeZone zone = TimeZone::floating());
Dictionary eventFrom(const CalendarDate& start, bool allDay = false, std::optional<CalendarDate> end = {});
// Floating dates as "19970902T090000", days as "19970902", zoned dates with their offset; blank between.
std::string isoText(const std::vector<CALDate>& dates);

}  // namespace conduit::calcore::test

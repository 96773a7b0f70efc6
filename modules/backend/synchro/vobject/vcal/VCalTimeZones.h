#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"

// vCalendar describes the zone of an object's local times by a standard offset (TZ) and one line per daylight-saving
// period (DAYLIGHT). These are the values of both, and the periods of a real zone that they are written from.
// Plain values and functions, any thread; a catalogue belongs to the one parser that made it.
namespace conduit::vobject {

// One period of constant offset of a zone: from its first second to its last, both included.
struct TZPeriod {
  std::int64_t startInterval = 0;
  std::int64_t endInterval = 0;
  int offset = 0;
  bool isDST = false;

  bool operator==(const TZPeriod&) const = default;
  std::string description() const;
};

// One DAYLIGHT line as read. A bound that did not read is absent, and such a period matches no date.
struct DaylightEntry {
  int offset = 0;
  std::optional<CalendarDate> begin, end;
  std::string std, dtd;
};

// "+01", "-05:00", "+0530": seconds east of GMT; 0, with a log line, for anything else, 24 hours or more included.
int parseTimeZone(std::string_view text);
// "+01", "-05", "+05:30"; seconds are dropped.
std::string genTZValueForOffset(int offset);

// The periods of the zone from `yearsBefore` calendar years before the reference day to `yearsAfter` after it. Each
// period runs from one change of offset in that window to the next, so the one that the last change opens is left out.
// Empty for a zone whose offset does not change in the window.
std::vector<TZPeriod> computeTZPeriodList(const TimeZone& zone, const CalendarDate& reference, int yearsBefore = 2,
                                          int yearsAfter = 2, bool dstOnly = false);
// The offset of the first standard (or daylight-saving) period around now; the current offset without one.
int standardOffset(const TimeZone& zone);
int daylightSavingOffset(const TimeZone& zone);

// The named zones that could have given a date its offset, for the reader that must put a name on a TZ and DAYLIGHT
// pair. Each zone is loaded once, on the first question, and answers are kept by minute and offset, since the objects
// of one sync ask about the same few.
class TimeZoneCatalogue {
 public:
  // In the platform's order; empty when none fits.
  const std::vector<TimeZone>& possibleTimeZones(const CalendarDate& date);

 private:
  void load();

  std::vector<TimeZone> _zones;
  bool _loaded = false;
  std::map<std::pair<std::int64_t, int>, std::vector<TimeZone>> _answers;
};

}  // namespace conduit::vobject

#include "backend/synchro/vobject/vcal/VCalZones.h"

#include <algorithm>

#include "backend/support/Log.h"
#include "backend/synchro/context/PhoneDescription.h"

namespace conduit::vobject {

TimeZone VCalZones::phoneZone() const { return _phone.timeZone(); }

void VCalZones::resetRead() {
  _tz.reset();
  _daylights.clear();
}

// A local time of the object is read at the offset of the DAYLIGHT period that holds it, when one does, else at the
// TZ offset; a period without both bounds holds nothing.
TimeZone VCalZones::zoneForLocalTime(const CivilTime& fields) const {
  const std::int64_t wallClock = CalendarDate(fields, TimeZone::gmt()).timeIntervalSince1970();
  for (const DaylightEntry& entry : _daylights) {
    if (!entry.begin || !entry.end) continue;
    const std::int64_t instant = wallClock - entry.offset;
    if (entry.begin->timeIntervalSince1970() <= instant && instant <= entry.end->timeIntervalSince1970()) {
      return TimeZone::fixed(entry.offset);
    }
  }
  return TimeZone::fixed(_tz->offsetAt(wallClock));
}

TimeZone VCalZones::zoneAtInstant(std::int64_t instant) const {
  for (const DaylightEntry& entry : _daylights) {
    if (!entry.begin || !entry.end) continue;
    if (entry.begin->timeIntervalSince1970() <= instant && instant <= entry.end->timeIntervalSince1970()) {
      return TimeZone::fixed(entry.offset);
    }
  }
  return TimeZone::fixed(_tz->offsetAt(instant));
}

// The engine keeps named zones: of those that agree with the object at that instant, the system's own is the best
// guess, else the middle one of the list.
TimeZone VCalZones::chooseNamedZone(const CalendarDate& date) {
  const std::vector<TimeZone>& zones = _catalogue.possibleTimeZones(date);
  if (zones.empty()) return date.timeZone();
  QVL_LOG("Possible TimeZones: %@", Value(Array(zones.begin(), zones.end())));
  const TimeZone system = TimeZone::system();
  const TimeZone chosen =
      std::find(zones.begin(), zones.end(), system) != zones.end() ? system : zones[zones.size() / 2];
  QVL_LOG("Final TimeZone: %@", chosen.name());
  return chosen;
}

void VCalZones::resetWritten() {
  _writtenStandardOffset.reset();
  _writtenPeriods.clear();
}

int VCalZones::writtenOffsetForLocalTime(std::int64_t wallClock) const {
  for (const TZPeriod& period : _writtenPeriods) {
    const std::int64_t instant = wallClock - period.offset;
    if (period.startInterval <= instant && instant <= period.endInterval) return period.offset;
  }
  return *_writtenStandardOffset;
}

int VCalZones::readingOffsetAt(std::int64_t instant) const {
  if (!_writtenStandardOffset) return phoneZone().offsetAt(instant);
  for (const TZPeriod& period : _writtenPeriods) {
    if (period.startInterval <= instant && instant <= period.endInterval) return period.offset;
  }
  return *_writtenStandardOffset;
}

}  // namespace conduit::vobject

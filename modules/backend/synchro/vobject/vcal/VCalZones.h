#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "backend/synchro/vobject/vcal/VCalTimeZones.h"
#include "platform/CalendarDate.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::vobject {

// The zone that the local times of the object in hand are understood in: as its TZ and DAYLIGHT lines said when it is
// read, and as the lines written say when it is written. The phone's own zone stands in where an object has none.
// Belongs to one parser, on the sync thread.
class VCalZones {
 public:
  explicit VCalZones(context::PhoneDescription& phone) : _phone(phone) {}

  TimeZone phoneZone() const;

  // ----- As read. A later TZ line replaces an earlier one.
  void resetRead();
  void setDeclaredOffset(int offset) { _tz = TimeZone::fixed(offset); }
  bool declared() const { return _tz.has_value(); }
  // Every local time is looked up in the periods: a phone writes a few years of them, never hundreds.
  bool canTakeAnotherPeriod() const { return _daylights.size() < MaxDaylightPeriods; }
  void addPeriod(DaylightEntry entry) { _daylights.push_back(std::move(entry)); }
  // Only once a TZ line was read.
  TimeZone zoneForLocalTime(const CivilTime& fields) const;
  TimeZone zoneAtInstant(std::int64_t instant) const;
  TimeZone chooseNamedZone(const CalendarDate& date);

  // ----- As written.
  void resetWritten();
  void setWrittenStandardOffset(int offset) { _writtenStandardOffset = offset; }
  bool linesWritten() const { return _writtenStandardOffset.has_value(); }
  void addWrittenPeriod(const TZPeriod& period) { _writtenPeriods.push_back(period); }
  // The offset at which a reader of the TZ and DAYLIGHT lines written takes a local time; only once they are written.
  int writtenOffsetForLocalTime(std::int64_t wallClock) const;
  // The offset at which a reader takes a UTC time: that of the zone lines written, else the phone's.
  int readingOffsetAt(std::int64_t instant) const;

 private:
  static constexpr std::size_t MaxDaylightPeriods = 64;

  context::PhoneDescription& _phone;
  TimeZoneCatalogue _catalogue;
  std::optional<TimeZone> _tz;
  std::vector<DaylightEntry> _daylights;
  std::optional<int> _writtenStandardOffset;
  std::vector<TZPeriod> _writtenPeriods;
};

}  // namespace conduit::vobject

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/vobject/vcal/VCalSettings.h"
#include "platform/CalendarDate.h"

namespace conduit::vobject {

class VCalZones;

// vCalendar date-time values and durations: in which zone a phone's date is understood, and how the phones' all-day
// conventions are written. What the last date read looked like is kept for the readers of the lines that need it;
// the zone and the time of the object being written are set for each object.
class VCalDates {
 public:
  // How the last date read was written.
  struct Marks {
    bool noTime = false, at240000 = false;
    // The wall clock as the phone wrote it: an all-day value stands for the day written, whatever zone it is then
    // understood in.
    std::optional<CivilTime> written;
  };

  VCalDates(const VCalSettings& settings, VCalZones& zones) : _vcal(settings), _zones(zones) {}

  // ----- Reading. With `ignoreTZ`, as for the bounds of a DAYLIGHT period, a local time is read at `boundOffset`.
  std::optional<CalendarDate> parseDate(std::string_view text, bool middayGMT = false, bool ignoreTZ = false,
                                        int boundOffset = 0);
  // An end at 24:00 read as the last second of its day, so that the day stays the same when it is taken as a day.
  std::optional<CalendarDate> parseDayBound(std::string_view text);
  Marks& marks() { return _marks; }
  static std::optional<CivilSpan> parseDuration(std::string_view text);

  // ----- Writing.
  void resetWriting();
  void setReferenceZone(const TimeZone& zone) { _refTZ = zone; }
  void writeInLocalTime() { _localDates = true; }
  // The zone in which local dates of the object in hand are written.
  TimeZone referenceZone() const;
  // `dateOnly` marks a value that stands for a day (12:00 GMT of it): it keeps its day in every zone.
  std::string genDate(const CalendarDate& date, TimeFormat format = TimeFormat::Plain, bool forceInLocal = false,
                      bool dateOnly = false) const;
  static TimeFormat startTimeFormat(AllDayFormat format);
  TimeFormat endTimeFormat(AllDayFormat format) const;
  // Durations are measured from the trigger of the alarm being written.
  void measureDurationsFrom(const std::optional<CalendarDate>& trigger) { _trigger = trigger; }
  std::optional<std::string> genDuration(std::int64_t seconds) const;

  // Within the years 1 to 9999, which a vCalendar date can hold.
  static bool isWithinVCalYears(const CalendarDate& date);

 private:
  // A day kept at noon GMT, as local or UTC text that reads back on that very day.
  std::string localDayText(const CalendarDate& value) const;
  std::string utcDayText(const CalendarDate& value) const;

  const VCalSettings& _vcal;
  VCalZones& _zones;
  Marks _marks;
  std::optional<TimeZone> _refTZ;
  bool _localDates = false;
  std::optional<CalendarDate> _trigger;
};

}  // namespace conduit::vobject

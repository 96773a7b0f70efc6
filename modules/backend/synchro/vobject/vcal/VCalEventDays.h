#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/synchro/vobject/vcal/VCalSettings.h"
#include "platform/CalendarDate.h"
#include "platform/Value.h"

namespace conduit::vobject {

// The days of an event read from the phone, once all its lines are in: whether it lasts whole days, as the phone's
// all-day format tells, and its bounds, rules and exception dates as the record keeps them. The readers of the date
// lines note what they saw; everything is forgotten at the next object.
class VCalEventDays {
 public:
  // The value of a raw CATEGORIES property, none for any other property.
  using CategoryOf = std::function<std::optional<std::string>(const Value& raw)>;

  explicit VCalEventDays(const VCalSettings& settings) : _vcal(settings) {}

  void reset();
  void markAllDay() { _allDay = true; }
  bool allDay() const { return _allDay; }
  // The wall clocks of the bounds and exception dates as the phone wrote them: an all-day value stands for the day
  // written, whatever zone it is then understood in.
  void noteWrittenStart(const std::optional<CivilTime>& written) { _writtenStart = written; }
  void noteWrittenEnd(const std::optional<CivilTime>& written) { _writtenEnd = written; }
  void noteWrittenExDate(std::size_t index, const std::optional<CivilTime>& written);

  void finish(Dictionary& record, std::string_view rulesKey, const CategoryOf& categoryOf);

 private:
  // The event's bounds as the steps leave them for the next.
  struct Bounds {
    std::optional<CalendarDate> start, end;
    bool endMovedBack = false;  // An end at the midnight after the last day, moved back onto that day.
    bool endIsStart = false;    // An event without an end, or one that ended before it started.
  };

  void allDayFromCategories(const Dictionary& record, const CategoryOf& categoryOf);
  Bounds allDayFromMidnights(const Dictionary& record);
  void endNotBeforeStart(Dictionary& record, Bounds& bounds) const;
  void keepWholeDays(Dictionary& record, Bounds bounds) const;
  void normalizeRules(const Dictionary& record, Array& rules) const;
  void exceptionDays(Dictionary& record) const;

  const VCalSettings& _vcal;
  bool _allDay = false;
  std::optional<CivilTime> _writtenStart, _writtenEnd;
  std::vector<std::optional<CivilTime>> _writtenExDates;
};

}  // namespace conduit::vobject

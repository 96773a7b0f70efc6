#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/synchro/CALCore/CALDate.h"
#include "backend/synchro/CALCore/CALDuration.h"
#include "platform/Export.h"

namespace conduit::calcore {

// A span of time from a start date to an end date, both included, or on without end. The window in which occurrences
// are wanted, the part of a window that a cache does not yet cover. A plain value; any thread may use its own copies.
//
// A range without end never ends: it includes every date from its start on, its union with anything has no end, and it
// equals only another range without end from the same start.
class CONDUIT_EXPORT CALTimeRange {
 public:
  CALTimeRange(const CALDate& start, std::optional<CALDate> end);
  CALTimeRange(const CALDate& start, const CALDuration& duration);
  static CALTimeRange unboundedWithStartDate(const CALDate& start) { return CALTimeRange(start, std::nullopt); }
  static CALTimeRange unbounded() { return unboundedWithStartDate(CALDate::distantPast()); }
  // From the day's midnight to the next one, which is 23 or 25 hours later on a day when clocks change.
  static CALTimeRange forDayEnglobing(const CALDate& date);
  // From the start's midnight to the midnight after the end, also when the end is a midnight.
  static CALTimeRange roundedToFullDays(const CALTimeRange& range);
  static CALTimeRange withShift(const CALTimeRange& range, const CALDuration& shift);

  const CALDate& startDate() const { return _startDate; }
  const std::optional<CALDate>& endDate() const { return _endDate; }
  // End minus start on the end's wall clock; none for a range without end.
  const std::optional<CALDuration>& duration() const { return _duration; }

  bool isInfinite() const { return !_endDate; }
  bool isPonctual() const { return !_duration || _duration->rawInterval() == 0; }
  bool includesDate(const CALDate& date) const;
  bool includesDateExcludingBounds(const CALDate& date) const;
  bool includesDateExcludingEndDate(const CALDate& date) const;
  bool intersectsTimeRange(const CALTimeRange& other) const;
  bool intersectsTimeRangeExcludingBounds(const CALTimeRange& other) const;
  bool intersectsTimeRangeExcludingUpperBound(const CALTimeRange& other) const;
  bool includesOrEqualsTimeRange(const CALTimeRange& other) const;
  bool strictlyIncludesTimeRange(const CALTimeRange& other) const;
  bool isEqualTo(const CALTimeRange& other) const;
  int compareStartDate(const CALTimeRange& other) const { return _startDate.compare(other._startDate); }
  std::string description() const;

  // The hull of both, gap included.
  CALTimeRange unionWith(const CALTimeRange& other) const;
  std::optional<CALTimeRange> intersection(const CALTimeRange& other) const;
  // What is left of this range outside the other: the part before it, then the part after it. Bounds are shared.
  std::pair<std::optional<CALTimeRange>, std::optional<CALTimeRange>> minus(const CALTimeRange& other) const;
  // Of ranges sorted by start, those that overlap or touch become one.
  static std::vector<CALTimeRange> simplifyOverlappingTimeRanges(const std::vector<CALTimeRange>& ranges);

  void setStartDate(const CALDate& start);
  void setStartDate(const CALDate& start, std::optional<CALDate> end);

  Value toValue() const;
  static std::optional<CALTimeRange> fromValue(const Value& value);

 private:
  void updateDuration();

  CALDate _startDate;
  std::optional<CALDate> _endDate;
  std::optional<CALDuration> _duration;
};

}  // namespace conduit::calcore

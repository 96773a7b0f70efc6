/*
 * Implements a stretch of time between two dates, where a missing end means that it never stops,
 * with tests and set operations on such stretches. The plain tests count both bounds as inside,
 * and the variants named for excluding bounds build on strict comparisons. A duration is stored
 * beside the dates and must exist exactly when the end does, so changes to the dates go through
 * updateDuration. Union, intersection and subtraction build new ranges and leave their operands
 * alone.
 */
#include "backend/synchro/CALCore/CALTimeRange.h"

#include "platform/Archive.h"
#include "platform/Format.h"

namespace conduit::calcore {
namespace {

// A missing end lies beyond every date, so only a range without end reaches it.
bool reaches(const CALTimeRange& range, const std::optional<CALDate>& end) {
  return end ? range.includesDate(*end) : range.isInfinite();
}

bool reachesExcludingBounds(const CALTimeRange& range, const std::optional<CALDate>& end) {
  return end ? range.includesDateExcludingBounds(*end) : range.isInfinite();
}

}  // namespace

CALTimeRange::CALTimeRange(const CALDate& start, std::optional<CALDate> end)
    : _startDate(start), _endDate(std::move(end)) {
  updateDuration();
}

// Keeps the duration as given and works the end out from it, where the other constructor measures
// the duration between its dates.
CALTimeRange::CALTimeRange(const CALDate& start, const CALDuration& duration)
    : _startDate(start), _endDate(start.dateByAddingDuration(duration)), _duration(duration) {}

CALTimeRange CALTimeRange::forDayEnglobing(const CALDate& date) {
  const CALDate start = date.dateRoundedToDay();
  return CALTimeRange(start, CALDuration::withDays(1));
}

CALTimeRange CALTimeRange::roundedToFullDays(const CALTimeRange& range) {
  if (!range._endDate) return unboundedWithStartDate(range._startDate.dateRoundedToDay());
  return CALTimeRange(range._startDate.dateRoundedToDay(), range._endDate->dateRoundedToNextDay());
}

// Both dates are shifted separately and the duration is measured again from the results; a missing
// end stays missing.
CALTimeRange CALTimeRange::withShift(const CALTimeRange& range, const CALDuration& shift) {
  std::optional<CALDate> end;
  if (range._endDate) end = range._endDate->dateByAddingDuration(shift);
  return CALTimeRange(range._startDate.dateByAddingDuration(shift), end);
}

bool CALTimeRange::includesDate(const CALDate& date) const {
  return _startDate.isBeforeOrEqual(date) && (!_endDate || date.isBeforeOrEqual(*_endDate));
}

bool CALTimeRange::includesDateExcludingBounds(const CALDate& date) const {
  return _startDate.isBefore(date) && (!_endDate || date.isBefore(*_endDate));
}

bool CALTimeRange::includesDateExcludingEndDate(const CALDate& date) const {
  return _startDate.isBeforeOrEqual(date) && (!_endDate || date.isBefore(*_endDate));
}

// If two ranges meet, a bound of one lies in the other, so four tests are enough. Bounds count:
// 9:00 to 10:00 meets 10:00 to 11:00.
bool CALTimeRange::intersectsTimeRange(const CALTimeRange& other) const {
  return includesDate(other._startDate) || (other._endDate && includesDate(*other._endDate)) ||
         other.includesDate(_startDate) || (_endDate && other.includesDate(*_endDate));
}

// Ranges that merely touch do not meet here. Equal ranges have no bound strictly inside each
// other, so the comparison at the end is what lets them count as meeting.
bool CALTimeRange::intersectsTimeRangeExcludingBounds(const CALTimeRange& other) const {
  return includesDateExcludingBounds(other._startDate) ||
         (other._endDate && includesDateExcludingBounds(*other._endDate)) ||
         other.includesDateExcludingBounds(_startDate) || (_endDate && other.includesDateExcludingBounds(*_endDate)) ||
         isEqualTo(other);
}

// Also accepts this range's start lying on a bound of the other, which makes the answer depend on
// the side asked: 10:00 to 11:00 meets 9:00 to 10:00, but 9:00 to 10:00 does not meet 10:00 to
// 11:00.
bool CALTimeRange::intersectsTimeRangeExcludingUpperBound(const CALTimeRange& other) const {
  return intersectsTimeRangeExcludingBounds(other) || other.includesDate(_startDate);
}

bool CALTimeRange::includesOrEqualsTimeRange(const CALTimeRange& other) const {
  return includesDate(other._startDate) && reaches(*this, other._endDate);
}

bool CALTimeRange::strictlyIncludesTimeRange(const CALTimeRange& other) const {
  return includesDateExcludingBounds(other._startDate) && reachesExcludingBounds(*this, other._endDate);
}

bool CALTimeRange::isEqualTo(const CALTimeRange& other) const {
  if (!_startDate.isEqualToDate(other._startDate) || isInfinite() != other.isInfinite()) return false;
  // The durations may be read because both ranges have an end by now, and a range with an end has
  // a duration.
  return isInfinite() || _duration->rawInterval() == other._duration->rawInterval();
}

std::string CALTimeRange::description() const {
  return formatText("CALTimeRange [%@,%@]", _startDate.description(),
                    _endDate ? _endDate->description() : std::string("+inf"));
}

// Covers any gap between the two as well: 9:00 to 10:00 with 13:00 to 14:00 gives 9:00 to 14:00.
CALTimeRange CALTimeRange::unionWith(const CALTimeRange& other) const {
  const CALDate& start = _startDate.isBefore(other._startDate) ? _startDate : other._startDate;
  if (!_endDate || !other._endDate) return unboundedWithStartDate(start);
  return CALTimeRange(start, _endDate->isAfter(*other._endDate) ? _endDate : other._endDate);
}

std::optional<CALTimeRange> CALTimeRange::intersection(const CALTimeRange& other) const {
  // Touching ranges pass this test, so 9:00 to 10:00 and 10:00 to 11:00 give a range of zero
  // length at 10:00.
  if (!intersectsTimeRange(other)) return std::nullopt;
  const CALDate& start = _startDate.isBefore(other._startDate) ? other._startDate : _startDate;
  // The other's end may be missing too, and the result then has none either.
  if (!_endDate) return CALTimeRange(start, other._endDate);
  if (!other._endDate) return CALTimeRange(start, _endDate);
  return CALTimeRange(start, _endDate->isAfter(*other._endDate) ? other._endDate : _endDate);
}

std::pair<std::optional<CALTimeRange>, std::optional<CALTimeRange>> CALTimeRange::minus(
    const CALTimeRange& other) const {
  // This test comes first so that the cases below can rely on at least one bound of this range
  // being outside the other.
  if (other.includesOrEqualsTimeRange(*this)) return {};
  if (!intersectsTimeRange(other)) return {*this, std::nullopt};
  const bool holdsStart = other.includesDate(_startDate);
  const bool holdsEnd = reaches(other, _endDate);
  // The other lies inside: it leaves a piece on either side. Its end exists, or it would hold this end.
  if (!holdsStart && !holdsEnd)
    return {CALTimeRange(_startDate, other._startDate), CALTimeRange(*other._endDate, _endDate)};
  if (!holdsStart) return {CALTimeRange(_startDate, other._startDate), std::nullopt};
  // The other holds this start but not this end, so it must have an end to read.
  return {CALTimeRange(*other._endDate, _endDate), std::nullopt};
}

// Expects ranges sorted by start, since each is compared with the current one only. Touching
// ranges merge: 9:00 to 10:00 and 10:00 to 11:00 become 9:00 to 11:00.
std::vector<CALTimeRange> CALTimeRange::simplifyOverlappingTimeRanges(const std::vector<CALTimeRange>& ranges) {
  std::vector<CALTimeRange> merged;
  std::optional<CALTimeRange> current;
  for (const CALTimeRange& range : ranges) {
    if (current && current->includesDate(range._startDate)) {
      // A range that ends within the current one changes nothing. One without end makes the
      // current range endless, and it then takes in the sorted ranges that follow.
      if (!reaches(*current, range._endDate)) current = CALTimeRange(current->_startDate, range._endDate);
      continue;
    }
    if (current) merged.push_back(*current);
    current = range;
  }
  if (current) merged.push_back(*current);
  return merged;
}

// The end stays where it is, so the range gets longer or shorter instead of moving.
void CALTimeRange::setStartDate(const CALDate& start) {
  _startDate = start;
  updateDuration();
}

void CALTimeRange::setStartDate(const CALDate& start, std::optional<CALDate> end) {
  _startDate = start;
  _endDate = std::move(end);
  updateDuration();
}

namespace {
constexpr char RangeClass[] = "CALTimeRange";
constexpr char StartKey[] = "startDate";
// Archives written under another name for this key would read as ranges without end.
constexpr char EndKey[] = "endDate";
}  // namespace

// The duration is not stored, as reading the dates back measures it again.
Value CALTimeRange::toValue() const {
  Dictionary archive{{ArchiveClassKey, RangeClass}, {StartKey, _startDate.toValue()}};
  if (_endDate) archive.set(EndKey, _endDate->toValue());
  return archive;
}

std::optional<CALTimeRange> CALTimeRange::fromValue(const Value& value) {
  if (value[ArchiveClassKey].textValue() != RangeClass) return std::nullopt;
  const std::optional<CALDate> start = CALDate::fromValue(value[StartKey]);
  if (!start) return std::nullopt;
  if (value[EndKey].isAbsent()) return unboundedWithStartDate(*start);
  const std::optional<CALDate> end = CALDate::fromValue(value[EndKey]);
  // An end that is present but unreadable rejects the whole value, so that it does not turn into
  // an endless range.
  if (!end) return std::nullopt;
  return CALTimeRange(*start, end);
}

void CALTimeRange::updateDuration() {
  if (!_endDate) {
    _duration.reset();
    return;
  }
  _duration = CALDuration::withRawInterval(_endDate->timeIntervalSinceDate(_startDate));
}

}  // namespace conduit::calcore

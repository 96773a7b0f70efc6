/*
 * Expands a recurrence rule by counting in seconds on the start's wall clock, and turns the
 * results back into dates of the start's kind and zone at the very end. The setters here keep a
 * by-part twice: as given, for comparing and describing rules, and filtered in _prepared, for the
 * expansion. Both range queries end in expand, one of them by way of a cache that extendCache
 * widens. To learn where a count stops, expand asks countEnd, which calls expand back a year at a
 * time with the count switched off. Fill the rule before the first query, since the setters leave
 * both caches as they are.
 */
#include "backend/synchro/CALCore/CALRecurrenceRule.h"

#include <algorithm>
#include <cstdlib>

#include "backend/synchro/CALCore/CALOccurrences.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace conduit::calcore {
namespace {

using occurrences::Day;
using occurrences::Seconds;
using occurrences::Span;

// The years that the end of a count is searched in end with this one.
constexpr std::int64_t LastCountYear = 2049;

// Sorted, each once, and only the numbers that can name something.
CALRecurrenceRule::Numbers usable(const CALRecurrenceRule::Numbers& numbers, std::int64_t lowest, std::int64_t highest,
                                  bool negativesToo) {
  // With bounds 1 and 31 and negatives allowed, {31, 40, 0, -1, 31} becomes {-1, 31}: 40 and 0
  // fall outside both ranges and the second 31 is dropped.
  CALRecurrenceRule::Numbers kept;
  for (const std::int64_t number : numbers) {
    const bool inRange = number >= lowest && number <= highest;
    // The mirrored range runs from -highest to -lowest, so 0 stays out whenever lowest is 1.
    const bool fromEnd = negativesToo && number <= -lowest && number >= -highest;
    if (inRange || fromEnd) kept.push_back(number);
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

// An absent list becomes an empty one, so _prepared does not tell the two apart; the optional kept
// beside it still does.
CALRecurrenceRule::Numbers usable(const std::optional<CALRecurrenceRule::Numbers>& numbers, std::int64_t lowest,
                                  std::int64_t highest, bool negativesToo) {
  return numbers ? usable(*numbers, lowest, highest, negativesToo) : CALRecurrenceRule::Numbers{};
}

std::int64_t absoluteSeconds(const CALCDate& fields) { return CALCDateAbsoluteSeconds(&fields); }

// A date as the start's wall clock shows it: a zoned date in the start's zone when the start is zoned too, else on its
// own wall clock, as dates of different kinds compare.
std::int64_t wallSeconds(const CALDate& date, const CALDate& start) {
  // For two zoned dates the offset is the one the start's zone has at the date's own instant. A
  // date at 08:00 GMT reads as 10:00 when the start's zone is then two hours ahead.
  if (!start.isFloating() && !date.isFloating())
    return absoluteSeconds(date.cdate()) + date.offsetFromGMTForTimeZone(start.timeZone());
  return absoluteSeconds(date.localReading());
}

// The way back from wallSeconds for results: the seconds are split into wall clock fields first,
// and the start's zone is attached to those fields afterwards.
CALDate dateOf(std::int64_t wall, const CALDate& start) {
  return CALDate::withKind(start.kind(), CALCDateFromAbsoluteSeconds(wall), start.timeZone());
}

// Stricter than naming the same instant: the same moment in another zone has another wall clock,
// and may fall on another weekday, so it must not share cached results.
bool sameStart(const CALDate& a, const CALDate& b) {
  return a.kind() == b.kind() && a.cdate() == b.cdate() && a.timeZone() == b.timeZone();
}

// A range that asks for no end reaches the end of the calendar.
Span wallSpan(const CALTimeRange& range, const CALDate& start) {
  const std::int64_t last = range.endDate() ? wallSeconds(*range.endDate(), start) : occurrences::LastSecond;
  return {wallSeconds(range.startDate(), start), last};
}

}  // namespace

std::string CALWeekDayNumber::description() const { return formatText("CALWeekNumber d:%d n:%d", day, number); }

CALRecurrenceRule::CALRecurrenceRule(CALFrequency frequency) : _frequency(frequency) {}

// The filtered copy is taken before the move, because the parameter no longer holds its numbers
// afterwards. The setters below rely on the same order.
void CALRecurrenceRule::setByMonth(std::optional<Numbers> months) {
  _prepared.months = usable(months, 1, 12, false);
  _byMonth = std::move(months);
}

// Weeks 1 to 53 and -1 to -53 are kept for the expansion, the negative ones counting from the end
// of the year.
void CALRecurrenceRule::setByWeekno(std::optional<Numbers> weeks) {
  _prepared.weeks = usable(weeks, 1, 53, true);
  _byWeekno = std::move(weeks);
}

void CALRecurrenceRule::setByYearDay(std::optional<Numbers> days) {
  _prepared.yearDays = usable(days, 1, 366, true);
  _byYearDay = std::move(days);
}

void CALRecurrenceRule::setByMonthDay(std::optional<Numbers> days) {
  _prepared.monthDays = usable(days, 1, 31, true);
  _byMonthDay = std::move(days);
}

// Entries keep the order they were given in. Duplicates are judged by weekday and position
// together, so the first Monday and the last Monday both stay.
void CALRecurrenceRule::setByDay(std::optional<std::vector<CALWeekDayNumber>> days) {
  _prepared.days.clear();
  for (const CALWeekDayNumber& entry : days.value_or(std::vector<CALWeekDayNumber>{})) {
    // A position beyond a year's weeks names no day.
    const bool valid = entry.day >= 0 && entry.day <= 6 && std::abs(entry.number) <= 53;
    if (valid && std::find(_prepared.days.begin(), _prepared.days.end(), entry) == _prepared.days.end())
      _prepared.days.push_back(entry);
  }
  _byDay = std::move(days);
}

// The lowest hour is 0 and nothing counts from the end, so hour 24 and negative hours are dropped.
void CALRecurrenceRule::setByHour(std::optional<Numbers> hours) {
  _prepared.hours = usable(hours, 0, 23, false);
  _byHour = std::move(hours);
}

void CALRecurrenceRule::setByMinute(std::optional<Numbers> minutes) {
  _prepared.minutes = usable(minutes, 0, 59, false);
  _byMinute = std::move(minutes);
}

// Second 60, which iCalendar allows for leap seconds, is dropped here.
void CALRecurrenceRule::setBySecond(std::optional<Numbers> seconds) {
  _prepared.seconds = usable(seconds, 0, 59, false);
  _bySecond = std::move(seconds);
}

// The tests run from the largest part to the smallest and each overwrites the last, so the
// smallest part present wins. A weekly rule with only by-month gets 6, which is above its cap of
// 5, and answers 5. An empty list counts as present, and by-setpos plays no role.
int CALRecurrenceRule::lastSpecifiedRulePartOrder() const {
  int order = 0;
  if (_byMonth) order = 6;
  if (_byWeekno) order = 5;
  if (_byYearDay || _byMonthDay || _byDay) order = 4;
  if (_byHour) order = 3;
  if (_byMinute) order = 2;
  if (_bySecond) order = 1;
  const int cap = 4 + static_cast<int>(_frequency);  // Daily 4, weekly 5, monthly 6, yearly 7.
  return order >= 1 && order <= cap ? order : cap;
}

std::vector<CALDate> CALRecurrenceRule::occurrencesOnTimeRange(const CALTimeRange& range, const CALDate& start) {
  const Span asked = wallSpan(range, start);
  // A hit needs the same start and a cached range that holds the whole asked range; a partial
  // overlap goes to extendCache.
  const bool cached =
      _cache.start && sameStart(*_cache.start, start) && _cache.first <= asked.first && asked.last <= _cache.last;
  if (!cached) extendCache(asked.first, asked.last, start);

  std::vector<CALDate> dates;
  const auto from = std::lower_bound(_cache.dates.begin(), _cache.dates.end(), asked.first);
  // Searching for the first date not below the end leaves out a date that falls exactly on it,
  // which keeps the end excluded even when the cache reaches further.
  const auto to = std::lower_bound(from, _cache.dates.end(), asked.last);
  dates.reserve(static_cast<std::size_t>(to - from));
  for (auto wall = from; wall != to; ++wall) dates.push_back(dateOf(*wall, start));
  return dates;
}

// The cache keeps one start and one growing range. A wider range expands only what the cache lacks: the part before
// it goes in front and the part after it behind, so that the cached dates stay in ascending order.
void CALRecurrenceRule::extendCache(std::int64_t first, std::int64_t last, const CALDate& start) {
  // Another start replaces the whole cache, so asking in turn for two starts expands anew each
  // time.
  if (!_cache.start || !sameStart(*_cache.start, start)) {
    _cache.start = start;
    _cache.first = first;
    _cache.last = last;
    _cache.dates = expand(first, last, start, true, MaxOccurrences);
    return;
  }
  // The new part runs right up to the old edge, even when the asked range lies far from it. With
  // 100 to 200 cached, asking for 300 to 400 expands 200 to 400, so the cache has no gap that
  // would pass for a stretch without occurrences.
  if (first < _cache.first) {
    Seconds before = expand(first, _cache.first, start, true, MaxOccurrences);
    // Both parts exclude their end, so they should not meet. If they do, the overlap is cut from
    // the new part, because the binary searches in occurrencesOnTimeRange need ascending dates.
    if (!before.empty() && !_cache.dates.empty() && before.back() >= _cache.dates.front()) {
      platformLog("WARNING : adding twice the same date in a recurrence cache");
      before.erase(std::lower_bound(before.begin(), before.end(), _cache.dates.front()), before.end());
    }
    _cache.dates.insert(_cache.dates.begin(), before.begin(), before.end());
    _cache.first = first;
  }
  if (last > _cache.last) {
    Seconds after = expand(_cache.last, last, start, true, MaxOccurrences);
    if (!after.empty() && !_cache.dates.empty() && after.front() <= _cache.dates.back()) {
      platformLog("WARNING : adding twice the same date in a recurrence cache");
      after.erase(after.begin(), std::upper_bound(after.begin(), after.end(), _cache.dates.back()));
    }
    _cache.dates.insert(_cache.dates.end(), after.begin(), after.end());
    _cache.last = last;
  }
}

// Leaves _cache alone in both directions, but a rule with a count still remembers its end in
// _countEnds through expand.
std::vector<CALDate> CALRecurrenceRule::realOccurrencesOnTimeRange(const CALTimeRange& range, const CALDate& start) {
  const Span asked = wallSpan(range, start);
  const Seconds walls = expand(asked.first, asked.last, start, true, MaxOccurrences);
  std::vector<CALDate> dates;
  dates.reserve(walls.size());
  for (const std::int64_t wall : walls) dates.push_back(dateOf(wall, start));
  return dates;
}

// The head of every expansion: the window runs from the later of the range's start and the recurrence start to the
// real end; the range's own end is never an occurrence, an until date or a count's last date within it is. The start
// always occurs, in front, when the range holds it.
Seconds CALRecurrenceRule::expand(std::int64_t first, std::int64_t last, const CALDate& start, bool withCount,
                                  std::size_t limit) {
  // Measured against itself, the start gives its own wall clock, the same scale that the range and
  // the until date are brought to.
  const std::int64_t startWall = wallSeconds(start, start);
  std::int64_t realEnd = last;
  // An until date takes precedence: when one is set, the count is not looked at.
  if (_untilDate) {
    realEnd = std::min(wallSeconds(*_untilDate, start), last);
  } else if (withCount && _count > 0) {
    // No end found means the count runs past the searched years, and the range's end stays the
    // limit.
    if (const std::optional<std::int64_t> end = countEnd(start)) realEnd = std::min(*end, last);
  }
  // The window includes its last second. With last at 1000, an until date at 900 gives a window up
  // to and including 900, while one at 1000 or later gives 999, because the range's end is
  // excluded.
  const Span window{std::max(first, startWall), realEnd == last ? last - 1 : realEnd};

  Seconds dates;
  occurrences::expand(*this, startWall, window, limit, dates);
  // Tested against the asked range and not against realEnd, so a start later than the until date
  // still occurs. Nothing in the window precedes the start, so inserting it in front keeps the
  // order, and the binary search prevents a second copy.
  const bool startInRange = first <= startWall && startWall < last;
  if (startInRange && !std::binary_search(dates.begin(), dates.end(), startWall))
    dates.insert(dates.begin(), startWall);
  return dates;
}

// The count-th date from this start, searched one calendar year at a time up to 2049. While it is being searched, the
// rule counts as endless.
std::optional<std::int64_t> CALRecurrenceRule::countEnd(const CALDate& start) {
  // An end that was not found is remembered too, so an endless search runs once for each start.
  for (const auto& [known, end] : _countEnds)
    if (sameStart(known, start)) return end;

  std::optional<std::int64_t> found;
  std::int64_t remaining = _count;
  for (std::int64_t year = std::max<std::int64_t>(start.yearOfCommonEra(), 1);
       remaining > 0 && !found && year <= LastCountYear; ++year) {
    // Passing false for withCount stops expand from calling back here without end. Each year's
    // range excludes its end, so the first second of the next year is not counted twice.
    const Seconds dates = expand(CALCDaysBeforeYear(year) * Day, CALCDaysBeforeYear(year + 1) * Day, start, false,
                                 static_cast<std::size_t>(std::min<std::int64_t>(remaining, MaxOccurrences)));
    const auto yielded = static_cast<std::int64_t>(dates.size());
    if (yielded < remaining) {
      remaining -= yielded;
    } else {
      // For a daily rule from 30 December with a count of 5, the first year yields 2 dates and
      // leaves 3, and the third date of the next year, 3 January, is the end. The start counts as
      // the first occurrence.
      found = dates[static_cast<std::size_t>(remaining - 1)];
    }
  }
  _countEnds.emplace_back(start, found);
  return found;
}

CALDate CALRecurrenceRule::realEndDateOnTimeRange(const CALTimeRange& range, const CALDate& start) {
  // Without an end, the range reaches to the distant future in the start's own kind.
  CALDate end = range.endDate().value_or(CALDate::distantFuture(start.kind()));
  if (_untilDate) return _untilDate->isBeforeOrEqual(end) ? *_untilDate : end;
  if (_count > 0) {
    const std::optional<CALDate> last = cachedEndDateForRecurrenceStart(start);
    if (last && last->isBeforeOrEqual(end)) return *last;
  }
  return end;
}

std::optional<CALDate> CALRecurrenceRule::cachedEndDateForRecurrenceStart(const CALDate& start) {
  // Returning before countEnd keeps a rule without a count from storing an empty end for this
  // start.
  if (_count <= 0) return std::nullopt;
  const std::optional<std::int64_t> end = countEnd(start);
  if (!end) return std::nullopt;
  return dateOf(*end, start);
}

std::vector<std::pair<CALDate, std::optional<CALDate>>> CALRecurrenceRule::cachedEndDates() const {
  std::vector<std::pair<CALDate, std::optional<CALDate>>> ends;
  for (const auto& [start, end] : _countEnds)
    ends.emplace_back(start, end ? std::optional<CALDate>(dateOf(*end, start)) : std::nullopt);
  return ends;
}

// Drops the cached occurrences only; the ends in _countEnds stay.
void CALRecurrenceRule::invalidateCache() { _cache = {}; }

namespace {

using WeekDays = std::vector<CALWeekDayNumber>;

bool hasWeekdayOfMonth(const WeekDays& days, const CALDate& date) {
  // Days 1 to 7 are week 1 and days 8 to 14 week 2, so the 15th gives 3. The result runs from 1 to
  // 5, and only an entry with exactly that position matches.
  const std::int64_t weekOfMonth = (date.dayOfMonth() - 1) / 7 + 1;
  return std::any_of(days.begin(), days.end(), [&](const CALWeekDayNumber& entry) {
    return entry.day == date.dayOfWeek() && entry.number == weekOfMonth;
  });
}

bool contains(const CALRecurrenceRule::Numbers& numbers, std::int64_t number) {
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

template <class List>
List orStart(const std::optional<List>& list, List fromStart) {
  // Only an absent list falls back to the start's value; an empty one stays empty.
  return list ? *list : fromStart;
}

// Both must be absent, or both present with the same entries in the same order.
bool sameDays(const std::optional<WeekDays>& a, const std::optional<WeekDays>& b) {
  return !a == !b && (!a || *a == *b);
}

}  // namespace

// Reads the parts as given, not the filtered ones. A weekly or monthly rule without the parts it
// looks at matches nothing, whereas a yearly rule treats a missing part as no restriction.
bool CALRecurrenceRule::ruleMatchesDate(const CALDate& date) const {
  switch (_frequency) {
    case CALFrequency::Daily:
      platformLog("WARNING: calling -ruleMatchesDate: on generic class");
      return false;
    case CALFrequency::Weekly:
      return _byDay && std::any_of(_byDay->begin(), _byDay->end(),
                                   [&](const CALWeekDayNumber& entry) { return entry.day == date.dayOfWeek(); });
    case CALFrequency::Monthly:
      if (_byDay) return hasWeekdayOfMonth(*_byDay, date);
      return _byMonthDay && contains(*_byMonthDay, date.dayOfMonth());
    case CALFrequency::Yearly:
      if (_byDay && !hasWeekdayOfMonth(*_byDay, date)) return false;
      return !_byMonth || contains(*_byMonth, date.monthOfYear());
  }
  return false;
}

std::optional<CALTimeRange> CALRecurrenceRule::acceptableMoveToTimeRangeForDate(const CALDate& date) const {
  switch (_frequency) {
    case CALFrequency::Daily:
      return std::nullopt;
    case CALFrequency::Weekly: {
      // Adding 7 keeps the remainder from going negative: for a Sunday (0) in a week that starts
      // on Monday (1), (0 - 1 + 7) % 7 goes back 6 days.
      const int back = (date.dayOfWeek() - weekStart() + 7) % 7;
      const CALDate first = date.dateRoundedToDay().dateByAddingYears(0, 0, -back);
      return CALTimeRange(first, first.dateByAddingYears(0, 0, 7));
    }
    case CALFrequency::Monthly:
      return CALTimeRange(date.dateRoundedToMonth(), date.dateRoundedToMonth().dateByAddingYears(0, 1, 0));
    case CALFrequency::Yearly:
      return CALTimeRange(date.dateRoundedToYear(), date.dateRoundedToYear().dateByAddingYears(1, 0, 0));
  }
  return std::nullopt;
}

bool CALRecurrenceRule::isEqualToRule(const CALRecurrenceRule& other, const CALDate& start) const {
  if (other._frequency != _frequency || other._interval != _interval) return false;
  const WeekDays startDay{{start.dayOfWeek(), 0}};
  switch (_frequency) {
    case CALFrequency::Daily:
      return true;
    case CALFrequency::Weekly:
      // weekStart() answers Monday when unset, so an unset week start equals an explicit Monday.
      if (_byDay && !_byDay->empty() && weekStart() != other.weekStart()) return false;
      return orStart(_byDay, startDay) == orStart(other._byDay, startDay);
    case CALFrequency::Monthly:
      // One side may leave the month day out: by-month-day {15} equals a rule without parts when
      // the start falls on the 15th. A by-day part on either side makes them differ.
      if (_byMonthDay || other._byMonthDay)
        return !_byDay && !other._byDay &&
               orStart(_byMonthDay, Numbers{start.dayOfMonth()}) ==
                   orStart(other._byMonthDay, Numbers{start.dayOfMonth()});
      return sameDays(_byDay, other._byDay);
    case CALFrequency::Yearly:
      return orStart(_byMonth, Numbers{start.monthOfYear()}) == orStart(other._byMonth, Numbers{start.monthOfYear()}) &&
             sameDays(_byDay, other._byDay);
  }
  return false;
}

std::optional<CALRecurrenceRule> CALRecurrenceRule::proposedRuleForMovingFrom(const CALDate&, const CALDate&,
                                                                              const Dictionary&) const {
  return std::nullopt;
}

std::string CALRecurrenceRule::description() const {
  // Indexed by the value of CALFrequency, so the order must follow the enum.
  constexpr const char* Names[] = {"CALDailyRecurrence", "CALWeeklyRecurrence", "CALMonthlyRecurrence",
                                   "CALYearlyRecurrence"};
  std::string text = formatText("<%@ interval %d count %d until %@ weekStart %d", Names[static_cast<int>(_frequency)],
                                _interval, _count, _untilDate ? _untilDate->description() : "(null)", weekStart());
  auto part = [&](const char* name, const auto& numbers) {
    // Absent parts are left out of the text, while a part given as an empty list still appears.
    if (numbers) text += formatText(" %@ %@", name, *numbers);
  };
  part("byMonth", _byMonth);
  part("byWeekno", _byWeekno);
  part("byYearDay", _byYearDay);
  part("byMonthDay", _byMonthDay);
  part("byDay", _byDay);
  part("byHour", _byHour);
  part("byMinute", _byMinute);
  part("bySecond", _bySecond);
  part("bySetpos", _bySetpos);
  return text + formatText("> {CALREC:%@}", Names[static_cast<int>(_frequency)]);
}

}  // namespace conduit::calcore

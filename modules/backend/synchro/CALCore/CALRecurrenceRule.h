#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/synchro/CALCore/CALDate.h"
#include "backend/synchro/CALCore/CALTimeRange.h"
#include "platform/Export.h"

namespace conduit::calcore {

enum class CALFrequency : std::uint8_t { Daily, Weekly, Monthly, Yearly };

// One entry of a rule's by-day part: a weekday (0 is Sunday) and its position in the period, 0 for every such weekday
// of the period, n for the n-th from its start, -n for the n-th from its end.
struct CONDUIT_EXPORT CALWeekDayNumber {
  int day = 0;
  int number = 0;

  bool operator==(const CALWeekDayNumber&) const = default;
  std::string description() const;
};

// How an event repeats, in the terms of iCalendar: a frequency, an interval between periods, an end as a count or an
// until date, a week start and the by-parts. Given a range and the recurrence start (the event's start), it answers the
// occurrences in the range, in ascending order.
//
// It departs from iCalendar on purpose, as the phones and the computer we sync with expect:
// - a by-part that a frequency has no use for is ignored (a daily rule ignores by-year-day, and by-month-day unless
//   by-month is given; a weekly rule uses only the by-day entries without a position);
// - a yearly rule without by-month keeps to the start's month;
// - the start is always an occurrence, whether or not the by-parts select it;
// - the end that a count implies is searched up to 2049 only; a count that ends later makes the rule endless.
// Invalid numbers in the by-parts (month 13, month day 40, week 0) select nothing, a day named twice occurs once, and
// an interval below 1 counts as 1. Dates are worked out on the start's wall clock, and the start's zone is applied to
// each occurrence at the end, so a change of clocks at midnight neither moves nor repeats a day.
//
// A rule keeps caches (the occurrences of the ranges asked so far, and the end of its count), so it belongs to one
// thread at a time. Fill it once, then expand it: setting a field does not clear the caches.
class CONDUIT_EXPORT CALRecurrenceRule {
 public:
  using Numbers = std::vector<std::int64_t>;

  // No single expansion answers more dates than this: a phone holds far fewer, and the memory stays bounded.
  static constexpr std::size_t MaxOccurrences = 100'000;

  explicit CALRecurrenceRule(CALFrequency frequency);

  CALFrequency frequency() const { return _frequency; }
  // Of 0 or less when the rule has no count.
  std::int64_t count() const { return _count; }
  void setCount(std::int64_t count) { _count = count; }
  std::int64_t interval() const { return _interval; }
  void setInterval(std::int64_t interval) { _interval = interval; }
  const std::optional<CALDate>& untilDate() const { return _untilDate; }
  void setUntilDate(std::optional<CALDate> until) { _untilDate = std::move(until); }
  bool hasWeekStart() const { return _weekStart >= 0; }
  int weekStart() const { return hasWeekStart() ? _weekStart : 1; }  // Monday unless set.
  void setWeekStart(int day) { _weekStart = day >= 0 && day <= 6 ? day : -1; }

  // The by-parts as given; absent is not the same as empty.
  const std::optional<Numbers>& byMonth() const { return _byMonth; }
  const std::optional<Numbers>& byWeekno() const { return _byWeekno; }
  const std::optional<Numbers>& byYearDay() const { return _byYearDay; }
  const std::optional<Numbers>& byMonthDay() const { return _byMonthDay; }
  const std::optional<std::vector<CALWeekDayNumber>>& byDay() const { return _byDay; }
  const std::optional<Numbers>& byHour() const { return _byHour; }
  const std::optional<Numbers>& byMinute() const { return _byMinute; }
  const std::optional<Numbers>& bySecond() const { return _bySecond; }
  const std::optional<Numbers>& bySetpos() const { return _bySetpos; }
  void setByMonth(std::optional<Numbers> months);
  void setByWeekno(std::optional<Numbers> weeks);
  void setByYearDay(std::optional<Numbers> days);
  void setByMonthDay(std::optional<Numbers> days);
  void setByDay(std::optional<std::vector<CALWeekDayNumber>> days);
  void setByHour(std::optional<Numbers> hours);
  void setByMinute(std::optional<Numbers> minutes);
  void setBySecond(std::optional<Numbers> seconds);
  void setBySetpos(std::optional<Numbers> positions) { _bySetpos = std::move(positions); }
  // A range the owner may keep with the rule; the expansion never reads it.
  const std::optional<CALTimeRange>& range() const { return _range; }
  void setRange(std::optional<CALTimeRange> range) { _range = std::move(range); }

  // 6 for by-month down to 1 for by-second: the lowest part present, capped by the frequency (4 daily, 5 weekly,
  // 6 monthly, 7 yearly), which is also the answer without by-parts.
  int lastSpecifiedRulePartOrder() const;

  // The occurrences in the range, its end excluded. A floating or date-only start gives occurrences of its kind,
  // whatever the zone of the range; a zoned start gives them in its zone.
  std::vector<CALDate> occurrencesOnTimeRange(const CALTimeRange& range, const CALDate& start);
  // The same without the occurrence cache.
  std::vector<CALDate> realOccurrencesOnTimeRange(const CALTimeRange& range, const CALDate& start);
  // Where the expansion of the range stops: the until date, else the count's last occurrence, when within the range.
  CALDate realEndDateOnTimeRange(const CALTimeRange& range, const CALDate& start);
  // The count-th occurrence from this start; none without count or when it lies after 2049.
  std::optional<CALDate> cachedEndDateForRecurrenceStart(const CALDate& start);
  // The count's last occurrence of each start worked out so far, in the order they were asked; none where the count
  // ends after 2049.
  std::vector<std::pair<CALDate, std::optional<CALDate>>> cachedEndDates() const;
  void invalidateCache();

  // Whether the date could be an occurrence by the by-parts alone: its weekday for a weekly rule, its weekday and week
  // of the month or its day for a monthly one, and its month too for a yearly one. Daily rules cannot tell.
  bool ruleMatchesDate(const CALDate& date) const;
  // Where an occurrence on that date may move and stay in its period: its week, month or year. None for daily rules.
  std::optional<CALTimeRange> acceptableMoveToTimeRangeForDate(const CALDate& date) const;
  // The same frequency, interval and days, each defaulting to the start's; count and until are not compared.
  bool isEqualToRule(const CALRecurrenceRule& other, const CALDate& start) const;
  // The rule that moving one occurrence from one date to another would call for. No frequency can tell one yet, so a
  // moved occurrence always stays an exception to the rule it had.
  std::optional<CALRecurrenceRule> proposedRuleForMovingFrom(const CALDate& from, const CALDate& to,
                                                             const Dictionary& changes) const;

  std::string description() const;

  // What the expansion works with, in seconds on the start's wall clock; see CALOccurrences.h.
  struct Prepared {
    Numbers months, weeks, yearDays, monthDays, hours, minutes, seconds;
    std::vector<CALWeekDayNumber> days;
    // A set position that names no date is told once per rule, not once per period.
    mutable bool warnedOfSetpos = false;
  };
  const Prepared& prepared() const { return _prepared; }

 private:
  struct OccurrenceCache {
    std::optional<CALDate> start;
    std::int64_t first = 0, last = 0;  // The range covered, on the start's clock, its end excluded.
    std::vector<std::int64_t> dates;
  };

  std::optional<std::int64_t> countEnd(const CALDate& start);
  std::vector<std::int64_t> expand(std::int64_t first, std::int64_t last, const CALDate& start, bool withCount,
                                   std::size_t limit);
  void extendCache(std::int64_t first, std::int64_t last, const CALDate& start);

  CALFrequency _frequency;
  std::int64_t _count = -1;
  std::int64_t _interval = 1;
  int _weekStart = -1;
  std::optional<CALDate> _untilDate;
  std::optional<Numbers> _byMonth, _byWeekno, _byYearDay, _byMonthDay, _byHour, _byMinute, _bySecond, _bySetpos;
  std::optional<std::vector<CALWeekDayNumber>> _byDay;
  std::optional<CALTimeRange> _range;
  Prepared _prepared;

  OccurrenceCache _cache;
  std::vector<std::pair<CALDate, std::optional<std::int64_t>>> _countEnds;
};

}  // namespace conduit::calcore

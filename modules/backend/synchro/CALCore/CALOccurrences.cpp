#include "backend/synchro/CALCore/CALOccurrences.h"

#include <algorithm>
#include <cstdlib>

#include "platform/SystemLog.h"

namespace conduit::calcore::occurrences {
namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

std::int64_t dayOf(std::int64_t second) { return floorDiv(second, Day); }
Span daySpan(std::int64_t day) { return {day * Day, day * Day + Day - 1}; }
int weekdayOf(std::int64_t day) { return static_cast<int>(((day + 1) % 7 + 7) % 7); }
// Days from a weekday to the next (0 to 6) or the previous (-6 to 0) given weekday.
int daysToNext(int weekday, int from) { return (weekday + 7 - from) % 7; }
int daysToPrevious(int weekday, int from) { return (weekday + 6 - from) % 7 - 6; }

CALCDate dateOfDay(std::int64_t day) {
  CALCDate date;
  CALCDateFromDayNumber(date, day);
  return date;
}
std::int64_t yearOf(std::int64_t second) { return dateOfDay(dayOf(second)).year; }
std::int64_t yearStart(std::int64_t year) { return CALCDaysBeforeYear(year); }
std::int64_t monthStart(std::int64_t year, std::int64_t month) { return CALCDayNumberOfMonthStart(year, month); }
// Months counted from January of year 0, so that they step like days.
std::int64_t monthIndexOf(std::int64_t second) {
  const CALCDate date = dateOfDay(dayOf(second));
  return date.year * 12 + date.month - 1;
}
std::int64_t monthIndexStart(std::int64_t index) {
  return monthStart(floorDiv(index, 12), index - 12 * floorDiv(index, 12) + 1);
}

Span clampToCalendar(Span span) { return {std::max(span.first, FirstSecond), std::min(span.last, LastSecond)}; }
// Whole years around a span, so that a week at the turn of a year is seen from both sides, whatever range is asked.
Span widenedByAYear(Span span) {
  return clampToCalendar({yearStart(yearOf(span.first) - 1) * Day, yearStart(yearOf(span.last) + 2) * Day - 1});
}

void sortUnique(Spans& spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.first != b.first ? a.first < b.first : a.last < b.last; });
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
}

void sortUnique(Seconds& seconds) {
  if (!std::is_sorted(seconds.begin(), seconds.end())) std::sort(seconds.begin(), seconds.end());
  seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
}

// One expansion: the rule's lists, with the start's values standing in for the parts it lacks, and scratch lists
// that every period reuses, so that no occurrence costs an allocation of its own.
class Pipeline {
 public:
  Pipeline(const CALRecurrenceRule& rule, std::int64_t start);
  void run(Span window, std::size_t limit, Seconds& occurrences);

 private:
  using Generator = void (Pipeline::*)(Span, Spans&) const;
  using Matcher = void (Pipeline::*)(Span, bool, const Spans&);

  // The rule parts that a row asks for, or asks to be missing, as bits.
  static constexpr unsigned Month = 1, Weekno = 2, YearDay = 4, MonthDay = 8, WeekDay = 16, Hour = 32, Minute = 64,
                            Second = 128;
  // A rule with none of these names no day of its periods: it takes the start's day in each, its week day in a week
  // and its month day in a month.
  static constexpr unsigned DayOrFiner = YearDay | MonthDay | WeekDay | Hour | Minute | Second;

  // A rule part either limits the periods of a frequency that count, as candidate spans that a period must meet, or
  // expands each period that counts into its days.
  enum class Effect : std::uint8_t { Limit, Expand };
  // A row's generator starts the spans from the chunk or period itself, or from it widened by a year on either side
  // (weeks at the turn of a year belong to both); or it takes each span that the rows before made in turn.
  enum class Over : std::uint8_t { Span, Widened, Each };
  struct Row {
    CALFrequency frequency;
    Effect effect;
    unsigned present, absent;
    Generator generator;
    Over over;
  };
  // Every case of frequency and part, the rows of one frequency together and in the order that they apply; a rule
  // meets the rows whose parts it has and lacks. At most one row that starts the spans applies; without one, the spans
  // start as the chunk or period itself.
  static const Row Rows[];
  // A frequency's periods, stepped through one chunk at a time; yearly rules step through their years instead.
  static const Matcher Matchers[];
  // The rows that the rule meets, for one effect: the generator that starts the spans, if any, and those that take
  // each span in turn, in the table's order. Picked once for the expansion, since every period asks for them; no rule
  // meets more than two rows of the second kind.
  struct Steps {
    Generator start = nullptr;
    bool widened = false;
    Generator each[4] = {};
    std::uint8_t eachCount = 0;
    bool any() const { return start || eachCount > 0; }
  };
  Steps stepsFor(Effect effect) const;

  void build(const Steps& steps, Span span, Spans& out);
  void emit(Span period);

  void matchDays(Span chunk, bool firstChunk, const Spans& candidates);
  void matchWeeks(Span chunk, bool firstChunk, const Spans& candidates);
  void matchMonths(Span chunk, bool firstChunk, const Spans& candidates);
  void stepYears();

  // Generators: each appends the periods it finds in one span.
  void byMonth(Span span, Spans& out) const;
  void byWeekno(Span span, Spans& out) const;
  void byYearDay(Span span, Spans& out) const;
  void byMonthDay(Span span, Spans& out) const;
  void periodicByDay(Span span, Spans& out) const;
  void positionalByDay(Span span, Spans& out) const;
  void byDay(Span span, Spans& out) const;
  void wholeDays(Span span, Spans& out) const;
  void apply(Generator generator, Spans& spans);

  void timeStage(const Spans& days, Seconds& dates);
  void byHour(const Spans& in, Spans& out) const;
  void byMinute(const Spans& in, Spans& out) const;
  void bySecond(const Spans& in, Seconds& out) const;
  void filterBySetpos(Seconds& dates);

  bool full() const { return _occurrences->size() >= _limit; }

  const CALRecurrenceRule& _rule;
  const CALRecurrenceRule::Prepared& _lists;
  const CALFrequency _frequency;
  const int _order;
  const std::int64_t _interval;
  const std::int64_t _start, _startDay;
  const CALCDate _startFields;
  const bool _hasMonth, _hasWeekno, _hasYearDay, _hasMonthDay, _hasDay;
  const unsigned _parts;
  const Steps _limits, _expansions;

  CALRecurrenceRule::Numbers _months, _monthDays, _yearDays, _minuteList, _secondList;
  std::vector<CALWeekDayNumber> _days;

  Span _window{};
  std::size_t _limit = 0;
  Seconds* _occurrences = nullptr;
  Spans _scratch, _periodDays, _hours, _minutes;
  Seconds _dates, _picked;
};

Pipeline::Pipeline(const CALRecurrenceRule& rule, std::int64_t start)
    : _rule(rule),
      _lists(rule.prepared()),
      _frequency(rule.frequency()),
      _order(rule.lastSpecifiedRulePartOrder()),
      // Beyond a few thousand years an interval only ever reaches its first period.
      _interval(std::clamp<std::int64_t>(rule.interval(), 1, 100'000'000)),
      _start(start),
      _startDay(dayOf(start)),
      _startFields(CALCDateFromAbsoluteSeconds(start)),
      _hasMonth(rule.byMonth().has_value()),
      _hasWeekno(rule.byWeekno().has_value()),
      _hasYearDay(rule.byYearDay().has_value()),
      _hasMonthDay(rule.byMonthDay().has_value()),
      _hasDay(rule.byDay().has_value()),
      _parts((_hasMonth ? Month : 0U) | (_hasWeekno ? Weekno : 0U) | (_hasYearDay ? YearDay : 0U) |
             (_hasMonthDay ? MonthDay : 0U) | (_hasDay ? WeekDay : 0U) | (rule.byHour() ? Hour : 0U) |
             (rule.byMinute() ? Minute : 0U) | (rule.bySecond() ? Second : 0U)),
      _limits(stepsFor(Effect::Limit)),
      _expansions(stepsFor(Effect::Expand)) {
  _months = _hasMonth ? _lists.months : CALRecurrenceRule::Numbers{_startFields.month};
  _monthDays = _hasMonthDay ? _lists.monthDays : CALRecurrenceRule::Numbers{_startFields.day};
  _yearDays = _hasYearDay ? _lists.yearDays : CALRecurrenceRule::Numbers{CALCDateDayOfYear(_startFields)};
  _days = _hasDay ? _lists.days : std::vector<CALWeekDayNumber>{{CALCDateDayOfWeek(_startFields), 0}};
  _minuteList = rule.byMinute() ? _lists.minutes : CALRecurrenceRule::Numbers{_startFields.minute};
  _secondList = rule.bySecond() ? _lists.seconds : CALRecurrenceRule::Numbers{_startFields.second};
}

// Frequencies below a year go one calendar year at a time, so that their candidate lists stay small however wide the
// window; a period belongs to the year in which it begins.
void Pipeline::run(Span window, std::size_t limit, Seconds& occurrences) {
  _window = window;
  _limit = limit;
  _occurrences = &occurrences;
  if (_frequency == CALFrequency::Yearly) return stepYears();
  Spans candidates;
  for (std::int64_t year = yearOf(window.first); year <= yearOf(window.last) && !full(); ++year) {
    const Span chunk{std::max(window.first, yearStart(year) * Day),
                     std::min(window.last, yearStart(year + 1) * Day - 1)};
    candidates.clear();
    build(_limits, chunk, candidates);
    sortUnique(candidates);
    (this->*Matchers[static_cast<std::size_t>(_frequency)])(chunk, chunk.first == window.first, candidates);
  }
}

const Pipeline::Row Pipeline::Rows[] = {
    // Daily: the months, weeks and days that a day must fall in.
    {CALFrequency::Daily, Effect::Limit, Month, 0, &Pipeline::byMonth, Over::Span},
    {CALFrequency::Daily, Effect::Limit, Month | WeekDay, 0, &Pipeline::byDay, Over::Each},
    {CALFrequency::Daily, Effect::Limit, Month | MonthDay, 0, &Pipeline::byMonthDay, Over::Each},
    {CALFrequency::Daily, Effect::Limit, Weekno, Month, &Pipeline::byWeekno, Over::Widened},
    {CALFrequency::Daily, Effect::Limit, Weekno | WeekDay, Month, &Pipeline::periodicByDay, Over::Each},
    {CALFrequency::Daily, Effect::Limit, 0, Month | Weekno, &Pipeline::wholeDays, Over::Span},
    {CALFrequency::Daily, Effect::Limit, WeekDay, Month | Weekno, &Pipeline::byDay, Over::Each},
    // Weekly: the months or weeks of the year that a week must meet; its week days.
    {CALFrequency::Weekly, Effect::Limit, Month, 0, &Pipeline::byMonth, Over::Widened},
    {CALFrequency::Weekly, Effect::Limit, Weekno, Month, &Pipeline::byWeekno, Over::Widened},
    {CALFrequency::Weekly, Effect::Expand, WeekDay, 0, &Pipeline::periodicByDay, Over::Span},
    {CALFrequency::Weekly, Effect::Expand, 0, DayOrFiner, &Pipeline::periodicByDay, Over::Span},
    // Monthly: the months that count; the days of each, by week day and by month day.
    {CALFrequency::Monthly, Effect::Limit, Month, 0, &Pipeline::byMonth, Over::Span},
    {CALFrequency::Monthly, Effect::Expand, WeekDay, 0, &Pipeline::byDay, Over::Each},
    {CALFrequency::Monthly, Effect::Expand, MonthDay, 0, &Pipeline::byMonthDay, Over::Each},
    {CALFrequency::Monthly, Effect::Expand, 0, DayOrFiner, &Pipeline::byMonthDay, Over::Each},
    // Yearly: every year counts; its days come from the days of the year, else its weeks, else its months.
    {CALFrequency::Yearly, Effect::Expand, YearDay, 0, &Pipeline::byYearDay, Over::Span},
    {CALFrequency::Yearly, Effect::Expand, Weekno, YearDay, &Pipeline::byWeekno, Over::Span},
    {CALFrequency::Yearly, Effect::Expand, Weekno | MonthDay, YearDay, &Pipeline::byMonthDay, Over::Each},
    {CALFrequency::Yearly, Effect::Expand, Weekno | WeekDay, YearDay, &Pipeline::byDay, Over::Each},
    {CALFrequency::Yearly, Effect::Expand, Weekno, DayOrFiner, &Pipeline::byDay, Over::Each},
    {CALFrequency::Yearly, Effect::Expand, 0, YearDay | Weekno, &Pipeline::byMonth, Over::Span},
    {CALFrequency::Yearly, Effect::Expand, WeekDay, YearDay | Weekno, &Pipeline::byDay, Over::Each},
    {CALFrequency::Yearly, Effect::Expand, MonthDay, YearDay | Weekno, &Pipeline::byMonthDay, Over::Each},
    {CALFrequency::Yearly, Effect::Expand, 0, Weekno | DayOrFiner, &Pipeline::byMonthDay, Over::Each},
};

const Pipeline::Matcher Pipeline::Matchers[] = {&Pipeline::matchDays, &Pipeline::matchWeeks, &Pipeline::matchMonths};

Pipeline::Steps Pipeline::stepsFor(Effect effect) const {
  Steps steps;
  const Row* row = std::begin(Rows);
  while (row != std::end(Rows) && row->frequency != _frequency) ++row;
  for (; row != std::end(Rows) && row->frequency == _frequency; ++row) {
    if (row->effect != effect || (_parts & row->present) != row->present || (_parts & row->absent) != 0) continue;
    if (row->over == Over::Each) {
      steps.each[steps.eachCount++] = row->generator;
    } else {
      steps.start = row->generator;
      steps.widened = row->over == Over::Widened;
    }
  }
  return steps;
}

// The spans of one chunk or period, as the rule's rows make them.
inline void Pipeline::build(const Steps& steps, Span span, Spans& out) {
  if (steps.start) {
    (this->*steps.start)(steps.widened ? widenedByAYear(span) : span, out);
  } else {
    out.push_back(span);
  }
  for (std::uint8_t index = 0; index < steps.eachCount; ++index) apply(steps.each[index], out);
}

// One matched period: its days in ascending order, their times, the set positions within the period, the window.
void Pipeline::emit(Span period) {
  _periodDays.clear();
  // Most rules, daily ones among them, take each period whole.
  if (!_expansions.any()) {
    _periodDays.push_back(period);
  } else {
    build(_expansions, period, _periodDays);
  }
  sortUnique(_periodDays);
  _dates.clear();
  timeStage(_periodDays, _dates);
  filterBySetpos(_dates);
  for (const std::int64_t date : _dates)
    if (date >= _window.first && date <= _window.last && !full()) _occurrences->push_back(date);
}

// The day periods from the start's day on, every interval days, that lie in a candidate. Candidates are sorted and do
// not overlap, so one index walks them once.
void Pipeline::matchDays(Span chunk, bool /*firstChunk*/, const Spans& candidates) {
  const std::int64_t steps = std::max<std::int64_t>(0, ceilDiv(dayOf(chunk.first) - _startDay, _interval));
  std::size_t next = 0;
  for (std::int64_t day = _startDay + steps * _interval; day <= dayOf(chunk.last) && !full(); day += _interval) {
    const std::int64_t midnight = day * Day;
    while (next < candidates.size() && candidates[next].last < midnight) ++next;
    if (next == candidates.size()) return;
    if (candidates[next].first <= midnight) emit(daySpan(day));
  }
}

// Weeks from the one that holds the start, every interval weeks, that meet a candidate. A week belongs to the chunk in
// which it begins, except that the first chunk also takes the week already under way.
void Pipeline::matchWeeks(Span chunk, bool firstChunk, const Spans& candidates) {
  const std::int64_t firstWeek = _startDay + daysToPrevious(_rule.weekStart(), weekdayOf(_startDay));
  const std::int64_t stride = 7 * _interval;
  const std::int64_t from = firstChunk ? dayOf(chunk.first) - 6 : dayOf(chunk.first);
  std::size_t next = 0;
  for (std::int64_t week = firstWeek + std::max<std::int64_t>(0, ceilDiv(from - firstWeek, stride)) * stride;
       week * Day <= chunk.last && !full(); week += stride) {
    const Span period{week * Day, (week + 7) * Day - 1};
    while (next < candidates.size() && candidates[next].last < period.first) ++next;
    if (next == candidates.size()) return;
    if (candidates[next].first <= period.last) emit(period);
  }
}

void Pipeline::matchMonths(Span chunk, bool /*firstChunk*/, const Spans& candidates) {
  const std::int64_t startMonth = _startFields.year * 12 + _startFields.month - 1;
  const std::int64_t steps = std::max<std::int64_t>(0, ceilDiv(monthIndexOf(chunk.first) - startMonth, _interval));
  std::size_t next = 0;
  for (std::int64_t month = startMonth + steps * _interval; monthIndexStart(month) * Day <= chunk.last && !full();
       month += _interval) {
    const Span period{monthIndexStart(month) * Day, monthIndexStart(month + 1) * Day - 1};
    while (next < candidates.size() && candidates[next].last < period.first) ++next;
    if (next == candidates.size()) return;
    if (candidates[next].first <= period.last) emit(period);
  }
}

// The years of the start's year plus whole intervals. One year on either side of the window is expanded too: a week at
// the turn of a year may hold days of the next year or the one before.
void Pipeline::stepYears() {
  const std::int64_t from = std::max(yearOf(_window.first) - 1, _startFields.year);
  const std::int64_t steps = ceilDiv(from - _startFields.year, _interval);
  const std::int64_t last = std::min<std::int64_t>(yearOf(_window.last) + 1, 9999);
  for (std::int64_t year = _startFields.year + steps * _interval; year <= last && !full(); year += _interval)
    emit({yearStart(year) * Day, yearStart(year + 1) * Day - 1});
}

void Pipeline::byMonth(Span span, Spans& out) const {
  for (std::int64_t year = yearOf(span.first); year <= yearOf(span.last); ++year)
    for (const std::int64_t month : _months)
      out.push_back({monthStart(year, month) * Day, monthStart(year, month + 1) * Day - 1});
}

// Week w of a year as iCalendar numbers weeks: week 1 is the first with four days or more in the year, week -1 the
// last. A week that the year does not have (53 in most years) is none.
void Pipeline::byWeekno(Span span, Spans& out) const {
  const int weekStart = _rule.weekStart();
  for (std::int64_t year = yearOf(span.first); year <= yearOf(span.last); ++year) {
    for (std::int64_t week : _lists.weeks) {
      const std::int64_t january1 = yearStart(week < 0 ? year + 1 : year);
      const int toWeekStart = daysToNext(weekStart, weekdayOf(january1));
      if (toWeekStart >= 4 && week > 0) --week;
      if (toWeekStart < 4 && week < 0) ++week;
      const std::int64_t first = january1 + toWeekStart - 7 + 7 * week;
      const std::int64_t daysInYear =
          std::min(first + 6, yearStart(year + 1) - 1) - std::max(first, yearStart(year)) + 1;
      if (daysInYear >= 4) out.push_back({first * Day, (first + 7) * Day - 1});
    }
  }
}

void Pipeline::byYearDay(Span span, Spans& out) const {
  for (std::int64_t year = yearOf(span.first); year <= yearOf(span.last); ++year) {
    const std::int64_t january1 = yearStart(year), nextJanuary1 = yearStart(year + 1);
    for (const std::int64_t number : _yearDays) {
      const std::int64_t day = number >= 1 ? january1 + number - 1 : nextJanuary1 + number;
      if (day < january1 || day >= nextJanuary1 || day < dayOf(span.first) || day > dayOf(span.last)) continue;
      out.push_back(daySpan(day));
    }
  }
}

// On a month, its listed days; on a week or a day, the listed days that fall in it.
void Pipeline::byMonthDay(Span span, Spans& out) const {
  const CALCDate first = dateOfDay(dayOf(span.first));
  for (std::int64_t index = first.year * 12 + first.month - 1; monthIndexStart(index) * Day < span.last; ++index) {
    const std::int64_t monthFirst = monthIndexStart(index), nextMonthFirst = monthIndexStart(index + 1);
    const std::int64_t length = nextMonthFirst - monthFirst;
    for (const std::int64_t number : _monthDays) {
      if (number == 0 || std::llabs(number) > length) continue;
      const std::int64_t day = number >= 1 ? monthFirst + number - 1 : nextMonthFirst + number;
      if (day >= dayOf(span.first) && day <= dayOf(span.last)) out.push_back(daySpan(day));
    }
  }
}

void Pipeline::periodicByDay(Span span, Spans& out) const {
  const std::int64_t base = dayOf(span.first);
  const std::int64_t wholeDays = (span.last - span.first) / Day;
  for (const CALWeekDayNumber& entry : _days) {
    if (entry.number != 0) continue;
    for (std::int64_t k = daysToNext(entry.day, weekdayOf(base)); k <= wholeDays; k += 7)
      out.push_back(daySpan(base + k));
  }
}

void Pipeline::positionalByDay(Span span, Spans& out) const {
  const std::int64_t first = dayOf(span.first), last = dayOf(span.last);
  for (const CALWeekDayNumber& entry : _days) {
    const std::int64_t number = entry.number;
    if (number == 0) continue;
    const std::int64_t day = number > 0 ? first + 7 * (number - 1) + daysToNext(entry.day, weekdayOf(first))
                                        : last + 7 * (number + 1) + daysToPrevious(entry.day, weekdayOf(last));
    if (day >= first && day <= last) out.push_back(daySpan(day));
  }
}

void Pipeline::byDay(Span span, Spans& out) const {
  const std::size_t from = out.size();
  periodicByDay(span, out);
  positionalByDay(span, out);
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
}

// Every day that a span touches, midnight to midnight.
void Pipeline::wholeDays(Span span, Spans& out) const {
  out.push_back({dayOf(span.first) * Day, (dayOf(span.last) + 1) * Day});
}

void Pipeline::apply(Generator generator, Spans& spans) {
  _scratch.clear();
  for (const Span& span : spans) (this->*generator)(span, _scratch);
  spans.swap(_scratch);
}

// Down to a day, each day takes the start's time; finer rules pick hours, minutes and seconds in their periods.
void Pipeline::timeStage(const Spans& days, Seconds& dates) {
  if (_order >= 4) {
    const std::int64_t timeOfDay = _start - _startDay * Day;
    for (const Span& span : days)
      for (std::int64_t day = dayOf(span.first); day <= dayOf(span.last); ++day) dates.push_back(day * Day + timeOfDay);
    return;
  }
  const Spans* periods = &days;
  if (_rule.byHour()) {
    _hours.clear();
    byHour(*periods, _hours);
    periods = &_hours;
  }
  if (_rule.byMinute() || _order == 3) {
    _minutes.clear();
    byMinute(*periods, _minutes);
    periods = &_minutes;
  }
  bySecond(*periods, dates);
}

void Pipeline::byHour(const Spans& in, Spans& out) const {
  for (const Span& span : in)
    for (const std::int64_t hour : _lists.hours)
      for (std::int64_t day = dayOf(span.first); day <= dayOf(span.last); ++day)
        out.push_back({day * Day + hour * 3600, day * Day + hour * 3600 + 3599});
  sortUnique(out);
}

void Pipeline::byMinute(const Spans& in, Spans& out) const {
  for (const Span& span : in) {
    const std::int64_t base = floorDiv(span.first, 60) * 60;
    const std::int64_t wholeMinutes = (span.last - base) / 60;
    for (const std::int64_t minute : _minuteList)
      for (std::int64_t v = minute; v <= wholeMinutes; v += 60) out.push_back({base + v * 60, base + v * 60 + 59});
  }
  sortUnique(out);
}

void Pipeline::bySecond(const Spans& in, Seconds& out) const {
  for (const Span& span : in)
    for (const std::int64_t second : _secondList)
      for (std::int64_t v = second; v <= span.last - span.first; v += 60) out.push_back(span.first + v);
  sortUnique(out);
}

// The period's dates as its wall clock shows them, for the log.
Array wallTexts(const Seconds& dates) {
  Array texts;
  for (const std::int64_t date : dates)
    texts.push_back(CALDate::withKind(CALDate::Kind::FloatingDateTime, CALCDateFromAbsoluteSeconds(date))
                        .isoStringRepresentation());
  return texts;
}

// Positions count within the period, from its start or, when negative, from its end. A position that names the same
// date as another gives it once.
void Pipeline::filterBySetpos(Seconds& dates) {
  const auto& positions = _rule.bySetpos();
  if (!positions) return;
  const auto count = static_cast<std::int64_t>(dates.size());
  _picked.clear();
  for (const std::int64_t position : *positions) {
    const std::int64_t index = position < 1 ? count + position : position - 1;
    if (index >= 0 && index < count) {
      _picked.push_back(dates[static_cast<std::size_t>(index)]);
    } else if (!_lists.warnedOfSetpos) {
      _lists.warnedOfSetpos = true;
      platformLog("filterBySetpos problem for %d (index:%d) and %@", position, index, wallTexts(dates));
    }
  }
  sortUnique(_picked);
  dates.swap(_picked);
}

}  // namespace

void expand(const CALRecurrenceRule& rule, std::int64_t start, Span window, std::size_t limit, Seconds& occurrences) {
  window = clampToCalendar(window);
  if (window.first > window.last || start < FirstSecond || start > LastSecond || limit == 0) return;
  Pipeline(rule, start).run(window, limit, occurrences);
  sortUnique(occurrences);
}

}  // namespace conduit::calcore::occurrences

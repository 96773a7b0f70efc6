/*
 * Reads an event record and its recurrence record into a CALRecurrenceRule, expands that rule into
 * dates, and turns dates back into single events. The static conversions rewrite how a recurrence
 * ends, count or until date, by building a short-lived exploder through `create` and counting or
 * picking among the dates it produces. Whether the event is all-day is read from the event and
 * applied to start and until date alike, so that the two can be compared. Exception dates and
 * detached events are subtracted after the expansion, and the conversions skip that step. Each
 * conversion writes to the recurrence only once its result is known, so an early return or an
 * exception leaves the record as it was.
 */
#include "backend/synchro/CALCore/CALEventExploder.h"

#include <algorithm>

#include "api/Schema.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecordKeys.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "platform/Exception.h"

namespace conduit::calcore {
namespace {

struct FrequencyName {
  const char* name;
  CALFrequency frequency;
  int unitDays;  // The most days one occurrence can take, for a first guess at a count's window.
};
// 31 and 366 are the longest month and year, so a first window built from them is not too short
// for a rule that occurs once in each period.
constexpr FrequencyName Frequencies[] = {{"daily", CALFrequency::Daily, 1},
                                         {"weekly", CALFrequency::Weekly, 7},
                                         {"monthly", CALFrequency::Monthly, 31},
                                         {"yearly", CALFrequency::Yearly, 366}};

// The match is exact, case included. The pointer leads into the static table, so it stays valid;
// null means an unknown or empty name, and callers differ in their answer: buildRule raises,
// convertRuleFromCountToUntilDate leaves the record alone.
const FrequencyName* frequencyNamed(std::string_view name) {
  for (const FrequencyName& entry : Frequencies)
    if (name == entry.name) return &entry;
  return nullptr;
}

// A value that is no array gives nullopt, not an empty list, because the expansion asks whether a
// part is present and lets the start's month or day stand in for a missing one.
std::optional<CALRecurrenceRule::Numbers> numbersAt(const Dictionary& recurrence, const char* key) {
  const Array* values = recurrence[key].array();
  if (!values) return std::nullopt;
  CALRecurrenceRule::Numbers numbers;
  numbers.reserve(values->size());
  for (const Value& value : *values) numbers.push_back(value.int64Value());
  return numbers;
}

bool isAllDay(const Dictionary& event) { return event[TavoxAttribute_Calendars_Event_AllDay].boolValue(); }

// The days of the by-day part; false for a day name that names no day.
bool readByDay(const Dictionary& recurrence, CALRecurrenceRule& rule) {
  const Array* positions = recurrence[TavoxAttribute_Calendars_Recurrence_Bydayfreq].array();
  const Array* days = recurrence[TavoxAttribute_Calendars_Recurrence_Bydaydays].array();
  // Without both lists the rule simply has no by-day part, which is not an error, hence true.
  if (!positions || !days) return true;
  if (positions->size() != days->size()) throw Exception(InternalInconsistencyException, "|bydayfreq| != |bydaydays|");
  std::vector<CALWeekDayNumber> byDay;
  byDay.reserve(days->size());
  // The lists run in parallel: position 2 beside a day means the second such day of the period, -1
  // the last, and 0 every one. The rule receives the list only after all names are read, so an
  // unknown name never leaves it with some of its days.
  for (std::size_t i = 0; i < days->size(); ++i) {
    const std::optional<int> weekday = weekdayOfDayName((*days)[i].textValue());
    if (!weekday) {
      QVL_LOG("can't map day of week %@", (*days)[i]);
      return false;
    }
    byDay.push_back({*weekday, (*positions)[i].intValue()});
  }
  rule.setByDay(std::move(byDay));
  return true;
}

// Gives up with nullopt on a missing frequency or an unreadable day, but raises on a frequency
// that is present and unknown. Callers that must not throw have to check the name first.
std::optional<CALRecurrenceRule> buildRule(const Dictionary& event, const Dictionary& recurrence, bool allDay) {
  const Value& frequencyValue = recurrence[keys::Frequency];
  if (frequencyValue.isAbsent()) {
    QVL_LOG("no frequency in rule %@ %@", event, recurrence);
    return std::nullopt;
  }
  const FrequencyName* frequency = frequencyNamed(frequencyValue.textValue());
  if (!frequency) {
    QVL_LOG("Invalid frequency: %@", frequencyValue);
    raiseInvalidArgument("Invalid frequency: %@", frequencyValue);
  }
  CALRecurrenceRule rule(frequency->frequency);
  if (const std::optional<CalendarDate> until = recurrence[keys::Until].date())
    rule.setUntilDate(CALDateFromFqCalendarDate(*until, allDay));
  // Count and interval are set only when their keys exist; otherwise a missing value would replace
  // the rule's own default.
  if (recurrence.contains(keys::Count)) rule.setCount(recurrence[keys::Count].int64Value());
  if (recurrence.contains(keys::Interval)) rule.setInterval(recurrence[keys::Interval].int64Value());
  const Value& weekStart = recurrence[TavoxAttribute_Calendars_Recurrence_Weekstartday];
  // A missing or unknown name keeps the rule's default. The week start matters for weekly rules
  // with an interval above 1, since weeks are stepped from the one that holds the start.
  if (const std::optional<int> day = weekdayOfDayName(weekStart.textValue())) rule.setWeekStart(*day);
  rule.setByMonth(numbersAt(recurrence, TavoxAttribute_Calendars_Recurrence_Bymonth));
  rule.setByWeekno(numbersAt(recurrence, TavoxAttribute_Calendars_Recurrence_Byweeknumber));
  rule.setByYearDay(numbersAt(recurrence, TavoxAttribute_Calendars_Recurrence_Byyearday));
  rule.setByMonthDay(numbersAt(recurrence, TavoxAttribute_Calendars_Recurrence_Bymonthday));
  rule.setBySetpos(numbersAt(recurrence, TavoxAttribute_Calendars_Recurrence_Bysetpos));
  if (!readByDay(recurrence, rule)) return std::nullopt;
  QVL_LOG("generated rule is\n%@", rule);
  return rule;
}

// The until date that ends a rule on its last occurrence: the day itself for an all-day event, else the last second
// of that day on the occurrence's clock, given in GMT. A floating until date stays floating, as the event is.
CalendarDate untilDateForLastOccurrence(const CALDate& last, bool allDay) {
  const CalendarDate date = last.FqCalendarDate();
  if (allDay) return date;
  // With a last occurrence at 09:30 in a zone two hours ahead of GMT, the until date is 23:59:59
  // of that day there, which is 21:59:59 GMT.
  const CalendarDate endOfDay(date.local().at(23, 59, 59), date.timeZone());
  return date.timeZone().isFloating() ? endOfDay : endOfDay.inTimeZone(TimeZone::gmt());
}

// The last second that the calendar holds, as the start reads it.
CALDate endOfCalendar(const CALDate& start) {
  // The fields run from seconds up to the year: 23:59:59 on 31 December 9999. Kind and zone are
  // the start's, so that the difference between the two is a plain length of time.
  return CALDate::withKind(start.kind(), {59, 59, 23, 31, 12, 9999}, start.timeZone());
}

}  // namespace

std::optional<CALEventExploder> CALEventExploder::create(const Dictionary& event, const Dictionary& recurrence) {
  const bool allDay = isAllDay(event);
  std::optional<CALRecurrenceRule> rule = buildRule(event, recurrence, allDay);
  if (!rule) return std::nullopt;
  return CALEventExploder(event, recurrence, allDay, std::move(*rule));
}

std::optional<CALEventExploder> CALEventExploder::withAssembledEvent(const Dictionary* event) {
  if (!event) {
    QVL_LOG("no event?");
    return std::nullopt;
  }
  const Array& rules = (*event)[TavoxRelationship_Calendars_Event_Recurrences].elements();
  if (rules.empty()) {
    QVL_LOG("no recurrence rule in %@", *event);
    return std::nullopt;
  }
  // An exploder holds one rule, so an event with several is refused rather than expanded from the
  // first alone, which would lose occurrences.
  if (rules.size() > 1) {
    QVL_LOG("several recurrence rule in %@", *event);
    return std::nullopt;
  }
  return create(*event, rules.front().entries());
}

// A default CalendarDate stands in when the value is not a date. produceDatesForTimeRange returns
// before coming here if the key is absent.
CALDate CALEventExploder::start() const {
  return CALDateFromFqCalendarDate(_event[keys::StartDate].date().value_or(CalendarDate()), _allDay);
}

// The rule knows nothing of exceptions: they are taken out of its finished dates, so a removed
// occurrence is not made up for by a later one.
std::vector<CALDate> CALEventExploder::produceDatesForTimeRange(const CALTimeRange& range,
                                                                const TavoxRecordSnapshot* snapshot,
                                                                std::string_view recordIdentifier, bool ignoreExDates) {
  if (!_event.contains(keys::StartDate)) return {};
  std::vector<CALDate> dates = _rule.occurrencesOnTimeRange(range, start());
  QVL_LOG("expansion on %@", range);
  // The conversions leave here, so that a deleted occurrence still counts towards the end of the
  // rule.
  if (ignoreExDates) return dates;

  const std::vector<std::int64_t> removed = removedDays(snapshot, recordIdentifier);
  if (removed.empty()) return dates;
  // The comparison is by day number, so an exception removes an occurrence of its day whatever the
  // time of either. The binary search relies on removedDays returning a sorted list; duplicates in
  // it do no harm.
  std::erase_if(dates, [&](const CALDate& date) {
    return std::binary_search(removed.begin(), removed.end(), date.dayOfCommonEra());
  });
  return dates;
}

// The days of the exception dates, each on its own clock, and of the detached events' original dates on the event's.
std::vector<std::int64_t> CALEventExploder::removedDays(const TavoxRecordSnapshot* snapshot,
                                                        std::string_view recordIdentifier) const {
  const Value& exceptions = _event[TavoxAttribute_Calendars_Event_ExceptionDates];
  Names detached;
  if (snapshot && !recordIdentifier.empty())
    detached = snapshot->targetIdentifiersForRelationshipName(TavoxRelationship_Calendars_Event_DetachedEvents,
                                                              recordIdentifier);
  QVL_LOG("exDates = %@\ndetachedIds = %@", exceptions, detached);

  std::vector<std::int64_t> days;
  for (const Value& exception : exceptions.elements()) {
    if (const std::optional<CalendarDate> date = exception.date()) {
      days.push_back(CALDate::dateOnlyFromCalendarDate(*date).dayOfCommonEra());
    } else {
      QVL_LOG("Failed to calculate CALDate from FqCalendarDate %@", exception);
    }
  }
  const CALDate eventStart = start();
  // Original dates are moved to the event's zone before they are cut to a day. For an event at
  // 23:30 two hours behind GMT, an original date given as 01:30 GMT would otherwise remove the
  // following day. All-day and floating events have no zone to move to, so the day is taken as
  // written.
  const std::optional<TimeZone> zone =
      _allDay || eventStart.isFloating() ? std::nullopt : std::optional<TimeZone>(eventStart.timeZone());
  // Names are fetched only through a snapshot, so a non-empty list also guarantees that the
  // pointer is not null.
  if (!detached.empty()) {
    for (const auto& [identifier, record] : snapshot->recordsWithIdentifiers(detached)) {
      // isDetached answers with the original date itself. A record without one is skipped, and the
      // occurrence it replaces stays in the result.
      const std::optional<CalendarDate> original = isDetached(record);
      if (!original) {
        QVL_LOG("corruption in the truth.  detached event with no recurrence id %@", record);
        continue;
      }
      days.push_back(
          CALDate::dateOnlyFromCalendarDate(zone ? original->inTimeZone(*zone) : *original).dayOfCommonEra());
    }
  }
  std::sort(days.begin(), days.end());
  return days;
}

std::vector<Dictionary> CALEventExploder::eventsForDates(const std::vector<CALDate>& dates) const {
  const std::optional<CalendarDate> eventStart = _event[keys::StartDate].date();
  // Checked before the dates are looked at, so an event without start throws even for an empty
  // list.
  if (!eventStart)
    throw Exception(InternalInconsistencyException,
                    formatText("event %@ does not have a start date and an end date", _event));
  // An event without end is given length 0, so each single event ends when it starts.
  const CalendarDate eventEnd = _event[keys::EndDate].date().value_or(*eventStart);
  const auto length = static_cast<double>(eventEnd.timeIntervalSince(*eventStart));

  Dictionary base = _event;
  // Only the copy is cleaned, once before the loop; _event must keep its exception dates for later
  // expansions.
  cleanFromRecurrenceStuff(base);
  std::vector<Dictionary> events;
  events.reserve(dates.size());
  for (const CALDate& date : dates) {
    Dictionary& single = events.emplace_back(base);
    single.set(keys::StartDate, date.FqCalendarDate());
    single.set(keys::EndDate, date.dateByAddingRawInterval(length).FqCalendarDate());
  }
  return events;
}

// An empty list means that the until date or the start is missing, or that nothing occurs; nullopt
// means that no exploder could be made. convertRuleFromUntilDateToCount depends on the difference.
std::optional<std::vector<CALDate>> CALEventExploder::datesProducedForRecurrence(const Dictionary& recurrence,
                                                                                 const Dictionary& event) {
  const std::optional<CalendarDate> until = recurrence[keys::Until].date();
  if (!until) {
    QVL_LOG("Recurrence without Count nor Until date: %@", event);
    return std::vector<CALDate>{};
  }
  const std::optional<CalendarDate> eventStart = event[keys::StartDate].date();
  if (!eventStart) {
    QVL_LOG("Event without Start Date: %@", event);
    return std::vector<CALDate>{};
  }
  const bool allDay = isAllDay(event);
  const CALDate from = CALDateFromFqCalendarDate(*eventStart, allDay).dateByAddingYears(0, 0, -1);
  // A range excludes its end, so the extra day keeps an occurrence on the until date inside: until
  // 10 June, the window runs to 11 June. The rule carries the until date itself.
  const CALDate to = CALDateFromFqCalendarDate(*until, allDay).dateByAddingYears(0, 0, 1);
  std::optional<CALEventExploder> exploder = create(event, recurrence);
  if (!exploder) return std::nullopt;
  return exploder->produceDatesForTimeRange(CALTimeRange(from, to), nullptr, {}, true);
}

std::optional<CALDate> CALEventExploder::lastDateProducedForRecurrence(const Dictionary& recurrence,
                                                                       const Dictionary& event) {
  const std::optional<CalendarDate> until = recurrence[keys::Until].date();
  const std::optional<CalendarDate> eventStart = event[keys::StartDate].date();
  if (!until || !eventStart) return std::nullopt;
  const bool allDay = isAllDay(event);
  const CALDate earliest = CALDateFromFqCalendarDate(*eventStart, allDay).dateByAddingYears(0, 0, -1);
  const CALDate to = CALDateFromFqCalendarDate(*until, allDay).dateByAddingYears(0, 0, 1);
  std::optional<CALEventExploder> exploder = create(event, recurrence);
  if (!exploder) return std::nullopt;
  // Windows that end at the until date and grow fourfold: a year holds the last occurrence of most rules, and no
  // window holds more occurrences than the expansion keeps.
  for (std::int64_t years = 1;; years *= 4) {
    // Every window ends at the same point, so the last date of the first non-empty one is the last
    // of all. For a rule every 20 years from 2000 until 2030, the windows from 2029 and 2026 are
    // empty and the one from 2014 finds 2020.
    CALDate from = to.dateByAddingYears(-years, 0, 0);
    // Once the window reaches back to the start there is nothing earlier to search, which is what
    // ends the loop for a rule without occurrences.
    const bool fromTheStart = !from.isAfter(earliest);
    if (fromTheStart) from = earliest;
    const std::vector<CALDate> dates = exploder->produceDatesForTimeRange(CALTimeRange(from, to), nullptr, {}, true);
    if (!dates.empty()) return dates.back();
    if (fromTheStart) return std::nullopt;
  }
}

std::uint32_t CALEventExploder::datesProducedCountForRecurrence(const Dictionary& recurrence, const Dictionary& event) {
  // A count of 0 or less is no count.
  const std::int64_t count = recurrence[keys::Count].int64Value();
  // Capped before the cast, since a count of 4294967296 would otherwise wrap to 0.
  if (count > 0) return static_cast<std::uint32_t>(std::min<std::int64_t>(count, UINT32_MAX));
  const std::optional<std::vector<CALDate>> dates = datesProducedForRecurrence(recurrence, event);
  return dates ? static_cast<std::uint32_t>(dates->size()) : 0;
}

// Moves the until date back to the day of the last real occurrence: a weekly rule on Mondays from
// the 1st until Friday the 19th then ends on Monday the 15th.
Dictionary& CALEventExploder::convertRuleFromUntilDateToLastOcurrenceDate(Dictionary& recurrence,
                                                                          const Dictionary& event) {
  if (!recurrence.contains(keys::Until)) return recurrence;
  if (!event.contains(keys::StartDate)) {
    QVL_LOG("start date for event %@ !", event);
    return recurrence;
  }
  const std::optional<CALDate> last = lastDateProducedForRecurrence(recurrence, event);
  if (!last) return recurrence;
  recurrence.set(keys::Until, untilDateForLastOccurrence(*last, isAllDay(event)));
  return recurrence;
}

Dictionary& CALEventExploder::convertRuleFromUntilDateToCount(Dictionary& recurrence, const Dictionary& event) {
  if (!recurrence.contains(keys::Until)) return recurrence;
  if (!event.contains(keys::StartDate)) {
    QVL_LOG("start date for event %@ !", event);
    return recurrence;
  }
  // A positive count already in the record wins and the until date is just dropped; only otherwise
  // are the occurrences counted.
  std::int64_t count = recurrence[keys::Count].int64Value();
  if (count <= 0) {
    const std::optional<std::vector<CALDate>> dates = datesProducedForRecurrence(recurrence, event);
    if (!dates) return recurrence;
    // The start always occurs, so an ended rule never has fewer than one occurrence; 0 would mean no end at all.
    count = std::max<std::int64_t>(static_cast<std::int64_t>(dates->size()), 1);
  }
  recurrence.set(keys::Count, count);
  // Removed last, because the counting above reads the until date from this same record.
  recurrence.remove(keys::Until);
  return recurrence;
}

// Widens a window from the start until it holds the count's last occurrence, at most ten times, never past the year
// 9999. The exploder's cache makes each try expand only what the last one did not.
Dictionary& CALEventExploder::convertRuleFromCountToUntilDate(Dictionary& recurrence, const Dictionary& event) {
  const std::optional<CalendarDate> eventStart = event[keys::StartDate].date();
  if (!eventStart) {
    QVL_LOG("event with no start date: %@", event);
    return recurrence;
  }
  const bool allDay = isAllDay(event);
  const CALDate start = CALDateFromFqCalendarDate(*eventStart, allDay);
  if (!recurrence.contains(keys::Count)) {
    QVL_LOG("no count");
    return recurrence;
  }
  const std::int64_t count = recurrence[keys::Count].int64Value();
  if (count <= 0) {
    QVL_LOG("count negative: %@", recurrence[keys::Count]);
    return recurrence;
  }
  // Looked up before `create`, which would raise on an unknown name; here the record comes back
  // unchanged instead.
  const FrequencyName* frequency = frequencyNamed(recurrence[keys::Frequency].textValue());
  if (!frequency) {
    QVL_LOG("incorrect recur type: %@", recurrence);
    return recurrence;
  }
  // No occurrence takes less than a day, and an expansion answers a bounded number of dates.
  const CALDate calendarEnd = endOfCalendar(start);
  const double room = calendarEnd.absoluteTimeInterval() - start.absoluteTimeInterval();
  // The count's occurrences span at least count - 1 days. From a start on 31 December 9999 less
  // than a day of room is left, so a count of 2 is refused without any expansion.
  if (count > static_cast<std::int64_t>(CALRecurrenceRule::MaxOccurrences) ||
      static_cast<double>(count - 1) * 86400.0 > room) {
    QVL_LOG("count %@ cannot fit before the year 10000", recurrence[keys::Count]);
    return recurrence;
  }
  std::optional<CALEventExploder> exploder = create(event, recurrence);
  if (!exploder) return recurrence;

  // A weekly count of 10 gives 70 days, though the tenth occurrence of a plain rule falls on day
  // 63: the spare period matters because the range excludes its end. An interval of 2 doubles this
  // to 140 days. An interval below 1 is taken as 1, so that the window cannot shrink to nothing.
  double window = static_cast<double>(count) * 86400.0 * frequency->unitDays;
  if (recurrence.contains(keys::Interval))
    window *= static_cast<double>(std::max<std::int64_t>(recurrence[keys::Interval].int64Value(), 1));
  for (int attempt = 0; attempt < 10; ++attempt) {
    // A window as long as the room left is cut to the calendar's end instead of adding seconds
    // that lead past it, and is the final try, as no wider one exists.
    const bool lastWindow = window >= room;
    const CALDate end = lastWindow ? calendarEnd : start.dateByAddingRawInterval(window);
    const std::vector<CALDate> dates = exploder->produceDatesForTimeRange(CALTimeRange(start, end), nullptr, {}, true);
    const auto found = static_cast<std::int64_t>(dates.size());
    if (found >= count) {
      // Indexed by the count rather than taken from the back, since the window may hold more dates
      // than wanted.
      recurrence.set(keys::Until, untilDateForLastOccurrence(dates[static_cast<std::size_t>(count - 1)], allDay));
      recurrence.remove(keys::Count);
      return recurrence;
    }
    if (lastWindow) break;
    if (found > 0) {
      QVL_LOG("not enought result %d over %d", found, count);
      // Scales by the shortfall and doubles it: 4 found of 10 makes the window 5 times as long. As
      // found is below count here, the factor is always above 2 and the window grows on each try.
      window *= 2.0 * static_cast<double>(count) / static_cast<double>(found);
    } else {
      QVL_LOG("no result!");
      window *= 10;
    }
    QVL_LOG("one more try");
  }
  // Reached when the tries or the calendar run out; the recurrence still has its count and no new
  // until date.
  return recurrence;
}

}  // namespace conduit::calcore

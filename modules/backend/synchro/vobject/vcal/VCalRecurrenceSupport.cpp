// Whether the phone keeps an event's rule as it stands. A NO has the event expanded into single occurrences, so the
// answer must be NO for every rule that the phone, or our RRULE writer, would change.
#include <algorithm>
#include <exception>

#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {
using namespace vcal;

namespace {

// Logs why a rule is turned down and returns false whatever it is given, so a check can give its
// reason and its answer in one return statement.
template <class... Arguments>
bool refuse(std::string_view format, const Arguments&... arguments) {
  QVL_LOG(format, arguments...);
  return false;
}

bool hasList(const Dictionary& rule, std::string_view name) { return !rule[name].elements().empty(); }

// An empty `allowed` sets no limit, and an interval of 0 or less passes because
// VCalRules::ruleText writes it as 1. With {1, 2} allowed, 2 passes and 3 does not.
bool intervalAllowed(int interval, const std::vector<int>& allowed) {
  return interval <= 0 || allowed.empty() || std::find(allowed.begin(), allowed.end(), interval) != allowed.end();
}

// A rule that the exploder cannot build could not be expanded on the computer either: the phone gets occurrences
// only if it can. Asking is cheap next to the expansion that a NO starts.
bool exploderAccepts(const Dictionary& rule, const Dictionary& event) {
  try {
    // The event comes first here, while datesProducedCountForRecurrence below takes the rule
    // first. Both are dictionaries, so the compiler would not notice a swap.
    return calcore::CALEventExploder::create(event, rule).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// Nothing for a rule that the exploder refuses, such as one with fewer positions than days.
std::optional<std::uint32_t> occurrenceCount(const Dictionary& rule, const Dictionary& event) {
  try {
    return calcore::CALEventExploder::datesProducedCountForRecurrence(rule, event);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Goes through the raw properties until one has a category listed in the phone's birthday
// categories; one match is enough. An event that is not all-day is no birthday, whatever its
// categories.
bool VCalParser::isBirthdayEvent(const Dictionary& event, const Value& rawProperties) const {
  if (!calcore::isAllDayEvent(event) || !rawProperties.array()) return false;
  for (const Value& raw : rawProperties.elements()) {
    const std::optional<std::string> value = categoryOf(raw);
    if (value && contains(_vcal.birthdayCategories, *value)) {
      QVL_LOG("This is a Birthday event");
      return true;
    }
  }
  return false;
}

// Runs the general checks first and then those of the rule's frequency, and stops at the first
// that fails, so the log names one reason even where several apply. `event` gives the start date
// and decides on the birthday, while exceptions are counted on `originalEvent`. Checks that
// consult no setting, such as the one for set positions, stand for what the RRULE writer cannot
// express.
bool VCalParser::deviceHandleRule(const Dictionary& rule, const Dictionary& event, const Value& extraProperties,
                                  const Dictionary& originalEvent) const {
  QVL_LOG("RRULE> Checking Recurrence Rule: %@\nFor event: %@\nExtra properties: %@", Value(rule), Value(event),
          extraProperties);
  const VCalSettings& s = _vcal;
  const bool hasUntil = rule[recurrence::Until].isPresent();
  const int count = rule[recurrence::Count].intValue();
  const int interval = rule[recurrence::Interval].intValue();
  const std::string& frequency = rule[recurrence::Frequency].textValue();
  const std::optional<CalendarDate> start = event[TavoxAttribute_Calendars_Event_StartDate].date();
  const CivilTime startDay = start ? start->local() : CivilTime{};
  const int startWeekday = start ? start->dayOfWeek() : -1;
  const auto isStartWeekday = [&](const Value& day) {
    // An empty optional never equals one that holds a number, so a day name without a weekday does
    // not match the -1 of an event without a start.
    return calcore::weekdayOfDayName(day.textValue()) == std::optional<int>(startWeekday);
  };
  const Array& days = rule[recurrence::Days].elements();
  const Array& monthDays = rule[recurrence::MonthDays].elements();
  const Array& months = rule[recurrence::Months].elements();

  if (s.vCalRecDropIfUseless && hasUntil) {
    const std::optional<std::uint32_t> occurrences = occurrenceCount(rule, event);
    if (!occurrences) return refuse("RRULE> Exploding> Rule not expandable: %@", Value(rule));
    // The optional has to be tested before it is read here, as above. A count of 1 is refused, and
    // a count of 2 goes on to the next check.
    if (*occurrences < 2) return refuse("RRULE> Exploding> Remote drops useless recurrences");
  }
  if (s.vCalRecOnlyForever && (hasUntil || count != 0)) {
    return refuse("RRULE> Exploding> Remote only supports 'forever' recurrences (ie: #0)");
  }
  if (const Value& weekStart = rule[recurrence::WeekStart]; weekStart.isPresent() && !weekStart.textValue().empty()) {
    return refuse("RRULE> Exploding> Event have a Week Start Day (%@)", weekStart);
  }
  const bool birthday = isBirthdayEvent(event, extraProperties);
  // The yearly branch below relies on this check: past it, a birthday is known to be yearly, with
  // neither an end date nor a count.
  if (birthday && (frequency != "yearly" || hasUntil || count != 0)) {
    return refuse("RRULE> Exploding> This is a birthday event, but not 'yearly forever'");
  }
  const std::size_t exceptions = originalEvent[TavoxAttribute_Calendars_Event_ExceptionDates].elements().size() +
                                 originalEvent[TavoxRelationship_Calendars_Event_DetachedEvents].elements().size();
  if (!s.vCalExDatesSupport && exceptions > 0) {
    return refuse("RRULE> Exploding> Remote doesn't support EXDATES (%d)", Value(exceptions));
  }
  // An absent limit, or one of 0 or less, means no limit. With a limit of 5, five exceptions pass
  // and six do not. The test for above 0 comes before the cast, so a negative limit is not turned
  // into a huge unsigned number.
  if (s.vCalExDatesSupport && s.vCalRecMaxExDatesNb && *s.vCalRecMaxExDatesNb > 0 &&
      exceptions > static_cast<std::size_t>(*s.vCalRecMaxExDatesNb)) {
    return refuse("RRULE> Exploding> Too many EXDATES (%d)", Value(exceptions));
  }
  // vCalendar has no words for these, and the writer would quietly drop them.
  if (hasList(rule, recurrence::SetPositions))
    return refuse("RRULE> Exploding> Set positions not possible in vCal format");
  if (hasList(rule, recurrence::WeekNumbers))
    return refuse("RRULE> Exploding> Week numbers not possible in vCal format");
  // The writer puts month numbers in its YM form only: a weekly rule limited to June would go out
  // as a weekly rule for the whole year.
  if (!months.empty() && frequency != "yearly") {
    return refuse("RRULE> Exploding> By month (%@) only possible in a yearly vCal rule", Value(months));
  }

  if (frequency == "daily") {
    if (!s.vCalRecDaily) return refuse("RRULE> Exploding> Daily recurrence not supported by remote");
    if (!intervalAllowed(interval, s.vCalRecDailyInterval)) {
      return refuse("RRULE> Exploding> Daily interval (%d) not supported by remote", Value(interval));
    }
    // The writer's D form takes no modifiers, so a daily rule limited to Mondays would reach the
    // phone as every day.
    if (!days.empty() || !monthDays.empty()) {
      return refuse("RRULE> Exploding> Daily with days (%@) not possible in vCal format", Value(days));
    }
  } else if (frequency == "weekly") {
    if (!s.vCalRecWeekly) return refuse("RRULE> Exploding> Weekly recurrence not supported by remote");
    if (!intervalAllowed(interval, s.vCalRecWeeklyInterval)) {
      return refuse("RRULE> Exploding> Weekly interval (%d) not supported by remote", Value(interval));
    }
    if (!monthDays.empty()) return refuse("RRULE> Exploding> Weekly with month days not possible in vCal format");
    if (!days.empty()) {
      // With this setting off the writer sends W without days, which leaves the weekday to the
      // start date. That says the same only if the rule names just that day: for a start on a
      // Tuesday, Tuesday alone passes, while Monday, or Tuesday with Thursday, is refused.
      if (!s.vCalRecWeeklyWithWeekDay && (days.size() != 1 || !isStartWeekday(days[0]))) {
        return refuse("RRULE> Exploding> Weekly with Week Days (%@) not supported by remote", Value(days));
      }
      if (s.vCalRecWeeklyOnlyOneWeekDay && days.size() > 1) {
        return refuse("RRULE> Exploding> Remote only supports one Week Day per Recurrence Rule (%@)", Value(days));
      }
      if (s.vCalRecWeeklyOnlyOnStartDateWeekDay && !isStartWeekday(days[0])) {
        return refuse("RRULE> Exploding> Remote doesn't supports custom Week Days (%@)", Value(days));
      }
    }
  } else if (frequency == "monthly") {
    if (!s.vCalRecMonthlyByPos && !days.empty()) {
      return refuse("RRULE> Exploding> Monthly by Position (%@) not supported by remote", Value(days));
    }
    if (!s.vCalRecMonthlyByDay && !monthDays.empty()) {
      return refuse("RRULE> Exploding> Monthly by days (%@) not supported by remote", Value(monthDays));
    }
    if (!intervalAllowed(interval, s.vCalRecMonthlyInterval)) {
      return refuse("RRULE> Exploding> Monthly interval (%d) not supported by remote", Value(interval));
    }
    if (!days.empty() && !monthDays.empty()) {
      return refuse("RRULE> Exploding> Monthly by Position and by days together not possible in vCal format");
    }
    if (!days.empty()) {
      if (s.vCalRecMonthlyByPosOnlyOneWeekDay && days.size() > 1) {
        return refuse("RRULE> Exploding> Remote only supports one Week Day per Recurrence Rule (%@)", Value(days));
      }
      if (s.vCalRecMonthlyByPosOnlyOnStartDateWeekDay && !isStartWeekday(days[0])) {
        return refuse("RRULE> Exploding> Remote doesn't supports custom Week Days (%@)", Value(days));
      }
    } else if (!monthDays.empty()) {
      if (s.vCalRecMonthlyByDayOnlyOneMonthDay && monthDays.size() > 1) {
        return refuse("RRULE> Exploding> Remote only supports one Month Day per Recurrence Rule (%@)",
                      Value(monthDays));
      }
      // The numbers are compared as they stand: -1, the last day of the month, is refused even
      // when the event starts on the 31st.
      if (s.vCalRecMonthlyByDayOnlyOnStartDateMonthDay && monthDays[0].intValue() != startDay.day) {
        return refuse("RRULE> Exploding> Remote doesn't supports custom Month Days (%@)", Value(monthDays));
      }
    }
  } else if (frequency == "yearly") {
    if (!days.empty()) {
      return refuse(
          "RRULE> Exploding> Yearly by Week Days not possible in vCal format, and remote doesn't supports Monthly by "
          "Pos");
    }
    if (hasList(rule, recurrence::YearDays)) {
      return refuse("RRULE> Exploding> We received a 'Yearly by Year Day' recurrence rule: %@", Value(rule));
    }
    // A phone that keeps no yearly rules may still keep birthdays. frequencyOf in VCalRules makes
    // the same exception when it picks the code, so the two have to stay in step.
    if (!s.vCalRecYearlyByMonth && !(birthday && !hasUntil && count == 0)) {
      return refuse(
          "RRULE> Exploding> Yearly by Month recurrence not supported by remote (and not a valid 'birthday' event)");
    }
    if (!intervalAllowed(interval, s.vCalRecYearlyByMonthInterval)) {
      return refuse("RRULE> Exploding> Yearly interval (%d) not supported by remote", Value(interval));
    }
    // YM names months only: the day is always the start's.
    if (std::any_of(monthDays.begin(), monthDays.end(),
                    [&](const Value& day) { return day.intValue() != startDay.day; })) {
      // For a start on 14 March, a month day of 14 passes, but 14 and 15 together do not, since
      // one differing day is enough. An empty list passes.
      return refuse("RRULE> Exploding> Yearly on other month days (%@) not possible in vCal format", Value(monthDays));
    }
    if (!months.empty()) {
      if (s.vCalRecYearlyByMonthOnlyOneMonthNumber && months.size() > 1) {
        return refuse("RRULE> Exploding> Remote only supports one Month Number per Recurrence Rule (%@)",
                      Value(months));
      }
      if (s.vCalRecYearlyByMonthOnlyOnStartDateMonthNumber && months[0].intValue() != startDay.month) {
        return refuse("RRULE> Exploding> Remote doesn't supports custom Month Numbers (%@)", Value(months));
      }
    }
  } else {
    return refuse("RRULE> Exploding> Unknown frequency: %@", rule[recurrence::Frequency]);
  }
  // Comes after the checks on the phone's abilities, so the exploder is not asked to build a rule
  // that the phone would refuse anyway.
  if (!exploderAccepts(rule, event)) return refuse("RRULE> Exploding> Rule not expandable: %@", Value(rule));
  QVL_LOG("RRULE> Supported");
  return true;
}

}  // namespace conduit::vobject

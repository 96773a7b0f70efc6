/*
 * Decides whether an event's recurrence rule can go to the phone whole, by passing it through a
 * chain of yes-or-no checks. phoneKeepsRule reads the rule and the event's start once into a
 * RuleFacts and hands that, with the phone's settings, to the checks on the rule's span, its parts
 * and its frequency; then it looks at the day codes and asks the exploder. The first check that
 * fails logs its reason and ends the chain with false. The checks mirror what VCalRules writes, so
 * a change to the writer's forms needs a matching look here.
 */
#include "backend/synchro/vobject/vcal/VCalRuleSupport.h"

#include <algorithm>
#include <exception>

#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/vobject/vcal/VCalSettings.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {
using namespace vcal;

namespace {

template <class... Arguments>
bool refuse(std::string_view format, const Arguments&... arguments) {
  QVL_LOG(format, arguments...);
  return false;
}

bool hasList(const Dictionary& rule, std::string_view name) { return !rule[name].elements().empty(); }

// Zero and negative intervals pass whatever the list holds, since VCalRules::ruleText raises them
// to 1 before writing.
bool intervalAllowed(int interval, const std::vector<int>& allowed) {
  return interval <= 0 || allowed.empty() || std::find(allowed.begin(), allowed.end(), interval) != allowed.end();
}

// A rule that the exploder cannot build could not be expanded on the computer either: the phone gets occurrences
// only if it can. Asking is cheap next to the expansion that a NO starts.
bool exploderAccepts(const Dictionary& rule, const Dictionary& event) {
  try {
    // An empty result and a thrown standard exception both come out as a NO, so the caller has one
    // case to deal with.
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
    // Nothing, rather than 0, lets the caller log a rule that cannot be expanded apart from one
    // with too few occurrences; both are refused.
    return std::nullopt;
  }
}

// What the checks read of the rule and of its event.
struct RuleFacts {
  // In the initialisers `rule` is the parameter, which hides the member of the same name. Without
  // a start date the body is skipped: startDay keeps its default and startWeekday stays -1.
  RuleFacts(const Dictionary& rule, const Dictionary& event)
      : rule(rule),
        hasUntil(rule[recurrence::Until].isPresent()),
        count(rule[recurrence::Count].intValue()),
        interval(rule[recurrence::Interval].intValue()),
        frequency(rule[recurrence::Frequency].textValue()),
        days(rule[recurrence::Days].elements()),
        monthDays(rule[recurrence::MonthDays].elements()),
        months(rule[recurrence::Months].elements()) {
    if (const std::optional<CalendarDate> start = event[TavoxAttribute_Calendars_Event_StartDate].date()) {
      startDay = start->local();
      startWeekday = start->dayOfWeek();
    }
  }
  bool isStartWeekday(const Value& day) const {
    return calcore::weekdayOfDayName(day.textValue()) == std::optional<int>(startWeekday);
  }
  // A count of 0 stands for no count. An end date, or a count of 10, is enough to make this false.
  bool isForever() const { return !hasUntil && count == 0; }

  // Held by reference, so the dictionary passed to the constructor has to outlive this object.
  const Dictionary& rule;
  const bool hasUntil;
  const int count;
  const int interval;
  const std::string& frequency;
  const Array& days;
  const Array& monthDays;
  const Array& months;
  CivilTime startDay{};
  int startWeekday = -1;
  // Not set by the constructor: phoneKeepsRule fills it in before partsAllowed, the first check
  // that reads it. Read any earlier, it would be false for a birthday too.
  bool birthday = false;
};

// How long the rule runs and where its weeks start.
bool spanAllowed(const VCalSettings& s, const RuleFacts& r, const Dictionary& event) {
  if (s.vCalRecDropIfUseless && r.hasUntil) {
    const std::optional<std::uint32_t> occurrences = occurrenceCount(r.rule, event);
    if (!occurrences) return refuse("RRULE> Exploding> Rule not expandable: %@", Value(r.rule));
    if (*occurrences < 2) return refuse("RRULE> Exploding> Remote drops useless recurrences");
  }
  if (s.vCalRecOnlyForever && !r.isForever()) {
    return refuse("RRULE> Exploding> Remote only supports 'forever' recurrences (ie: #0)");
  }
  // The writer does not read the week start, so a rule that sets one would lose it on the way. An
  // empty text counts as not set.
  if (const Value& weekStart = r.rule[recurrence::WeekStart]; weekStart.isPresent() && !weekStart.textValue().empty()) {
    return refuse("RRULE> Exploding> Event have a Week Start Day (%@)", weekStart);
  }
  return true;
}

// Birthdays, exceptions, and the parts that vCalendar cannot say in any rule.
bool partsAllowed(const VCalSettings& s, const RuleFacts& r, const Dictionary& originalEvent) {
  if (r.birthday && (r.frequency != "yearly" || !r.isForever())) {
    return refuse("RRULE> Exploding> This is a birthday event, but not 'yearly forever'");
  }
  // Exception dates and detached events share one total: 3 dates and 2 detached events count as 5
  // against the phone's limit.
  const std::size_t exceptions = originalEvent[TavoxAttribute_Calendars_Event_ExceptionDates].elements().size() +
                                 originalEvent[TavoxRelationship_Calendars_Event_DetachedEvents].elements().size();
  if (!s.vCalExDatesSupport && exceptions > 0) {
    return refuse("RRULE> Exploding> Remote doesn't support EXDATES (%d)", Value(exceptions));
  }
  if (s.vCalExDatesSupport && s.vCalRecMaxExDatesNb && *s.vCalRecMaxExDatesNb > 0 &&
      exceptions > static_cast<std::size_t>(*s.vCalRecMaxExDatesNb)) {
    return refuse("RRULE> Exploding> Too many EXDATES (%d)", Value(exceptions));
  }
  // vCalendar has no words for these, and the writer would quietly drop them.
  if (hasList(r.rule, recurrence::SetPositions))
    return refuse("RRULE> Exploding> Set positions not possible in vCal format");
  if (hasList(r.rule, recurrence::WeekNumbers))
    return refuse("RRULE> Exploding> Week numbers not possible in vCal format");
  if (!r.months.empty() && r.frequency != "yearly") {
    return refuse("RRULE> Exploding> By month (%@) only possible in a yearly vCal rule", Value(r.months));
  }
  return true;
}

bool dailyAllowed(const VCalSettings& s, const RuleFacts& r) {
  if (!s.vCalRecDaily) return refuse("RRULE> Exploding> Daily recurrence not supported by remote");
  if (!intervalAllowed(r.interval, s.vCalRecDailyInterval)) {
    return refuse("RRULE> Exploding> Daily interval (%d) not supported by remote", Value(r.interval));
  }
  if (!r.days.empty() || !r.monthDays.empty()) {
    return refuse("RRULE> Exploding> Daily with days (%@) not possible in vCal format", Value(r.days));
  }
  return true;
}

bool weeklyAllowed(const VCalSettings& s, const RuleFacts& r) {
  if (!s.vCalRecWeekly) return refuse("RRULE> Exploding> Weekly recurrence not supported by remote");
  if (!intervalAllowed(r.interval, s.vCalRecWeeklyInterval)) {
    return refuse("RRULE> Exploding> Weekly interval (%d) not supported by remote", Value(r.interval));
  }
  // The W form has room for week days only, so month days would be lost.
  if (!r.monthDays.empty()) return refuse("RRULE> Exploding> Weekly with month days not possible in vCal format");
  // A weekly rule without days is written as a bare W and takes its weekday from the start date,
  // so the day settings below do not matter to it. Past this line days[0] exists.
  if (r.days.empty()) return true;
  if (!s.vCalRecWeeklyWithWeekDay && (r.days.size() != 1 || !r.isStartWeekday(r.days[0]))) {
    return refuse("RRULE> Exploding> Weekly with Week Days (%@) not supported by remote", Value(r.days));
  }
  if (s.vCalRecWeeklyOnlyOneWeekDay && r.days.size() > 1) {
    return refuse("RRULE> Exploding> Remote only supports one Week Day per Recurrence Rule (%@)", Value(r.days));
  }
  if (s.vCalRecWeeklyOnlyOnStartDateWeekDay && !r.isStartWeekday(r.days[0])) {
    return refuse("RRULE> Exploding> Remote doesn't supports custom Week Days (%@)", Value(r.days));
  }
  return true;
}

bool monthlyAllowed(const VCalSettings& s, const RuleFacts& r) {
  if (!s.vCalRecMonthlyByPos && !r.days.empty()) {
    return refuse("RRULE> Exploding> Monthly by Position (%@) not supported by remote", Value(r.days));
  }
  if (!s.vCalRecMonthlyByDay && !r.monthDays.empty()) {
    return refuse("RRULE> Exploding> Monthly by days (%@) not supported by remote", Value(r.monthDays));
  }
  if (!intervalAllowed(r.interval, s.vCalRecMonthlyInterval)) {
    return refuse("RRULE> Exploding> Monthly interval (%d) not supported by remote", Value(r.interval));
  }
  // The writer looks at the week days first and would drop the month days.
  if (!r.days.empty() && !r.monthDays.empty()) {
    return refuse("RRULE> Exploding> Monthly by Position and by days together not possible in vCal format");
  }
  // Without days of either kind the rule is written in whichever monthly form the phone keeps; it needs one.
  if (r.days.empty() && r.monthDays.empty() && !s.vCalRecMonthlyByDay && !s.vCalRecMonthlyByPos) {
    return refuse("RRULE> Exploding> Monthly recurrence not supported by remote");
  }
  if (!r.days.empty()) {
    if (s.vCalRecMonthlyByPosOnlyOneWeekDay && r.days.size() > 1) {
      return refuse("RRULE> Exploding> Remote only supports one Week Day per Recurrence Rule (%@)", Value(r.days));
    }
    if (s.vCalRecMonthlyByPosOnlyOnStartDateWeekDay && !r.isStartWeekday(r.days[0])) {
      return refuse("RRULE> Exploding> Remote doesn't supports custom Week Days (%@)", Value(r.days));
    }
  } else if (!r.monthDays.empty()) {
    if (s.vCalRecMonthlyByDayOnlyOneMonthDay && r.monthDays.size() > 1) {
      return refuse("RRULE> Exploding> Remote only supports one Month Day per Recurrence Rule (%@)",
                    Value(r.monthDays));
    }
    if (s.vCalRecMonthlyByDayOnlyOnStartDateMonthDay && r.monthDays[0].intValue() != r.startDay.day) {
      return refuse("RRULE> Exploding> Remote doesn't supports custom Month Days (%@)", Value(r.monthDays));
    }
  }
  return true;
}

bool yearlyAllowed(const VCalSettings& s, const RuleFacts& r) {
  if (!r.days.empty()) {
    return refuse(
        "RRULE> Exploding> Yearly by Week Days not possible in vCal format, and remote doesn't supports Monthly by "
        "Pos");
  }
  // Refused without asking a setting, although the writer does have a YD form.
  if (hasList(r.rule, recurrence::YearDays)) {
    return refuse("RRULE> Exploding> We received a 'Yearly by Year Day' recurrence rule: %@", Value(r.rule));
  }
  // For a birthday, partsAllowed has already made sure that the rule runs forever; the exemption
  // spares it this setting but not the interval check that follows.
  if (!s.vCalRecYearlyByMonth && !(r.birthday && r.isForever())) {
    return refuse(
        "RRULE> Exploding> Yearly by Month recurrence not supported by remote (and not a valid 'birthday' event)");
  }
  if (!intervalAllowed(r.interval, s.vCalRecYearlyByMonthInterval)) {
    return refuse("RRULE> Exploding> Yearly interval (%d) not supported by remote", Value(r.interval));
  }
  // YM names months only: the day is always the start's.
  if (std::any_of(r.monthDays.begin(), r.monthDays.end(),
                  [&](const Value& day) { return day.intValue() != r.startDay.day; })) {
    return refuse("RRULE> Exploding> Yearly on other month days (%@) not possible in vCal format", Value(r.monthDays));
  }
  // Without months the writer sends YM with no number, which leaves the month to the start date.
  // For a start in March, that is every March.
  if (r.months.empty()) return true;
  if (s.vCalRecYearlyByMonthOnlyOneMonthNumber && r.months.size() > 1) {
    return refuse("RRULE> Exploding> Remote only supports one Month Number per Recurrence Rule (%@)", Value(r.months));
  }
  if (s.vCalRecYearlyByMonthOnlyOnStartDateMonthNumber && r.months[0].intValue() != r.startDay.month) {
    return refuse("RRULE> Exploding> Remote doesn't supports custom Month Numbers (%@)", Value(r.months));
  }
  return true;
}

// Consults the settings of the rule's own frequency alone. The names are compared exactly, so an
// empty text, or "Weekly" with a capital, ends in the refusal.
bool frequencyAllowed(const VCalSettings& s, const RuleFacts& r) {
  if (r.frequency == "daily") return dailyAllowed(s, r);
  if (r.frequency == "weekly") return weeklyAllowed(s, r);
  if (r.frequency == "monthly") return monthlyAllowed(s, r);
  if (r.frequency == "yearly") return yearlyAllowed(s, r);
  return refuse("RRULE> Exploding> Unknown frequency: %@", r.rule[recurrence::Frequency]);
}

}  // namespace

// The order of the steps matters in two places. The birthday flag has to be set before
// partsAllowed runs, and the day codes are looked at after frequencyAllowed has refused daily and
// yearly rules with week days, which leaves weekly and monthly as the ones to test.
bool phoneKeepsRule(const VCalSettings& settings, const NameMap<std::string>& dayCodes, const Dictionary& rule,
                    const Dictionary& event, bool birthday, const Dictionary& originalEvent) {
  RuleFacts facts(rule, event);
  if (!spanAllowed(settings, facts, event)) return false;
  facts.birthday = birthday;
  if (!partsAllowed(settings, facts, originalEvent) || !frequencyAllowed(settings, facts)) return false;
  // A day that the phone has no code for would be left out of the rule written.
  const bool writesDays =
      facts.frequency == "monthly" || (facts.frequency == "weekly" && settings.vCalRecWeeklyWithWeekDay);
  // If a rule names Monday and Sunday and the phone has no code for Sunday, the writer would skip
  // Sunday and send a rule for Mondays alone. A weekly rule whose days are not written skips this
  // test: weeklyAllowed has already held it to the start's weekday.
  if (writesDays && std::any_of(facts.days.begin(), facts.days.end(),
                                [&](const Value& day) { return !lookUp(dayCodes, day.textValue()); })) {
    return refuse("RRULE> Exploding> Week Days without a code on the remote (%@)", Value(facts.days));
  }
  // The checks above look at what the phone and the writer can say, not at whether the rule can be
  // built, so a rule that passed them all can still fail here.
  if (!exploderAccepts(rule, event)) return refuse("RRULE> Exploding> Rule not expandable: %@", Value(rule));
  QVL_LOG("RRULE> Supported");
  return true;
}

}  // namespace conduit::vobject

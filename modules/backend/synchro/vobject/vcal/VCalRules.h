#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/vobject/vcal/VCalSettings.h"
#include "platform/Names.h"
#include "platform/Value.h"

namespace conduit::vobject {

class VCalDates;

// Recurrence rules and exception dates as vCalendar writes them, both ways, through the phone's week-day tables. A
// rule is a frequency code with its interval, modifiers, and an end that is a date or a count ("#0" for none):
// "MP1 1+ MO 2- FR #3".
class VCalRules {
 public:
  VCalRules(const VCalSettings& settings, VCalDates& dates);

  // The built-in tables, which a phone description may replace.
  NameMap<std::string>& dayNamesByCode() { return _vCalWeekDay2Corlane; }
  NameMap<std::string>& codesByDayName() { return _corlaneWeekDay2vCal; }
  const NameMap<std::string>& codesByDayName() const { return _corlaneWeekDay2vCal; }

  // Nothing for a rule whose frequency does not read.
  std::optional<Dictionary> parseRule(std::string_view text);
  // Nothing where the phone has no frequency code for the rule. The until date is written against the event's
  // bounds where the phone wants so.
  std::optional<std::string> ruleText(const Dictionary& rule, const Dictionary& event, bool birthday, bool allDayEvent);
  // The texts of the exception dates, a date that is none skipped.
  Names exceptionDateTexts(const Array& dates, const Dictionary& event, bool allDayEvent);

 private:
  // `dateOnly` is the phone's setting for such dates.
  std::string boundaryText(const CalendarDate& date, bool withStartTime, bool withEndTime, bool inLocal, bool dateOnly,
                           const Dictionary& event, bool allDayEvent);

  const VCalSettings& _vcal;
  VCalDates& _dates;
  NameMap<std::string> _vCalWeekDay2Corlane, _corlaneWeekDay2vCal;
};

}  // namespace conduit::vobject

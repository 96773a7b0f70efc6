#include "backend/synchro/vobject/vcal/VCalRules.h"

#include <algorithm>
#include <cstdlib>

#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/vobject/vcal/VCalDates.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcal;

namespace {

enum class Frequency { None, Daily, Weekly, MonthlyByPosition, MonthlyByDay, YearlyByMonth, YearlyByDay };

constexpr std::string_view FrequencyCodes[] = {"", "D", "W", "MP", "MD", "YM", "YD"};
constexpr std::string_view FrequencyNames[] = {"", "daily", "weekly", "monthly", "monthly", "yearly", "yearly"};

struct FrequencyWord {
  Frequency frequency = Frequency::None;
  int interval = 0;
};

std::optional<FrequencyWord> readFrequencyWord(std::string_view word) {
  if (word.size() < 2 || !isASCII(word)) return std::nullopt;
  for (int index = 1; index < 7; ++index) {
    const std::string_view code = FrequencyCodes[index];
    if (code.size() == 1 && word[0] == code[0] && word.size() >= 2 &&
        !std::isalpha(static_cast<unsigned char>(word[1]))) {
      return FrequencyWord{static_cast<Frequency>(index), leadingInteger(word.substr(1))};
    }
    if (code.size() == 2 && word.starts_with(code)) {
      return FrequencyWord{static_cast<Frequency>(index), leadingInteger(word.substr(2))};
    }
  }
  return std::nullopt;
}

// Through the phone's week-day tables, which name only the engine's days and codes without blanks.
const std::string* dayNameOfCode(const NameMap<std::string>& weekDays, std::string_view code) {
  return lookUp(weekDays, code);
}

const std::string* codeOfDayName(const NameMap<std::string>& dayCodes, const Value& name) {
  return lookUp(dayCodes, name.textValue());
}

// A number as atoi reads it, sign included: "+1" is a position as much as "1+".
bool hasDigits(std::string_view word) {
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) word.remove_prefix(1);
  return !word.empty() && isASCIIDigit(word[0]);
}

// "2-" counts from the end. Wide, so that neither the sign nor a later magnitude test can overflow on a number that
// no calendar has, such as -2147483648.
std::int64_t signedNumber(std::string_view word) {
  const std::int64_t value = leadingInteger(word);
  return word.ends_with("-") ? -value : value;
}

void skipModifier(std::string_view word) { QVL_LOG("Skipping unknown frequency modifier : %@", word); }

// A month day, a month or a day of the year that no calendar has is skipped: the engine would get a rule it cannot
// expand.
void addNumberIf(Array& numbers, std::string_view word, std::int64_t value, bool valid) {
  if (valid) {
    numbers.push_back(Value(static_cast<int>(value)));
  } else {
    skipModifier(word);
  }
}

void setIfAny(Dictionary& rule, std::string_view key, Array values) {
  if (!values.empty()) rule.set(key, Value(std::move(values)));
}

std::string positionWord(int position) {
  return position >= 0 ? std::to_string(position) + "+" : std::to_string(-static_cast<long long>(position)) + "-";
}

// The rule's days as vCalendar day codes; with `withPositions`, each run of one position after its position word.
Names dayCodes(const Dictionary& rule, bool withPositions, const NameMap<std::string>& codesOfDays) {
  const Array& days = rule[recurrence::Days].elements();
  const Array& positions = rule[recurrence::Positions].elements();
  Names codes;
  int lastPosition = 0;
  for (std::size_t index = 0; index < days.size(); ++index) {
    const std::string* dayCode = codeOfDayName(codesOfDays, days[index]);
    if (!dayCode) {
      QVL_LOG("Skipping unknown Corlane week day : %@", days[index]);
      continue;
    }
    // A day without position is any such day of the month.
    const int position = index < positions.size() ? positions[index].intValue() : 0;
    if (withPositions && position != lastPosition) codes.push_back(positionWord(position));
    lastPosition = position;
    codes.emplace_back(*dayCode);
  }
  return codes;
}

std::string monthDayWord(int day) {
  return day == -1 ? "LD" : day >= 0 ? std::to_string(day) : std::to_string(-static_cast<long long>(day)) + "-";
}

// The frequency code that says the rule on this phone, with its modifiers; nothing where the phone has none. A
// phone that keeps no yearly rules still keeps birthdays, yearly forever.
std::optional<Frequency> frequencyOf(const Dictionary& rule, const VCalSettings& s, bool birthday,
                                     const NameMap<std::string>& codesOfDays, Names& modifiers) {
  const std::string& frequency = rule[recurrence::Frequency].textValue();
  const Array& days = rule[recurrence::Days].elements();
  const Array& monthDays = rule[recurrence::MonthDays].elements();
  const Array& months = rule[recurrence::Months].elements();
  const Array& yearDays = rule[recurrence::YearDays].elements();
  if (frequency == "daily") return Frequency::Daily;
  if (frequency == "weekly") {
    if (s.vCalRecWeeklyWithWeekDay) modifiers = dayCodes(rule, false, codesOfDays);
    return Frequency::Weekly;
  }
  if (frequency == "monthly" && !days.empty()) {
    modifiers = dayCodes(rule, true, codesOfDays);
    return Frequency::MonthlyByPosition;
  }
  if (frequency == "monthly" && !monthDays.empty()) {
    if (s.vCalRecMonthlyByDayWithMonthDay)
      for (const Value& day : monthDays) modifiers.push_back(monthDayWord(day.intValue()));
    return Frequency::MonthlyByDay;
  }
  if (frequency == "monthly") {
    QVL_LOG("No frequency modifier for Monthly Recurrence: %@", Value(rule));
    if (s.vCalRecMonthlyByDay) return Frequency::MonthlyByDay;
    if (s.vCalRecMonthlyByPos) return Frequency::MonthlyByPosition;
    return std::nullopt;
  }
  if (frequency == "yearly" && !months.empty()) {
    if (s.vCalRecYearlyByMonthWithMonthNumber)
      for (const Value& month : months) modifiers.push_back(std::to_string(month.intValue()));
    return Frequency::YearlyByMonth;
  }
  if (frequency == "yearly" && !yearDays.empty()) {
    for (const Value& day : yearDays) modifiers.push_back(std::to_string(day.intValue()));
    return Frequency::YearlyByDay;
  }
  if (frequency == "yearly") {
    QVL_LOG("No frequency modifier for Yearly Recurrence: %@", Value(rule));
    const bool forever = rule[recurrence::Until].isAbsent() && rule[recurrence::Count].intValue() == 0;
    if (!s.vCalRecYearlyByMonth && !(birthday && forever)) return std::nullopt;
    return Frequency::YearlyByMonth;
  }
  QVL_LOG("Bad (or no) recurrence frequency set: (%@)", rule[recurrence::Frequency]);
  return std::nullopt;
}

// The days, with their positions, and the numbers that a rule's modifiers name, read one word at a time for the
// rule's frequency. A word that the frequency has no use for is logged and skipped.
class ModifierReader {
 public:
  ModifierReader(Frequency frequency, const NameMap<std::string>& weekDays)
      : _frequency(frequency), _weekDays(weekDays) {}

  void read(const std::string& word) {
    switch (_frequency) {
      case Frequency::Weekly:
        return readWeekday(word);
      case Frequency::MonthlyByPosition:
        return readPositionOrDay(word);
      case Frequency::MonthlyByDay: {
        const std::int64_t day = word == "LD" ? -1 : signedNumber(word);
        return addNumberIf(_numbers, word, day, day != 0 && std::abs(day) <= 31);
      }
      case Frequency::YearlyByMonth: {
        const int month = leadingInteger(word);
        return addNumberIf(_numbers, word, month, month >= 1 && month <= 12);
      }
      case Frequency::YearlyByDay: {
        // Days of the year count from its start only: a trailing "-" says nothing here.
        const std::int64_t day = leadingInteger(word);
        return addNumberIf(_numbers, word, day, day != 0 && std::abs(day) <= 366);
      }
      case Frequency::Daily:
      case Frequency::None:
        return;
    }
  }

  void storeIn(Dictionary& rule) {
    setIfAny(rule, recurrence::Days, std::move(_days));
    if (rule.contains(recurrence::Days)) rule.set(recurrence::Positions, Value(std::move(_positions)));
    const char* numbersKey = _frequency == Frequency::MonthlyByDay    ? recurrence::MonthDays
                             : _frequency == Frequency::YearlyByMonth ? recurrence::Months
                                                                      : recurrence::YearDays;
    setIfAny(rule, numbersKey, std::move(_numbers));
  }

 private:
  void readWeekday(const std::string& word) {
    if (const std::string* day = dayNameOfCode(_weekDays, word)) {
      _days.push_back(Value(*day));
      _positions.push_back(Value(0));
    } else {
      QVL_LOG("Skipping unknown vCal week day : %@", word);
    }
  }

  // Positions written one after the other all apply to the days that follow them: "1+ 3+ MO" is the first and the
  // third Monday.
  void readPositionOrDay(const std::string& word) {
    if (const std::string* day = dayNameOfCode(_weekDays, word)) {
      for (const int position : _current) {
        _days.push_back(Value(*day));
        _positions.push_back(Value(position));
      }
      _afterDay = true;
    } else if (hasDigits(word) && std::abs(signedNumber(word)) <= 5) {
      if (_afterDay) _current.clear();
      // Each position once: a day takes every position before it, so repeats would multiply.
      const int position = static_cast<int>(signedNumber(word));
      if (std::find(_current.begin(), _current.end(), position) == _current.end()) _current.push_back(position);
      _afterDay = false;
    } else {
      skipModifier(word);
    }
  }

  const Frequency _frequency;
  const NameMap<std::string>& _weekDays;
  Array _days, _positions, _numbers;
  std::vector<int> _current = {0};
  bool _afterDay = true;
};

}  // namespace

VCalRules::VCalRules(const VCalSettings& settings, VCalDates& dates) : _vcal(settings), _dates(dates) {
  for (int day = 0; day < 7; ++day) {
    _vCalWeekDay2Corlane.emplace(WeekDayCodes[static_cast<std::size_t>(day)], calcore::DayNames[day]);
  }
  for (const auto& [code, name] : _vCalWeekDay2Corlane) _corlaneWeekDay2vCal[name] = code;
}

std::optional<Dictionary> VCalRules::parseRule(std::string_view text) {
  const Names words = split(text, " ");
  const std::optional<FrequencyWord> head = readFrequencyWord(words[0]);
  if (!head) {
    QVL_LOG("Bad Recurrence Rule frequency : %@", text);
    return std::nullopt;
  }
  std::size_t modifiersEnd = words.size();
  std::optional<CalendarDate> until;
  std::optional<int> count;
  if (words.size() > 1) {
    const std::string& last = words.back();
    if ((until = _dates.parseDayBound(last))) {
      --modifiersEnd;
    } else if (last.size() >= 2 && last[0] == '#') {
      count = leadingInteger(std::string_view(last).substr(1));
      --modifiersEnd;
    }
  }

  Dictionary rule{{recurrence::Frequency, FrequencyNames[static_cast<int>(head->frequency)]},
                  {recurrence::Interval, std::max(head->interval, 1)}};
  if (until) {
    rule.set(recurrence::Until, *until);
  } else if (count && *count > 0) {
    rule.set(recurrence::Count, *count);
  }
  ModifierReader modifiers(head->frequency, _vCalWeekDay2Corlane);
  for (std::size_t index = 1; index < modifiersEnd; ++index) modifiers.read(words[index]);
  modifiers.storeIn(rule);
  return rule;
}

std::optional<std::string> VCalRules::ruleText(const Dictionary& rule, const Dictionary& event, bool birthday,
                                               bool allDayEvent) {
  Names modifiers;
  const std::optional<Frequency> code = frequencyOf(rule, _vcal, birthday, _corlaneWeekDay2vCal, modifiers);
  if (!code) return std::nullopt;

  std::string value(FrequencyCodes[static_cast<int>(*code)]);
  value += std::to_string(std::max(rule[recurrence::Interval].intValue(), 1));
  for (const std::string& modifier : modifiers) value += " " + modifier;
  value += ' ';
  if (const std::optional<CalendarDate> until = rule[recurrence::Until].date()) {
    value += boundaryText(*until, _vcal.setUntilTimeWithStartTime, _vcal.setUntilTimeWithEndTime,
                          _vcal.untilDateInLocal, _vcal.untilDateIsDateOnly, event, allDayEvent);
  } else if (const int count = rule[recurrence::Count].intValue(); count > 0) {
    value += "#" + std::to_string(count);
  } else {
    value += "#0";
  }
  return value;
}

// Until and exception dates take the time of the start or the end where the phone wants them so, and the all-day
// format of the event's start or end.
std::string VCalRules::boundaryText(const CalendarDate& date, bool withStartTime, bool withEndTime, bool inLocal,
                                    bool dateOnly, const Dictionary& event, bool allDayEvent) {
  const std::optional<CalendarDate> reference = withStartTime ? event[TavoxAttribute_Calendars_Event_StartDate].date()
                                                : withEndTime ? event[TavoxAttribute_Calendars_Event_EndDate].date()
                                                              : std::nullopt;
  TimeFormat format = TimeFormat::Plain;
  if (allDayEvent) {
    format = withEndTime ? _dates.endTimeFormat(_vcal.allDayEventFormat)
                         : VCalDates::startTimeFormat(_vcal.allDayEventFormat);
  }
  CalendarDate value = date;
  if (dateOnly && format == TimeFormat::Plain && reference) {
    const CivilTime day = date.local(), time = reference->local();
    value = CalendarDate(day.at(time.hour, time.minute, time.second), reference->timeZone());
  }
  return _dates.genDate(value, format, inLocal, (dateOnly || allDayEvent) && !reference);
}

Names VCalRules::exceptionDateTexts(const Array& dates, const Dictionary& event, bool allDayEvent) {
  Names texts;
  for (const Value& element : dates) {
    const std::optional<CalendarDate> date = element.date();
    if (!date) {
      QVL_LOG("Skipping exception date: %@", element);
      continue;
    }
    texts.push_back(boundaryText(*date, _vcal.setExDateTimeWithStartTime, _vcal.setExDateTimeWithEndTime,
                                 _vcal.exDatesInLocal, _vcal.exDatesAreDateOnly, event, allDayEvent));
  }
  return texts;
}

}  // namespace conduit::vobject

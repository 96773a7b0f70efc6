/*
 * Keeps a phone's vCalendar settings coherent and binds the keys of a phone description to the
 * fields that hold them. `vcalSettingKeys` changes no setting itself: it returns pairs of a key
 * and a function, and a field is written when such a function is run with a value.
 * `makeConsistent` belongs after the last of these writes, because it derives narrower flags from
 * broader ones and a key applied later would overwrite the result. `keepsAllDayEvents` then
 * answers from the format that was chosen.
 */
#include "backend/synchro/vobject/vcal/VCalSettings.h"

#include "backend/support/Log.h"
#include "platform/Text.h"

namespace conduit::vobject {
namespace {

// Order and duplicates are kept as the description gives them; a value without elements yields an
// empty list, which replaces whatever the field held.
std::vector<int> numbersOf(const Value& value) {
  std::vector<int> numbers;
  for (const Value& element : value.elements()) numbers.push_back(element.intValue());
  return numbers;
}

}  // namespace

// A phone description that turns a broad feature off means the narrower ones that depend on it too.
void VCalSettings::makeConsistent() {
  // The order of these lines matters, as each result feeds the next test. With
  // `vCalRecWeeklyWithWeekDay` false, this line sets the start-date flag and the next one, seeing
  // it, sets the one-day flag; swapped, the one-day flag would stay false. The flags are only ever
  // raised here, so a restriction that the description sets itself survives, and a second call
  // changes nothing.
  if (!vCalRecWeeklyWithWeekDay) vCalRecWeeklyOnlyOnStartDateWeekDay = true;
  if (vCalRecWeeklyOnlyOnStartDateWeekDay) vCalRecWeeklyOnlyOneWeekDay = true;
  if (vCalRecMonthlyByPosOnlyOnStartDateWeekDay) vCalRecMonthlyByPosOnlyOneWeekDay = true;
  // The same two-step chain as for the weekly rules: no month day in the rule means the start
  // date's day, and that means a single day. The yearly month flags below follow it too, while the
  // by-position rules have just the second step.
  if (!vCalRecMonthlyByDayWithMonthDay) vCalRecMonthlyByDayOnlyOnStartDateMonthDay = true;
  if (vCalRecMonthlyByDayOnlyOnStartDateMonthDay) vCalRecMonthlyByDayOnlyOneMonthDay = true;
  if (!vCalRecYearlyByMonthWithMonthNumber) vCalRecYearlyByMonthOnlyOnStartDateMonthNumber = true;
  if (vCalRecYearlyByMonthOnlyOnStartDateMonthNumber) vCalRecYearlyByMonthOnlyOneMonthNumber = true;
  // These two lists are kept only for the formats that tell all-day events apart by category.
  // Under another format they are emptied even if the description filled them;
  // `birthdayCategories` and `recurrentCategories` are left alone.
  if (allDayEventFormat != AllDayFormat::Categories && allDayEventFormat != AllDayFormat::CategoriesAndMidnight) {
    allDayCategories.clear();
    timedCategories.clear();
  }
  // The narrower zone flags default to true, so without this step a phone that lacks TZ would
  // still appear to take zones in events and to-dos. `supportsGMTDates` is independent and keeps
  // its value.
  if (!supportsTZ) {
    supportsTZInRecurrentEvents = supportsTZInRegularEvents = supportsTZInTodo = supportsDAYLIGHT = false;
  }
}

// `None`, `Midnight` and `FromMidnightTo235900` reach the default and count as not kept. A format
// added to the enum counts the same way until it is listed here.
bool VCalSettings::keepsAllDayEvents() const {
  switch (allDayEventFormat) {
    case AllDayFormat::WithoutTime:
    case AllDayFormat::OMA:
    case AllDayFormat::Categories:
    case AllDayFormat::CategoriesAndMidnight:
      return true;
    default:
      return false;
  }
}

// Only these keys, with those of the content lines and the tables, can be set from a phone description. The status
// tables ("StatusFromVCal", "StatusToVCal") were taken at creation, before these: set later, they would change
// nothing, so they are logged as ignored like any key that names no setting.
std::vector<std::pair<std::string, SettingsTable::Apply>> vcalSettingKeys(VCalSettings& vcal,
                                                                          const Names& allDayEventFormats) {
  // The stored functions outlive this call and hold `vcal` by reference, so the settings object
  // must stay in place for as long as the list is used.
  std::vector<std::pair<std::string, SettingsTable::Apply>> keys;
  // The helper's own captures by reference last only for this call, but the function it stores
  // copies `field`, a pointer to member that says which flag to write.
  const auto flag = [&](const char* key, bool VCalSettings::*field) {
    keys.emplace_back(key, [&vcal, field](const Value& value) { vcal.*field = value.boolValue(); });
  };
  const auto numbers = [&](const char* key, std::vector<int> VCalSettings::*field) {
    keys.emplace_back(key, [&vcal, field](const Value& value) { vcal.*field = numbersOf(value); });
  };
  const auto names = [&](const char* key, Names VCalSettings::*field) {
    keys.emplace_back(key, [&vcal, field](const Value& value) { vcal.*field = value.names(); });
  };
  const struct {
    const char* key;
    bool VCalSettings::*field;
  } flags[] = {
      {"dueDateIsDateOnly", &VCalSettings::dueDateIsDateOnly},
      {"untilDateIsDateOnly", &VCalSettings::untilDateIsDateOnly},
      {"exDatesAreDateOnly", &VCalSettings::exDatesAreDateOnly},
      {"completionDateIsDateOnly", &VCalSettings::completionDateIsDateOnly},
      {"allDayInLocalDateTime", &VCalSettings::allDayInLocalDateTime},
      {"hasEvent", &VCalSettings::hasEvent},
      {"hasTask", &VCalSettings::hasTask},
      {"vCalExDatesSupport", &VCalSettings::vCalExDatesSupport},
      {"vCalRecOnlyForever", &VCalSettings::vCalRecOnlyForever},
      {"vCalRecDropIfUseless", &VCalSettings::vCalRecDropIfUseless},
      {"vCalRecDaily", &VCalSettings::vCalRecDaily},
      {"vCalRecWeekly", &VCalSettings::vCalRecWeekly},
      {"vCalRecWeeklyWithWeekDay", &VCalSettings::vCalRecWeeklyWithWeekDay},
      {"vCalRecWeeklyOnlyOneWeekDay", &VCalSettings::vCalRecWeeklyOnlyOneWeekDay},
      {"vCalRecWeeklyOnlyOnStartDateWeekDay", &VCalSettings::vCalRecWeeklyOnlyOnStartDateWeekDay},
      {"vCalRecMonthlyByPos", &VCalSettings::vCalRecMonthlyByPos},
      {"vCalRecMonthlyByPosOnlyOneWeekDay", &VCalSettings::vCalRecMonthlyByPosOnlyOneWeekDay},
      {"vCalRecMonthlyByPosOnlyOnStartDateWeekDay", &VCalSettings::vCalRecMonthlyByPosOnlyOnStartDateWeekDay},
      {"vCalRecMonthlyByDay", &VCalSettings::vCalRecMonthlyByDay},
      {"vCalRecMonthlyByDayWithMonthDay", &VCalSettings::vCalRecMonthlyByDayWithMonthDay},
      {"vCalRecMonthlyByDayOnlyOneMonthDay", &VCalSettings::vCalRecMonthlyByDayOnlyOneMonthDay},
      {"vCalRecMonthlyByDayOnlyOnStartDateMonthDay", &VCalSettings::vCalRecMonthlyByDayOnlyOnStartDateMonthDay},
      {"vCalRecYearlyByMonth", &VCalSettings::vCalRecYearlyByMonth},
      {"vCalRecYearlyByMonthWithMonthNumber", &VCalSettings::vCalRecYearlyByMonthWithMonthNumber},
      {"vCalRecYearlyByMonthOnlyOneMonthNumber", &VCalSettings::vCalRecYearlyByMonthOnlyOneMonthNumber},
      {"vCalRecYearlyByMonthOnlyOnStartDateMonthNumber", &VCalSettings::vCalRecYearlyByMonthOnlyOnStartDateMonthNumber},
      {"allDayEventWithEndDateAt235959", &VCalSettings::allDayEventWithEndDateAt235959},
      {"supportsGMTDates", &VCalSettings::supportsGMTDates},
      {"hasTimeZone", &VCalSettings::supportsGMTDates},
      {"supportsTZ", &VCalSettings::supportsTZ},
      {"supportsTZInRecurrentEvents", &VCalSettings::supportsTZInRecurrentEvents},
      {"supportsTZInRegularEvents", &VCalSettings::supportsTZInRegularEvents},
      {"supportsTZInTodo", &VCalSettings::supportsTZInTodo},
      {"supportsDAYLIGHT", &VCalSettings::supportsDAYLIGHT},
      {"setAllDayTimeWithAlarmTime", &VCalSettings::setAllDayTimeWithAlarmTime},
      {"setUntilTimeWithStartTime", &VCalSettings::setUntilTimeWithStartTime},
      {"setUntilTimeWithEndTime", &VCalSettings::setUntilTimeWithEndTime},
      {"untilDateInLocal", &VCalSettings::untilDateInLocal},
      {"setExDateTimeWithStartTime", &VCalSettings::setExDateTimeWithStartTime},
      {"setExDateTimeWithEndTime", &VCalSettings::setExDateTimeWithEndTime},
      {"exDatesInLocal", &VCalSettings::exDatesInLocal},
      {"swapAudioAndDisplayAlarms", &VCalSettings::swapAudioAndDisplayAlarms},
      {"dueDateAtMidnight", &VCalSettings::dueDateAtMidnight},
  };
  // Two keys may lead to one field: `hasTimeZone` and `supportsGMTDates` both write
  // `supportsGMTDates`, so if a description has both, the one applied last wins.
  for (const auto& [key, field] : flags) flag(key, field);
  numbers("vCalRecDailyInterval", &VCalSettings::vCalRecDailyInterval);
  numbers("vCalRecWeeklyInterval", &VCalSettings::vCalRecWeeklyInterval);
  numbers("vCalRecMonthlyInterval", &VCalSettings::vCalRecMonthlyInterval);
  numbers("vCalRecYearlyByMonthInterval", &VCalSettings::vCalRecYearlyByMonthInterval);
  names("allDayCategories", &VCalSettings::allDayCategories);
  names("timedCategories", &VCalSettings::timedCategories);
  names("birthdayCategories", &VCalSettings::birthdayCategories);
  names("recurrentCategories", &VCalSettings::recurrentCategories);

  // A number or a text sets the limit, and 0 is then a limit that is present. A value of another
  // kind clears the optional, which is different from 0.
  keys.emplace_back("vCalRecMaxExDatesNb", [&vcal](const Value& value) {
    vcal.vCalRecMaxExDatesNb = value.isNumber() || value.text() ? std::optional<int>(value.intValue()) : std::nullopt;
  });
  // The names are held by reference and searched when the key is applied, so a table replaced
  // before that moment is the one used, and it must live as long as this function. The index found
  // becomes the enum value, hence names and enum must keep the same order: in the built-in table
  // "AllDayEventMidnight" is at 3, which is `Midnight`. An unknown name gives 0, `None`.
  keys.emplace_back("allDayEventFormat", [&vcal, &allDayEventFormats](const Value& value) {
    vcal.allDayEventFormat = AllDayFormat(indexOfName(allDayEventFormats, value.textValue(), false).value_or(0));
  });
  keys.emplace_back("forceCategories", [&vcal](const Value& value) { vcal.forceCategories = value.textValue(); });
  // Text goes through `leadingInteger` and other values through `intValue`, so the field's default
  // of 3 is replaced whenever the key is present.
  keys.emplace_back("priorityMax", [&vcal](const Value& value) {
    vcal.priorityMax = value.text() ? leadingInteger(*value.text()) : value.intValue();
  });
  keys.emplace_back("maxDAYLIGHTNumber", [&vcal](const Value& value) { vcal.maxDAYLIGHTNumber = value.intValue(); });
  // The key stays in the list with a function that sets nothing, so that it gets its own log
  // message.
  keys.emplace_back("birthdayEventAtMidnight",
                    [](const Value&) { QVL_LOG("birthdayEventAtMidnight is deprecated on Brumal, ignoring"); });
  return keys;
}

}  // namespace conduit::vobject

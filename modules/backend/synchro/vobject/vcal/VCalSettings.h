#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/synchro/vobject/CodecSettings.h"
#include "platform/Names.h"

namespace conduit::vobject {

// How a phone writes the days of its all-day events; the index is the setting's value, the name its spelling in a
// phone description.
enum class AllDayFormat {
  None,                   // All-day events are timed events to the phone.
  WithoutTime,            // DTSTART and DTEND without time; DTEND is the last day.
  OMA,                    // From local midnight to T240000 of the last day.
  Midnight,               // From midnight to the midnight after the last day.
  Categories,             // Timed, told apart by a CATEGORIES value.
  FromMidnightTo235900,   // From midnight to 23:59 of the last day.
  CategoriesAndMidnight,  // Midnight to midnight, and a CATEGORIES value.
};

// How one date value is written; see `genDate`.
enum class TimeFormat { Plain, DateOnly, Midnight, LocalMidnight, EndOfDay, At2359, At235959 };

// The recurrence and time-zone knowledge of a phone description, with the defaults that a description which says
// nothing gets. Fixed once the parser is made.
struct VCalSettings {
  bool dueDateIsDateOnly = true, untilDateIsDateOnly = true, exDatesAreDateOnly = true;
  bool completionDateIsDateOnly = false, allDayInLocalDateTime = false;
  bool hasEvent = false, hasTask = false;

  bool vCalExDatesSupport = true;
  std::optional<int> vCalRecMaxExDatesNb;
  bool vCalRecOnlyForever = false, vCalRecDropIfUseless = false;
  bool vCalRecDaily = true;
  std::vector<int> vCalRecDailyInterval;
  bool vCalRecWeekly = true;
  std::vector<int> vCalRecWeeklyInterval;
  bool vCalRecWeeklyWithWeekDay = true, vCalRecWeeklyOnlyOneWeekDay = false,
       vCalRecWeeklyOnlyOnStartDateWeekDay = false;
  std::vector<int> vCalRecMonthlyInterval;
  bool vCalRecMonthlyByPos = true, vCalRecMonthlyByPosOnlyOneWeekDay = false,
       vCalRecMonthlyByPosOnlyOnStartDateWeekDay = false;
  bool vCalRecMonthlyByDay = true, vCalRecMonthlyByDayWithMonthDay = true, vCalRecMonthlyByDayOnlyOneMonthDay = false,
       vCalRecMonthlyByDayOnlyOnStartDateMonthDay = false;
  bool vCalRecYearlyByMonth = true;
  std::vector<int> vCalRecYearlyByMonthInterval;
  bool vCalRecYearlyByMonthWithMonthNumber = true, vCalRecYearlyByMonthOnlyOneMonthNumber = false,
       vCalRecYearlyByMonthOnlyOnStartDateMonthNumber = false;

  AllDayFormat allDayEventFormat = AllDayFormat::None;
  bool allDayEventWithEndDateAt235959 = false;
  Names allDayCategories, timedCategories, birthdayCategories, recurrentCategories;
  std::string forceCategories;
  int priorityMax = 3;

  bool supportsGMTDates = false, supportsTZ = false;
  bool supportsTZInRecurrentEvents = true, supportsTZInRegularEvents = true, supportsTZInTodo = true;
  bool supportsDAYLIGHT = true;
  int maxDAYLIGHTNumber = 0;
  bool setAllDayTimeWithAlarmTime = false;
  bool setUntilTimeWithStartTime = false, setUntilTimeWithEndTime = false, untilDateInLocal = false;
  bool setExDateTimeWithStartTime = false, setExDateTimeWithEndTime = false, exDatesInLocal = false;
  bool swapAudioAndDisplayAlarms = false, dueDateAtMidnight = false;

  // A phone description that turns a broad feature off means the narrower ones that depend on it too.
  void makeConsistent();
  // Whether the phone keeps all-day events as such, told apart from timed ones.
  bool keepsAllDayEvents() const;
};

// The names of the all-day formats as phone descriptions spell them, by value.
inline constexpr std::string_view AllDayFormatNames[] = {"",
                                                         "AllDayEventWithoutTime",
                                                         "AllDayEventOMA",
                                                         "AllDayEventMidnight",
                                                         "AllDayEventCategories",
                                                         "AllDayEventFromMidnightTo235900",
                                                         "AllDayEventCategoriesAndMidnight"};

// The keys of a phone description that set these values, each with what it sets; `allDayEventFormats` are the
// names of the all-day formats, which the description may replace as well.
std::vector<std::pair<std::string, SettingsTable::Apply>> vcalSettingKeys(VCalSettings& vcal,
                                                                          const Names& allDayEventFormats);

}  // namespace conduit::vobject

#include "backend/synchro/vobject/vcal/VCalParser.h"

#include <algorithm>

#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcal;

namespace {

template <std::size_t N>
NameMap<std::string> tableOf(const std::pair<std::string_view, std::string_view> (&rows)[N]) {
  NameMap<std::string> table;
  for (const auto& [phone, engine] : rows) table.emplace(phone, engine);
  return table;
}

NameMap<std::string> inverted(const NameMap<std::string>& table) {
  NameMap<std::string> inverse;
  for (const auto& [key, value] : table) inverse[value] = key;
  return inverse;
}

NameMap<std::string> textTable(const Value& value) {
  NameMap<std::string> table;
  for (const auto& [key, entry] : value.entries()) {
    if (entry.text()) table[key] = *entry.text();
  }
  return table;
}

std::vector<int> numbersOf(const Value& value) {
  std::vector<int> numbers;
  for (const Value& element : value.elements()) numbers.push_back(element.intValue());
  return numbers;
}

}  // namespace

VCalParser::VCalParser(context::PhoneDescription& phone, const Dictionary& context)
    : CommonParser(&phone),
      _wellKnownTypes(std::begin(WellKnownTypes), std::end(WellKnownTypes)),
      _wellKnownValues(std::begin(WellKnownValues), std::end(WellKnownValues)),
      _allDayEventFormats(std::begin(AllDayFormatNames), std::end(AllDayFormatNames)),
      _vCalPropGenerated(std::begin(OutputOrder), std::end(OutputOrder)) {
  for (int day = 0; day < 7; ++day) {
    _vCalWeekDay2Corlane.emplace(WeekDayCodes[static_cast<std::size_t>(day)], calcore::DayNames[day]);
  }
  _corlaneWeekDay2vCal = inverted(_vCalWeekDay2Corlane);
  for (const PropertyKey& row : vcal::PropertyKeys) {
    _eventKeys.keys.emplace(row.property, row.eventKey);
    _taskKeys.keys.emplace(row.property, row.taskKey);
  }
  loadMappings(context);
  addDialectSettings();
  addTables();
  addReaders();
  addWriters();
  applyContext(context);
  applyConsistencyRules();
}

VCalParser::~VCalParser() = default;

TimeZone VCalParser::phoneZone() const { return phone()->timeZone(); }

// Status tables of the context serve only where the phone description maps no status.
void VCalParser::loadMappings(const Dictionary& context) {
  context::PhoneDescription& description = *phone();
  const auto mapping = [&](std::string_view attribute, std::string_view entity) {
    return records::mapperForAttribute(description, attribute, entity);
  };
  _mapperEventStatus = mapping(TavoxAttribute_Calendars_Event_Status, TavoxEntity_Calendars_Event);
  _mapperTaskStatus = mapping(TavoxAttribute_Calendars_Task_Status, TavoxEntity_Calendars_Task);
  _mapperEventClassification = mapping(TavoxAttribute_Calendars_Event_Classification, TavoxEntity_Calendars_Event);
  _mapperTaskClassification = mapping(TavoxAttribute_Calendars_Task_Classification, TavoxEntity_Calendars_Task);
  _mapperEventPriority = mapping(TavoxAttribute_Calendars_Event_Priority, TavoxEntity_Calendars_Event);
  _mapperTaskPriority = mapping(TavoxAttribute_Calendars_Task_Priority, TavoxEntity_Calendars_Task);

  const Value& fromVCal = context["StatusFromVCal"];
  const Value& toVCal = context["StatusToVCal"];
  const auto statusTables = [&](NameMap<std::string>& read, NameMap<std::string>& write, const auto& fallback) {
    read = fromVCal.dictionary() ? textTable(fromVCal) : tableOf(fallback);
    write = toVCal.dictionary() ? textTable(toVCal) : inverted(read);
  };
  if (!_mapperEventStatus) statusTables(_vCalStatus2CorlaneEvent, _corlaneEventStatus2vCal, EventStatuses);
  if (!_mapperTaskStatus) statusTables(_vCalStatus2CorlaneTask, _corlaneTaskStatus2vCal, TaskStatuses);
}

// Only these keys, with those of the content lines and the tables, can be set from a phone description. The status
// tables
// ("StatusFromVCal", "StatusToVCal") were taken at creation, before these: set later, they would change nothing, so
// they are logged as ignored like any key that names no setting.
void VCalParser::addDialectSettings() {
  const auto flag = [this](const char* key, bool VCalSettings::*field) {
    addSetting(key, [this, field](const Value& value) { _vcal.*field = value.boolValue(); });
  };
  const auto numbers = [this](const char* key, std::vector<int> VCalSettings::*field) {
    addSetting(key, [this, field](const Value& value) { _vcal.*field = numbersOf(value); });
  };
  const auto names = [this](const char* key, Names VCalSettings::*field) {
    addSetting(key, [this, field](const Value& value) { _vcal.*field = value.names(); });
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
  for (const auto& [key, field] : flags) flag(key, field);
  numbers("vCalRecDailyInterval", &VCalSettings::vCalRecDailyInterval);
  numbers("vCalRecWeeklyInterval", &VCalSettings::vCalRecWeeklyInterval);
  numbers("vCalRecMonthlyInterval", &VCalSettings::vCalRecMonthlyInterval);
  numbers("vCalRecYearlyByMonthInterval", &VCalSettings::vCalRecYearlyByMonthInterval);
  names("allDayCategories", &VCalSettings::allDayCategories);
  names("timedCategories", &VCalSettings::timedCategories);
  names("birthdayCategories", &VCalSettings::birthdayCategories);
  names("recurrentCategories", &VCalSettings::recurrentCategories);

  addSetting("vCalRecMaxExDatesNb", [this](const Value& value) {
    _vcal.vCalRecMaxExDatesNb = value.isNumber() || value.text() ? std::optional<int>(value.intValue()) : std::nullopt;
  });
  addSetting("allDayEventFormat", [this](const Value& value) {
    _vcal.allDayEventFormat = AllDayFormat(indexOfName(_allDayEventFormats, value.textValue(), false).value_or(0));
  });
  addSetting("forceCategories", [this](const Value& value) { _vcal.forceCategories = value.textValue(); });
  addSetting("priorityMax", [this](const Value& value) {
    _vcal.priorityMax = value.text() ? leadingInteger(*value.text()) : value.intValue();
  });
  addSetting("maxDAYLIGHTNumber", [this](const Value& value) { _vcal.maxDAYLIGHTNumber = value.intValue(); });
  addSetting("birthdayEventAtMidnight",
             [](const Value&) { QVL_LOG("birthdayEventAtMidnight is deprecated on Brumal, ignoring"); });
  addSetting("todoPropertyNameMapping", [this](const Value& value) {
    if (!value.dictionary()) return;
    _mapTodoToPhonePropName = textTable(value);
    _mapTodoFromPhonePropName = inverted(*_mapTodoToPhonePropName);
  });
}

// A phone description that turns a broad feature off means the narrower ones that depend on it too.
void VCalParser::applyConsistencyRules() {
  VCalSettings& s = _vcal;
  if (!s.vCalRecWeeklyWithWeekDay) s.vCalRecWeeklyOnlyOnStartDateWeekDay = true;
  if (s.vCalRecWeeklyOnlyOnStartDateWeekDay) s.vCalRecWeeklyOnlyOneWeekDay = true;
  if (s.vCalRecMonthlyByPosOnlyOnStartDateWeekDay) s.vCalRecMonthlyByPosOnlyOneWeekDay = true;
  if (!s.vCalRecMonthlyByDayWithMonthDay) s.vCalRecMonthlyByDayOnlyOnStartDateMonthDay = true;
  if (s.vCalRecMonthlyByDayOnlyOnStartDateMonthDay) s.vCalRecMonthlyByDayOnlyOneMonthDay = true;
  if (!s.vCalRecYearlyByMonthWithMonthNumber) s.vCalRecYearlyByMonthOnlyOnStartDateMonthNumber = true;
  if (s.vCalRecYearlyByMonthOnlyOnStartDateMonthNumber) s.vCalRecYearlyByMonthOnlyOneMonthNumber = true;
  if (s.allDayEventFormat != AllDayFormat::Categories && s.allDayEventFormat != AllDayFormat::CategoriesAndMidnight) {
    s.allDayCategories.clear();
    s.timedCategories.clear();
  }
  if (!s.supportsTZ) {
    s.supportsTZInRecurrentEvents = s.supportsTZInRegularEvents = s.supportsTZInTodo = s.supportsDAYLIGHT = false;
  }
}

namespace {

// A vCalendar week-day code stands alone between the blanks of a rule.
bool isDayCode(const std::string& code) {
  return !code.empty() && std::none_of(code.begin(), code.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool isDayName(const std::string& name) {
  return std::any_of(std::begin(calcore::DayNames), std::end(calcore::DayNames),
                     [&](const char* day) { return name == day; });
}

}  // namespace

// The built-in tables, which a phone description may replace under their own names. Each replacement must have the
// table's shape, and name only what the codec can read and write: days that the engine knows, properties that have a
// writer, record keys of the entity. What would not is logged, and the built-in table stays.
void VCalParser::addTables() {
  const auto weekDays = [this](const char* key, NameMap<std::string> VCalParser::*field, bool codesFirst) {
    addTable(key, [this, field, codesFirst](const Value& value) {
      std::optional<NameMap<std::string>> table = textsTable(value);
      if (!table || table->empty()) return false;
      for (const auto& [from, to] : *table) {
        if (!isDayCode(codesFirst ? from : to) || !isDayName(codesFirst ? to : from)) return false;
      }
      this->*field = std::move(*table);
      return true;
    });
  };
  weekDays("vCalWeekDay2Corlane", &VCalParser::_vCalWeekDay2Corlane, true);
  weekDays("corlaneWeekDay2vCal", &VCalParser::_corlaneWeekDay2vCal, false);
  addTable("vCalStatus2CorlaneEvent", replacing(_vCalStatus2CorlaneEvent, textsTable));
  addTable("corlaneEventStatus2vCal", replacing(_corlaneEventStatus2vCal, textsTable));
  addTable("vCalStatus2CorlaneTask", replacing(_vCalStatus2CorlaneTask, textsTable));
  addTable("corlaneTaskStatus2vCal", replacing(_corlaneTaskStatus2vCal, textsTable));
  // Every property of the built-in table, each with a record key that the entity has, or none.
  const auto propertyKeys = [this](const char* key, PropertyKeys VCalParser::*field) {
    addTable(key, [this, field](const Value& value) {
      std::optional<NameMap<std::string>> table = textsTable(value);
      NameMap<std::string>& keys = (this->*field).keys;
      if (!table || keysOf(*table) != keysOf(keys)) return false;
      Names allowed{""};
      for (const auto& [property, recordKey] : keys) allowed.push_back(recordKey);
      for (const auto& [property, recordKey] : *table) {
        if (!contains(allowed, recordKey)) return false;
      }
      keys = std::move(*table);
      return true;
    });
  };
  propertyKeys("vCalProp2CorlaneEventKey", &VCalParser::_eventKeys);
  propertyKeys("vCalProp2CorlaneTaskKey", &VCalParser::_taskKeys);
  addTable("wellKnownTypes", replacing(_wellKnownTypes, namesTable));
  addTable("wellKnownValues", replacing(_wellKnownValues, namesTable));
  addTable("allDayEventFormats", [this](const Value& value) {
    std::optional<Names> names = namesTable(value);
    if (!names || names->size() != _allDayEventFormats.size() || !names->front().empty()) return false;
    _allDayEventFormats = std::move(*names);
    return true;
  });
  addTable("vCalPropGenerated", [this](const Value& value) {
    std::optional<Names> names = namesTable(value);
    if (!names || !distinctNamesOf(*names, Names(std::begin(OutputOrder), std::end(OutputOrder)))) return false;
    _vCalPropGenerated = std::move(*names);
    return true;
  });
  addTable("mapTodoFromPhonePropName", replacing(_mapTodoFromPhonePropName, textsTable));
  addTable("mapTodoToPhonePropName", replacing(_mapTodoToPhonePropName, textsTable));
  addTable("vCalAlarmPartsDesc", replacing(_alarmParts, alarmPartsFromValue));
}

const NameMap<std::string>& VCalParser::mapFromPhonePropName() const {
  if (_isTodo && _mapTodoFromPhonePropName) return *_mapTodoFromPhonePropName;
  return CommonParser::mapFromPhonePropName();
}

const NameMap<std::string>& VCalParser::mapToPhonePropName() const {
  if (_isTodo && _mapTodoToPhonePropName) return *_mapTodoToPhonePropName;
  return CommonParser::mapToPhonePropName();
}

const NameMap<std::string>& VCalParser::capabilityFromPhoneNames() const {
  if (_vcal.hasTask && !_vcal.hasEvent && _mapTodoFromPhonePropName) return *_mapTodoFromPhonePropName;
  return CommonParser::capabilityFromPhoneNames();
}

const NameMap<std::string>& VCalParser::capabilityToPhoneNames() const {
  if (_vcal.hasTask && !_vcal.hasEvent && _mapTodoToPhonePropName) return *_mapTodoToPhonePropName;
  return CommonParser::capabilityToPhoneNames();
}

std::optional<std::string_view> VCalParser::parameterNameForBareValue(std::string_view value, bool) const {
  const auto in = [&](const auto& list) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](std::string_view known) { return equalsIgnoringASCIICase(known, value); });
  };
  if (in(_wellKnownTypes)) return "TYPE";
  if (in(_wellKnownValues)) return "VALUE";
  if (in(settings().wellKnownEncodings)) return "ENCODING";
  return std::nullopt;
}

bool VCalParser::supportsADE() const {
  switch (_vcal.allDayEventFormat) {
    case AllDayFormat::WithoutTime:
    case AllDayFormat::OMA:
    case AllDayFormat::Categories:
    case AllDayFormat::CategoriesAndMidnight:
      return true;
    default:
      return false;
  }
}

}  // namespace conduit::vobject

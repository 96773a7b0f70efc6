#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/synchro/vobject/CommonParser.h"
#include "backend/synchro/vobject/vcal/VCalAlarmParts.h"
#include "backend/synchro/vobject/vcal/VCalTimeZones.h"
#include "platform/CalendarDate.h"

namespace conduit::records {
class KYVSyncMapping;
}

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
};

// The names of the all-day formats as phone descriptions spell them, by value.
inline constexpr std::string_view AllDayFormatNames[] = {"",
                                                         "AllDayEventWithoutTime",
                                                         "AllDayEventOMA",
                                                         "AllDayEventMidnight",
                                                         "AllDayEventCategories",
                                                         "AllDayEventFromMidnightTo235900",
                                                         "AllDayEventCategoriesAndMidnight"};

// Whether the phone can hold a recurring event as it stands, asked before it is written; a NO has it expanded into
// single events.
class VCalParserExternal {
 public:
  virtual ~VCalParserExternal() = default;
  // `extraProperties` are the raw properties last stored for the event, `originalEvent` the engine's record of it.
  virtual bool deviceHandleRule(const Dictionary& rule, const Dictionary& event, const Value& extraProperties,
                                const Dictionary& originalEvent) const = 0;
  virtual bool supportsADE() const = 0;
};

// One event or to-do per phone object, in vCalendar 1.0: dates and zones (TZ, DAYLIGHT), recurrence rules and
// exception dates, alarms, and status, class and priority values, as the phone description says. Everything the
// description decides is fixed at creation; what belongs to the object in hand is reset at every object, so nothing of
// one object reaches the next.
// One parser serves one device data class for one sync, on the sync thread.
class VCalParser : public CommonParser, public VCalParserExternal {
 public:
  VCalParser(context::PhoneDescription& phone, const Dictionary& context);
  ~VCalParser() override;

  std::optional<Dictionary> parseData(ByteView object) override;
  std::optional<Bytes> dumpDataFromObject(const Dictionary& record) override;

  bool deviceHandleRule(const Dictionary& rule, const Dictionary& event, const Value& extraProperties,
                        const Dictionary& originalEvent) const override;
  bool supportsADE() const override;
  bool isBirthdayEvent(const Dictionary& event, const Value& rawProperties) const;

  const VCalSettings& vcalSettings() const { return _vcal; }

  const NameMap<std::string>& mapFromPhonePropName() const override;
  const NameMap<std::string>& mapToPhonePropName() const override;
  // A class of to-dos only is told under the to-dos' names; any other under the common ones.
  const NameMap<std::string>& capabilityFromPhoneNames() const override;
  const NameMap<std::string>& capabilityToPhoneNames() const override;

  // ----- Date and duration values, exposed for the tests of their many conventions.
  // With `ignoreTZ`, as for the bounds of a DAYLIGHT period, a local time is read at `boundOffset`.
  std::optional<CalendarDate> parseDate(std::string_view text, bool middayGMT = false, bool ignoreTZ = false,
                                        int boundOffset = 0);
  // `dateOnly` marks a value that stands for a day (12:00 GMT of it): it keeps its day in every zone.
  std::string genDate(const CalendarDate& date, TimeFormat format = TimeFormat::Plain, bool forceInLocal = false,
                      bool dateOnly = false) const;
  static TimeFormat startTimeFormat(AllDayFormat format);
  TimeFormat endTimeFormat(AllDayFormat format) const;
  static std::optional<CivilSpan> parseDuration(std::string_view text);
  std::optional<std::string> genDuration(std::int64_t seconds) const;
  // Within the years 1 to 9999, which a vCalendar date can hold.
  static bool isWithinVCalYears(const CalendarDate& date);
  bool supportsTZForCurrentVCal() const;

 protected:
  std::optional<Dictionary> initCapabilities() override;
  std::optional<std::string_view> parameterNameForBareValue(std::string_view value, bool beNice) const override;
  Status genRawItems(const Value& rawProperties) override;

 private:
  using Mapping = std::shared_ptr<const records::KYVSyncMapping>;
  // Record key of each property, for events or for to-dos; "" where the entity has no such property.
  struct PropertyKeys {
    NameMap<std::string> keys;
    bool isTodo;
  };
  const PropertyKeys* keysFor(bool isTodo) const { return isTodo ? &_taskKeys : &_eventKeys; }

  void loadMappings(const Dictionary& context);
  void addDialectSettings();
  void addTables();
  void addReaders();
  void addWriters();
  void applyConsistencyRules();
  TimeZone phoneZone() const;

  // Reading.
  void resetParseState();
  Status parseVCal();
  Status parseCalEntity();
  void postParsing();
  void postParsingEvent();
  void setAllDayDays(Dictionary& record, const std::optional<CalendarDate>& start, std::optional<CalendarDate> end,
                     bool endMovedBack, bool endIsStart);
  void normalizeRules(Array& rules) const;
  Status parseSimpleValue(ContentLine& line, std::optional<Value> (VCalParser::*filter)(const std::string&));
  // Trimmed text of the value in its charset.
  std::string decodedValue(const ContentLine& line, bool unescape) const;
  static std::optional<std::string> plainText(ByteView bytes, bool unescape);
  // The same for a property of the entity; none before the entity line.
  std::optional<std::string> entityText(const ContentLine& line);
  bool insideEntity(const ContentLine& line) const;
  // The record key of a property for the entity in hand; none before the entity line, "" where not allowed.
  const std::string* keyFor(std::string_view property) const;
  // The same, logged and none where the entity does not take the property.
  const std::string* allowedKeyFor(std::string_view property) const;
  std::optional<Value> dateFilter(const std::string& text);
  std::optional<Value> allDayDateFilter(const std::string& text);
  Status readStart(ContentLine& line);
  Status readEnd(ContentLine& line);
  Status readDue(ContentLine& line);
  Status readTZ(ContentLine& line);
  Status readDaylight(ContentLine& line);
  Status readRule(ContentLine& line);
  Status readExceptionDates(ContentLine& line);
  Status readAlarm(ContentLine& line, int type);
  Dictionary parseAlarmParts(std::string_view value, int type);
  std::optional<Value> readAlarmPart(const AlarmPart& part, const std::string& text);
  std::optional<std::string> genAlarmPart(const AlarmPart& part, const Value& value);
  std::optional<Dictionary> parseRRule(std::string_view text);
  std::optional<CalendarDate> parseDayBound(std::string_view text);
  std::optional<DaylightEntry> parseDaylight(std::string_view text);
  TimeZone zoneForLocalTime(const CivilTime& fields);
  TimeZone zoneAtInstant(std::int64_t instant) const;
  // The offset at which a reader of the TZ and DAYLIGHT lines written takes a local time.
  int writtenOffsetForLocalTime(std::int64_t wallClock) const;
  // The offset at which a reader takes a UTC time: that of the zone lines written, else the phone's.
  int readingOffsetAt(std::int64_t instant) const;
  // A day kept at noon GMT, as local or UTC text that reads back on that very day.
  std::string localDayText(const CalendarDate& value) const;
  std::string utcDayText(const CalendarDate& value) const;
  TimeZone chooseNamedZone(const CalendarDate& date);

  // Writing.
  void resetGenerationState();
  Status preGeneration();
  void setAllDayTimeFromAlarm(Dictionary& record);
  Status genVCal();
  void genCalProps();
  Status genCalEntity();
  Status genTZ();
  Status genDaylight();
  Status genDateProperty(std::string_view property, TimeFormat format, bool dateOnly);
  Status genStart();
  Status genEnd();
  Status genDue();
  Status genRules();
  Status genExceptionDates();
  Status genAlarms(int type);
  std::optional<std::string> genRRule(const Dictionary& rule);
  // `dateOnly` is the phone's setting for such dates.
  std::string genBoundaryDate(const CalendarDate& date, bool withStartTime, bool withEndTime, bool inLocal,
                              bool dateOnly);
  // The phone's CATEGORIES lines, and the values that we add.
  struct Categories {
    Array raw;
    Names added;
  };
  std::optional<std::string> categoryOf(const Value& raw) const;
  void changeCategories(Categories& categories, const Names* removeValues, bool removeAll, const Names& defaults) const;
  // The zone in which local dates of the object in hand are written.
  TimeZone referenceZone() const { return _refTZ ? *_refTZ : phoneZone(); }

  // Status, class and priority.
  std::optional<Value> mapCzStatusFromStatus(const std::string& text);
  std::optional<Value> mapCzClassFromClass(const std::string& text);
  std::optional<Value> mapCzPriorityFromPriority(const std::string& text);
  std::optional<std::string> mapStatusFromCzStatus(const Value& status) const;
  std::optional<std::string> mapClassFromCzClass(const Value& classification) const;
  std::optional<std::string> mapPriorityFromCzPriority(const Value& priority) const;

  VCalSettings _vcal;
  Mapping _mapperEventStatus, _mapperTaskStatus, _mapperEventClassification, _mapperTaskClassification,
      _mapperEventPriority, _mapperTaskPriority;
  NameMap<std::string> _vCalStatus2CorlaneEvent, _corlaneEventStatus2vCal, _vCalStatus2CorlaneTask,
      _corlaneTaskStatus2vCal;
  std::optional<NameMap<std::string>> _mapTodoFromPhonePropName, _mapTodoToPhonePropName;
  AlarmParts _alarmParts = defaultAlarmParts();
  // The built-in tables, which a phone description may replace (see `addTables`).
  NameMap<std::string> _vCalWeekDay2Corlane, _corlaneWeekDay2vCal;
  PropertyKeys _eventKeys{{}, false}, _taskKeys{{}, true};
  Names _wellKnownTypes, _wellKnownValues, _allDayEventFormats, _vCalPropGenerated;
  TimeZoneCatalogue _zones;

  // The object in hand.
  const PropertyKeys* _keys = nullptr;
  bool _isTodo = false, _isAllDayEvent = false, _isRecurrent = false;
  std::optional<TimeZone> _tz;
  std::vector<DaylightEntry> _daylights;
  bool _parsedDateHadNoTime = false, _parsedDateTimeIs240000 = false;
  // The wall clock of the last date read, as the phone wrote it, and those of the bounds and exception dates: an
  // all-day value stands for the day written, whatever zone it is then understood in.
  std::optional<CivilTime> _parsedDateWritten, _writtenStart, _writtenEnd;
  std::vector<std::optional<CivilTime>> _writtenExDates;
  std::optional<CalendarDate> _refDate;
  std::optional<TimeZone> _refTZ;
  bool _genLocalDatesForCurrentVCal = false;
  std::optional<CalendarDate> _curTriggerDate;
  // What the TZ and DAYLIGHT lines written tell a reader, once they are written.
  std::optional<int> _writtenStandardOffset;
  std::vector<TZPeriod> _writtenPeriods;
};

}  // namespace conduit::vobject

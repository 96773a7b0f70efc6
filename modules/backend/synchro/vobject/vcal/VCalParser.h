#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/synchro/vobject/CommonParser.h"
#include "backend/synchro/vobject/vcal/VCalAlarms.h"
#include "backend/synchro/vobject/vcal/VCalDates.h"
#include "backend/synchro/vobject/vcal/VCalEventDays.h"
#include "backend/synchro/vobject/vcal/VCalRules.h"
#include "backend/synchro/vobject/vcal/VCalSettings.h"
#include "backend/synchro/vobject/vcal/VCalValueMaps.h"
#include "backend/synchro/vobject/vcal/VCalZones.h"
#include "platform/CalendarDate.h"

namespace conduit::vobject {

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
// This is the content-line layer of the dialect: the frame of the object and the reader and writer of each property.
// The values themselves are the jobs of `VCalDates` and `VCalZones`, `VCalRules`, `VCalAlarms` and `VCalValueMaps`;
// what an event's lines mean together once read is `VCalEventDays`'.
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

  // ----- Date and duration values, exposed for the tests of their many conventions; see `VCalDates`.
  std::optional<CalendarDate> parseDate(std::string_view text, bool middayGMT = false, bool ignoreTZ = false,
                                        int boundOffset = 0) {
    return _dates.parseDate(text, middayGMT, ignoreTZ, boundOffset);
  }
  std::string genDate(const CalendarDate& date, TimeFormat format = TimeFormat::Plain, bool forceInLocal = false,
                      bool dateOnly = false) const {
    return _dates.genDate(date, format, forceInLocal, dateOnly);
  }
  static TimeFormat startTimeFormat(AllDayFormat format) { return VCalDates::startTimeFormat(format); }
  TimeFormat endTimeFormat(AllDayFormat format) const { return _dates.endTimeFormat(format); }
  static std::optional<CivilSpan> parseDuration(std::string_view text) { return VCalDates::parseDuration(text); }
  std::optional<std::string> genDuration(std::int64_t seconds) const { return _dates.genDuration(seconds); }
  static bool isWithinVCalYears(const CalendarDate& date) { return VCalDates::isWithinVCalYears(date); }
  // Whether the object being written gets TZ and DAYLIGHT lines.
  bool supportsTZForCurrentVCal() const;

 protected:
  std::optional<Dictionary> initCapabilities() override;
  std::optional<std::string_view> parameterNameForBareValue(std::string_view value, bool beNice) const override;
  Status genRawItems(const Value& rawProperties) override;

 private:
  // Record key of each property, for events or for to-dos; "" where the entity has no such property.
  struct PropertyKeys {
    NameMap<std::string> keys;
    bool isTodo;
  };
  const PropertyKeys* keysFor(bool isTodo) const { return isTodo ? &_taskKeys : &_eventKeys; }

  void addDialectSettings();
  void addTables();
  void addReaders();
  void addWriters();

  // Reading.
  void resetParseState();
  Status parseVCal();
  Status parseCalEntity();
  void postParsing();
  template <class Filter>
  Status parseSimpleValue(ContentLine& line, Filter filter);
  Status parseDateValue(ContentLine& line, bool dateOnly);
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
  Status readStart(ContentLine& line);
  Status readEnd(ContentLine& line);
  Status readDue(ContentLine& line);
  Status readTZ(ContentLine& line);
  Status readDaylight(ContentLine& line);
  // TRUE;offset;begin;end[;standard name;daylight name]. Its bounds are read without the periods themselves.
  std::optional<DaylightEntry> parseDaylight(std::string_view text);
  Status readRule(ContentLine& line);
  Status readExceptionDates(ContentLine& line);
  Status readAlarm(ContentLine& line, int type);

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
  // The phone's CATEGORIES lines, and the values that we add.
  struct Categories {
    Array raw;
    Names added;
  };
  std::optional<std::string> categoryOf(const Value& raw) const;
  void changeCategories(Categories& categories, const Names* removeValues, bool removeAll, const Names& defaults) const;
  // An all-day event, as a to-do never is: its until and exception dates take the all-day format.
  bool writesAllDayEvent() const { return _isAllDayEvent && !_isTodo; }

  VCalSettings _vcal;
  VCalValueMaps _values;
  VCalZones _zones;
  VCalDates _dates;
  VCalRules _rules;
  VCalAlarms _alarms;
  VCalEventDays _eventDays;
  std::optional<NameMap<std::string>> _mapTodoFromPhonePropName, _mapTodoToPhonePropName;
  // The built-in tables, which a phone description may replace (see `addTables`).
  PropertyKeys _eventKeys{{}, false}, _taskKeys{{}, true};
  Names _wellKnownTypes, _wellKnownValues, _allDayEventFormats, _vCalPropGenerated;

  // The object in hand.
  const PropertyKeys* _keys = nullptr;
  bool _isTodo = false, _isAllDayEvent = false, _isRecurrent = false;
  std::optional<CalendarDate> _refDate;
};

}  // namespace conduit::vobject

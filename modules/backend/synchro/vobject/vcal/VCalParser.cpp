/*
 * Turns one vCalendar object into a record, and a record back into such an object. The constructor
 * fills tables, settings, readers and writers, then applies the context over them. In reading, the
 * entity line picks the table of record keys, the property readers put values under those keys,
 * and a last step settles what needs the whole entity, such as whether the event lasts whole days.
 * In writing, a first step settles the entity, the flags and the reference zone from the record,
 * and the zone lines, the entity's properties and its raw properties follow from them. Both
 * directions share the entity flag, the key table and the all-day and recurrence flags, so each
 * run resets or sets these before it uses them.
 */
#include "backend/synchro/vobject/vcal/VCalParser.h"

#include <algorithm>

#include "api/Schema.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/vobject/vcal/VCalCapabilities.h"
#include "backend/synchro/vobject/vcal/VCalRuleSupport.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcal;

namespace {

constexpr const char* StartKey = TavoxAttribute_Calendars_Event_StartDate;
constexpr const char* EndKey = TavoxAttribute_Calendars_Event_EndDate;
constexpr const char* ExDatesKey = TavoxAttribute_Calendars_Event_ExceptionDates;
// A size hint for the record's storage; a record with more entries than this is still read.
constexpr std::size_t EntriesOfATypicalRecord = 16;

// A vCalendar week-day code stands alone between the blanks of a rule.
bool isDayCode(const std::string& code) {
  // An empty code is refused as well, since it could not be told from the blanks around it.
  return !code.empty() && std::none_of(code.begin(), code.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool isDayName(const std::string& name) {
  return std::any_of(std::begin(calcore::DayNames), std::end(calcore::DayNames),
                     [&](const char* day) { return name == day; });
}

Value describedPeriods(const std::vector<TZPeriod>& periods) {
  Names descriptions;
  for (const TZPeriod& period : periods) descriptions.push_back(period.description());
  return Value(descriptions);
}

// Where the phone description lets alarms of one kind go nowhere, the other kind stays where it is.
void swapAlarms(Dictionary& record, const std::string& audioKey, const std::string& displayKey) {
  if (audioKey.empty() || displayKey.empty()) return;
  // Both lists are taken out before either goes back, so neither overwrites the other. A kind that
  // the record lacks stays lacking: a record with audio alarms alone ends with display alarms
  // alone, and gets no empty audio list.
  Value audio = record.remove(audioKey);
  Value display = record.remove(displayKey);
  if (display.isPresent()) record.set(audioKey, std::move(display));
  if (audio.isPresent()) record.set(displayKey, std::move(audio));
}

// The day of `day` at the time of day of `time`, in the zone of `time`.
CalendarDate withTimeOf(const CalendarDate& day, const CalendarDate& time) {
  // The date comes from one argument and the clock and zone from the other: 10 March 00:00 with a
  // time of 7 March 09:30 gives 10 March 09:30. The day that `time` falls on does not count.
  const CivilTime clock = time.local();
  return CalendarDate(day.local().at(clock.hour, clock.minute, clock.second), time.timeZone());
}

}  // namespace

// Settings, tables, readers and writers are registered before the context is applied, so that its
// keys find something to act on. The readers and writers therefore look at `_vcal` when they run,
// not when they are registered. makeConsistent comes last because it has to see the values as the
// context left them.
VCalParser::VCalParser(context::PhoneDescription& phone, const Dictionary& context)
    : CommonParser(&phone),
      _values(phone, context, _vcal),
      _zones(phone),
      _dates(_vcal, _zones),
      _rules(_vcal, _dates),
      _alarms(_dates),
      _eventDays(_vcal),
      _wellKnownTypes(std::begin(WellKnownTypes), std::end(WellKnownTypes)),
      _wellKnownValues(std::begin(WellKnownValues), std::end(WellKnownValues)),
      _allDayEventFormats(std::begin(AllDayFormatNames), std::end(AllDayFormatNames)),
      _vCalPropGenerated(std::begin(OutputOrder), std::end(OutputOrder)) {
  // Both tables get a row for the same properties; an empty key means that the entity has no place
  // for the property. The code that dereferences keyFor("RRULE") or keyFor("AALARM") without a
  // check relies on these rows being there.
  for (const PropertyKey& row : vcal::PropertyKeys) {
    _eventKeys.keys.emplace(row.property, row.eventKey);
    _taskKeys.keys.emplace(row.property, row.taskKey);
  }
  addDialectSettings();
  addTables();
  addReaders();
  addWriters();
  applyContext(context);
  _vcal.makeConsistent();
}

VCalParser::~VCalParser() = default;

// The to-do property names belong to the parser's own tables; every other key sets a value of the settings.
void VCalParser::addDialectSettings() {
  for (auto& [key, apply] : vcalSettingKeys(_vcal, _allDayEventFormats)) addSetting(std::move(key), std::move(apply));
  // One table serves both directions: the names for writing come from the value, and those for
  // reading are derived by turning it round. A value that is no dictionary leaves both as they
  // were.
  addSetting("todoPropertyNameMapping", [this](const Value& value) {
    if (!value.dictionary()) return;
    _mapTodoToPhonePropName = textTable(value);
    _mapTodoFromPhonePropName = inverted(*_mapTodoToPhonePropName);
  });
}

// The built-in tables, which a phone description may replace under their own names. Each replacement must have the
// table's shape, and name only what the codec can read and write: days that the engine knows, properties that have a
// writer, record keys of the entity. What would not is logged, and the built-in table stays.
void VCalParser::addTables() {
  // `codesFirst` tells which side of the table holds the phone's codes, so one check serves both
  // directions. The field is assigned after the whole table has passed, so one bad row leaves
  // nothing half replaced.
  const auto weekDays = [this](const char* key, NameMap<std::string>& field, bool codesFirst) {
    addTable(key, [&field, codesFirst](const Value& value) {
      std::optional<NameMap<std::string>> table = textsTable(value);
      if (!table || table->empty()) return false;
      for (const auto& [from, to] : *table) {
        if (!isDayCode(codesFirst ? from : to) || !isDayName(codesFirst ? to : from)) return false;
      }
      field = std::move(*table);
      return true;
    });
  };
  weekDays("vCalWeekDay2Corlane", _rules.dayNamesByCode(), true);
  weekDays("corlaneWeekDay2vCal", _rules.codesByDayName(), false);
  addTable("vCalStatus2CorlaneEvent", replacing(_values.eventStatusesRead(), textsTable));
  addTable("corlaneEventStatus2vCal", replacing(_values.eventStatusesWritten(), textsTable));
  addTable("vCalStatus2CorlaneTask", replacing(_values.taskStatusesRead(), textsTable));
  addTable("corlaneTaskStatus2vCal", replacing(_values.taskStatusesWritten(), textsTable));
  // Every property of the built-in table, each with a record key that the entity has, or none.
  const auto propertyKeys = [this](const char* key, PropertyKeys VCalParser::*field) {
    addTable(key, [this, field](const Value& value) {
      std::optional<NameMap<std::string>> table = textsTable(value);
      NameMap<std::string>& keys = (this->*field).keys;
      // The replacement must have the same set of properties, neither more nor fewer. This keeps
      // keyFor from returning null for a built-in property inside an entity, which several callers
      // do not check for.
      if (!table || keysOf(*table) != keysOf(keys)) return false;
      // The empty key is allowed for each property, so a phone description can switch a property
      // off for this entity.
      Names allowed{""};
      // The allowed keys are those of the table in force, not of the first one. If one replacement
      // maps a property to the empty key and no other row has its old key, a later replacement
      // cannot bring that key back.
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
    // The names may change but not their number, and the first has to stay empty; a list that is
    // shorter, longer or begins with a name is refused.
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
  addTable("vCalAlarmPartsDesc", replacing(_alarms.parts(), alarmPartsFromValue));
}

const NameMap<std::string>& VCalParser::mapFromPhonePropName() const {
  // The choice follows `_isTodo`, which the entity line sets in reading and preGeneration in
  // writing. Lines before the entity line are thus read with the common names, since
  // resetParseState has cleared the flag.
  if (_isTodo && _mapTodoFromPhonePropName) return *_mapTodoFromPhonePropName;
  return CommonParser::mapFromPhonePropName();
}

const NameMap<std::string>& VCalParser::mapToPhonePropName() const {
  if (_isTodo && _mapTodoToPhonePropName) return *_mapTodoToPhonePropName;
  return CommonParser::mapToPhonePropName();
}

const NameMap<std::string>& VCalParser::capabilityFromPhoneNames() const {
  // Capabilities describe the phone and not an object, so `_isTodo` says nothing here. The to-do
  // names are taken when the phone has tasks but no events; a phone with both goes by the common
  // names.
  if (_vcal.hasTask && !_vcal.hasEvent && _mapTodoFromPhonePropName) return *_mapTodoFromPhonePropName;
  return CommonParser::capabilityFromPhoneNames();
}

const NameMap<std::string>& VCalParser::capabilityToPhoneNames() const {
  if (_vcal.hasTask && !_vcal.hasEvent && _mapTodoToPhonePropName) return *_mapTodoToPhonePropName;
  return CommonParser::capabilityToPhoneNames();
}

// Finds the name for a parameter written as a bare value. With QUOTED-PRINTABLE among the known
// encodings, a bare QUOTED-PRINTABLE reads as ENCODING=QUOTED-PRINTABLE. The lists are tried in a
// fixed order, so a word that stands in two of them takes the name of the first; a word in none
// gets no name. ASCII case does not matter.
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

bool VCalParser::supportsADE() const { return _vcal.keepsAllDayEvents(); }

bool VCalParser::deviceHandleRule(const Dictionary& rule, const Dictionary& event, const Value& extraProperties,
                                  const Dictionary& originalEvent) const {
  QVL_LOG("RRULE> Checking Recurrence Rule: %@\nFor event: %@\nExtra properties: %@", Value(rule), Value(event),
          extraProperties);
  return phoneKeepsRule(_vcal, _rules.codesByDayName(), rule, event, isBirthdayEvent(event, extraProperties),
                        originalEvent);
}

std::optional<Dictionary> VCalParser::initCapabilities() { return vcalCapabilities(*this, *phone(), _vcal, _values); }

// Depends on flags that preGeneration sets, so it must run after that in writing. An all-day event
// gets no zone, whatever the settings say. A timed weekly event asks supportsTZInRecurrentEvents
// and a single one supportsTZInRegularEvents, while a to-do asks supportsTZInTodo whether it
// recurs or not.
bool VCalParser::supportsTZForCurrentVCal() const {
  if (!_vcal.supportsTZ || _isAllDayEvent) return false;
  if (!_isTodo) return _isRecurrent ? _vcal.supportsTZInRecurrentEvents : _vcal.supportsTZInRegularEvents;
  return _vcal.supportsTZInTodo;
}

// ----- Reading.

void VCalParser::resetParseState() {
  // The same parser reads one object after another. Without this, a TZ line of the last object
  // would still count for the times of the next one.
  _zones.resetRead();
  _dates.marks() = {};
  _eventDays.reset();
  _isAllDayEvent = _isRecurrent = false;
  // The entity line chooses these again; until then no property is read against the previous object's entity.
  _keys = nullptr;
  _isTodo = false;
}

std::optional<Dictionary> VCalParser::parseData(ByteView object) {
  resetParseState();
  QVL_LOG("vCal to parse:\n%@", std::string(asChars(object)));
  setDataToParse(object);
  // A failing status loses the whole object, not just the line it came from. That is why the
  // readers below answer Success for a property that they merely drop, and keep failure for what
  // would make the object mean something else.
  if (const Status status = parseVCal(); failed(status)) {
    QVL_LOG("Failed to parse vCal (%d) near index %d: %@", static_cast<int>(status), errorIndex(),
            textFromErrorIndex());
    return std::nullopt;
  }
  QVL_LOG("vCal parsed:\n%@", parsedData());
  // The caller keeps the record; the next object starts from an empty one anyway.
  return std::move(mutableParsedData());
}

Status VCalParser::parseVCal() {
  if (atEnd()) return Status::EndOfData;
  // Blanks around the colon are accepted, so "BEGIN : VCALENDAR" reads like "BEGIN:VCALENDAR". The
  // first step that fails ends the frame with its own status.
  const auto frame = [this](std::string_view keyword, std::string_view object) {
    if (const Status status = parseGivenWord(keyword); failed(status)) return status;
    parseWS();
    if (const Status status = parseGivenChar(':'); failed(status)) return status;
    parseWS();
    return parseGivenWord(object);
  };
  Status status = frame("BEGIN", "VCALENDAR");
  // Each later step runs only while the status is still good, so the first failure is the one
  // returned and nothing is read after it.
  if (!failed(status)) {
    parseWS();
    status = parseCRLF();
  }
  // Phones that write no VERSION, and entities without properties, such as our own of an empty record, are read.
  if (!failed(status)) {
    while (isCRLF()) parseCRLF();
    if (!atKeywordLine("BEGIN")) status = parseItems();
  }
  // The grammar allows empty lines before the entity as anywhere between lines.
  if (!failed(status)) {
    while (isCRLF()) parseCRLF();
    status = parseCalEntity();
  }
  if (!failed(status)) {
    parseWS();
    while (isCRLF()) parseCRLF();
    // An object holds one entity. A second BEGIN line at this place is not the END that is asked
    // for, and fails the whole object.
    status = frame("END", "VCALENDAR");
  }
  // What follows the object's end is not ours to read.
  return status;
}

Status VCalParser::parseCalEntity() {
  if (atEnd()) return Status::EndOfData;
  Status status = parseGivenWord("BEGIN");
  if (!failed(status)) {
    parseWS();
    status = parseGivenChar(':');
  }
  std::string_view word;
  if (!failed(status)) {
    parseWS();
    status = parseWord(word);
  }
  if (failed(status)) return status;
  if (equalsIgnoringASCIICase(word, "VEVENT") || equalsIgnoringASCIICase(word, "VTODO")) {
    _isTodo = equalsIgnoringASCIICase(word, "VTODO");
    // The table has to be chosen before parseItems runs: while `_keys` is null, the readers that
    // store values drop their lines.
    _keys = keysFor(_isTodo);
    mutableParsedData().reserve(EntriesOfATypicalRecord);
    mutableParsedData().set(TavoxRecordEntityNameKey,
                            _isTodo ? TavoxEntity_Calendars_Task : TavoxEntity_Calendars_Event);
  } else {
    QVL_LOG("Damned, unknown vCal entity type !");
    // An entity of another kind, such as VJOURNAL, fails the object instead of being skipped, so
    // parseData returns no record for it.
    return Status::UnknownEntity;
  }
  parseWS();
  status = parseCRLF();
  if (!failed(status)) {
    while (isCRLF()) parseCRLF();
    // An entity whose END follows at once is valid and gives a record with little more than its
    // entity name; parseItems is left out because there is no property line for it.
    if (!atKeywordLine("END")) status = parseItems();
  }
  if (!failed(status)) {
    parseWS();
    while (isCRLF()) parseCRLF();
    status = parseGivenWord("END");
  }
  if (!failed(status)) {
    parseWS();
    status = parseGivenChar(':');
  }
  if (!failed(status)) {
    parseWS();
    // The closing word must name the entity that was opened: a BEGIN:VTODO closed by END:VEVENT
    // fails.
    status = parseGivenWord(_isTodo ? "VTODO" : "VEVENT");
  }
  if (failed(status)) return status;
  parseWS();
  while (isCRLF()) parseCRLF();
  // Runs once the closing line has matched, so the steps in it see the complete entity and do not
  // depend on the order in which the phone wrote its lines.
  postParsing();
  return Status::Success;
}

void VCalParser::addReaders() {
  // Makes a property reader of a filter, which turns the decoded text into the record's value or
  // into none. parseSimpleValue does the rest, from the key lookup to the storing.
  const auto simple = [this](auto filter) {
    return [this, filter](ContentLine& line) { return parseSimpleValue(line, filter); };
  };
  const auto unfiltered = [](const std::string& text) { return std::optional<Value>(Value(text)); };
  addPropertyReader("DTSTART", [this](ContentLine& line) { return readStart(line); });
  addPropertyReader("DTEND", [this](ContentLine& line) { return readEnd(line); });
  addPropertyReader("DUE", [this](ContentLine& line) { return readDue(line); });
  // The setting is looked up when a line arrives. Passing its value at registration would freeze
  // the default, since addReaders runs before applyContext.
  addPropertyReader("COMPLETED",
                    [this](ContentLine& line) { return parseDateValue(line, _vcal.completionDateIsDateOnly); });
  for (const char* name : {"SUMMARY", "DESCRIPTION", "LOCATION", "URL"}) addPropertyReader(name, simple(unfiltered));
  addPropertyReader("CLASS", simple([this](const std::string& text) { return _values.readClass(text, _isTodo); }));
  addPropertyReader("STATUS", simple([this](const std::string& text) { return _values.readStatus(text, _isTodo); }));
  addPropertyReader("PRIORITY",
                    simple([this](const std::string& text) { return _values.readPriority(text, _isTodo); }));
  // The number is the index into AlarmKinds and is captured by value, so each reader keeps its own
  // kind after the loop has moved on.
  for (int type = 0; type < 3; ++type) {
    addPropertyReader(AlarmKinds[type].property, [this, type](ContentLine& line) { return readAlarm(line, type); });
  }
  addPropertyReader("RRULE", [this](ContentLine& line) { return readRule(line); });
  addPropertyReader("EXDATE", [this](ContentLine& line) { return readExceptionDates(line); });
  for (const char* name : {"EXRULE", "RDATE"}) {
    addPropertyReader(name, [name](ContentLine&) {
      QVL_LOG("Parsing of property %@ not implemented !", name);
      return Status::Success;
    });
  }
  addPropertyReader("PRODID", [](ContentLine&) { return Status::Success; });
  // Another version means other things by the same words (an iCalendar 2.0 time zone or day is no vCalendar one):
  // such an object is not read at all rather than misread.
  addPropertyReader("VERSION", [this](ContentLine& line) {
    // The text must be exactly "1.0" once trimmed, so an empty VERSION line fails the object too,
    // whereas an object without the line is read.
    const std::string version = decodedValue(line, false);
    if (version == "1.0") return Status::Success;
    QVL_LOG("vCal version not supported: %@", version);
    return Status::NoMatch;
  });
  // TZ and DAYLIGHT stand before the entity line, so their readers do not ask insideEntity as the
  // others do; the entity's dates can then be read with the zone already known.
  addPropertyReader("TZ", [this](ContentLine& line) { return readTZ(line); });
  addPropertyReader("DAYLIGHT", [this](ContentLine& line) { return readDaylight(line); });
}

std::string VCalParser::decodedValue(const ContentLine& line, bool unescape) const {
  // The short way and the converter must give the same result for the same bytes, so both trim the
  // blanks at the ends.
  if (std::optional<std::string> plain = plainText(line.value, unescape)) return std::move(*plain);
  return std::string(trimmed(stringFromData(line.value, charsetFromParams(line.parameters), unescape, true)));
}

// Most values are ASCII that every charset reads alike ("+" starts a run in UTF-7), with no line end and nothing to
// unescape: they are their own text, and no converter need be asked.
std::optional<std::string> VCalParser::plainText(ByteView bytes, bool unescape) {
  // "Team lunch" passes and is returned as it is; a single byte of an accented letter sends the
  // whole value to the converter. A backslash matters only where the caller wants unescaping.
  for (const std::uint8_t byte : bytes) {
    if (byte >= 0x80 || byte == '+' || byte == '\r' || (unescape && byte == '\\')) return std::nullopt;
  }
  std::string_view text = asChars(bytes);
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Before the entity line no entity says where a value goes. Kept raw, such a line would be written back inside the
// entity, where it means something else, so it is dropped.
bool VCalParser::insideEntity(const ContentLine& line) const {
  if (!_keys) QVL_LOG("vCal property (%@) outside of any entity ignored", line.name);
  return _keys != nullptr;
}

std::optional<std::string> VCalParser::entityText(const ContentLine& line) {
  // Outside an entity the answer is none, and a line without a value gives an empty text. The
  // callers treat both alike: they store nothing and go on with the next line.
  if (!insideEntity(line)) return std::nullopt;
  return decodedValue(line, false);
}

const std::string* VCalParser::keyFor(std::string_view property) const {
  // There are three answers: null before the entity line or for a property without a row, an empty
  // key where the entity has no place for the property, and a usable key. The pointer leads into
  // the table, so it must not be kept across a replacement of that table.
  return _keys ? lookUp(_keys->keys, property) : nullptr;
}

const std::string* VCalParser::allowedKeyFor(std::string_view property) const {
  const std::string* key = keyFor(property);
  if (key && !key->empty()) return key;
  QVL_LOG("vCal property (%@) not allowed for entity type", property);
  return nullptr;
}

// The filter makes the record's value of the text; a text that it makes none of is dropped.
template <class Filter>
Status VCalParser::parseSimpleValue(ContentLine& line, Filter filter) {
  if (!insideEntity(line)) return Status::Success;
  // The key is looked up before the text is decoded, so a line that goes nowhere costs no
  // conversion.
  const std::string* key = allowedKeyFor(line.name);
  if (!key) return Status::Success;
  const std::string text = decodedValue(line, true);
  // An empty value stores nothing and leaves an earlier one in place. A later line with a value
  // replaces the earlier: "SUMMARY:A" followed by "SUMMARY:B" keeps B, and followed by "SUMMARY:"
  // keeps A.
  if (text.empty()) return Status::Success;
  std::optional<Value> value = filter(text);
  if (!value) {
    QVL_LOG("Filtering method returned nil for value : %@", text);
    return Status::Success;
  }
  mutableParsedData().set(*key, std::move(*value));
  return Status::Success;
}

// A date-only value stands for its day, kept at noon GMT.
Status VCalParser::parseDateValue(ContentLine& line, bool dateOnly) {
  // A date that cannot be read becomes none, so parseSimpleValue logs and drops it and the rest of
  // the object is still read.
  return parseSimpleValue(line, [this, dateOnly](const std::string& text) {
    const std::optional<CalendarDate> date = _dates.parseDate(text, dateOnly);
    return date ? std::optional<Value>(Value(*date)) : std::nullopt;
  });
}

Status VCalParser::readStart(ContentLine& line) {
  VCalDates::Marks& marks = _dates.marks();
  // The marks are filled while a date is parsed. A line that is dropped before that would
  // otherwise be judged by the marks of an earlier date, so they are cleared first.
  marks.noTime = false;
  marks.written.reset();
  const Status status = parseDateValue(line, false);
  if (marks.written) _eventDays.noteWrittenStart(marks.written);
  // Without a stored start there is nothing to call all-day, so the key is checked as well as the
  // mark. For "DTSTART:20240310" the date stays in the record in either case; the phone's format
  // decides below whether it also makes the event last the whole day.
  if (failed(status) || !marks.noTime || !mutableParsedData().contains(StartKey)) return status;
  if (_vcal.allDayEventFormat == AllDayFormat::WithoutTime) {
    QVL_LOG("This is an AllDay event");
    _eventDays.markAllDay();
  } else {
    QVL_LOG("Received a start date without time: <%@>", std::string(asChars(line.value)));
  }
  return status;
}

Status VCalParser::readEnd(ContentLine& line) {
  VCalDates::Marks& marks = _dates.marks();
  marks = {};
  const Status status = parseDateValue(line, false);
  if (marks.written) _eventDays.noteWrittenEnd(marks.written);
  Value* end = mutableParsedData().find(EndKey);
  // A to-do leaves here, so neither form of end below can mark it as lasting whole days.
  if (failed(status) || !end || _isTodo) return status;
  const std::string written(asChars(line.value));
  if (marks.noTime) {
    if (_vcal.allDayEventFormat == AllDayFormat::WithoutTime) {
      _eventDays.markAllDay();
    } else {
      QVL_LOG("Received an end date without time (maybe allDayEventFormat flag is not correctly set): <%@>", written);
    }
  } else if (marks.at240000) {
    // An end at 24:00:00 means an all-day event in this one format. The stored end then moves back
    // by one day; in the other formats it stays as it was read and is only logged.
    if (_vcal.allDayEventFormat == AllDayFormat::OMA) {
      _eventDays.markAllDay();
      *end = Value(end->date()->adding({.days = -1}));
    } else {
      QVL_LOG("Received an end date with strange time (maybe allDayEventFormat flag is not correctly set): <%@>",
              written);
    }
  }
  return status;
}

// The flag goes with every DUE of a to-do that was read without failing, also one whose date was dropped.
Status VCalParser::readDue(ContentLine& line) {
  const bool dateOnly = _vcal.dueDateIsDateOnly;
  const Status status = parseDateValue(line, dateOnly);
  if (!failed(status) && _isTodo) mutableParsedData().set(TavoxAttribute_Calendars_Task_DueDateIsDateOnly, dateOnly);
  return status;
}

// A later TZ line replaces an earlier one; a value that does not read counts as GMT.
Status VCalParser::readTZ(ContentLine& line) {
  const std::string text = decodedValue(line, false);
  // An empty TZ line is passed over, so it does not cancel an offset declared before it.
  if (!text.empty()) _zones.setDeclaredOffset(parseTimeZone(text));
  return Status::Success;
}

Status VCalParser::readDaylight(ContentLine& line) {
  const std::string text = decodedValue(line, false);
  if (text.empty()) return Status::Success;
  // Asked before parsing, so the lines beyond the limit are dropped and the earlier ones stay.
  // Success lets the rest of the object be read.
  if (!_zones.canTakeAnotherPeriod()) {
    QVL_LOG("Too many DAYLIGHT properties, ignoring: %@", text);
    return Status::Success;
  }
  if (std::optional<DaylightEntry> entry = parseDaylight(text)) _zones.addPeriod(std::move(*entry));
  return Status::Success;
}

// Reads up to six parts: TRUE, the offset, the begin, the end and two names, as in
// "TRUE;-04;20240310T020000;20241103T020000;EST;EDT". "FALSE" and a lone "TRUE" are legal but
// describe no period, so they give none without a complaint. Another first word, or a seventh
// part, is logged as illegal.
std::optional<DaylightEntry> VCalParser::parseDaylight(std::string_view text) {
  const Names parts = split(text, ";");
  const auto illegal = [&] {
    QVL_LOG("Illegal DAYLIGHT property value received: %@", text);
    return std::nullopt;
  };
  if (equalsIgnoringASCIICase(parts[0], "false")) return std::nullopt;
  if (!equalsIgnoringASCIICase(parts[0], "true") || parts.size() > 6) return illegal();
  if (parts.size() == 1) return std::nullopt;
  DaylightEntry entry;
  if (parts[1].empty()) return illegal();
  // The offset is read before the bounds because they are local times that need it.
  entry.offset = parseTimeZone(parts[1]);
  // The bounds may be left off the end, so "TRUE;+02" gives an entry with an offset alone. A bound
  // that is there but empty makes the line illegal, while one that does not parse stays unset in
  // the entry.
  for (std::size_t index = 2; index < 4 && index < parts.size(); ++index) {
    if (parts[index].empty()) return illegal();
    (index == 2 ? entry.begin : entry.end) = _dates.parseDate(parts[index], false, true, entry.offset);
  }
  if (parts.size() > 4) entry.std = parts[4];
  if (parts.size() > 5) entry.dtd = parts[5];
  return entry;
}

Status VCalParser::readRule(ContentLine& line) {
  const std::optional<std::string> text = entityText(line);
  if (!text || text->empty()) return Status::Success;
  std::optional<Dictionary> rule = _rules.parseRule(*text);
  // Unlike other unusable values, a rule that cannot be read fails the object: without it a
  // recurring event would look like one that takes place once. The check comes before the key
  // lookup, so it holds for an entity without a place for rules too.
  if (!rule) return Status::BadRecurrenceRule;
  const std::string* key = allowedKeyFor("RRULE");
  // Rules are appended, so an entity with several RRULE lines keeps them in the order they came.
  if (key) mutableParsedData().arrayAt(*key).push_back(Value(std::move(*rule)));
  return Status::Success;
}

Status VCalParser::readExceptionDates(ContentLine& line) {
  const std::optional<std::string> text = entityText(line);
  if (!text || text->empty()) return Status::Success;
  for (const std::string& part : split(*text, ";")) {
    if (const std::optional<CalendarDate> date = _dates.parseDayBound(std::string(trimmed(part)))) {
      Array& dates = mutableParsedData().arrayAt(ExDatesKey);
      // The index is taken before the date is appended, so it is the place the date is about to
      // get. It counts on across lines: after an EXDATE line with two good dates, the first of the
      // next line has index 2. A part that does not parse uses no index. The mark has to be taken
      // now, before the next part is parsed.
      _eventDays.noteWrittenExDate(dates.size(), _dates.marks().written);
      dates.push_back(Value(*date));
    } else {
      QVL_LOG("Failed to parse exception date: %@", part);
    }
  }
  return Status::Success;
}

Status VCalParser::readAlarm(ContentLine& line, int type) {
  const std::optional<std::string> text = entityText(line);
  if (!text || text->empty()) return Status::Success;
  std::vector<std::string> components;
  std::size_t index = 0;
  // Stops at the kind's number of parts or at the end of the text, whichever comes first. A short
  // value gives fewer components, and what is left of a long one is logged and ignored.
  while (components.size() < _alarms.partCount(type) && index < text->size()) {
    components.push_back(nextComponent(*text, index));
  }
  if (index < text->size()) QVL_LOG("Alarm value not totally parsed : %@", *text);
  std::optional<Dictionary> alarm = _alarms.read(type, components);
  if (!alarm) {
    QVL_LOG("Skipping empty alarm (%@)", *text);
    return Status::Success;
  }
  if (const std::string* key = allowedKeyFor(AlarmKinds[type].property))
    mutableParsedData().arrayAt(*key).push_back(Value(std::move(*alarm)));
  return Status::Success;
}

void VCalParser::postParsing() {
  Dictionary& record = mutableParsedData();
  if (!_isTodo) {
    // The raw properties are handed over through categoryOf because their values are still encoded
    // as the phone sent them.
    _eventDays.finish(record, *keyFor("RRULE"), [this](const Value& raw) { return categoryOf(raw); });
    // Taken after finish, which can still find the event to be all-day from its categories or
    // midnights even if no date line said so.
    _isAllDayEvent = _eventDays.allDay();
  }
  if (_isTodo && !record.contains(TavoxAttribute_Calendars_Task_Status)) {
    // Gives a to-do a status even where the phone sent none, or one that was dropped.
    record.set(TavoxAttribute_Calendars_Task_Status, "none");
  }
  // The swap undoes itself: preGeneration makes the same exchange, so alarms that were read and
  // are written again end up in the property they came from.
  if (_vcal.swapAudioAndDisplayAlarms) swapAlarms(record, *keyFor("AALARM"), *keyFor("DALARM"));
}

bool VCalParser::isBirthdayEvent(const Dictionary& event, const Value& rawProperties) const {
  // A birthday lasts the whole day, so a timed event is none even with a fitting category.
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

// ----- Writing.

void VCalParser::resetGenerationState() {
  // Zone periods and offsets noted for the last object must not count for this one. `_isTodo` and
  // `_keys` are left alone here because preGeneration sets them from the record.
  _dates.resetWriting();
  _zones.resetWritten();
  _isAllDayEvent = _isRecurrent = false;
  _refDate.reset();
}

std::optional<Bytes> VCalParser::dumpDataFromObject(const Dictionary& record) {
  resetGenerationState();
  setObjToDump(record);
  QVL_LOG("vCal to generate:\n%@", objToDump());
  if (const Status status = genVCal(); failed(status)) {
    QVL_LOG("Failed to generate vCal (%d)", static_cast<int>(status));
    return std::nullopt;
  }
  QVL_LOG("vCal generated:\n%@", std::string(asChars(genData())));
  return genData();
}

// Phones rely on this frame to the byte, the missing line end after END:VCALENDAR included.
Status VCalParser::genVCal() {
  // Comes first because what follows goes by the flags, keys and zone it sets. An unknown entity
  // thus fails before a byte of the frame is written.
  if (const Status status = preGeneration(); failed(status)) return status;
  appendText("BEGIN:VCALENDAR\r\n");
  genCalProps();
  if (const Status status = genCalEntity(); failed(status)) return status;
  appendText("END:VCALENDAR");
  return Status::Success;
}

Status VCalParser::preGeneration() {
  Dictionary& record = objToDump();
  // Settled before the reference date, since an all-day event gives no reference zone: its day is
  // the same day in whatever zone it is read.
  _isAllDayEvent = record[TavoxAttribute_Calendars_Event_AllDay].boolValue();
  const std::string& entity = record[TavoxRecordEntityNameKey].textValue();
  std::optional<TimeZone> refTZ;
  if (entity == TavoxEntity_Calendars_Event) {
    _isTodo = false;
    _refDate = record[StartKey].date();
    if (_refDate && !_isAllDayEvent) refTZ = _refDate->timeZone();
  } else if (entity == TavoxEntity_Calendars_Task) {
    _isTodo = true;
    _refDate = record[TavoxAttribute_Calendars_Task_DueDate].date();
    bool dateOnly = _vcal.dueDateIsDateOnly;
    // A to-do without a due date is placed by its completion date, and the date-only setting
    // changes along with it. A to-do completed on 10 March at 17:00 with no due date takes its
    // reference zone from that time, unless completion dates are written as days.
    if (!_refDate) {
      _refDate = record[TavoxAttribute_Calendars_Task_CompletionDate].date();
      dateOnly = _vcal.completionDateIsDateOnly;
    }
    if (_refDate && !dateOnly) refTZ = _refDate->timeZone();
  } else {
    QVL_LOG("Damned, unknown vCal entity type !");
    _keys = nullptr;
    return Status::UnknownEntity;
  }
  _keys = keysFor(_isTodo);
  // Without a zone of its own the object keeps the reference zone that resetWriting left in
  // `_dates`.
  if (refTZ) _dates.setReferenceZone(*refTZ);
  if (!_vcal.supportsTZ && refTZ && !(*refTZ == _zones.phoneZone())) {
    QVL_LOG(
        "Received an event or task expressed in another TZ than device TZ, but device doesn't support TZ "
        "property: %@",
        record);
  }
  const Value& rules = record[*keyFor("RRULE")];
  _isRecurrent = !rules.elements().empty();
  // Comes before the alarms are swapped, so that AALARM still means the record's own audio alarms,
  // which setAllDayTimeFromAlarm looks at first.
  if (_isAllDayEvent && _vcal.setAllDayTimeWithAlarmTime) setAllDayTimeFromAlarm(record);
  if (_isAllDayEvent && _vcal.allDayInLocalDateTime) _dates.writeInLocalTime();
  if (_vcal.swapAudioAndDisplayAlarms) swapAlarms(record, *keyFor("AALARM"), *keyFor("DALARM"));
  return Status::Success;
}

// Phones that keep no all-day events show the day at the time that its alarm rings.
void VCalParser::setAllDayTimeFromAlarm(Dictionary& record) {
  const Array& audio = record[*keyFor("AALARM")].elements();
  const Array& display = record[*keyFor("DALARM")].elements();
  // The first audio alarm decides, or the first display alarm if there is no audio one; further
  // alarms have no say. Without an alarm the event keeps its times.
  const Value* alarm = !audio.empty() ? &audio.front() : !display.empty() ? &display.front() : nullptr;
  if (!alarm) return;
  std::optional<CalendarDate> time = (*alarm)[TavoxAttribute_Calendars_AudioAlarm_Triggerdate].date();
  const std::optional<CalendarDate> start = record[StartKey].date();
  if (!time) {
    const Value& duration = (*alarm)[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
    if (start && duration.isNumber()) {
      // The duration counts in seconds from the start. With a start at 10 March 00:00, a duration
      // of 32400 gives 09:00, and the event is shown at 09:00 on 10 March.
      time = start->addingSeconds(duration.int64Value());
    } else {
      QVL_LOG("No alarm duration for : %@", *alarm);
      return;
    }
  }
  // Start and end take the same clock but keep their own days, so an event that ended a day after
  // its start still does.
  if (start) {
    QVL_LOG("Replacing StartDate time (%@) by Alarm time (%@)", *start, *time);
    record.set(StartKey, withTimeOf(*start, *time));
  }
  if (const std::optional<CalendarDate> end = record[EndKey].date()) {
    QVL_LOG("Replacing EndDate time (%@) by Alarm time (%@)", *end, *time);
    record.set(EndKey, withTimeOf(*end, *time));
  }
}

// TZ and DAYLIGHT describe the zone that the object's local times are written in; a phone that cannot keep them in
// this kind of object gets none.
void VCalParser::genCalProps() {
  appendText("VERSION:1.0\r\n");
  // Without a reference date there is no moment to choose daylight periods by, so neither line is
  // written.
  if (!supportsTZForCurrentVCal() || !_refDate) return;
  genTZ();
  if (_vcal.supportsDAYLIGHT) genDaylight();
  // Noted after the early return above, so `_zones` holds a written offset only when the phone was
  // really told one.
  _zones.setWrittenStandardOffset(standardOffset(_dates.referenceZone()));
}

Status VCalParser::genCalEntity() {
  const std::string_view entity = _isTodo ? "VTODO" : "VEVENT";
  appendText("BEGIN:");
  appendText(entity);
  appendText("\r\n");
  // The views point into `_vCalPropGenerated`, which must not change until genItems is done.
  const std::vector<std::string_view> order(_vCalPropGenerated.begin(), _vCalPropGenerated.end());
  if (const Status status = genItems(order); failed(status)) return status;
  if (const Status status = genRawItems(objToDump()[RawPropertiesKey]); failed(status)) return status;
  appendText("END:");
  appendText(entity);
  appendText("\r\n");
  return Status::Success;
}

void VCalParser::addWriters() {
  // Every text is escaped as the reader unescapes it, so that a phone that escapes backslashes keeps them. Without
  // such a setting, as on most phones, escaping changes nothing.
  const auto text = [this](const char* property) {
    return [this, property] {
      const std::string* key = keyFor(property);
      // NoMatch is a writer's answer for a property that the record gives nothing for, be it that
      // the entity has no key or that the value is absent.
      if (!key || key->empty()) return Status::NoMatch;
      const Value& value = objToDump()[*key];
      return value.isAbsent() ? Status::NoMatch : genItem(property, {}, value, true);
    };
  };
  using Map = std::optional<std::string> (VCalValueMaps::*)(const Value&, bool) const;
  const auto mapped = [this](const char* property, Map map) {
    return [this, property, map] {
      const std::string* key = keyFor(property);
      if (!key || key->empty()) return Status::NoMatch;
      const Value& value = objToDump()[*key];
      if (value.isAbsent()) return Status::NoMatch;
      // A value that the phone has no word for gives none, and the property is left out rather
      // than written with a word the phone would not know.
      const std::optional<std::string> phoneValue = (_values.*map)(value, _isTodo);
      return phoneValue ? genItem(property, {}, Value(*phoneValue), true) : Status::NoMatch;
    };
  };
  addPropertyWriter("DTSTART", [this] { return genStart(); });
  addPropertyWriter("DTEND", [this] { return genEnd(); });
  addPropertyWriter("COMPLETED",
                    [this] { return genDateProperty("COMPLETED", TimeFormat::Plain, _vcal.completionDateIsDateOnly); });
  addPropertyWriter("DUE", [this] { return genDue(); });
  addPropertyWriter("CLASS", mapped("CLASS", &VCalValueMaps::classText));
  addPropertyWriter("STATUS", mapped("STATUS", &VCalValueMaps::statusText));
  addPropertyWriter("PRIORITY", mapped("PRIORITY", &VCalValueMaps::priorityText));
  for (int type = 0; type < 3; ++type) {
    addPropertyWriter(AlarmKinds[type].property, [this, type] { return genAlarms(type); });
  }
  addPropertyWriter("RRULE", [this] { return genRules(); });
  addPropertyWriter("EXDATE", [this] { return genExceptionDates(); });
  for (const char* property : {"SUMMARY", "DESCRIPTION", "LOCATION", "URL"})
    addPropertyWriter(property, text(property));
}

Status VCalParser::genDateProperty(std::string_view property, TimeFormat format, bool dateOnly) {
  const std::string* key = keyFor(property);
  if (!key || key->empty()) return Status::NoMatch;
  const std::optional<CalendarDate> date = objToDump()[*key].date();
  if (!date) return Status::NoMatch;
  return genItem(property, {}, Value(_dates.genDate(*date, format, false, dateOnly)), false);
}

Status VCalParser::genStart() {
  return genDateProperty("DTSTART",
                         _isAllDayEvent ? VCalDates::startTimeFormat(_vcal.allDayEventFormat) : TimeFormat::Plain,
                         _isAllDayEvent);
}

// A record's all-day end is the day after the last; most formats write the last day itself.
Status VCalParser::genEnd() {
  if (_isTodo) return Status::NoMatch;
  const std::optional<CalendarDate> end = objToDump()[EndKey].date();
  if (!end) return Status::NoMatch;
  if (!_isAllDayEvent) return genDateProperty("DTEND", TimeFormat::Plain, false);
  const AllDayFormat format = _vcal.allDayEventFormat;
  // An all-day event on 10 March has 11 March as its end in the record. The two midnight formats
  // write 11 March as it stands; the others move back a day and write 10 March.
  const bool movesBack = format != AllDayFormat::Midnight && format != AllDayFormat::CategoriesAndMidnight;
  const CalendarDate written = movesBack ? end->adding({.days = -1}) : *end;
  return genItem("DTEND", {}, Value(_dates.genDate(written, _dates.endTimeFormat(format), false, true)), false);
}

Status VCalParser::genDue() {
  // The record's own flag counts beside the setting. readDue stored it, so a due date that was
  // read as a day is written as a day again.
  const bool dateOnly =
      _vcal.dueDateIsDateOnly || objToDump()[TavoxAttribute_Calendars_Task_DueDateIsDateOnly].boolValue();
  return genDateProperty("DUE", _vcal.dueDateAtMidnight ? TimeFormat::Midnight : TimeFormat::Plain, dateOnly);
}

Status VCalParser::genTZ() {
  if (!_refDate) return Status::Success;
  // The standard offset is written even when the date falls in summer time. For a zone at +01:00
  // that goes to +02:00 in summer, TZ says +01:00, and the +02:00 is left to the DAYLIGHT lines.
  return genItem("TZ", {}, Value(genTZValueForOffset(standardOffset(_dates.referenceZone()))), false);
}

// The periods still to come, from the one in force, up to the phone's limit.
Status VCalParser::genDaylight() {
  if (!_refDate) return Status::Success;
  // A limit of zero or less counts as none given, and 5 is used.
  const int limit = _vcal.maxDAYLIGHTNumber >= 1 ? _vcal.maxDAYLIGHTNumber : 5;
  const TimeZone zone = _dates.referenceZone();
  std::vector<TZPeriod> periods = computeTZPeriodList(zone, *_refDate, 1, limit, true);
  const std::int64_t reference = _refDate->timeIntervalSince1970();
  // A period that ended before the reference date tells the phone nothing about this object; one
  // that ends exactly then stays. The list is cut to the limit only afterwards, so ended periods
  // do not use up places.
  std::erase_if(periods, [&](const TZPeriod& period) { return period.endInterval < reference; });
  if (periods.size() > static_cast<std::size_t>(limit)) periods.resize(static_cast<std::size_t>(limit));
  QVL_LOG("DST Periods: %@", describedPeriods(periods));
  for (const TZPeriod& period : periods) {
    std::string value;
    const std::string parts[] = {"TRUE", genTZValueForOffset(period.offset),
                                 _dates.genDate(CalendarDate(period.startInterval, zone)),
                                 _dates.genDate(CalendarDate(period.endInterval, zone))};
    // The count must match the number of parts above, and the last index tells genValuePart that
    // nothing follows.
    for (std::size_t index = 0; index < 4; ++index) genValuePart(&parts[index], value, index == 3);
    trimComponedPropValue(value);
    if (value.empty()) continue;
    if (const Status status = genItem("DAYLIGHT", {}, Value(value), false); failed(status)) return status;
    // Noted after the line was written, so `_zones` knows just the periods that the phone was
    // given.
    _zones.addWrittenPeriod(period);
  }
  return Status::Success;
}

Status VCalParser::genRules() {
  const Value* rules = objToDump().find(*keyFor("RRULE"));
  if (!rules) return Status::NoMatch;
  const Dictionary& record = objToDump();
  const bool birthday = isBirthdayEvent(record, record[RawPropertiesKey]);
  for (const Value& rule : rules->elements()) {
    if (!rule.dictionary()) continue;
    const std::optional<std::string> value = _rules.ruleText(*rule.dictionary(), record, birthday, writesAllDayEvent());
    // A rule that cannot be put into the phone's words fails the object, as an unreadable one does
    // in reading: written without it, the event would no longer recur as the record says.
    if (!value) return Status::RecurrenceRuleNotWritten;
    if (const Status status = genItem("RRULE", {}, Value(*value), false); failed(status)) return status;
  }
  return Status::Success;
}

Status VCalParser::genExceptionDates() {
  const Value* dates = objToDump().find(*keyFor("EXDATE"));
  if (!dates || dates->elements().empty()) return Status::NoMatch;
  const Names texts = _rules.exceptionDateTexts(dates->elements(), objToDump(), writesAllDayEvent());
  // The record has dates but none gave a text, so no line is written and the object goes on; an
  // EXDATE without a value would say nothing.
  if (texts.empty()) return Status::Success;
  // The dates share one line, joined by the semicolon that readExceptionDates splits at, whereas
  // each rule gets a line of its own.
  return genItem("EXDATE", {}, Value(join(texts, ";")), false);
}

Status VCalParser::genAlarms(int type) {
  const AlarmKind& kind = AlarmKinds[type];
  const Value* alarms = objToDump().find(*keyFor(kind.property));
  if (!alarms) return Status::NoMatch;
  for (const Value& alarm : alarms->elements()) {
    const std::optional<std::vector<std::optional<std::string>>> parts = _alarms.partTexts(type, alarm);
    if (!parts) return Status::EncodingFailed;
    std::string text;
    for (std::size_t index = 0; index < parts->size(); ++index) {
      const std::optional<std::string>& part = (*parts)[index];
      // A missing part is passed on as null instead of being skipped, because the parts of an
      // alarm are told apart by their position.
      genValuePart(part ? &*part : nullptr, text, index + 1 == parts->size());
    }
    trimComponedPropValue(text);
    // An alarm with nothing left after trimming gets no line, and the alarms after it are still
    // written.
    if (text.empty()) {
      QVL_LOG("Empty alarm provided !");
      continue;
    }
    if (const Status status = genItem(kind.property, {}, Value(text), false); failed(status)) return status;
  }
  return Status::Success;
}

// Phones that tell all-day, timed, recurring or birthday events apart by a category get the one that fits, and lose
// the ones that no longer do. A to-do's categories go back as they came; so do the phone's own, byte for byte, while a
// category that we add is written as any text value is.
Status VCalParser::genRawItems(const Value& rawProperties) {
  if (_isTodo) return CommonParser::genRawItems(rawProperties);
  Categories categories{rawProperties.elements(), {}};
  // A forced category overrules the other settings: the rest of the event's categories are removed
  // and this one stays or is added.
  if (!_vcal.forceCategories.empty()) {
    changeCategories(categories, nullptr, true, {_vcal.forceCategories});
  } else if (!_vcal.allDayCategories.empty() || !_vcal.timedCategories.empty()) {
    // Each kind of event loses the categories of the other kind. If timed events are marked
    // MEETING and all-day ones HOLIDAY, an all-day event that came with MEETING is written with
    // HOLIDAY instead.
    if (_isAllDayEvent) {
      changeCategories(categories, &_vcal.timedCategories, false, _vcal.allDayCategories);
    } else {
      changeCategories(categories, &_vcal.allDayCategories, false, _vcal.timedCategories);
    }
    if (_isRecurrent && !_vcal.recurrentCategories.empty()) {
      // Nothing is removed in this call, so a recurring event can carry this category beside the
      // one for all-day or timed events.
      changeCategories(categories, nullptr, false, _vcal.recurrentCategories);
    }
  }
  if (const Status status = CommonParser::genRawItems(Value(std::move(categories.raw))); failed(status)) {
    return status;
  }
  for (const std::string& added : categories.added) {
    if (const Status status = genItem("CATEGORIES", {}, Value(added), true); failed(status)) return status;
  }
  return Status::Success;
}

std::optional<std::string> VCalParser::categoryOf(const Value& raw) const {
  if (raw[RawNameKey].textValue() != "CATEGORIES" || !raw[RawValueKey].bytes()) return std::nullopt;
  const Parameters parameters = parametersFromValue(raw[RawParametersKey]);
  // The raw bytes are as the phone sent them, so the transfer encoding is undone first and the
  // charset after it. The result serves for comparing; the raw property itself stays unchanged.
  const Bytes decoded = decodeData(*raw[RawValueKey].bytes(), encodingFromParams(parameters));
  return std::string(trimmed(stringFromData(decoded, charsetFromParams(parameters), true, true)));
}

// Removes the listed categories, or with `removeAll` all but the defaults, and makes sure that one
// of the defaults is there. With defaults A and B, an event that has B keeps it and gets nothing
// new; an event with neither gets A. Empty defaults add nothing.
void VCalParser::changeCategories(Categories& categories, const Names* removeValues, bool removeAll,
                                  const Names& defaults) const {
  bool defaultFound = false;
  const auto removes = [&](const std::string& value) {
    // The defaults are checked first, so a category that is both a default and listed for removal
    // stays. The finding goes through a captured reference, since std::erase_if takes the
    // predicate by value.
    if (contains(defaults, value)) {
      defaultFound = true;
      return false;
    }
    if (!removeAll && !(removeValues && contains(*removeValues, value))) return false;
    QVL_LOG("Removing old %@ value: %@", "CATEGORIES", value);
    return true;
  };
  std::erase_if(categories.raw, [&](const Value& raw) {
    const std::optional<std::string> value = categoryOf(raw);
    return value && removes(*value);
  });
  // Categories added by an earlier call are swept by the same rule, so a second call neither
  // doubles a default that is already waiting to be written nor leaves one that it should remove.
  std::erase_if(categories.added, removes);
  if (!defaultFound && !defaults.empty()) {
    QVL_LOG("Adding default %@ value: %@", "CATEGORIES", defaults.front());
    categories.added.push_back(defaults.front());
  }
}

}  // namespace conduit::vobject

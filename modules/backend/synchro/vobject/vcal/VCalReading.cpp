// Reading one vCalendar object into an event or a to-do record.
#include "api/Schema.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcal;

namespace {

constexpr const char* StartKey = TavoxAttribute_Calendars_Event_StartDate;
constexpr const char* EndKey = TavoxAttribute_Calendars_Event_EndDate;
constexpr const char* ExDatesKey = TavoxAttribute_Calendars_Event_ExceptionDates;
constexpr std::size_t EntriesOfATypicalRecord = 16;

bool atMidnight(const CivilTime& time) { return time.hour == 0 && time.minute == 0 && time.second == 0; }

CalendarDate middayOf(const CivilTime& day) { return calcore::allDayDateWithYear(day.year, day.month, day.day); }

CalendarDate middayOfOwnDay(const CalendarDate& date) { return middayOf(date.local()); }

// A day alone, the start of a day or the end of one (24:00) names its day as written: a phone writes its all-day
// values so, in UTC as often as in local time. Any other time is an instant, whose day is the phone's. `daysBack` is
// what the date was moved back already, as an end at the midnight after the last day is.
CalendarDate middayOfDay(const CalendarDate& date, const std::optional<CivilTime>& written, int daysBack = 0) {
  if (written && (written->hour == 24 || atMidnight(*written))) return middayOf(*written).adding({.days = -daysBack});
  return middayOfOwnDay(date);
}

}  // namespace

void VCalParser::resetParseState() {
  _tz.reset();
  _daylights.clear();
  _parsedDateHadNoTime = _parsedDateTimeIs240000 = _isAllDayEvent = _isRecurrent = false;
  _parsedDateWritten.reset();
  _writtenStart.reset();
  _writtenEnd.reset();
  _writtenExDates.clear();
  // The entity line chooses these again; until then no property is read against the previous object's entity.
  _keys = nullptr;
  _isTodo = false;
}

std::optional<Dictionary> VCalParser::parseData(ByteView object) {
  resetParseState();
  QVL_LOG("vCal to parse:\n%@", std::string(asChars(object)));
  setDataToParse(object);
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
  const auto frame = [this](std::string_view keyword, std::string_view object) {
    if (const Status status = parseGivenWord(keyword); failed(status)) return status;
    parseWS();
    if (const Status status = parseGivenChar(':'); failed(status)) return status;
    parseWS();
    return parseGivenWord(object);
  };
  Status status = frame("BEGIN", "VCALENDAR");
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
    _keys = keysFor(_isTodo);
    mutableParsedData().reserve(EntriesOfATypicalRecord);
    mutableParsedData().set(TavoxRecordEntityNameKey,
                            _isTodo ? TavoxEntity_Calendars_Task : TavoxEntity_Calendars_Event);
  } else {
    QVL_LOG("Damned, unknown vCal entity type !");
    return Status::UnknownEntity;
  }
  parseWS();
  status = parseCRLF();
  if (!failed(status)) {
    while (isCRLF()) parseCRLF();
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
    status = parseGivenWord(_isTodo ? "VTODO" : "VEVENT");
  }
  if (failed(status)) return status;
  parseWS();
  while (isCRLF()) parseCRLF();
  postParsing();
  return Status::Success;
}

void VCalParser::addReaders() {
  const auto simple = [this](std::optional<Value> (VCalParser::*filter)(const std::string&)) {
    return [this, filter](ContentLine& line) { return parseSimpleValue(line, filter); };
  };
  addPropertyReader("DTSTART", [this](ContentLine& line) { return readStart(line); });
  addPropertyReader("DTEND", [this](ContentLine& line) { return readEnd(line); });
  addPropertyReader("DUE", [this](ContentLine& line) { return readDue(line); });
  addPropertyReader("COMPLETED", [this](ContentLine& line) {
    return parseSimpleValue(line,
                            _vcal.completionDateIsDateOnly ? &VCalParser::allDayDateFilter : &VCalParser::dateFilter);
  });
  for (const char* name : {"SUMMARY", "DESCRIPTION", "LOCATION", "URL"}) addPropertyReader(name, simple(nullptr));
  addPropertyReader("CLASS", simple(&VCalParser::mapCzClassFromClass));
  addPropertyReader("STATUS", simple(&VCalParser::mapCzStatusFromStatus));
  addPropertyReader("PRIORITY", simple(&VCalParser::mapCzPriorityFromPriority));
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
    const std::string version = decodedValue(line, false);
    if (version == "1.0") return Status::Success;
    QVL_LOG("vCal version not supported: %@", version);
    return Status::NoMatch;
  });
  addPropertyReader("TZ", [this](ContentLine& line) { return readTZ(line); });
  addPropertyReader("DAYLIGHT", [this](ContentLine& line) { return readDaylight(line); });
}

std::string VCalParser::decodedValue(const ContentLine& line, bool unescape) const {
  if (std::optional<std::string> plain = plainText(line.value, unescape)) return std::move(*plain);
  return std::string(trimmed(stringFromData(line.value, charsetFromParams(line.parameters), unescape, true)));
}

// Most values are ASCII that every charset reads alike ("+" starts a run in UTF-7), with no line end and nothing to
// unescape: they are their own text, and no converter need be asked.
std::optional<std::string> VCalParser::plainText(ByteView bytes, bool unescape) {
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
  if (!insideEntity(line)) return std::nullopt;
  return decodedValue(line, false);
}

const std::string* VCalParser::keyFor(std::string_view property) const {
  return _keys ? lookUp(_keys->keys, property) : nullptr;
}

const std::string* VCalParser::allowedKeyFor(std::string_view property) const {
  const std::string* key = keyFor(property);
  if (key && !key->empty()) return key;
  QVL_LOG("vCal property (%@) not allowed for entity type", property);
  return nullptr;
}

Status VCalParser::parseSimpleValue(ContentLine& line, std::optional<Value> (VCalParser::*filter)(const std::string&)) {
  if (!insideEntity(line)) return Status::Success;
  const std::string* key = allowedKeyFor(line.name);
  if (!key) return Status::Success;
  const std::string text = decodedValue(line, true);
  if (text.empty()) return Status::Success;
  Value value(text);
  if (filter) {
    std::optional<Value> filtered = (this->*filter)(text);
    if (!filtered) {
      QVL_LOG("Filtering method returned nil for value : %@", text);
      return Status::Success;
    }
    value = std::move(*filtered);
  }
  mutableParsedData().set(*key, std::move(value));
  return Status::Success;
}

std::optional<Value> VCalParser::dateFilter(const std::string& text) {
  std::optional<CalendarDate> date = parseDate(text);
  return date ? std::optional<Value>(Value(*date)) : std::nullopt;
}

std::optional<Value> VCalParser::allDayDateFilter(const std::string& text) {
  std::optional<CalendarDate> date = parseDate(text, true);
  return date ? std::optional<Value>(Value(*date)) : std::nullopt;
}

Status VCalParser::readStart(ContentLine& line) {
  _parsedDateHadNoTime = false;
  _parsedDateWritten.reset();
  const Status status = parseSimpleValue(line, &VCalParser::dateFilter);
  if (_parsedDateWritten) _writtenStart = _parsedDateWritten;
  if (failed(status) || !_parsedDateHadNoTime || !mutableParsedData().contains(StartKey)) return status;
  if (_vcal.allDayEventFormat == AllDayFormat::WithoutTime) {
    QVL_LOG("This is an AllDay event");
    _isAllDayEvent = true;
  } else {
    QVL_LOG("Received a start date without time: <%@>", std::string(asChars(line.value)));
  }
  return status;
}

Status VCalParser::readEnd(ContentLine& line) {
  _parsedDateHadNoTime = _parsedDateTimeIs240000 = false;
  _parsedDateWritten.reset();
  const Status status = parseSimpleValue(line, &VCalParser::dateFilter);
  if (_parsedDateWritten) _writtenEnd = _parsedDateWritten;
  Value* end = mutableParsedData().find(EndKey);
  if (failed(status) || !end || _isTodo) return status;
  const std::string written(asChars(line.value));
  if (_parsedDateHadNoTime) {
    if (_vcal.allDayEventFormat == AllDayFormat::WithoutTime) {
      _isAllDayEvent = true;
    } else {
      QVL_LOG("Received an end date without time (maybe allDayEventFormat flag is not correctly set): <%@>", written);
    }
  } else if (_parsedDateTimeIs240000) {
    if (_vcal.allDayEventFormat == AllDayFormat::OMA) {
      _isAllDayEvent = true;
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
  const Status status = parseSimpleValue(line, dateOnly ? &VCalParser::allDayDateFilter : &VCalParser::dateFilter);
  if (!failed(status) && _isTodo) mutableParsedData().set(TavoxAttribute_Calendars_Task_DueDateIsDateOnly, dateOnly);
  return status;
}

void VCalParser::postParsing() {
  if (!_isTodo) postParsingEvent();
  Dictionary& record = mutableParsedData();
  if (_isTodo && !record.contains(TavoxAttribute_Calendars_Task_Status)) {
    record.set(TavoxAttribute_Calendars_Task_Status, "none");
  }
  // Where the phone description lets alarms of one kind go nowhere, the other kind stays where it is.
  const std::string audioKey = *keyFor("AALARM"), displayKey = *keyFor("DALARM");
  if (_vcal.swapAudioAndDisplayAlarms && !audioKey.empty() && !displayKey.empty()) {
    Value audio = record.remove(audioKey);
    Value display = record.remove(displayKey);
    if (display.isPresent()) record.set(audioKey, std::move(display));
    if (audio.isPresent()) record.set(displayKey, std::move(audio));
  }
}

void VCalParser::postParsingEvent() {
  Dictionary& record = mutableParsedData();
  if (!_vcal.allDayCategories.empty()) {
    for (const Value& raw : record[RawPropertiesKey].elements()) {
      const std::optional<std::string> value = categoryOf(raw);
      if (value && contains(_vcal.allDayCategories, *value)) {
        QVL_LOG("Setting AllDay to event (CATEGORIES value is %@)", *value);
        _isAllDayEvent = true;
        break;
      }
    }
  }
  std::optional<CalendarDate> start = record[StartKey].date();
  std::optional<CalendarDate> end = record[EndKey].date();
  const AllDayFormat format = _vcal.allDayEventFormat;
  const bool midnightFormat = format == AllDayFormat::Midnight || format == AllDayFormat::FromMidnightTo235900 ||
                              format == AllDayFormat::CategoriesAndMidnight;
  bool endMovedBack = false;
  if (midnightFormat && start && end && atMidnight(start->local())) {
    const CivilTime endTime = end->local();
    if (atMidnight(endTime)) {
      _isAllDayEvent = true;
      end = end->adding({.days = -1});
      endMovedBack = true;
    } else if (endTime.hour == 23 && endTime.minute == 59) {
      _isAllDayEvent = true;
    }
  }
  // An all-day end without start, written at the midnight after the last day, still ends on that day.
  if (midnightFormat && !start && end && _isAllDayEvent && atMidnight(end->local())) {
    end = end->adding({.days = -1});
    endMovedBack = true;
  }
  record.set(TavoxAttribute_Calendars_Event_AllDay, _isAllDayEvent);
  bool endIsStart = false;
  if (start && end && *start > *end) {
    record.set(EndKey, *start);
    end = start;
    endIsStart = true;
  }
  if (_isAllDayEvent) setAllDayDays(record, start, end, endMovedBack, endIsStart);
  if (Value* rules = record.find(*keyFor("RRULE")); rules && rules->array()) normalizeRules(*rules->array());
  // Two times of one day are one exception date once both stand for the day.
  if (Value* dates = record.find(ExDatesKey); dates && dates->array()) {
    if (_vcal.exDatesAreDateOnly && !_isAllDayEvent) {
      for (Value& date : *dates->array()) date = Value(middayOfOwnDay(*date.date()));
    }
    *dates = Value(calcore::normalizedExDates(*dates->array()));
  }
}

// An all-day event is kept from noon GMT of its first day to noon GMT of the day after its last.
void VCalParser::setAllDayDays(Dictionary& record, const std::optional<CalendarDate>& start,
                               std::optional<CalendarDate> end, bool endMovedBack, bool endIsStart) {
  const bool hadExDates = record.contains(ExDatesKey);
  // Without an end the event lasts its one day. An end without start is still the day after the last.
  if (!end) endIsStart = true;
  if (!end) end = start;
  const std::optional<CalendarDate> first =
      start ? std::optional<CalendarDate>(middayOfDay(*start, _writtenStart)) : std::nullopt;
  if (first) record.set(StartKey, *first);
  if (end) {
    const CalendarDate last = endIsStart ? *first : middayOfDay(*end, _writtenEnd, endMovedBack ? 1 : 0);
    record.set(EndKey, last.adding({.days = 1}));
  }
  if (hadExDates && _vcal.allDayEventFormat != AllDayFormat::None) {
    Array& dates = *record.find(ExDatesKey)->array();
    for (std::size_t index = 0; index < dates.size(); ++index) {
      const std::optional<CivilTime> written =
          index < _writtenExDates.size() ? _writtenExDates[index] : std::optional<CivilTime>();
      dates[index] = Value(middayOfDay(*dates[index].date(), written));
    }
  }
}

// The normalisation gives a yearly rule the start's month; a rule by day of the year has none, and would become
// another rule.
void VCalParser::normalizeRules(Array& rules) const {
  const Dictionary& record = parsedData();
  std::vector<bool> byYearDay;
  for (const Value& rule : rules) {
    byYearDay.push_back(rule[TavoxAttribute_Calendars_Recurrence_Byyearday].isPresent() &&
                        rule[TavoxAttribute_Calendars_Recurrence_Bymonth].isAbsent());
  }
  calcore::normalizeRecurrences(rules, record[StartKey].date(), std::nullopt, _isAllDayEvent,
                                _vcal.untilDateIsDateOnly);
  for (std::size_t index = 0; index < rules.size(); ++index) {
    if (byYearDay[index] && rules[index].dictionary()) {
      rules[index].dictionary()->remove(TavoxAttribute_Calendars_Recurrence_Bymonth);
    }
  }
}

}  // namespace conduit::vobject

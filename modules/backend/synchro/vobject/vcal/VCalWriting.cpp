// Writing one event or to-do record as a vCalendar object.
#include "api/Schema.h"
#include "backend/support/Log.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcal;

namespace {

constexpr const char* StartKey = TavoxAttribute_Calendars_Event_StartDate;
constexpr const char* EndKey = TavoxAttribute_Calendars_Event_EndDate;

// Where the phone description lets alarms of one kind go nowhere, the other kind stays where it is.
void swapAlarms(Dictionary& record, const std::string& audioKey, const std::string& displayKey) {
  if (audioKey.empty() || displayKey.empty()) return;
  // Both values are taken out before either is put back, so neither overwrites the other. If only
  // one kind is present, it moves and its old key stays absent.
  Value audio = record.remove(audioKey);
  Value display = record.remove(displayKey);
  if (display.isPresent()) record.set(audioKey, std::move(display));
  if (audio.isPresent()) record.set(displayKey, std::move(audio));
}

// The day of `day` at the time of day of `time`, in the zone of `time`.
CalendarDate withTimeOf(const CalendarDate& day, const CalendarDate& time) {
  const CivilTime clock = time.local();
  return CalendarDate(day.local().at(clock.hour, clock.minute, clock.second), time.timeZone());
}

}  // namespace

// Clears what the previous record left behind. genDaylight appends to _writtenPeriods, so without
// this the periods of one record would carry over to the next. _isTodo and _keys are not touched
// here; preGeneration sets them from the record's entity.
void VCalParser::resetGenerationState() {
  _curTriggerDate.reset();
  _isAllDayEvent = _isRecurrent = false;
  _refDate.reset();
  _refTZ.reset();
  _genLocalDatesForCurrentVCal = !_vcal.supportsGMTDates;
  _writtenStandardOffset.reset();
  _writtenPeriods.clear();
}

// On failure the caller gets nothing, not the part generated up to that point.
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
  // Has to come first: genCalProps needs the reference date found here, and the date writers need
  // the record as this step leaves it. An unknown entity ends the work before a byte of the frame
  // is appended.
  if (const Status status = preGeneration(); failed(status)) return status;
  appendText("BEGIN:VCALENDAR\r\n");
  genCalProps();
  if (const Status status = genCalEntity(); failed(status)) return status;
  appendText("END:VCALENDAR");
  return Status::Success;
}

// Settles the facts that the writers share: the kind of object, its reference date and zone, and
// whether it is all-day or recurrent. It may also change the record being written, by moving
// all-day times and swapping alarms.
Status VCalParser::preGeneration() {
  Dictionary& record = objToDump();
  _isAllDayEvent = record[TavoxAttribute_Calendars_Event_AllDay].boolValue();
  const std::string& entity = record[TavoxRecordEntityNameKey].textValue();
  if (entity == TavoxEntity_Calendars_Event) {
    _isTodo = false;
    _refDate = record[StartKey].date();
    // _refTZ is set only from a date that carries a time of day; for an all-day event it stays
    // empty, and so the zone check further down is skipped.
    if (_refDate && !_isAllDayEvent) _refTZ = _refDate->timeZone();
  } else if (entity == TavoxEntity_Calendars_Task) {
    _isTodo = true;
    _refDate = record[TavoxAttribute_Calendars_Task_DueDate].date();
    bool dateOnly = _vcal.dueDateIsDateOnly;
    // A to-do without a due date is placed by its completion date, and the date-only setting has
    // to follow the date that was chosen. With neither date, _refDate stays empty and genCalProps
    // writes no zone lines.
    if (!_refDate) {
      _refDate = record[TavoxAttribute_Calendars_Task_CompletionDate].date();
      dateOnly = _vcal.completionDateIsDateOnly;
    }
    if (_refDate && !dateOnly) _refTZ = _refDate->timeZone();
  } else {
    QVL_LOG("Damned, unknown vCal entity type !");
    _keys = nullptr;
    return Status::UnknownEntity;
  }
  _keys = keysFor(_isTodo);
  // This case is only logged; the object is still written.
  if (!_vcal.supportsTZ && _refTZ && !(*_refTZ == phoneZone())) {
    QVL_LOG(
        "Received an event or task expressed in another TZ than device TZ, but device doesn't support TZ "
        "property: %@",
        record);
  }
  const Value& rules = record[*keyFor("RRULE")];
  _isRecurrent = !rules.elements().empty();
  // Must run before the swap below. It prefers the audio alarm, and after the swap it would find
  // the display alarm under that key.
  if (_isAllDayEvent && _vcal.setAllDayTimeWithAlarmTime) setAllDayTimeFromAlarm(record);
  // The flag starts as the opposite of supportsGMTDates, and this can only turn local dates on,
  // never off.
  if (_isAllDayEvent && _vcal.allDayInLocalDateTime) _genLocalDatesForCurrentVCal = true;
  if (_vcal.swapAudioAndDisplayAlarms) swapAlarms(record, *keyFor("AALARM"), *keyFor("DALARM"));
  return Status::Success;
}

// Phones that keep no all-day events show the day at the time that its alarm rings.
void VCalParser::setAllDayTimeFromAlarm(Dictionary& record) {
  const Array& audio = record[*keyFor("AALARM")].elements();
  const Array& display = record[*keyFor("DALARM")].elements();
  // `alarm` points into the record, so its time is read out before the record is changed below.
  const Value* alarm = !audio.empty() ? &audio.front() : !display.empty() ? &display.front() : nullptr;
  if (!alarm) return;
  std::optional<CalendarDate> time = (*alarm)[TavoxAttribute_Calendars_AudioAlarm_Triggerdate].date();
  const std::optional<CalendarDate> start = record[StartKey].date();
  if (!time) {
    const Value& duration = (*alarm)[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
    if (start && duration.isNumber()) {
      time = start->addingSeconds(duration.int64Value());
    } else {
      QVL_LOG("No alarm duration for : %@", *alarm);
      return;
    }
  }
  if (start) {
    QVL_LOG("Replacing StartDate time (%@) by Alarm time (%@)", *start, *time);
    // Only the clock is taken from the alarm, not its day. An alarm one hour before a start at
    // 00:00 on the 5th rings at 23:00 on the 4th, yet the start becomes 23:00 on the 5th. The end
    // gets the same clock, so the event still spans as many days.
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
  if (!supportsTZForCurrentVCal() || !_refDate) return;
  genTZ();
  if (_vcal.supportsDAYLIGHT) genDaylight();
  // The same offset that genTZ writes. It stays empty when the return above is taken, so a value
  // here means that the object describes its zone.
  _writtenStandardOffset = standardOffset(referenceZone());
}

Status VCalParser::genCalEntity() {
  const std::string_view entity = _isTodo ? "VTODO" : "VEVENT";
  appendText("BEGIN:");
  appendText(entity);
  appendText("\r\n");
  // The views point into the strings of _vCalPropGenerated, which must not change until genItems
  // returns.
  const std::vector<std::string_view> order(_vCalPropGenerated.begin(), _vCalPropGenerated.end());
  if (const Status status = genItems(order); failed(status)) return status;
  if (const Status status = genRawItems(objToDump()[RawPropertiesKey]); failed(status)) return status;
  appendText("END:");
  appendText(entity);
  appendText("\r\n");
  return Status::Success;
}

// The writers look up key and value when they run, not when they are added, so one set serves both
// events and to-dos as _keys changes from record to record. NoMatch reports that the record has
// nothing to write for the property. The lambdas keep bare pointers to the property names, so pass
// only names that live as long as the parser, such as literals.
void VCalParser::addWriters() {
  // Every text is escaped as the reader unescapes it, so that a phone that escapes backslashes keeps them. Without
  // such a setting, as on most phones, escaping changes nothing.
  const auto text = [this](const char* property) {
    return [this, property] {
      const std::string* key = keyFor(property);
      if (!key || key->empty()) return Status::NoMatch;
      const Value& value = objToDump()[*key];
      return value.isAbsent() ? Status::NoMatch : genItem(property, {}, value, true);
    };
  };
  const auto mapped = [this](const char* property, std::optional<std::string> (VCalParser::*map)(const Value&) const) {
    return [this, property, map] {
      const std::string* key = keyFor(property);
      if (!key || key->empty()) return Status::NoMatch;
      const Value& value = objToDump()[*key];
      if (value.isAbsent()) return Status::NoMatch;
      const std::optional<std::string> phoneValue = (this->*map)(value);
      // A value that has no phone form drops the property instead of writing it empty.
      return phoneValue ? genItem(property, {}, Value(*phoneValue), true) : Status::NoMatch;
    };
  };
  addPropertyWriter("DTSTART", [this] { return genStart(); });
  addPropertyWriter("DTEND", [this] { return genEnd(); });
  addPropertyWriter("COMPLETED",
                    [this] { return genDateProperty("COMPLETED", TimeFormat::Plain, _vcal.completionDateIsDateOnly); });
  addPropertyWriter("DUE", [this] { return genDue(); });
  addPropertyWriter("CLASS", mapped("CLASS", &VCalParser::mapClassFromCzClass));
  addPropertyWriter("STATUS", mapped("STATUS", &VCalParser::mapStatusFromCzStatus));
  addPropertyWriter("PRIORITY", mapped("PRIORITY", &VCalParser::mapPriorityFromCzPriority));
  for (int type = 0; type < 3; ++type) {
    // `type` is captured by value, since the writer runs long after the loop variable is gone.
    addPropertyWriter(AlarmKinds[type].property, [this, type] { return genAlarms(type); });
  }
  addPropertyWriter("RRULE", [this] { return genRules(); });
  addPropertyWriter("EXDATE", [this] { return genExceptionDates(); });
  for (const char* property : {"SUMMARY", "DESCRIPTION", "LOCATION", "URL"})
    addPropertyWriter(property, text(property));
}

// Gives NoMatch when this kind of object has no key for the property or the record holds no date
// under it. The date is already formatted, so it is written without the escaping that texts get.
Status VCalParser::genDateProperty(std::string_view property, TimeFormat format, bool dateOnly) {
  const std::string* key = keyFor(property);
  if (!key || key->empty()) return Status::NoMatch;
  const std::optional<CalendarDate> date = objToDump()[*key].date();
  if (!date) return Status::NoMatch;
  return genItem(property, {}, Value(genDate(*date, format, false, dateOnly)), false);
}

Status VCalParser::genStart() {
  return genDateProperty("DTSTART", _isAllDayEvent ? startTimeFormat(_vcal.allDayEventFormat) : TimeFormat::Plain,
                         _isAllDayEvent);
}

// A record's all-day end is the day after the last; most formats write the last day itself.
Status VCalParser::genEnd() {
  if (_isTodo) return Status::NoMatch;
  const std::optional<CalendarDate> end = objToDump()[EndKey].date();
  if (!end) return Status::NoMatch;
  if (!_isAllDayEvent) return genDateProperty("DTEND", TimeFormat::Plain, false);
  const AllDayFormat format = _vcal.allDayEventFormat;
  // A one-day event on the 5th ends on the 6th in the record. The two midnight formats write the
  // 6th, the others the 5th. A new format that keeps the exclusive end has to be listed here.
  const bool movesBack = format != AllDayFormat::Midnight && format != AllDayFormat::CategoriesAndMidnight;
  const CalendarDate written = movesBack ? end->adding({.days = -1}) : *end;
  return genItem("DTEND", {}, Value(genDate(written, endTimeFormat(format), false, true)), false);
}

Status VCalParser::genDue() {
  // Either the phone's setting or the record's own flag is enough to make the due date date-only.
  const bool dateOnly =
      _vcal.dueDateIsDateOnly || objToDump()[TavoxAttribute_Calendars_Task_DueDateIsDateOnly].boolValue();
  return genDateProperty("DUE", _vcal.dueDateAtMidnight ? TimeFormat::Midnight : TimeFormat::Plain, dateOnly);
}

// Phones that tell all-day, timed, recurring or birthday events apart by a category get the one that fits, and lose
// the ones that no longer do. A to-do's categories go back as they came; so do the phone's own, byte for byte, while a
// category that we add is written as any text value is.
Status VCalParser::genRawItems(const Value& rawProperties) {
  if (_isTodo) return CommonParser::genRawItems(rawProperties);
  Categories categories{rawProperties.elements(), {}};
  if (!_vcal.forceCategories.empty()) {
    changeCategories(categories, nullptr, true, {_vcal.forceCategories});
  } else if (!_vcal.allDayCategories.empty() || !_vcal.timedCategories.empty()) {
    if (_isAllDayEvent) {
      // Suppose the all-day list holds HOLIDAY and the timed list MEETING: an all-day event that
      // came with MEETING loses it and gets HOLIDAY. If it already has HOLIDAY, nothing is added.
      changeCategories(categories, &_vcal.timedCategories, false, _vcal.allDayCategories);
    } else {
      changeCategories(categories, &_vcal.allDayCategories, false, _vcal.timedCategories);
    }
    if (_isRecurrent && !_vcal.recurrentCategories.empty()) {
      // With no list and removeAll false, this call removes nothing; it only adds the first
      // recurrent category when none of them is there yet, counting one that the call above may
      // have added.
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

// The raw bytes are kept as the phone sent them, so transfer encoding and charset are undone
// before comparing. The value is taken whole, not split at separators. Other properties, and
// entries without bytes, give nothing and are therefore never removed by changeCategories.
std::optional<std::string> VCalParser::categoryOf(const Value& raw) const {
  if (raw[RawNameKey].textValue() != "CATEGORIES" || !raw[RawValueKey].bytes()) return std::nullopt;
  const Parameters parameters = parametersFromValue(raw[RawParametersKey]);
  const Bytes decoded = decodeData(*raw[RawValueKey].bytes(), encodingFromParams(parameters));
  return std::string(trimmed(stringFromData(decoded, charsetFromParams(parameters), true, true)));
}

// Removes the values in `removeValues`, or all of them with `removeAll`, but keeps any that is
// also in `defaults`. If none of the defaults was found, the first one is added; empty defaults
// add nothing.
void VCalParser::changeCategories(Categories& categories, const Names* removeValues, bool removeAll,
                                  const Names& defaults) const {
  bool defaultFound = false;
  // Besides deciding, this notes in defaultFound that a default is present. It captures by
  // reference, so the note survives even if erase_if copies the predicate, and both passes must be
  // over before defaultFound is tested.
  const auto removes = [&](const std::string& value) {
    // Tested before removal, so a category that stands in both lists stays.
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
  std::erase_if(categories.added, removes);
  if (!defaultFound && !defaults.empty()) {
    QVL_LOG("Adding default %@ value: %@", "CATEGORIES", defaults.front());
    categories.added.push_back(defaults.front());
  }
}

}  // namespace conduit::vobject

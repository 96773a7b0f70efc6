// Alarms: AALARM, DALARM and MALARM values, part by part as the alarm-part table says. An audio and a display alarm
// at one instant are two alarms: the phone keeps both, and so does the computer.
#include "backend/support/Log.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcal;

std::optional<Value> VCalParser::readAlarmPart(const AlarmPart& part, const std::string& text) {
  switch (part.parse) {
    case AlarmValueOperation::Date:
      return dateFilter(text);
    case AlarmValueOperation::Integer:
      return Value(leadingInteger(text));
    case AlarmValueOperation::Duration: {
      const std::optional<CivilSpan> span = parseDuration(text);
      if (!span) return std::nullopt;
      return Value(Array{Value(span->years), Value(span->months), Value(span->days), Value(span->hours),
                         Value(span->minutes), Value(span->seconds)});
    }
    case AlarmValueOperation::String:
    case AlarmValueOperation::None:
      return Value(text);
  }
  return Value(text);
}

Dictionary VCalParser::parseAlarmParts(std::string_view value, int type) {
  const std::vector<AlarmPart>& parts = _alarmParts[static_cast<std::size_t>(type)];
  Dictionary alarm;
  std::size_t index = 0;
  for (std::size_t part = 0; part < parts.size() && index < value.size(); ++part) {
    const std::string text = nextComponent(value, index);
    if (text.empty() || parts[part].key.empty()) continue;
    std::optional<Value> read = readAlarmPart(parts[part], text);
    if (!read) {
      QVL_LOG("Alarm Part parsing method failed for : %@", text);
      continue;
    }
    alarm.set(parts[part].key, std::move(*read));
  }
  if (index < value.size()) QVL_LOG("Alarm value not totally parsed : %@", value);
  return alarm;
}

Status VCalParser::readAlarm(ContentLine& line, int type) {
  const std::optional<std::string> text = entityText(line);
  if (!text || text->empty()) return Status::Success;
  Dictionary alarm = parseAlarmParts(*text, type);
  const AlarmKind& kind = AlarmKinds[type];
  // A repeat interval is read as calendar units, and kept as the seconds that they make from the trigger.
  if (Value* interval = alarm.find(kind.intervalKey);
      interval && interval->array() && interval->elements().size() == 6) {
    const Array& parts = interval->elements();
    const CivilSpan span{parts[0].int64Value(), parts[1].int64Value(), parts[2].int64Value(),
                         parts[3].int64Value(), parts[4].int64Value(), parts[5].int64Value()};
    const std::optional<CalendarDate> trigger = alarm[kind.triggerKey].date();
    const CalendarDate from = trigger.value_or(CalendarDate(0));
    const CalendarDate repeated = from.adding(span);
    if (isWithinVCalYears(repeated)) {
      *interval = Value(repeated.timeIntervalSince(from));
    } else {
      QVL_LOG("Alarm Part parsing method failed for : %@", *interval);
      alarm.remove(kind.intervalKey);
    }
  }
  if (alarm.empty()) {
    QVL_LOG("Skipping empty alarm (%@)", *text);
    return Status::Success;
  }
  if (const std::string* key = allowedKeyFor(kind.property))
    mutableParsedData().arrayAt(*key).push_back(Value(std::move(alarm)));
  return Status::Success;
}

std::optional<std::string> VCalParser::genAlarmPart(const AlarmPart& part, const Value& value) {
  switch (part.gen) {
    case AlarmValueOperation::Date:
      if (const std::optional<CalendarDate> date = value.date()) return genDate(*date);
      return std::nullopt;
    case AlarmValueOperation::Integer:
      if (!value.isNumber()) return std::nullopt;
      return std::to_string(value.int64Value());
    case AlarmValueOperation::Duration:
      if (!value.isNumber()) return std::nullopt;
      return genDuration(value.int64Value());
    case AlarmValueOperation::String:
      if (!value.text()) return std::nullopt;
      return *value.text();
    case AlarmValueOperation::None:
      if (value.text()) return *value.text();
      QVL_LOG("No alarm part generation method defined !");
      return value.isNumber() ? std::optional<std::string>(std::to_string(value.int64Value())) : std::nullopt;
  }
  return std::nullopt;
}

Status VCalParser::genAlarms(int type) {
  const AlarmKind& kind = AlarmKinds[type];
  const Value* alarms = objToDump().find(*keyFor(kind.property));
  if (!alarms) return Status::NoMatch;
  const std::vector<AlarmPart>& parts = _alarmParts[static_cast<std::size_t>(type)];
  for (const Value& alarm : alarms->elements()) {
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
      const Value& value = alarm[parts[index].key];
      std::optional<std::string> part;
      if (value.isPresent()) {
        if (index == 0) _curTriggerDate = value.date();
        part = genAlarmPart(parts[index], value);
        if (!part) {
          QVL_LOG("Alarm Part generation method failed for : %@", value);
          _curTriggerDate.reset();
          return Status::EncodingFailed;
        }
      }
      genValuePart(part ? &*part : nullptr, text, index + 1 == parts.size());
    }
    _curTriggerDate.reset();
    trimComponedPropValue(text);
    if (text.empty()) {
      QVL_LOG("Empty alarm provided !");
      continue;
    }
    if (const Status status = genItem(kind.property, {}, Value(text), false); failed(status)) return status;
  }
  return Status::Success;
}

}  // namespace conduit::vobject

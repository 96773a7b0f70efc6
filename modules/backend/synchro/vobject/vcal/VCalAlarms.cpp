#include "backend/synchro/vobject/vcal/VCalAlarms.h"

#include "backend/support/Log.h"
#include "backend/synchro/vobject/vcal/VCalDates.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcal;

std::optional<Value> VCalAlarms::readPart(const AlarmPart& part, const std::string& text) {
  switch (part.parse) {
    case AlarmValueOperation::Date: {
      const std::optional<CalendarDate> date = _dates.parseDate(text);
      return date ? std::optional<Value>(Value(*date)) : std::nullopt;
    }
    case AlarmValueOperation::Integer:
      return Value(leadingInteger(text));
    case AlarmValueOperation::Duration: {
      const std::optional<CivilSpan> span = VCalDates::parseDuration(text);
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

std::optional<Dictionary> VCalAlarms::read(int type, const std::vector<std::string>& components) {
  const std::vector<AlarmPart>& parts = _parts[static_cast<std::size_t>(type)];
  Dictionary alarm;
  for (std::size_t part = 0; part < parts.size() && part < components.size(); ++part) {
    const std::string& text = components[part];
    if (text.empty() || parts[part].key.empty()) continue;
    std::optional<Value> read = readPart(parts[part], text);
    if (!read) {
      QVL_LOG("Alarm Part parsing method failed for : %@", text);
      continue;
    }
    alarm.set(parts[part].key, std::move(*read));
  }
  const AlarmKind& kind = AlarmKinds[type];
  // A repeat interval is read as calendar units, and kept as the seconds that they make from the trigger.
  if (Value* interval = alarm.find(kind.intervalKey);
      interval && interval->array() && interval->elements().size() == 6) {
    const Array& spanParts = interval->elements();
    const CivilSpan span{spanParts[0].int64Value(), spanParts[1].int64Value(), spanParts[2].int64Value(),
                         spanParts[3].int64Value(), spanParts[4].int64Value(), spanParts[5].int64Value()};
    const std::optional<CalendarDate> trigger = alarm[kind.triggerKey].date();
    const CalendarDate from = trigger.value_or(CalendarDate(0));
    const CalendarDate repeated = from.adding(span);
    if (VCalDates::isWithinVCalYears(repeated)) {
      *interval = Value(repeated.timeIntervalSince(from));
    } else {
      QVL_LOG("Alarm Part parsing method failed for : %@", *interval);
      alarm.remove(kind.intervalKey);
    }
  }
  if (alarm.empty()) return std::nullopt;
  return alarm;
}

std::optional<std::string> VCalAlarms::partText(const AlarmPart& part, const Value& value) const {
  switch (part.gen) {
    case AlarmValueOperation::Date:
      if (const std::optional<CalendarDate> date = value.date()) return _dates.genDate(*date);
      return std::nullopt;
    case AlarmValueOperation::Integer:
      if (!value.isNumber()) return std::nullopt;
      return std::to_string(value.int64Value());
    case AlarmValueOperation::Duration:
      if (!value.isNumber()) return std::nullopt;
      return _dates.genDuration(value.int64Value());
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

// Durations are measured from the alarm's trigger, its first part; without one there is nothing to measure from.
std::optional<std::vector<std::optional<std::string>>> VCalAlarms::partTexts(int type, const Value& alarm) {
  const std::vector<AlarmPart>& parts = _parts[static_cast<std::size_t>(type)];
  std::vector<std::optional<std::string>> texts;
  texts.reserve(parts.size());
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Value& value = alarm[parts[index].key];
    std::optional<std::string> text;
    if (value.isPresent()) {
      if (index == 0) _dates.measureDurationsFrom(value.date());
      text = partText(parts[index], value);
      if (!text) {
        QVL_LOG("Alarm Part generation method failed for : %@", value);
        _dates.measureDurationsFrom(std::nullopt);
        return std::nullopt;
      }
    }
    texts.push_back(std::move(text));
  }
  _dates.measureDurationsFrom(std::nullopt);
  return texts;
}

}  // namespace conduit::vobject

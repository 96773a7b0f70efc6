// STATUS, CLASS and PRIORITY: the phone description's value mapping where it gives one, else the built-in rules.
#include <cmath>
#include <limits>

#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "platform/Text.h"

namespace conduit::vobject {
namespace {

// Priorities far outside any scale still give a number, the nearest that 32 bits hold.
int saturated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace

// Some phones shorten the to-do status to "ACTION".
std::optional<Value> VCalParser::mapCzStatusFromStatus(const std::string& text) {
  const std::string status = text == "ACTION" ? "NEEDS ACTION" : text;
  const Mapping& mapping = _isTodo ? _mapperTaskStatus : _mapperEventStatus;
  if (mapping) return mapping->CzValueFomTransportValue(Value(status));
  const NameMap<std::string>& table = _isTodo ? _vCalStatus2CorlaneTask : _vCalStatus2CorlaneEvent;
  if (const std::string* engine = lookUp(table, status)) return Value(*engine);
  return Value(_isTodo ? "needsaction" : "tentative");
}

std::optional<std::string> VCalParser::mapStatusFromCzStatus(const Value& status) const {
  const Mapping& mapping = _isTodo ? _mapperTaskStatus : _mapperEventStatus;
  if (mapping) {
    const std::optional<Value> phone = mapping->transportValueFromCzValue(status);
    return phone && phone->text() ? std::optional<std::string>(*phone->text()) : std::nullopt;
  }
  const NameMap<std::string>& table = _isTodo ? _corlaneTaskStatus2vCal : _corlaneEventStatus2vCal;
  const std::string* phone = lookUp(table, status.textValue());
  return phone ? std::optional<std::string>(*phone) : std::nullopt;
}

std::optional<Value> VCalParser::mapCzClassFromClass(const std::string& text) {
  const Mapping& mapping = _isTodo ? _mapperTaskClassification : _mapperEventClassification;
  if (mapping) return mapping->CzValueFomTransportValue(Value(text));
  return Value(lowercaseASCII(text));
}

std::optional<std::string> VCalParser::mapClassFromCzClass(const Value& classification) const {
  const Mapping& mapping = _isTodo ? _mapperTaskClassification : _mapperEventClassification;
  if (mapping) {
    const std::optional<Value> phone = mapping->transportValueFromCzValue(classification);
    return phone && phone->text() ? std::optional<std::string>(*phone->text()) : std::nullopt;
  }
  if (!classification.text()) return std::nullopt;
  return uppercaseASCII(*classification.text());
}

// The engine counts 1 to 9, the phone 1 to "priorityMax"; 0 means no priority on both. A scale of one step cannot be
// stretched, so its numbers are kept as the phone gave them.
std::optional<Value> VCalParser::mapCzPriorityFromPriority(const std::string& text) {
  const int phone = leadingInteger(text);
  const Mapping& mapping = _isTodo ? _mapperTaskPriority : _mapperEventPriority;
  if (mapping) return mapping->CzValueFomTransportValue(Value(std::to_string(phone)));
  const int maximum = _vcal.priorityMax;
  if (phone == 0 || maximum == 1) return Value(phone);
  return Value(saturated(std::rint((phone - 1.0) * 8.0 / (maximum - 1.0)) + 1.0));
}

std::optional<std::string> VCalParser::mapPriorityFromCzPriority(const Value& priority) const {
  const Mapping& mapping = _isTodo ? _mapperTaskPriority : _mapperEventPriority;
  if (mapping) {
    const std::optional<Value> phone = mapping->transportValueFromCzValue(priority);
    if (!phone || phone->isAbsent()) return std::nullopt;
    return phone->text() ? *phone->text() : std::to_string(phone->int64Value());
  }
  const int engine = priority.text() ? leadingInteger(*priority.text()) : priority.intValue();
  if (engine == 0) return "0";
  return std::to_string(saturated(std::rint((engine - 1.0) * (_vcal.priorityMax - 1.0) / 8.0) + 1.0));
}

}  // namespace conduit::vobject

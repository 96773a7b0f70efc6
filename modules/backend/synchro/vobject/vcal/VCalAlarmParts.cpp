#include "backend/synchro/vobject/vcal/VCalAlarmParts.h"

#include <string_view>

#include "backend/support/Log.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"

namespace conduit::vobject {
namespace {

// The operation names that phone descriptions use, reading and writing.
constexpr std::pair<std::string_view, AlarmValueOperation> OperationNames[] = {
    {"parseDate:", AlarmValueOperation::Date},       {"genDate:", AlarmValueOperation::Date},
    {"parseInt:", AlarmValueOperation::Integer},     {"genInt:", AlarmValueOperation::Integer},
    {"copyString:", AlarmValueOperation::String},    {"parseDuration:", AlarmValueOperation::Duration},
    {"genDuration:", AlarmValueOperation::Duration},
};

AlarmValueOperation operationNamed(const Value& name) {
  for (const auto& [known, operation] : OperationNames) {
    if (name.textValue() == known) return operation;
  }
  if (name.isPresent()) QVL_LOG("Unknown alarm part method: %@", name);
  return AlarmValueOperation::None;
}

}  // namespace

AlarmParts defaultAlarmParts() {
  AlarmParts parts;
  for (std::size_t kind = 0; kind < parts.size(); ++kind) {
    parts[kind].push_back(
        {std::string(vcal::AlarmKinds[kind].triggerKey), AlarmValueOperation::Date, AlarmValueOperation::Date});
  }
  return parts;
}

std::optional<AlarmParts> alarmPartsFromValue(const Value& value) {
  const Array* kinds = value.array();
  if (!kinds || kinds->size() != 3) return std::nullopt;
  AlarmParts parts;
  for (std::size_t kind = 0; kind < parts.size(); ++kind) {
    for (const Value& description : (*kinds)[kind].elements()) {
      parts[kind].push_back({description["CorlaneKey"].textValue(), operationNamed(description["ParseMethod"]),
                             operationNamed(description["GenMethod"])});
    }
  }
  return parts;
}

}  // namespace conduit::vobject

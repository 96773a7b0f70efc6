#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

// What the value of an alarm property holds, part by part, for each alarm kind (audio, display, mail): the record key
// that each part fills and the value operations that read and write it, by name. A phone description may replace the
// table; the names it can give are those of `AlarmValueOperation`. Constant once made; any thread.
namespace conduit::vobject {

enum class AlarmValueOperation { None, Date, Integer, String, Duration };

struct AlarmPart {
  std::string key;  // Empty: the part is skipped.
  AlarmValueOperation parse = AlarmValueOperation::None;
  AlarmValueOperation gen = AlarmValueOperation::None;
};

using AlarmParts = std::array<std::vector<AlarmPart>, 3>;

// One part per kind, the trigger date: snooze, repeat count and content are not read.
AlarmParts defaultAlarmParts();
// An array of three arrays of {"CorlaneKey", "ParseMethod", "GenMethod"}; nothing for anything else.
std::optional<AlarmParts> alarmPartsFromValue(const Value& value);

}  // namespace conduit::vobject

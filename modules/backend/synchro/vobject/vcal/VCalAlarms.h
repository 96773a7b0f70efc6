#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/synchro/vobject/vcal/VCalAlarmParts.h"
#include "platform/Value.h"

namespace conduit::vobject {

class VCalDates;

// The values of AALARM, DALARM and MALARM lines, part by part as the alarm-part table says. An audio and a display
// alarm at one instant are two alarms: the phone keeps both, and so does the computer. `type` is the alarm kind's
// index in that table.
class VCalAlarms {
 public:
  explicit VCalAlarms(VCalDates& dates) : _dates(dates) {}

  // The built-in table, which a phone description may replace.
  AlarmParts& parts() { return _parts; }
  std::size_t partCount(int type) const { return _parts[static_cast<std::size_t>(type)].size(); }

  // The alarm that the components of a value make, the first component the first part; nothing for one that fills no
  // part.
  std::optional<Dictionary> read(int type, const std::vector<std::string>& components);
  // The text of each part, none where the alarm has no such value; nothing for an alarm that a part cannot be
  // written of.
  std::optional<std::vector<std::optional<std::string>>> partTexts(int type, const Value& alarm);

 private:
  std::optional<Value> readPart(const AlarmPart& part, const std::string& text);
  std::optional<std::string> partText(const AlarmPart& part, const Value& value) const;

  VCalDates& _dates;
  AlarmParts _parts = defaultAlarmParts();
};

}  // namespace conduit::vobject

/*
 * Translates status, class and priority values between what the phone writes and what the engine
 * keeps, both ways and separately for events and to-dos. The constructor asks the phone
 * description for a mapping of each value and kind, and fills the status tables only for a kind
 * that has no status mapping. The read and text methods then try the mapping first and otherwise
 * use a table, a change of case or a rescaling. A mapping's answer is final: when it gives
 * nothing, the built-in rule is not tried.
 */
#include "backend/synchro/vobject/vcal/VCalValueMaps.h"

#include <cmath>
#include <limits>

#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/vcal/VCalSettings.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcal;

namespace {

// Rows pair the phone's word with the engine's; if a phone word is repeated, emplace keeps its
// first row.
template <std::size_t N>
NameMap<std::string> tableOf(const std::pair<std::string_view, std::string_view> (&rows)[N]) {
  NameMap<std::string> table;
  for (const auto& [phone, engine] : rows) table.emplace(phone, engine);
  return table;
}

// Priorities far outside any scale still give a number, the nearest that 32 bits hold.
int saturated(double value) {
  // NaN fails both comparisons below, and casting it or a number outside the range of int is
  // undefined behaviour, so these cases are settled before the cast.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

const VCalValueMaps::Mapping& of(const VCalValueMaps::Mappings& mappings, bool isTodo) {
  return isTodo ? mappings.task : mappings.event;
}

// An answer that is not text counts as none here. That is why priorityText asks its mapping
// itself: it accepts numbers too.
std::optional<std::string> phoneText(const VCalValueMaps::Mapping& mapping, const Value& value) {
  const std::optional<Value> phone = mapping->transportValueFromCzValue(value);
  return phone && phone->text() ? std::optional<std::string>(*phone->text()) : std::nullopt;
}

}  // namespace

NameMap<std::string> textTable(const Value& value) {
  NameMap<std::string> table;
  for (const auto& [key, entry] : value.entries()) {
    if (entry.text()) table[key] = *entry.text();
  }
  return table;
}

// Where two phone words share one engine word, the pair visited last wins, so a status may be read
// from several words but is written with one.
NameMap<std::string> inverted(const NameMap<std::string>& table) {
  NameMap<std::string> inverse;
  for (const auto& [key, value] : table) inverse[value] = key;
  return inverse;
}

// The settings are held by reference and priorityMax is read at each conversion, so they must
// outlive this object.
VCalValueMaps::VCalValueMaps(const context::PhoneDescription& phone, const Dictionary& context,
                             const VCalSettings& settings)
    : _vcal(settings) {
  const auto mapping = [&](std::string_view eventAttribute, std::string_view taskAttribute) {
    return Mappings{records::mapperForAttribute(phone, eventAttribute, TavoxEntity_Calendars_Event),
                    records::mapperForAttribute(phone, taskAttribute, TavoxEntity_Calendars_Task)};
  };
  _status = mapping(TavoxAttribute_Calendars_Event_Status, TavoxAttribute_Calendars_Task_Status);
  _classification =
      mapping(TavoxAttribute_Calendars_Event_Classification, TavoxAttribute_Calendars_Task_Classification);
  _priority = mapping(TavoxAttribute_Calendars_Event_Priority, TavoxAttribute_Calendars_Task_Priority);

  const Value& fromVCal = context["StatusFromVCal"];
  const Value& toVCal = context["StatusToVCal"];
  const auto statusTables = [&](NameMap<std::string>& read, NameMap<std::string>& write, const auto& fallback) {
    // `read` has to be filled first, because the other direction is its inverse unless the context
    // brings its own table. A context with only "StatusFromVCal" thus sets both directions; one
    // with only "StatusToVCal" leaves reading to the built-in rows.
    read = fromVCal.dictionary() ? textTable(fromVCal) : tableOf(fallback);
    write = toVCal.dictionary() ? textTable(toVCal) : inverted(read);
  };
  if (!_status.event) statusTables(_vCalStatus2CorlaneEvent, _corlaneEventStatus2vCal, EventStatuses);
  if (!_status.task) statusTables(_vCalStatus2CorlaneTask, _corlaneTaskStatus2vCal, TaskStatuses);
}

// Some phones shorten the to-do status to "ACTION".
std::optional<Value> VCalValueMaps::readStatus(const std::string& text, bool isTodo) const {
  const std::string status = text == "ACTION" ? "NEEDS ACTION" : text;
  if (const Mapping& mapping = of(_status, isTodo)) return mapping->CzValueFomTransportValue(Value(status));
  const NameMap<std::string>& table = isTodo ? _vCalStatus2CorlaneTask : _vCalStatus2CorlaneEvent;
  if (const std::string* engine = lookUp(table, status)) return Value(*engine);
  // An unknown word still reads as a status, whereas statusText gives nothing for an engine status
  // that its table lacks.
  return Value(isTodo ? "needsaction" : "tentative");
}

std::optional<std::string> VCalValueMaps::statusText(const Value& status, bool isTodo) const {
  if (const Mapping& mapping = of(_status, isTodo)) return phoneText(mapping, status);
  const NameMap<std::string>& table = isTodo ? _corlaneTaskStatus2vCal : _corlaneEventStatus2vCal;
  const std::string* phone = lookUp(table, status.textValue());
  return phone ? std::optional<std::string>(*phone) : std::nullopt;
}

std::optional<Value> VCalValueMaps::readClass(const std::string& text, bool isTodo) const {
  if (const Mapping& mapping = of(_classification, isTodo)) return mapping->CzValueFomTransportValue(Value(text));
  return Value(lowercaseASCII(text));
}

std::optional<std::string> VCalValueMaps::classText(const Value& classification, bool isTodo) const {
  if (const Mapping& mapping = of(_classification, isTodo)) return phoneText(mapping, classification);
  if (!classification.text()) return std::nullopt;
  return uppercaseASCII(*classification.text());
}

// The engine counts 1 to 9, the phone 1 to "priorityMax"; 0 means no priority on both. A scale of one step cannot be
// stretched, so its numbers are kept as the phone gave them.
std::optional<Value> VCalValueMaps::readPriority(const std::string& text, bool isTodo) const {
  const int phone = leadingInteger(text);
  if (const Mapping& mapping = of(_priority, isTodo)) {
    return mapping->CzValueFomTransportValue(Value(std::to_string(phone)));
  }
  const int maximum = _vcal.priorityMax;
  if (phone == 0 || maximum == 1) return Value(phone);
  // The ends of both scales meet: with priorityMax 3, phone 2 gives 1 * 8 / 2 + 1 = 5 and phone 3
  // gives 9. A maximum of 1 would divide by zero here, which the return above prevents.
  return Value(saturated(std::rint((phone - 1.0) * 8.0 / (maximum - 1.0)) + 1.0));
}

std::optional<std::string> VCalValueMaps::priorityText(const Value& priority, bool isTodo) const {
  if (const Mapping& mapping = of(_priority, isTodo)) {
    const std::optional<Value> phone = mapping->transportValueFromCzValue(priority);
    if (!phone || phone->isAbsent()) return std::nullopt;
    return phone->text() ? *phone->text() : std::to_string(phone->int64Value());
  }
  const int engine = priority.text() ? leadingInteger(*priority.text()) : priority.intValue();
  if (engine == 0) return "0";
  // With priorityMax 3, engine 4 gives rint(3 * 2 / 8) + 1 = 2, which reads back as 5, so a short
  // phone scale does not keep every engine number. With priorityMax 1 the factor is 0 and any
  // priority but 0 is written as 1.
  return std::to_string(saturated(std::rint((engine - 1.0) * (_vcal.priorityMax - 1.0) / 8.0) + 1.0));
}

}  // namespace conduit::vobject

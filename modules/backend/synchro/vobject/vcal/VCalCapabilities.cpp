#include "backend/synchro/vobject/vcal/VCalCapabilities.h"

#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/CapabilityList.h"
#include "backend/synchro/vobject/vcal/VCalSettings.h"
#include "backend/synchro/vobject/vcal/VCalValueMaps.h"

namespace conduit::vobject {
namespace {

void addOnce(Names& values, const std::string& value) {
  if (!contains(values, value)) values.push_back(value);
}

// What the phone holds of events and of to-dos, by key.
struct HeldKeys {
  Names events, tasks;

  bool event(std::string_view key) const { return contains(events, key); }
  bool task(std::string_view key) const { return contains(tasks, key); }
  bool either(std::string_view key) const { return event(key) || task(key); }
};

// The objects, the version and the time zone lines.
void addStructure(CapabilityList& properties, const VCalSettings& vcal) {
  Names objects = {"VCALENDAR"};
  if (vcal.hasEvent) objects.push_back("VEVENT");
  if (vcal.hasTask) objects.push_back("VTODO");
  properties.add("BEGIN", Value(objects));
  properties.add("END", Value(objects));
  properties.add("VERSION", Value(Names{"1.0"}));
  const bool tz = vcal.supportsTZ && (!vcal.hasTask || vcal.hasEvent || vcal.supportsTZInTodo);
  if (tz) properties.add("TZ");
  if (tz && vcal.supportsDAYLIGHT) properties.add("DAYLIGHT");
}

// The properties that stand once at most, for the keys that the phone holds.
void addSingles(CapabilityList& properties, const HeldKeys& held) {
  const struct {
    std::string_view property;
    bool held;
  } single[] = {
      {"DTSTART", held.event(TavoxAttribute_Calendars_Event_StartDate)},
      {"DTEND", held.event(TavoxAttribute_Calendars_Event_EndDate)},
      {"LOCATION", held.event(TavoxAttribute_Calendars_Event_Location)},
      {"DUE", held.task(TavoxAttribute_Calendars_Task_DueDate)},
      {"COMPLETED", held.task(TavoxAttribute_Calendars_Task_CompletionDate)},
      {"SUMMARY", held.either(TavoxAttribute_Calendars_Event_Summary)},
      {"DESCRIPTION", held.either(TavoxAttribute_Calendars_Event_Description)},
      {"URL", held.either(TavoxAttribute_Calendars_Event_Url)},
      {"EXDATE", held.event(TavoxAttribute_Calendars_Event_ExceptionDates)},
  };
  for (const auto& [property, isHeld] : single)
    if (isHeld) properties.add(property, {}, true);
  // Rules stand for the recurrence with its exceptions and detached events, of events and of to-dos alike: the key
  // names are the same in both entities.
  if (held.either(TavoxAttribute_Calendars_Event_ExceptionDates) ||
      held.either(TavoxRelationship_Calendars_Event_Recurrences) ||
      held.either(TavoxRelationship_Calendars_Event_DetachedEvents)) {
    properties.add("RRULE", {}, true);
  }
}

void addAlarms(CapabilityList& properties, const HeldKeys& held) {
  for (const char* alarm : {"AALARM", "DALARM", "MALARM"}) {
    const std::string_view key = alarm[0] == 'A'   ? TavoxRelationship_Calendars_Event_AudioAlarms
                                 : alarm[0] == 'D' ? TavoxRelationship_Calendars_Event_DisplayAlarms
                                                   : TavoxRelationship_Calendars_Event_MailAlarms;
    if (held.either(key)) properties.add(alarm, {}, true);
  }
}

// The phone values of the event mapping, then those of the to-do mapping that are new.
Names mappedValues(const HeldKeys& held, std::string_view key,
                   const std::shared_ptr<const records::KYVSyncMapping>& eventMapping,
                   const std::shared_ptr<const records::KYVSyncMapping>& taskMapping) {
  Names values;
  if (held.event(key) && eventMapping)
    for (const Value& value : eventMapping->allTransportValues()) addOnce(values, value.textValue());
  if (held.task(key) && taskMapping)
    for (const Value& value : taskMapping->allTransportValues()) addOnce(values, value.textValue());
  return values;
}

Names categories(const VCalSettings& vcal) {
  Names values;
  for (const Names* list :
       {&vcal.allDayCategories, &vcal.timedCategories, &vcal.birthdayCategories, &vcal.recurrentCategories})
    for (const std::string& value : *list) addOnce(values, value);
  if (!vcal.forceCategories.empty()) addOnce(values, vcal.forceCategories);
  return values;
}

}  // namespace

std::optional<Dictionary> vcalCapabilities(const CommonParser& codec, context::PhoneDescription& phone,
                                           const VCalSettings& vcal, const VCalValueMaps& values) {
  const Names* eventKeys = phone.allKeysForEntity(TavoxEntity_Calendars_Event);
  const Names* taskKeys = phone.allKeysForEntity(TavoxEntity_Calendars_Task);
  const HeldKeys held{vcal.hasEvent && eventKeys ? *eventKeys : Names(),
                      vcal.hasTask && taskKeys ? *taskKeys : Names()};
  if (held.events.empty() && held.tasks.empty()) return std::nullopt;

  CapabilityList properties(codec);
  addStructure(properties, vcal);
  addSingles(properties, held);
  const struct {
    std::string_view property, key;
    const VCalValueMaps::Mappings& mappings;
  } mapped[] = {
      {"PRIORITY", TavoxAttribute_Calendars_Event_Priority, values.priorityMappings()},
      {"CLASS", TavoxAttribute_Calendars_Event_Classification, values.classMappings()},
      {"STATUS", TavoxAttribute_Calendars_Event_Status, values.statusMappings()},
  };
  for (const auto& [property, key, mappings] : mapped) {
    if (!held.either(key)) continue;
    const Names phoneValues = mappedValues(held, key, mappings.event, mappings.task);
    properties.add(property, phoneValues.empty() ? Value() : Value(phoneValues));
  }
  addAlarms(properties, held);
  if (const Names phoneValues = categories(vcal); vcal.hasEvent && !phoneValues.empty())
    properties.add("CATEGORIES", Value(phoneValues));

  return Dictionary{{"MimeType", context::VCalendarMimeType},
                    {"Version", "1.0"},
                    {"DisplayName", "Nolt"},
                    {"Properties", Value(std::move(properties).properties())}};
}

}  // namespace conduit::vobject

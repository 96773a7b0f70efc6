// What a vCalendar phone tells the transport of its dialect.
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"

namespace conduit::vobject {
namespace {

void addOnce(Names& values, const std::string& value) {
  if (!contains(values, value)) values.push_back(value);
}

}  // namespace

std::optional<Dictionary> VCalParser::initCapabilities() {
  const Names noKeys;
  const std::optional<Names> eventKeys = phone()->allKeysForEntity(TavoxEntity_Calendars_Event);
  const std::optional<Names> taskKeys = phone()->allKeysForEntity(TavoxEntity_Calendars_Task);
  const Names& events = _vcal.hasEvent && eventKeys ? *eventKeys : noKeys;
  const Names& tasks = _vcal.hasTask && taskKeys ? *taskKeys : noKeys;
  if (events.empty() && tasks.empty()) return std::nullopt;
  const auto event = [&](std::string_view key) { return contains(events, key); };
  const auto task = [&](std::string_view key) { return contains(tasks, key); };
  const auto either = [&](std::string_view key) { return event(key) || task(key); };

  Array properties;
  const auto add = [&](std::string_view name, const Names* values, bool once) {
    Dictionary property{{"PropertyName", realDevicePropertyName(name)}};
    if (values && !values->empty()) property.set("PropertyValues", Value(*values));
    if (once) property.set("MaxOccur", "1");
    properties.push_back(Value(std::move(property)));
  };
  // The phone values of the event mapping, then those of the to-do mapping that are new.
  const auto mappedValues = [&](std::string_view key, const Mapping& eventMapping, const Mapping& taskMapping) {
    Names values;
    if (event(key) && eventMapping) {
      for (const Value& value : eventMapping->allTransportValues()) addOnce(values, value.textValue());
    }
    if (task(key) && taskMapping) {
      for (const Value& value : taskMapping->allTransportValues()) addOnce(values, value.textValue());
    }
    return values;
  };

  Names objects = {"VCALENDAR"};
  if (_vcal.hasEvent) objects.push_back("VEVENT");
  if (_vcal.hasTask) objects.push_back("VTODO");
  const Names version = {"1.0"};
  add("BEGIN", &objects, false);
  add("END", &objects, false);
  add("VERSION", &version, false);
  const bool tz = _vcal.supportsTZ && (!_vcal.hasTask || _vcal.hasEvent || _vcal.supportsTZInTodo);
  if (tz) add("TZ", nullptr, false);
  if (tz && _vcal.supportsDAYLIGHT) add("DAYLIGHT", nullptr, false);
  const struct {
    std::string_view property;
    bool held;
  } single[] = {
      {"DTSTART", event(TavoxAttribute_Calendars_Event_StartDate)},
      {"DTEND", event(TavoxAttribute_Calendars_Event_EndDate)},
      {"LOCATION", event(TavoxAttribute_Calendars_Event_Location)},
      {"DUE", task(TavoxAttribute_Calendars_Task_DueDate)},
      {"COMPLETED", task(TavoxAttribute_Calendars_Task_CompletionDate)},
      {"SUMMARY", either(TavoxAttribute_Calendars_Event_Summary)},
      {"DESCRIPTION", either(TavoxAttribute_Calendars_Event_Description)},
      {"URL", either(TavoxAttribute_Calendars_Event_Url)},
      {"EXDATE", event(TavoxAttribute_Calendars_Event_ExceptionDates)},
  };
  for (const auto& [property, held] : single) {
    if (held) add(property, nullptr, true);
  }
  // Rules stand for the recurrence with its exceptions and detached events, of events and of to-dos alike: the key
  // names are the same in both entities.
  if (either(TavoxAttribute_Calendars_Event_ExceptionDates) || either(TavoxRelationship_Calendars_Event_Recurrences) ||
      either(TavoxRelationship_Calendars_Event_DetachedEvents)) {
    add("RRULE", nullptr, true);
  }
  const struct {
    std::string_view property, key;
    const Mapping& eventMapping;
    const Mapping& taskMapping;
  } mapped[] = {
      {"PRIORITY", TavoxAttribute_Calendars_Event_Priority, _mapperEventPriority, _mapperTaskPriority},
      {"CLASS", TavoxAttribute_Calendars_Event_Classification, _mapperEventClassification, _mapperTaskClassification},
      {"STATUS", TavoxAttribute_Calendars_Event_Status, _mapperEventStatus, _mapperTaskStatus},
  };
  for (const auto& [property, key, eventMapping, taskMapping] : mapped) {
    if (!either(key)) continue;
    const Names values = mappedValues(key, eventMapping, taskMapping);
    add(property, &values, false);
  }
  for (const char* alarm : {"AALARM", "DALARM", "MALARM"}) {
    const std::string_view key = alarm[0] == 'A'   ? TavoxRelationship_Calendars_Event_AudioAlarms
                                 : alarm[0] == 'D' ? TavoxRelationship_Calendars_Event_DisplayAlarms
                                                   : TavoxRelationship_Calendars_Event_MailAlarms;
    if (either(key)) add(alarm, nullptr, true);
  }
  Names categories;
  for (const Names* list :
       {&_vcal.allDayCategories, &_vcal.timedCategories, &_vcal.birthdayCategories, &_vcal.recurrentCategories}) {
    for (const std::string& value : *list) addOnce(categories, value);
  }
  if (!_vcal.forceCategories.empty()) addOnce(categories, _vcal.forceCategories);
  if (_vcal.hasEvent && !categories.empty()) add("CATEGORIES", &categories, false);

  return Dictionary{{"MimeType", context::VCalendarMimeType},
                    {"Version", "1.0"},
                    {"DisplayName", "Nolt"},
                    {"Properties", Value(std::move(properties))}};
}

}  // namespace conduit::vobject

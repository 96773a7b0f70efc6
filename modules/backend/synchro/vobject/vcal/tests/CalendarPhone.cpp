/*
 * Builds the phone that the codec tests talk to, backed by a real engine database in a temporary
 * folder. The constructor opens the engine, registers a client with the event and to-do keys,
 * archives those entities on the client, and then builds a description that sets itself up from
 * that client. The free functions make the matching input: whole objects around a few lines, and
 * GMT dates to compare with.
 */
#include "CalendarPhone.h"

#include "api/Schema.h"

namespace conduit::vobject::test {

class CalendarPhone::Description : public context::PhoneDescription {
 public:
  Description(Dictionary description, TavoxClient& client) : PhoneDescription(std::move(description), 2) {
    setUpFromClient(client);
  }
};

CalendarPhone::CalendarPhone(TimeZone zone, Dictionary formatting) {
  Error error;
  // The folder is declared before the engine and the description last, so the database has its
  // directory while it is open and the description goes first on destruction.
  _engine = corlane::CorlaneManager::open(_folder / "engine.db", error);
  const Dictionary entities{{TavoxEntity_Calendars_Event, Value(eventKeys())},
                            {TavoxEntity_Calendars_Task, Value(taskKeys())}};
  corlane::CorlaneClient* client = _engine->registerClient("phone", "My Phone", entities, error);
  // This has to come before the description is built, because the constructor of Description sets
  // itself up from the client at once.
  client->setObject(Value(entities), context::ArchivedEntitiesKey);
  _phone = std::make_unique<Description>(Dictionary{{context::FormattingKey, Value(std::move(formatting))}}, *client);
  _phone->setTimeZone(zone);
}

Names CalendarPhone::eventKeys() {
  return {TavoxRecordEntityNameKey,
          TavoxAttribute_Calendars_Event_Summary,
          TavoxAttribute_Calendars_Event_Description,
          TavoxAttribute_Calendars_Event_Location,
          TavoxAttribute_Calendars_Event_Url,
          TavoxAttribute_Calendars_Event_StartDate,
          TavoxAttribute_Calendars_Event_EndDate,
          TavoxAttribute_Calendars_Event_AllDay,
          TavoxAttribute_Calendars_Event_ExceptionDates,
          TavoxAttribute_Calendars_Event_Status,
          TavoxAttribute_Calendars_Event_Classification,
          TavoxAttribute_Calendars_Event_Priority,
          TavoxRelationship_Calendars_Event_Recurrences,
          TavoxRelationship_Calendars_Event_AudioAlarms,
          TavoxRelationship_Calendars_Event_DisplayAlarms};
}

Names CalendarPhone::taskKeys() {
  return {TavoxRecordEntityNameKey,
          TavoxAttribute_Calendars_Task_Summary,
          TavoxAttribute_Calendars_Task_DueDate,
          TavoxAttribute_Calendars_Task_CompletionDate,
          TavoxAttribute_Calendars_Task_Status,
          TavoxAttribute_Calendars_Task_Priority};
}

// Pairs keep their order and are not checked for duplicates. With "priority" and the pair "1",
// "HIGH", the result is entity, then "priority", then "mappings" with one entry of original "1"
// and mapped "HIGH".
Dictionary CalendarPhone::mapping(std::string_view entity, std::string_view attribute,
                                  std::initializer_list<std::pair<std::string_view, Value>> pairs) {
  Array list;
  for (const auto& [engine, phone] : pairs) {
    list.push_back(Value(Dictionary{{"originalValue", engine}, {"mappedValue", phone}}));
  }
  return {{entity, Dictionary{{attribute, Dictionary{{"mappings", Value(std::move(list))}}}}}};
}

std::string vcal(std::string_view lines, std::string_view entity, std::string_view calendarLines) {
  // The caller ends each of its lines with CRLF, else the END line would run on from the last one.
  // The final END:VCALENDAR has no line break, so reading has to cope with an unterminated last
  // line.
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n" + std::string(calendarLines) + "BEGIN:" + std::string(entity) + "\r\n" +
         std::string(lines) + "END:" + std::string(entity) + "\r\nEND:VCALENDAR";
}

CalendarDate utc(int year, int month, int day, int hour, int minute, int second) {
  return CalendarDate(CivilTime{year, month, day, hour, minute, second}, TimeZone::gmt());
}

}  // namespace conduit::vobject::test

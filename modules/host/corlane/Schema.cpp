#include "host/corlane/Schema.h"

#include <algorithm>

namespace conduit::corlane {
namespace {

using K = AttributeKind;

std::vector<AttributeDescription> texts(std::initializer_list<const char*> names) {
  std::vector<AttributeDescription> attributes;
  for (const char* name : names) attributes.push_back({name, K::Text});
  return attributes;
}

RelationshipDescription owning(const char* name, const char* target, const char* inverse, bool toMany = true) {
  return {name, {target}, inverse, toMany, true};
}

RelationshipDescription toOne(const char* name, Names targets, const char* inverse) {
  return {name, std::move(targets), inverse, false, false};
}

// A contact's part: a type, a value, and the contact it belongs to.
EntityDescription contactPart(const char* name, std::vector<AttributeDescription> attributes) {
  Names key;
  for (const auto& attribute : attributes)
    if (attribute.name != TavoxAttribute_Contacts_PhoneNumber_Type) key.push_back(attribute.name);
  return {name,
          TavoxDataClass_Contacts,
          std::move(attributes),
          {toOne(TavoxRelationship_Contacts_PhoneNumber_Contact, {TavoxEntity_Contacts_Contact}, "")},
          TavoxRelationship_Contacts_PhoneNumber_Contact,
          key};
}

// An event's or a task's part, whose owner is either.
EntityDescription calendarPart(const char* name, std::vector<AttributeDescription> attributes, const char* inverse,
                               Names key) {
  return {name,
          TavoxDataClass_Calendars,
          std::move(attributes),
          {toOne(TavoxRelationship_Calendars_Recurrence_Owner,
                 {TavoxEntity_Calendars_Event, TavoxEntity_Calendars_Task}, inverse)},
          TavoxRelationship_Calendars_Recurrence_Owner,
          std::move(key)};
}

std::vector<AttributeDescription> alarmAttributes() {
  return {{TavoxAttribute_Calendars_AudioAlarm_Triggerdate, K::Date},
          {TavoxAttribute_Calendars_AudioAlarm_Triggerduration, K::Number},
          {TavoxAttribute_Calendars_AudioAlarm_RepeatCount, K::Number},
          {TavoxAttribute_Calendars_AudioAlarm_RepeatInterval, K::Number}};
}

Names alarmKey() {
  return {TavoxAttribute_Calendars_AudioAlarm_Triggerdate, TavoxAttribute_Calendars_AudioAlarm_Triggerduration};
}

// What events and tasks share: their calendar, recurrences and parts.
std::vector<RelationshipDescription> scheduledParts() {
  return {toOne(TavoxRelationship_Calendars_Event_Calendar, {TavoxEntity_Calendars_Calendar}, "events"),
          owning(TavoxRelationship_Calendars_Event_Recurrences, TavoxEntity_Calendars_Recurrence, "owner"),
          owning(TavoxRelationship_Calendars_Event_AudioAlarms, TavoxEntity_Calendars_AudioAlarm, "owner"),
          owning(TavoxRelationship_Calendars_Event_DisplayAlarms, TavoxEntity_Calendars_DisplayAlarm, "owner"),
          owning(TavoxRelationship_Calendars_Event_MailAlarms, TavoxEntity_Calendars_MailAlarm, "owner"),
          owning(TavoxRelationship_Calendars_Event_Attendees, TavoxEntity_Calendars_Attendee, "owner"),
          owning(TavoxRelationship_Calendars_Event_Organizer, TavoxEntity_Calendars_Organizer, "owner", false)};
}

std::vector<EntityDescription> contactEntities() {
  auto contactAttributes = texts({"firstName", "lastName", "middleName", "title", "suffix", "nickname", "companyName",
                                  "department", "jobTitle", "notes"});
  contactAttributes.push_back({TavoxAttribute_Contacts_Contact_Birthday, K::Date});
  contactAttributes.push_back({TavoxAttribute_Contacts_Contact_Image, K::Bytes});
  std::vector<RelationshipDescription> contactRelationships;
  for (const auto& [relationship, target] :
       {std::pair{TavoxRelationship_Contacts_Contact_PhoneNumbers, TavoxEntity_Contacts_PhoneNumber},
        {TavoxRelationship_Contacts_Contact_EmailAddresses, TavoxEntity_Contacts_EmailAddress},
        {TavoxRelationship_Contacts_Contact_StreetAddresses, TavoxEntity_Contacts_StreetAddress},
        {TavoxRelationship_Contacts_Contact_Dates, TavoxEntity_Contacts_Date},
        {TavoxRelationship_Contacts_Contact_RelatedNames, TavoxEntity_Contacts_RelatedName},
        {TavoxRelationship_Contacts_Contact_URLs, TavoxEntity_Contacts_URL},
        {TavoxRelationship_Contacts_Contact_IMs, TavoxEntity_Contacts_IM},
        {TavoxRelationship_Contacts_Contact_CustomFields, TavoxEntity_Contacts_CustomField}})
    contactRelationships.push_back(owning(relationship, target, TavoxRelationship_Contacts_PhoneNumber_Contact));
  contactRelationships.push_back(
      {TavoxRelationship_Contacts_Contact_ParentGroups, {TavoxEntity_Contacts_Group}, "members", true, false});

  std::vector<EntityDescription> entities = {
      {TavoxEntity_Contacts_Contact,
       TavoxDataClass_Contacts,
       contactAttributes,
       contactRelationships,
       "",
       {"firstName", "lastName", "middleName", "companyName"}},
      {TavoxEntity_Contacts_Group,
       TavoxDataClass_Contacts,
       {{TavoxAttribute_Contacts_Group_Name, K::Text}, {GlobalIdentifierKey, K::Text}},
       {{TavoxRelationship_Contacts_Group_Members, {TavoxEntity_Contacts_Contact}, "parentGroups", true, false}},
       "",
       {TavoxAttribute_Contacts_Group_Name}},
      contactPart(TavoxEntity_Contacts_PhoneNumber, texts({"type", "value"})),
      contactPart(TavoxEntity_Contacts_EmailAddress, texts({"type", "value"})),
      contactPart(TavoxEntity_Contacts_StreetAddress,
                  texts({"type", "street", "city", "state", "postalCode", "country", StreetAddressPostOfficeKey,
                         StreetAddressExtendedAddressKey})),
      contactPart(TavoxEntity_Contacts_Date, {{"type", K::Text}, {"value", K::Date}}),
      contactPart(TavoxEntity_Contacts_RelatedName, texts({"type", "value"})),
      contactPart(TavoxEntity_Contacts_URL, texts({"type", "value"})),
      contactPart(TavoxEntity_Contacts_IM, texts({"type", "service", "value"})),
      contactPart(TavoxEntity_Contacts_CustomField, texts({"type", "value"}))};
  // The inverse of every part's contact.
  for (auto& entity : entities)
    for (auto& relationship : entity.relationships)
      if (relationship.inverse.empty()) {
        for (const auto& part : contactRelationships)
          if (part.targets[0] == entity.name) relationship.inverse = part.name;
      }
  return entities;
}

EntityDescription eventEntity() {
  auto event = texts({"summary", "description", "location", "status", "classification"});
  event.push_back({TavoxAttribute_Calendars_Event_Url, K::URL});
  event.push_back({TavoxAttribute_Calendars_Event_StartDate, K::Date});
  event.push_back({TavoxAttribute_Calendars_Event_EndDate, K::Date});
  event.push_back({TavoxAttribute_Calendars_Event_AllDay, K::Boolean});
  event.push_back({TavoxAttribute_Calendars_Event_OriginalDate, K::Date});
  event.push_back({TavoxAttribute_Calendars_Event_ExceptionDates, K::Dates});
  event.push_back({TavoxAttribute_Calendars_Event_Priority, K::Number});
  auto relationships = scheduledParts();
  relationships.push_back(toOne(TavoxRelationship_Calendars_Event_MainEvent, {TavoxEntity_Calendars_Event},
                                TavoxRelationship_Calendars_Event_DetachedEvents));
  relationships.push_back(owning(TavoxRelationship_Calendars_Event_DetachedEvents, TavoxEntity_Calendars_Event,
                                 TavoxRelationship_Calendars_Event_MainEvent));
  return {TavoxEntity_Calendars_Event,
          TavoxDataClass_Calendars,
          event,
          relationships,
          "",
          {TavoxAttribute_Calendars_Event_Summary, TavoxAttribute_Calendars_Event_StartDate,
           TavoxRelationship_Calendars_Event_Recurrences}};
}

EntityDescription taskEntity() {
  auto task = texts({"summary", "description", "status", "classification"});
  task.push_back({TavoxAttribute_Calendars_Task_Url, K::URL});
  for (const char* name : {"startDate", "dueDate", "completionDate"}) task.push_back({name, K::Date});
  task.push_back({TavoxAttribute_Calendars_Task_DueDateIsDateOnly, K::Boolean});
  task.push_back({TavoxAttribute_Calendars_Task_ExceptionDates, K::Dates});
  task.push_back({TavoxAttribute_Calendars_Task_Priority, K::Number});
  auto relationships = scheduledParts();
  relationships[0].inverse = TavoxRelationship_Calendars_Calendar_Tasks;
  return {TavoxEntity_Calendars_Task,
          TavoxDataClass_Calendars,
          task,
          relationships,
          "",
          {TavoxAttribute_Calendars_Task_Summary, TavoxAttribute_Calendars_Task_DueDate}};
}

std::vector<AttributeDescription> recurrenceAttributes() {
  std::vector<AttributeDescription> recurrence = {{"frequency", K::Text},
                                                  {"interval", K::Number},
                                                  {"count", K::Number},
                                                  {"until", K::Date},
                                                  {"weekstartday", K::Number}};
  for (const char* name : {"bydaydays", "bydayfreq", "bymonthday", "bymonth", "byyearday", "byweeknumber", "bysetpos"})
    recurrence.push_back({name, K::List});
  return recurrence;
}

std::vector<EntityDescription> calendarEntities() {
  return {{TavoxEntity_Calendars_Calendar,
           TavoxDataClass_Calendars,
           {{TavoxAttribute_Calendars_Calendar_Title, K::Text},
            {TavoxAttribute_Calendars_Calendar_ReadOnly, K::Boolean},
            {GlobalIdentifierKey, K::Text}},
           {owning(TavoxRelationship_Calendars_Calendar_Events, TavoxEntity_Calendars_Event, "calendar"),
            owning(TavoxRelationship_Calendars_Calendar_Tasks, TavoxEntity_Calendars_Task, "calendar")},
           "",
           {GlobalIdentifierKey, TavoxAttribute_Calendars_Calendar_Title}},
          eventEntity(),
          taskEntity(),
          calendarPart(TavoxEntity_Calendars_Recurrence, recurrenceAttributes(), "recurrences", {}),
          calendarPart(TavoxEntity_Calendars_AudioAlarm, alarmAttributes(), "audioAlarms", alarmKey()),
          calendarPart(TavoxEntity_Calendars_DisplayAlarm, alarmAttributes(), "displayAlarms", alarmKey()),
          calendarPart(TavoxEntity_Calendars_MailAlarm, alarmAttributes(), "mailAlarms", alarmKey()),
          calendarPart(TavoxEntity_Calendars_Attendee, texts({"commonName", "email"}), "attendees",
                       {"email", "commonName"}),
          calendarPart(TavoxEntity_Calendars_Organizer, texts({"commonName", "email"}), "organizer",
                       {"email", "commonName"})};
}

std::vector<EntityDescription> makeEntities() {
  auto entities = contactEntities();
  for (auto& entity : calendarEntities()) entities.push_back(std::move(entity));
  return entities;
}

}  // namespace

const AttributeDescription* EntityDescription::attribute(std::string_view name) const {
  for (const auto& candidate : attributes)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

const RelationshipDescription* EntityDescription::relationship(std::string_view name) const {
  for (const auto& candidate : relationships)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

const std::vector<EntityDescription>& allEntities() {
  static const std::vector<EntityDescription> entities = makeEntities();
  return entities;
}

const EntityDescription* entityNamed(std::string_view name) {
  for (const auto& entity : allEntities())
    if (entity.name == name) return &entity;
  return nullptr;
}

Names dataClassNames() { return {TavoxDataClass_Contacts, TavoxDataClass_Calendars}; }

bool isNeverClearedByAbsence(const EntityDescription& entity, std::string_view property) {
  static const Names kept = {TavoxRelationship_Contacts_Contact_ParentGroups,
                             TavoxRelationship_Calendars_Event_Calendar, TavoxRelationship_Calendars_Event_MainEvent,
                             TavoxRelationship_Calendars_Event_DetachedEvents,
                             TavoxAttribute_Calendars_Event_OriginalDate};
  return contains(kept, property) ||
         (entity.name == TavoxEntity_Calendars_Calendar && entity.attribute(property) != nullptr);
}

Names targetsOf(const Value& relationship) { return relationship.names(); }

}  // namespace conduit::corlane

#include "host/phone/PhonePlist.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"

namespace conduit::phone {
namespace {

// What each part of a record needs besides what the phone holds: the link to its master.
struct PartLink {
  const char* entity;
  const char* master;
};
constexpr PartLink PartLinks[] = {
    {TavoxEntity_Contacts_PhoneNumber, TavoxRelationship_Contacts_PhoneNumber_Contact},
    {TavoxEntity_Contacts_EmailAddress, TavoxRelationship_Contacts_EmailAddress_Contact},
    {TavoxEntity_Contacts_StreetAddress, TavoxRelationship_Contacts_StreetAddress_Contact},
    {TavoxEntity_Contacts_Date, TavoxRelationship_Contacts_Date_Contact},
    {TavoxEntity_Contacts_RelatedName, TavoxRelationship_Contacts_RelatedName_Contact},
    {TavoxEntity_Contacts_URL, TavoxRelationship_Contacts_URL_Contact},
    {TavoxEntity_Contacts_IM, TavoxRelationship_Contacts_IM_Contact},
    {TavoxEntity_Contacts_CustomField, TavoxRelationship_Contacts_CustomField_Contact},
    {TavoxEntity_Calendars_Recurrence, TavoxRelationship_Calendars_Recurrence_Owner},
    {TavoxEntity_Calendars_AudioAlarm, TavoxRelationship_Calendars_AudioAlarm_Owner},
    {TavoxEntity_Calendars_DisplayAlarm, TavoxRelationship_Calendars_DisplayAlarm_Owner},
    {TavoxEntity_Calendars_MailAlarm, TavoxRelationship_Calendars_MailAlarm_Owner},
    {TavoxEntity_Calendars_Attendee, TavoxRelationship_Calendars_Attendee_Owner},
    {TavoxEntity_Calendars_Organizer, TavoxRelationship_Calendars_Organizer_Owner},
};

void addProperties(Dictionary& entities, std::string_view entity, const Names& properties) {
  Names listed = entities[entity].names();
  for (const std::string& property : properties)
    if (!contains(listed, property)) listed.push_back(property);
  entities.set(entity, Value(listed));
}

}  // namespace

Error phoneError(PhoneErrorCode code, std::string text) {
  return Error(PhoneErrorDomain, code, {{LocalizedDescriptionKey, std::move(text)}});
}

Names PhoneDefinition::deviceDataClasses() const { return description["SyncDataClasses"].entries().keys(); }

std::optional<PhoneDefinition> readPhoneDefinition(const std::filesystem::path& phoneFolder, Error& error) {
  const std::filesystem::path file = phoneFolder / "phone.plist";
  const auto fail = [&](std::string_view what) {
    error = phoneError(BadPhoneFileError, formatText("%@: %@", file.string(), what));
    return std::nullopt;
  };
  Error readError;
  const Bytes bytes = readFile(file, readError);
  if (readError) return fail(readError.localizedDescription());
  Error parseError;
  const Value root = readPropertyList(asChars(bytes), parseError);
  if (parseError) return fail(parseError.localizedDescription());
  if (!root.dictionary()) return fail("the top level is not a dictionary");

  PhoneDefinition phone;
  const Value& uid = root["DeviceUID"];
  if (!uid.text() || uid.text()->empty()) return fail("DeviceUID is missing or not text");
  phone.deviceUID = *uid.text();
  const Value& version = root["Version"];
  if (!version.isNumber() || (version.intValue() != 1 && version.intValue() != 2))
    return fail("Version must be 1 or 2");
  phone.version = version.intValue();
  if (!root["Description"].dictionary()) return fail("Description is missing or not a dictionary");
  phone.description = root["Description"].entries();
  if (!phone.description["SyncDataClasses"].dictionary()) return fail("Description has no SyncDataClasses dictionary");
  if (!root["Entities"].dictionary()) return fail("Entities is missing or not a dictionary");
  for (const auto& [entity, properties] : root["Entities"].entries()) {
    if (!properties.array() || properties.names().size() != properties.elements().size())
      return fail(formatText("Entities: %@ must list its properties as texts", entity));
  }
  phone.entities = root["Entities"].entries();
  return phone;
}

Dictionary completedEntities(const Dictionary& entities) {
  Dictionary completed = entities;
  for (const auto& [entity, properties] : entities) addProperties(completed, entity, {TavoxRecordEntityNameKey});
  for (const PartLink& link : PartLinks)
    if (completed.contains(link.entity)) addProperties(completed, link.entity, {TavoxRecordEntityNameKey, link.master});
  const bool events = completed.contains(TavoxEntity_Calendars_Event);
  const bool tasks = completed.contains(TavoxEntity_Calendars_Task);
  if (events || tasks) {
    addProperties(completed, TavoxEntity_Calendars_Calendar,
                  {TavoxRecordEntityNameKey, TavoxAttribute_Calendars_Calendar_Title,
                   TavoxAttribute_Calendars_Calendar_ReadOnly, GlobalIdentifierKey});
    if (tasks) addProperties(completed, TavoxEntity_Calendars_Task, {TavoxRelationship_Calendars_Task_Calendar});
  }
  if (events) {
    addProperties(completed, TavoxEntity_Calendars_Event,
                  {TavoxRelationship_Calendars_Event_Calendar, TavoxRelationship_Calendars_Event_MainEvent,
                   TavoxRelationship_Calendars_Event_DetachedEvents, TavoxAttribute_Calendars_Event_OriginalDate,
                   TavoxAttribute_Calendars_Event_ExceptionDates, TavoxRelationship_Calendars_Event_Recurrences});
    addProperties(completed, TavoxEntity_Calendars_Recurrence,
                  {TavoxRecordEntityNameKey, TavoxRelationship_Calendars_Recurrence_Owner});
  }
  return completed;
}

std::string safePathComponent(std::string_view text) {
  std::string safe;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && !safe.empty());
    safe += plain ? std::string(1, c) : formatText("%%%02X", static_cast<unsigned char>(c));
  }
  return safe.empty() ? "%" : safe;
}

namespace {

// A folder name must fit in the 255 bytes that file systems allow. A longer one keeps its start, to be recognised,
// and ends with a hash of the whole identifier, so that it is the same at every sync and two phones whose identifiers
// only differ at their ends still get folders of their own.
std::string fittedFolderName(std::string name, std::string_view whole) {
  constexpr std::size_t Longest = 200;  // Room left for the files and temporaries made inside it.
  if (name.size() <= Longest) return name;
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a: small, and the same on every machine.
  for (const char c : whole) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  const std::string tail = formatText("-%016llx", static_cast<unsigned long long>(hash));
  name.resize(Longest - tail.size());
  while (!name.empty() && name.back() == '%') name.pop_back();  // Never half an escape.
  if (name.size() >= 2 && name[name.size() - 2] == '%') name.resize(name.size() - 2);
  return name + tail;
}

}  // namespace

std::filesystem::path persistenceFolder(const std::filesystem::path& home, const PhoneDefinition& phone) {
  return home / "phones" / fittedFolderName(safePathComponent(phone.deviceUID), phone.deviceUID);
}

// The index becomes a key of the record store and of the change log, both text: a name that is not UTF-8, or holds
// a control, cannot be kept, and a backslash separates folders where phones are mounted as drives.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && isPlainText(name);
}

bool isPlainText(std::string_view text) {
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  return isValidUTF8(text) && std::none_of(text.begin(), text.end(), isControl);
}

}  // namespace conduit::phone

/*
 * Reads and writes settings in the client's own object store, and answers default attribute values
 * from a fixed table. The getters that take a default wrap the client in a short-lived Storage and
 * leave the lookup to StoredDefaults, which reaches the client through the two overrides.
 * currentTimeZone reads the client directly, because it must not store its fallback. Enabling a
 * data class works on entity names, by matching those of the class against those of the client.
 */
#include "backend/synchro/context/ClientStorage.h"

#include <algorithm>
#include <optional>

#include "api/Schema.h"
#include "backend/support/Log.h"
#include "backend/synchro/context/StoredDefaults.h"

namespace conduit::context {
namespace {

class Storage : public StoredDefaults {
 public:
  explicit Storage(TavoxClient& client) : _client(client) {}

 private:
  Value read(std::string_view key) const override { return _client.objectForKey(key); }
  void write(const Value& value, std::string_view key) override { _client.setObject(value, key); }

  // Borrowed, so the client must outlive this object; the getters below create one for a single
  // call.
  TavoxClient& _client;
};

struct DefaultValue {
  const char* entity;
  const char* attribute;
  Value value;
};

// What the engine assumes when a record says nothing; the formatting fills these in so that the phone shows the same.
const std::vector<DefaultValue>& defaultValues() {
  // Built on the first call, under the language's guarantee for local statics, and only read
  // afterwards, which is what lets any thread ask for defaults.
  static const std::vector<DefaultValue> table = {
      {TavoxEntity_Calendars_Task, TavoxAttribute_Calendars_Task_DueDateIsDateOnly, false},
      {TavoxEntity_Calendars_Task, TavoxAttribute_Calendars_Task_Priority, 0},
      {TavoxEntity_Calendars_Task, TavoxAttribute_Calendars_Task_Status, "none"},
      {TavoxEntity_Calendars_Task, TavoxAttribute_Calendars_Task_Classification, "public"},
      {TavoxEntity_Calendars_Event, TavoxAttribute_Calendars_Event_AllDay, false},
      {TavoxEntity_Calendars_Event, TavoxAttribute_Calendars_Event_Priority, 0},
      {TavoxEntity_Calendars_Event, TavoxAttribute_Calendars_Event_Status, "none"},
      {TavoxEntity_Calendars_Event, TavoxAttribute_Calendars_Event_Classification, "public"},
      {TavoxEntity_Contacts_IM, TavoxAttribute_Contacts_IM_Type, TavoxEnumValue_Contacts_URL_IM_Type_Other},
      {TavoxEntity_Contacts_IM, TavoxAttribute_Contacts_IM_Service, ""},
      {TavoxEntity_Contacts_Date, TavoxAttribute_Contacts_Date_Type, "anniversary"},
      {TavoxEntity_Contacts_RelatedName, TavoxAttribute_Contacts_RelatedName_Type,
       TavoxEnumValue_Contacts_RelatedName_Type_Other},
      {TavoxEntity_Contacts_URL, TavoxAttribute_Contacts_URL_Type, TavoxEnumValue_Contacts_URL_Type_HomePage},
      {TavoxEntity_Contacts_StreetAddress, TavoxAttribute_Contacts_StreetAddress_Type,
       TavoxEnumValue_Contacts_StreetAddress_Type_Other},
      {TavoxEntity_Contacts_EmailAddress, TavoxAttribute_Contacts_EmailAddress_Type,
       TavoxEnumValue_Contacts_EmailAddress_Type_Other},
      {TavoxEntity_Contacts_PhoneNumber, TavoxAttribute_Contacts_PhoneNumber_Type,
       TavoxEnumValue_Contacts_PhoneNumber_Type_Other},
  };
  return table;
}

// False when either list is empty.
bool sharesAName(const Names& some, const Names& others) {
  return std::any_of(some.begin(), some.end(), [&](const std::string& name) { return contains(others, name); });
}

}  // namespace

void setBool(TavoxClient& client, bool value, std::string_view key) { client.setObject(value, key); }

// The client is not const because a missing key makes the getter write its default.
bool boolForKey(TavoxClient& client, std::string_view key, bool defaultValue) {
  return Storage(client).boolForKey(key, defaultValue);
}

void setInt(TavoxClient& client, std::int32_t value, std::string_view key) { client.setObject(value, key); }

std::int32_t intForKey(TavoxClient& client, std::string_view key, std::int32_t defaultValue) {
  return Storage(client).intForKey(key, defaultValue);
}

Value valueForKey(TavoxClient& client, std::string_view key, const Value& defaultValue) {
  return Storage(client).valueForKey(key, defaultValue);
}

TimeZone currentTimeZone(const TavoxClient& client) {
  const Value stored = client.objectForKey(CurrentTimeZoneKey);
  // An absent value and one that is not text both end here without a log line; only a name that is
  // no known zone is logged.
  if (!stored.text()) return TimeZone::system();
  if (std::optional<TimeZone> zone = TimeZone::named(*stored.text())) return *zone;
  QVL_LOG("unknown time zone %@, using the system's", stored);
  return TimeZone::system();
}

void setCurrentTimeZoneName(TavoxClient& client, std::string_view name) { client.setObject(name, CurrentTimeZoneKey); }

std::string currentTimeZoneName(TavoxClient& client) {
  // The stored name is not checked against the known zones, so for an unknown name this returns
  // the name itself while currentTimeZone answers the system zone.
  return valueForKey(client, CurrentTimeZoneKey, TimeZone::system().name()).textValue();
}

void setEnabled(TavoxClient& client, bool enabled, std::string_view dataClass) {
  const Names inClass = client.manager().entityNamesInDataClassName(dataClass);
  Names entities;
  // Keeps the names found in both lists, in the client's order: a class of A, B, C and a client
  // supporting D, C, B give C, B.
  for (const std::string& entity : client.supportedEntityNames())
    if (contains(inClass, entity)) entities.push_back(entity);
  QVL_LOG("[%@ setEnable:%s forClass:%@", client.displayName(), enabled ? "YES" : "NO", dataClass);
  // The list may be empty when the client supports nothing in the class; the call is still made.
  client.setEnabled(enabled, entities);
}

bool isEnabledForDataClass(const TavoxClient& client, std::string_view dataClass) {
  // One shared name is enough, so a class that is enabled only in part counts as enabled.
  return sharesAName(client.enabledEntityNames(), client.manager().entityNamesInDataClassName(dataClass));
}

Value defaultValueForAttribute(std::string_view attribute, std::string_view entity) {
  for (const DefaultValue& entry : defaultValues()) {
    // The table holds C strings, but comparing them with a string_view compares characters, not
    // addresses.
    if (entry.entity != entity || entry.attribute != attribute) continue;
    QVL_LOG("got %@ for %@ in %@", entry.value, attribute, entity);
    return entry.value;
  }
  QVL_LOG("got %@ for %@ in %@", Value(), attribute, entity);
  QVL_LOG("hum, request on a property where we did not set the default values: %@ %@", entity, attribute);
  // Absent is distinct from the table's false, 0 and "", which are real defaults.
  return {};
}

}  // namespace conduit::context

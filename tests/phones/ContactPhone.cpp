/*
 * Builds a phone description on a real engine whose database sits in a temporary folder. The
 * constructor opens the engine, registers a client for the wanted contact keys, and lets the
 * description set itself up from that client. The destructor takes these down in the opposite
 * order and then deletes the folder.
 */
#include "phones/ContactPhone.h"

#include <unistd.h>

#include <atomic>

#include "api/Schema.h"

namespace conduit::testing {

// Sets itself up from the client while being constructed, so a ContactPhone never holds a
// description that has not been through that step.
class ContactPhone::Description : public context::PhoneDescription {
 public:
  Description(Dictionary description, TavoxClient& client) : PhoneDescription(std::move(description), 2) {
    setUpFromClient(client);
  }
};

ContactPhone::ContactPhone(const Names& contactKeys, Dictionary formatting) {
  // The process id keeps test programs running side by side apart, and the counter does so for
  // phones within one program. It is atomic because phones may be made on several threads.
  static std::atomic<int> made = 0;
  _folder = std::filesystem::temp_directory_path() /
            ("contact-phone-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  std::filesystem::create_directories(_folder);
  Error error;
  _engine = corlane::CorlaneManager::open(_folder / "engine.db", error);
  const Dictionary entities{{TavoxEntity_Contacts_Contact, Value(contactKeys)}};
  corlane::CorlaneClient* client = _engine->registerClient("phone", "My Phone", entities, error);
  // Must come before the description is made, whose constructor already reads from the client.
  client->setObject(Value(entities), context::ArchivedEntitiesKey);
  _phone = std::make_unique<Description>(Dictionary{{context::FormattingKey, Value(std::move(formatting))}}, *client);
}

ContactPhone::~ContactPhone() {
  // The description goes before the engine that owns its client, and the engine before the folder
  // that holds its database.
  _phone.reset();
  _engine.reset();
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(_folder, ignored);
}

Names ContactPhone::allContactKeys() {
  return {TavoxRecordEntityNameKey,
          TavoxAttribute_Contacts_Contact_FirstName,
          TavoxAttribute_Contacts_Contact_LastName,
          TavoxAttribute_Contacts_Contact_MiddleName,
          TavoxAttribute_Contacts_Contact_Title,
          TavoxAttribute_Contacts_Contact_Suffix,
          TavoxAttribute_Contacts_Contact_Nickname,
          TavoxAttribute_Contacts_Contact_CompanyName,
          TavoxAttribute_Contacts_Contact_Department,
          TavoxAttribute_Contacts_Contact_JobTitle,
          TavoxAttribute_Contacts_Contact_Notes,
          TavoxAttribute_Contacts_Contact_Birthday,
          TavoxAttribute_Contacts_Contact_Image,
          TavoxRelationship_Contacts_Contact_PhoneNumbers,
          TavoxRelationship_Contacts_Contact_EmailAddresses,
          TavoxRelationship_Contacts_Contact_StreetAddresses,
          TavoxRelationship_Contacts_Contact_URLs,
          TavoxRelationship_Contacts_Contact_Dates,
          TavoxRelationship_Contacts_Contact_RelatedNames};
}

// For entity E, attribute A and the pair {x, y} the result is {E: {A: {mappings: [{originalValue:
// x, mappedValue: y}]}}}. Pairs keep their order.
Dictionary ContactPhone::mapping(std::string_view entity, std::string_view attribute,
                                 std::initializer_list<std::pair<std::string_view, Value>> pairs) {
  Array list;
  for (const auto& [engine, phone] : pairs) {
    list.push_back(Value(Dictionary{{"originalValue", engine}, {"mappedValue", phone}}));
  }
  return {{entity, Dictionary{{attribute, Dictionary{{"mappings", Value(std::move(list))}}}}}};
}

}  // namespace conduit::testing

/*
 * Checks the three ways to obtain a PhoneDescription and what it then answers: from a dictionary
 * and a layout version, from the host's service through withDelegate, and from an archive in the
 * client through withClient. Tests that need an engine share PhoneWithEngineTest, whose client
 * starts without an archive. They must therefore write the archived keys before they call
 * withClient.
 */
#include <algorithm>

#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/context/tests/EngineFixture.h"
#include "backend/synchro/context/tests/PhoneServiceFake.h"
#include "platform/Exception.h"

namespace conduit::context {
namespace {

// Takes a copy and sorts it, so that tests compare which names are present and not their order.
Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// In layout 1 the type follows from the manager or the class name. "Agenda" is a calendar through
// its CalendarManager, while "Calendars" is one although its manager is "Other"; "Notes", with the
// same manager, has no type. In layout 2 the entry states its MimeType itself.
TEST(PhoneDescription, MimeTypesFollowTheLayout) {
  const Dictionary first = {
      {SyncDataClassesKey,
       Dictionary{{"Agenda", Dictionary{{"DataClassManager", "CalendarManager"}}},
                  {"Contacts", Dictionary{{"DataClassManager", Dictionary{{"Name", "Other"}, {"hasGroups", true}}}}},
                  {"Calendars", Dictionary{{"DataClassManager", "Other"}}},
                  {"Notes", Dictionary{{"DataClassManager", "Other"}}}}}};
  PhoneDescription older(first, 1);
  Dictionary properties;
  EXPECT_EQ(older.mimeTypeForDataClass("Agenda"), VCalendarMimeType);
  EXPECT_EQ(older.mimeTypeForDataClass("Contacts", &properties), VCardMimeType);
  // When the manager is a dictionary, its entries come out as the properties.
  EXPECT_EQ(properties["hasGroups"], Value(true));
  EXPECT_EQ(older.mimeTypeForDataClass("Calendars"), VCalendarMimeType);
  EXPECT_EQ(older.mimeTypeForDataClass("Notes"), std::nullopt);
  // A class missing from the description throws, whereas a listed one without a known type answers
  // nullopt.
  EXPECT_THROW(older.mimeTypeForDataClass("Tasks"), Exception);

  const Dictionary second = {
      {SyncDataClassesKey,
       Dictionary{{"Phonebook", Dictionary{{"MimeType", "text/x-vcard"}, {"DataClassManagerClassName", "X"}}}}}};
  PhoneDescription newer(second, 2);
  EXPECT_EQ(newer.mimeTypeForDataClass("Phonebook", &properties), VCardMimeType);
  EXPECT_EQ(properties["DataClassManagerClassName"], Value("X"));
  EXPECT_EQ(sorted(newer.deviceDataClasses()), Names{"Phonebook"});
}

TEST(PhoneDescription, FormattingEntriesFollowTheLayout) {
  const Dictionary description = {{EntityFormattersKey, Dictionary{{"Contact", Dictionary{{"TypeKey", "type"}}}}},
                                  {FormattingKey, Dictionary{{"Event", Dictionary{{"summary", Dictionary{}}}}}}};
  // Both read the same dictionary, so the version alone decides which of the two keys is used.
  PhoneDescription older(description, 0), newer(description, 2);
  // Starts at a value neither description has, so that the 0 expected below must have been written
  // by the call.
  int version = -1;
  EXPECT_TRUE(older.entityFormattingInfoWithVersion(version)->contains("Contact"));
  EXPECT_EQ(version, 0);
  EXPECT_TRUE(newer.entityFormattingInfoWithVersion(version)->contains("Event"));
  EXPECT_EQ(version, 2);
  EXPECT_NE(older.formattingDescriptionForEntity("Contact"), nullptr);
  EXPECT_EQ(older.formattingDescriptionForEntity("Event"), nullptr);
  // The V2 lookup reads the formatting key even on a description of version 0.
  EXPECT_NE(older.formattingDescriptionV2ForEntity("Event"), nullptr);
  // The dictionary has no data classes entry at all, and that throws instead of giving an empty
  // list.
  EXPECT_THROW(older.deviceDataClasses(), Exception);
}

class PhoneWithEngineTest : public ::testing::Test, public testing::EngineFixture {};

TEST_F(PhoneWithEngineTest, TheHostsServiceGivesTheDescriptionAndThePhone) {
  kit::CapturedLog log;
  testing::PhoneServiceFake none(*client, std::nullopt, 2);
  EXPECT_EQ(PhoneDescription::withDelegate(none), nullptr);
  EXPECT_TRUE(log.contains("can't find vantrel description"));

  testing::PhoneServiceFake service(*client, Dictionary{{"Vendor", "Acme"}}, 2);
  // Missing engine entities are logged but do not prevent the description from being made; a
  // missing description, as above, does.
  EXPECT_NE(PhoneDescription::withDelegate(service), nullptr);
  EXPECT_TRUE(log.contains("FIX the phone description: cannot find syncEngine description for client"));

  // The fake is asked anew on each call, so a second withDelegate on the same service sees these
  // entities.
  service.enginePlist = Dictionary{{TavoxClientEntitiesKey, EngineFixture::defaultEntities()}};
  const auto phone = PhoneDescription::withDelegate(service);
  EXPECT_EQ(phone->version(), 2);
  EXPECT_EQ(phone->deviceUID(), "ann-phone");
  EXPECT_EQ(phone->syncClient(), client);
  EXPECT_EQ(phone->syncService(), nullptr);
  ASSERT_TRUE(phone->allKeysForEntity("Group"));
  EXPECT_EQ(*phone->allKeysForEntity("Group"), (Names{"entity", "name", "members", GlobalIdentifierKey}));
  EXPECT_EQ(phone->pathForSyncResourcesWithFile("CalendarsList"), "/phones/ann/CalendarsList");
  // Only the last component of the name is kept, so the result lies directly in the phone's
  // folder.
  EXPECT_EQ(phone->pathForSyncResourcesWithFile("../../etc/passwd"), "/phones/ann/passwd");
  phone->eraseAllPersistentStates();
  // The request travels from the phone to the device's persistence service, where the fake notes
  // the domain.
  EXPECT_EQ(service.persistence.cleaned, Names{"DeviceSyncDB"});
}

TEST_F(PhoneWithEngineTest, AnArchiveInTheClientRebuildsTheDescription) {
  EXPECT_EQ(PhoneDescription::withClient(*client), nullptr);

  PhoneDescription original({{"Vendor", "Acme"}}, 2);
  // The archive is written into this client, so it has to be set before archiveInClient.
  original._setSyncClient(client);
  original.archiveInClient();
  // Set after archiveInClient, so that the rebuilt phone reads these entities whatever that call
  // wrote.
  client->setObject(EngineFixture::defaultEntities(), ArchivedEntitiesKey);

  const auto rebuilt = PhoneDescription::withClient(*client);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->version(), 2);
  EXPECT_EQ(rebuilt->description()["Vendor"], Value("Acme"));
  EXPECT_EQ(rebuilt->syncClient(), client);
  EXPECT_EQ(rebuilt->syncService(), nullptr);
  EXPECT_EQ(sorted(rebuilt->supportedEntityNames()), (Names{"Contact", "Group", "PhoneNumber"}));
}

TEST_F(PhoneWithEngineTest, AClientWithoutVersionRebuildsVersionZero) {
  client->setObject(Dictionary{{"Vendor", "Acme"}}, ArchivedDescriptionKey);
  EXPECT_EQ(PhoneDescription::withClient(*client)->version(), 0);
}

TEST_F(PhoneWithEngineTest, SchemaNamesAreCutToWhatThePhoneHolds) {
  // An empty description is enough for withClient to answer a phone; without the key it answers
  // null.
  client->setObject(Dictionary{}, ArchivedDescriptionKey);
  client->setObject(Dictionary{{"Contact", Names{"firstName", "phoneNumbers", "nonsense"}}, {"Group", Names{}}},
                    ArchivedEntitiesKey);
  const auto phone = PhoneDescription::withClient(*client);
  // Of the three archived names, "firstName" is an attribute, "phoneNumbers" is a relation and
  // "nonsense" is unknown to the schema, so it appears in neither list.
  EXPECT_EQ(phone->allAttributesForEntity("Contact"), Names{"firstName"});
  EXPECT_EQ(phone->allRelationsForEntity("Contact"), Names{"phoneNumbers"});
  EXPECT_TRUE(phone->allAttributesForEntity("Group").empty());
  EXPECT_TRUE(phone->allAttributesForEntity("Event").empty());  // Known to the engine, not held by the phone.
  EXPECT_THROW(phone->allAttributesForEntity(""), Exception);
  EXPECT_THROW(phone->allAttributesForEntity("Spaceship"), Exception);
  // Asking for the keys of an unknown entity answers null, where asking for its attributes throws.
  EXPECT_EQ(phone->allKeysForEntity("Spaceship"), nullptr);
}

// No entities are archived here, so the targets do not depend on what the archive says the phone
// holds. An entity may be its own target, as with the detached events of an Event.
TEST_F(PhoneWithEngineTest, EveryRelationOfAContactHasATarget) {
  client->setObject(Dictionary{}, ArchivedDescriptionKey);
  const auto phone = PhoneDescription::withClient(*client);
  const struct {
    const char* relationship;
    const char* source;
    const char* target;
  } cases[] = {
      {"phoneNumbers", "Contact", "PhoneNumber"}, {"relatedNames", "Contact", "RelatedName"},
      {"customFields", "Contact", "CustomField"}, {"detachedEvents", "Event", "Event"},
      {"displayAlarms", "Task", "DisplayAlarm"},  {"recurrences", "Task", "Recurrence"},
  };
  for (const auto& [relationship, source, target] : cases)
    EXPECT_EQ(phone->targetEntityForRelationKey(relationship, source), target) << relationship;
  EXPECT_EQ(phone->targetEntityForRelationKey("wormholes", "Contact"), std::nullopt);
}

TEST(PhoneDescription, TheZoneIsTheSystemsUntilOneIsSet) {
  kit::SystemZone zone("Europe/Paris");
  kit::CapturedLog log;
  PhoneDescription phone({}, 2);
  EXPECT_EQ(phone.timeZone(), kit::zone("Europe/Paris"));
  // The first read has already fixed the zone, so this change of the system zone must not show.
  zone.set("Asia/Tokyo");
  EXPECT_EQ(phone.timeZone(), kit::zone("Europe/Paris"));
  phone.setTimeZone(kit::zone("America/Chicago"));
  EXPECT_EQ(phone.timeZone(), kit::zone("America/Chicago"));
  EXPECT_TRUE(log.contains("timezone not set"));
}

}  // namespace
}  // namespace conduit::context

/*
 * Tests the typed reads and writes of a client's stored values and the lookup of attribute
 * defaults. The fixture gives each storage test its own engine with one client and sets the system
 * zone to Paris, so that zone results do not depend on the machine. The defaults test needs
 * neither.
 */
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/context/tests/EngineFixture.h"

namespace conduit::context {
namespace {

class ClientStorageTest : public ::testing::Test, public testing::EngineFixture {
 protected:
  kit::SystemZone zone{"Europe/Paris"};
};

TEST_F(ClientStorageTest, ReadingAnAbsentFlagStoresTheDefault) {
  EXPECT_FALSE(boolForKey(*client, CleanForNextSyncKey, false));
  EXPECT_EQ(client->objectForKey(CleanForNextSyncKey), Value(false));
  setBool(*client, true, CleanForNextSyncKey);
  EXPECT_TRUE(boolForKey(*client, CleanForNextSyncKey, false));

  EXPECT_EQ(intForKey(*client, "version", 3), 3);
  // The first read stored 3, so the new default of 5 no longer counts.
  EXPECT_EQ(intForKey(*client, "version", 5), 3);
}

TEST_F(ClientStorageTest, TheZoneNameIsStoredOnFirstReadAndKept) {
  EXPECT_EQ(currentTimeZoneName(*client), "Europe/Paris");
  // Moving the system zone after the first read shows that the name now comes from the client.
  zone.set("America/New_York");
  EXPECT_EQ(currentTimeZoneName(*client), "Europe/Paris");
  EXPECT_EQ(currentTimeZone(*client), kit::zone("Europe/Paris"));
}

TEST_F(ClientStorageTest, AZoneThatIsNotKnownHereGivesTheSystemZone) {
  EXPECT_EQ(currentTimeZone(*client), kit::zone("Europe/Paris"));
  // Unlike currentTimeZoneName, reading the zone itself leaves nothing in the client.
  EXPECT_FALSE(client->objectForKey(CurrentTimeZoneKey).isPresent());

  setCurrentTimeZoneName(*client, "Mars/Olympus_Mons");
  EXPECT_EQ(currentTimeZone(*client), kit::zone("Europe/Paris"));
  setCurrentTimeZoneName(*client, "Asia/Tokyo");
  EXPECT_EQ(currentTimeZone(*client), kit::zone("Asia/Tokyo"));
}

TEST_F(ClientStorageTest, OneEnabledEntityEnablesTheDataClass) {
  setEnabled(*client, false, TavoxDataClass_Contacts);
  EXPECT_FALSE(isEnabledForDataClass(*client, TavoxDataClass_Contacts));
  // PhoneNumber is one of the three entities the fixture's client holds. Enabling it alone must be
  // enough, and Calendars stays disabled because none of its entities was enabled.
  client->setEnabled(true, {"PhoneNumber"});
  EXPECT_TRUE(isEnabledForDataClass(*client, TavoxDataClass_Contacts));
  EXPECT_FALSE(isEnabledForDataClass(*client, TavoxDataClass_Calendars));
}

TEST(DefaultValues, AnswerTheTableAndNothingElse) {
  const struct {
    const char* entity;
    const char* attribute;
    Value value;
  } cases[] = {
      {TavoxEntity_Calendars_Event, TavoxAttribute_Calendars_Event_AllDay, false},
      {TavoxEntity_Calendars_Task, TavoxAttribute_Calendars_Task_Classification, "public"},
      {TavoxEntity_Contacts_Date, TavoxAttribute_Contacts_Date_Type, "anniversary"},
      {TavoxEntity_Contacts_IM, TavoxAttribute_Contacts_IM_Service, ""},
      {TavoxEntity_Contacts_PhoneNumber, TavoxAttribute_Contacts_PhoneNumber_Type, "other"},
      {TavoxEntity_Calendars_Event, TavoxAttribute_Calendars_Event_Summary, {}},
      {TavoxEntity_Calendars_Task, TavoxAttribute_Calendars_Event_AllDay, {}},
      {"", "", {}},
  };
  // Must exist before the loop, as the expected line is logged during the lookup of the Event
  // summary.
  kit::CapturedLog log;
  for (const auto& [entity, attribute, value] : cases) {
    const Value found = defaultValueForAttribute(attribute, entity);
    EXPECT_EQ(found, value) << entity << " " << attribute;
    // The kind is compared as well, so that the test does not rest on how Value equality treats
    // values of different kinds.
    EXPECT_EQ(found.kind(), value.kind()) << entity << " " << attribute;
  }
  EXPECT_TRUE(log.contains("hum, request on a property where we did not set the default values: Event summary"));
}

}  // namespace
}  // namespace conduit::context

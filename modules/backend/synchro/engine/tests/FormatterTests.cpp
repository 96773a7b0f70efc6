#include <gtest/gtest.h>

#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/engine/KYVSyncFormatter.h"
#include "backend/synchro/engine/tests/FakeClient.h"
#include "backend/synchro/engine/tests/FakeSession.h"

namespace conduit::engine::testing {
namespace {

// A client in whose storage the conduit archived a phone that cuts first names to three letters, and whose limit on
// numbers names a property that only a phone's own service could answer.
class Formatter : public ::testing::Test {
 protected:
  Formatter() {
    const Dictionary description{
        {"SyncDataClasses", Dictionary{{"Contacts", Dictionary{{"DataClassManager", "ContactManager"}}}}},
        {"EntityFormatters",
         Dictionary{
             {"Contact", Dictionary{{"FieldFormatting", Dictionary{{"firstName", Array{Array{"maxLength::", 3}}}}}}},
             {"PhoneNumber", Dictionary{{"MaxNumber", "$maxNumbers"}}}}}};
    client.storage.set(context::ArchivedDescriptionKey, description);
    client.storage.set(context::ArchivedVersionKey, 1);
    client.storage.set(context::ArchivedEntitiesKey, Dictionary{{"Contact", Names{"entity", "firstName", "lastName"}},
                                                                {"PhoneNumber", Names{"entity", "value"}}});
  }

  FakeClient client;
};

TEST_F(Formatter, FormatsWhatItCanAndLeavesTheRestAsItIs) {
  std::unique_ptr<KYVSyncFormatter> formatter = KYVSyncFormatter::create(client, std::make_shared<MapSnapshot>());
  ASSERT_TRUE(formatter);
  EXPECT_EQ(formatter->supportedEntityNames(), (Names{"Contact", "PhoneNumber"}));

  EXPECT_EQ(formatter->formattedRecordForRecord(
                {{"entity", "Contact"}, {"firstName", "Annabel"}, {"lastName", "Smith"}, {"nickname", "Bel"}}, "c1"),
            (Dictionary{{"entity", "Contact"}, {"firstName", "Ann"}, {"lastName", "Smith"}}));
  const Dictionary number{{"entity", "PhoneNumber"}, {"value", "+33 6 01"}, {"label", "x"}};
  EXPECT_EQ(formatter->formattedRecordForRecord(number, "n1"), number) << "its formatting could not be set up";
  const Dictionary event{{"entity", "Event"}, {"summary", "Gym"}};
  EXPECT_EQ(formatter->formattedRecordForRecord(event, "e1"), event) << "an entity the phone does not hold";
}

// The first name is cut by its field method before the last name's cleaning raises on a value that is not text: the
// answer is the record as far as the formatting got, not the record as it came.
TEST_F(Formatter, AnswersAsFarAsTheFormattingGotWhenItRaises) {
  Dictionary description = client.storage[context::ArchivedDescriptionKey].entries();
  description.set("Formatting", Dictionary{{"Contact", Dictionary{{"lastName", Dictionary{{"charsToStrip", "-"}}}}}});
  client.storage.set(context::ArchivedDescriptionKey, description);
  std::unique_ptr<KYVSyncFormatter> formatter = KYVSyncFormatter::create(client, std::make_shared<MapSnapshot>());
  ASSERT_TRUE(formatter);
  EXPECT_EQ(
      formatter->formattedRecordForRecord({{"entity", "Contact"}, {"firstName", "Annabel"}, {"lastName", 7}}, "c1"),
      (Dictionary{{"entity", "Contact"}, {"firstName", "Ann"}, {"lastName", 7}}));
  EXPECT_EQ(
      formatter->formattedRecordForRecord({{"entity", "Contact"}, {"firstName", "Annabel"}, {"lastName", "S-m"}}, "c2"),
      (Dictionary{{"entity", "Contact"}, {"firstName", "Ann"}, {"lastName", "Sm"}}))
      << "a record that formats well is formatted whole";
}

TEST_F(Formatter, NeedsAnArchivedDescription) {
  FakeClient empty;
  EXPECT_FALSE(KYVSyncFormatter::create(empty, std::make_shared<MapSnapshot>()));
}

}  // namespace
}  // namespace conduit::engine::testing

/*
 * Checks the way between the engine's separate records and the one nested record that a phone
 * holds. Going out, a master and its parts are gathered into an object, and acceptWithPrefix gives
 * them the phone's names. Coming back, the object is split into records named by the master's
 * identifier and a suffix made of entity, type and, on a clash, a number. The tests store a
 * contact or start a sync before they build an assembler, since session and snapshot come from
 * there. What a sync refused is looked up in the sync after it.
 */
#include <algorithm>

#include "backend/synchro/context/RecordSyncAdditions.h"
#include "backend/synchro/records/GenericAssembler.h"
#include "backend/synchro/records/tests/AssemblerFixture.h"
#include "backend/synchro/records/tests/FormattingFakes.h"

namespace conduit::records {
namespace {

TEST(SubRecordSuffixes, CountClashesWithinOneRelation) {
  // One object carries the counts through the whole table, so the rows depend on their order. The
  // type "mobile:3" takes the name that the fourth mobile would have had; that one finds it in use
  // and moves on to 4.
  SubRecordSuffixes suffixes;
  const struct {
    const char* entity;
    Value type;
    const char* suffix;
  } sequence[] = {
      {"PhoneNumber", "mobile", ":PhoneNumber:mobile"},
      {"PhoneNumber", "mobile", ":PhoneNumber:mobile:1"},
      {"PhoneNumber", "work", ":PhoneNumber:work"},
      {"PhoneNumber", "mobile", ":PhoneNumber:mobile:2"},
      {"PhoneNumber", "mobile:3", ":PhoneNumber:mobile:3"},
      {"PhoneNumber", "mobile", ":PhoneNumber:mobile:4"},
      {"PhoneNumber", Value(), ":PhoneNumber:(null)"},
      {"PhoneNumber", Value(), ":PhoneNumber:(null):1"},
      // A type that spells a name already given with its number counts its own clashes from 1.
      {"PhoneNumber", "mobile:1", ":PhoneNumber:mobile:1:1"},
      {"PhoneNumber", "mobile:1", ":PhoneNumber:mobile:1:2"},
  };
  for (const auto& [entity, type, suffix] : sequence) EXPECT_EQ(suffixes.next(entity, type), suffix);
  // A new object knows no names, so counting starts over with each relation.
  EXPECT_EQ(SubRecordSuffixes().next("PhoneNumber", "mobile"), ":PhoneNumber:mobile");
}

TEST(SubRecordSuffixes, ManyLikeTypedSubRecordsStayCheap) {
  SubRecordSuffixes suffixes;
  // The first name has no number and the rest take 1 to 19999, so the next is 20000. Trying every
  // number from 1 for each name would cost some 200 million attempts; no time is checked, the test
  // would merely become slow.
  for (int index = 0; index < 20000; ++index) suffixes.next("PhoneNumber", "mobile");
  EXPECT_EQ(suffixes.next("PhoneNumber", "mobile"), ":PhoneNumber:mobile:20000");
}

class GenericAssemblerTest : public ::testing::Test, public testing::AssemblerFixture {
 protected:
  // The same type three times makes the suffixes clash, so names have to be told apart by number.
  const Records threeMobiles = {{"n1", {{"type", "mobile"}, {"value", "0601"}}},
                                {"n2", {{"type", "mobile"}, {"value", "0602"}}},
                                {"n3", {{"type", "mobile"}, {"value", "0603"}}}};
};

TEST_F(GenericAssemblerTest, BuildsOnePhoneRecordAndNamesItsPartsOnAcceptance) {
  const std::string contact = storeContact({{"firstName", "Ann"}, {"companyName", ""}}, threeMobiles);
  GenericAssembler& built = assembler({});
  const auto object =
      built.buildObjectFromEngineEntities(*context::recordForIdentifier(*snapshot, contact), contact, true, nullptr);
  ASSERT_NE(object, nullptr);

  const Dictionary record = object->mutableDictionary();
  EXPECT_EQ(record["firstName"], Value("Ann"));
  EXPECT_FALSE(record.contains("companyName"));  // Empty text never reaches the phone.
  ASSERT_EQ(record["phoneNumbers"].elements().size(), 3u);
  // Inside the master the entity and the link back to the contact are left out, since the nesting
  // already tells both.
  for (const Value& number : record["phoneNumbers"].elements()) {
    EXPECT_FALSE(number.entries().contains("entity"));
    EXPECT_FALSE(number.entries().contains("contact"));
  }

  // The parts get their names on the phone here, from the prefix and their suffixes.
  object->acceptWithPrefix("Contacts:5", *session, std::nullopt);
  Names held = session->clientInfoForRecordWithIdentifier("Contacts:5").names();
  // Sorted because the test does not count on any order of the held names.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (Names{"Contacts:5", "Contacts:5:PhoneNumber:mobile", "Contacts:5:PhoneNumber:mobile:1",
                         "Contacts:5:PhoneNumber:mobile:2"}));

  // The phone sends the contact back with one number changed to work: the numbers it still has keep the engine's
  // order, and the new one comes last.
  const Array numbers = {Dictionary{{"type", "work"}, {"value", "01"}}, Dictionary{{"type", "mobile"}, {"value", "02"}},
                         Dictionary{{"type", "mobile"}, {"value", "03"}}, Dictionary{{"type", "home"}}};
  // The two mobile numbers take the names mobile and mobile:1, which the phone already holds,
  // while work is new. The home entry has no value and is dropped.
  GenericDataClass back({{"firstName", "Ann"}, {"phoneNumbers", numbers}}, "Contacts:5", std::nullopt);
  const Records records = built.buildRecordsFromObject(back);
  EXPECT_EQ(records.at("Contacts:5")["phoneNumbers"].names(),
            (Names{"Contacts:5:PhoneNumber:mobile", "Contacts:5:PhoneNumber:mobile:1", "Contacts:5:PhoneNumber:work"}));
}

TEST_F(GenericAssemblerTest, ALimitLeavesOutTheRestAndRefusesThemOnlyForThePhone) {
  const std::string contact = storeContact({{"firstName", "Ann"}}, threeMobiles);
  GenericAssembler& built =
      assembler({{"EntityFormatters", Dictionary{{"PhoneNumber", Dictionary{{"MaxNumber", 2}}}}}});
  const Dictionary record = *context::recordForIdentifier(*snapshot, contact);

  // An object that is not meant for the phone is cut to the limit as well, but refuses nothing in
  // the session.
  const auto look = built.buildObjectFromEngineEntities(record, contact, false, nullptr);
  EXPECT_EQ(look->mutableDictionary()["phoneNumbers"].elements().size(), 2u);
  const auto sent = built.buildObjectFromEngineEntities(record, contact, true, nullptr);
  EXPECT_EQ(sent->mutableDictionary()["phoneNumbers"].elements().size(), 2u);
  sent->acceptWithPrefix("Contacts:5", *session, std::nullopt);
  // The refusal shows in a later sync, so this one is committed and finished before the snapshot
  // is read again.
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();

  // The third number was refused, under a fresh name: it is neither the phone's nor offered as new.
  startSync();
  int phones = 0, unnamed = 0;
  // Both accepted numbers match the prefix, with and without a clash number. A third number still
  // waiting to be sent would appear under an engine name.
  for (const std::string& number : snapshot->targetIdentifiersForRelationshipName("phoneNumbers", "Contacts:5")) {
    phones += number.starts_with("Contacts:5:PhoneNumber:mobile") ? 1 : 0;
    unnamed += number.starts_with("corlane-") ? 1 : 0;
  }
  EXPECT_EQ(phones, 2);
  EXPECT_EQ(unnamed, 0);
}

TEST_F(GenericAssemblerTest, ARejectedMasterRefusesItsPartsOnlyForThePhone) {
  std::string contact = storeContact({{"firstName", "Ann"}}, threeMobiles);
  // The helper turns down the contact alone. The numbers would pass by themselves, so any refusal
  // of theirs follows from the master's.
  helper->rejects = [](const Dictionary& record) { return entityNameOf(record) == "Contact"; };
  // A refused record is moved aside under a fresh name, so its name tells whether it was refused.
  const auto refusedNumbers = [&] {
    int refused = 0;
    for (const std::string& number : snapshot->targetIdentifiersForRelationshipName("phoneNumbers", contact))
      refused += number.starts_with("corlane-") ? 0 : 1;
    return refused;
  };
  // The look without the phone has to come first: a refusal lasts into the next sync and would
  // spoil its count of 0.
  for (const bool forThePhone : {false, true}) {
    GenericAssembler& built = assembler({});
    EXPECT_EQ(built.buildObjectFromEngineEntities(*context::recordForIdentifier(*snapshot, contact), contact,
                                                  forThePhone, nullptr),
              nullptr);
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
    // The new sync may know the contact by another name, and refusedNumbers reads this variable,
    // so it has to be set before counting.
    contact = startSync();
    EXPECT_EQ(refusedNumbers(), forThePhone ? 3 : 0) << forThePhone;
  }
}

TEST_F(GenericAssemblerTest, SplitsAPhoneRecordAndNestsItAgain) {
  startSync();
  GenericAssembler& built = assembler({});
  // The home number has no value and has to be dropped, while the other two keep their order.
  const Array numbers = {Dictionary{{"type", "work"}, {"value", "01"}}, Dictionary{{"type", "mobile"}, {"value", "02"}},
                         Dictionary{{"type", "home"}}};
  const Array links = {Dictionary{{"type", "home"}, {"value", "http://bob.example"}}};
  GenericDataClass object({{"firstName", "Bob"}, {"phoneNumbers", numbers}, {"urls", links}}, "Contacts:9",
                          std::nullopt);

  const Records records = built.buildRecordsFromObject(object);
  EXPECT_FALSE(records.contains("Contacts:9:URL:home"));  // The phone holds no links.
  const Dictionary& master = records.at("Contacts:9");
  EXPECT_EQ(master["entity"], Value("Contact"));
  EXPECT_EQ(master["companyName"], Value("Acme"));  // The transformer's own field.
  EXPECT_EQ(master["phoneNumbers"].names(), (Names{"Contacts:9:PhoneNumber:work", "Contacts:9:PhoneNumber:mobile"}));
  EXPECT_FALSE(records.contains("Contacts:9:PhoneNumber:home"));  // No number: dropped.
  EXPECT_EQ(records.at("Contacts:9:PhoneNumber:work")["contact"], Value(Names{"Contacts:9"}));

  // Nesting the split records again gives back the two numbers exactly as they came, so entity,
  // names and back links are all taken off. A relation without parts is left out instead of
  // becoming an empty list.
  const Dictionary nested = built.reassembledRecordWithRecords(records, "Contacts:9", *phone);
  EXPECT_EQ(nested["phoneNumbers"], Value(Array{numbers[0], numbers[1]}));
  EXPECT_EQ(nested["companyName"], Value("Acme"));
  EXPECT_FALSE(nested.contains("emailAddresses"));
}

TEST_F(GenericAssemblerTest, APhoneRecordOfAnyShapeSplitsIntoWhatItHolds) {
  startSync();
  GenericAssembler& built = assembler({});
  const Dictionary number = {{"type", "work"}, {"value", "01"}};
  // Numbers can come as plain text, as one dictionary or as a mixed list. From the list just the
  // dictionary directly inside it is kept; the text, the 7 and the inner list are passed over.
  const struct {
    Value numbers;
    Names kept;
  } cases[] = {
      {"0601", {}},
      {Dictionary{{"type", "work"}}, {}},
      {Array{"0601", 7, Array{number}, number}, {"Contacts:9:PhoneNumber:work"}},
  };
  for (const auto& [numbers, kept] : cases) {
    GenericDataClass object({{"firstName", "Bob"}, {"phoneNumbers", numbers}}, "Contacts:9", std::nullopt);
    const Records records = built.buildRecordsFromObject(object);
    ASSERT_TRUE(records.contains("Contacts:9")) << numbers.description();
    EXPECT_EQ(records.at("Contacts:9")["phoneNumbers"].names(), kept) << numbers.description();
    // One record for the master and one for each kept number: a skipped entry must not leave a
    // record behind.
    EXPECT_EQ(records.size(), kept.size() + 1) << numbers.description();
  }
}

TEST_F(GenericAssemblerTest, ARelationOfRecordsThePhoneDoesNotHoldIsABadDescription) {
  startSync();
  // Contact still lists its phoneNumbers, but the entity they are made of is gone. The
  // contradiction is raised while the assembler is built, before any record is handled.
  held.remove("PhoneNumber");
  EXPECT_EQ(testing::invalidArgumentReason([&] { assembler({}); }),
            "the phone holds phoneNumbers of Contact but nothing of PhoneNumber");
}

TEST_F(GenericAssemblerTest, AnExtraKeyIsAssembledButNeverListed) {
  const std::string contact = storeContact({{"firstName", "Ann"}}, threeMobiles);
  // The extra key is set before the assembler is built from the helper.
  helper->extraKeys = {"phoneNumbers"};
  GenericAssembler& built = assembler({});
  const auto object =
      built.buildObjectFromEngineEntities(*context::recordForIdentifier(*snapshot, contact), contact, true, nullptr);
  EXPECT_EQ(object->mutableDictionary()["phoneNumbers"].elements().size(), 3u);

  // The same nested record comes back under another identifier. Its master does not list the
  // numbers, yet each part is still split off and points to the master.
  GenericDataClass back(object->mutableDictionary(), "Contacts:2", std::nullopt);
  const Records records = built.buildRecordsFromObject(back);
  EXPECT_FALSE(records.at("Contacts:2").contains("phoneNumbers"));
  EXPECT_EQ(records.at("Contacts:2:PhoneNumber:mobile")["contact"], Value(Names{"Contacts:2"}));
}

}  // namespace
}  // namespace conduit::records

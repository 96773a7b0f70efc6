/*
 * Follows a synchronised record through its life: built editable, frozen by the first read of its
 * whole dictionary or by a copy, then accepted, refused or archived. Most tests start from one
 * contact with two numbers and check the outcome on the record itself or on the recording session
 * handed to it. Order matters: edits that should count come before the freeze, and both acceptance
 * tests that use this contact freeze it first. Identifiers such as n1 link a relation's list to
 * its sub-records until acceptance gives them the phone's names.
 */
#include "backend/synchro/context/tests/RecordingSession.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "kit/Fixtures.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

namespace conduit::records {
namespace {

using context::testing::RecordingSession;

const Dictionary mobile = {{"entity", "PhoneNumber"}, {"type", "mobile"}, {"value", "+33 6 01"}};
const Dictionary work = {{"entity", "PhoneNumber"}, {"type", "work"}, {"value", "+33 1 02"}};

// A contact M with two numbers, n1 and n2, as the assembler builds it.
std::shared_ptr<GenericDataClass> builtContact() {
  auto object = std::make_shared<GenericDataClass>();
  object->setOriginalRecord({{"entity", "Contact"}, {"firstName", "Ann"}, {"phoneNumbers", Names{"n1", "n2"}}});
  object->setMasterIdentifier("M");
  object->setMainAttributes({{"entity", "Contact"}, {"firstName", "Ann"}});
  object->addValue(mobile, "phoneNumbers", ":PhoneNumber:mobile", "n1");
  object->addValue(work, "phoneNumbers", ":PhoneNumber:work", "n2");
  // The identifiers stand in the same order as the sub-records added above. That is why dropping
  // the sub-record at index 0 also takes n1 out of this list.
  object->setRelation(Array{"n1", "n2"}, "phoneNumbers");
  return object;
}

TEST(GenericDataClass, FreezesAtTheFirstReadOfItsRecord) {
  auto object = builtContact();
  EXPECT_EQ(object->valueForKey("firstName"), Value("Ann"));
  EXPECT_EQ(object->numberOfItemForMultiKey("phoneNumbers"), 2u);
  // A relation the record does not have counts as zero instead of failing.
  EXPECT_EQ(object->numberOfItemForMultiKey("emailAddresses"), 0u);

  // This call does the freezing. The sub-record dictionaries take the place of the identifiers n1
  // and n2 under the relation.
  const Dictionary frozen = object->mutableDictionary();
  EXPECT_EQ(frozen["phoneNumbers"], Value(Array{mobile, work}));
  EXPECT_FALSE(object->isEditable());
  // Once frozen, reading a single key throws too, so values have to be read from the dictionary.
  EXPECT_THROW(object->valueForKey("firstName"), Exception);
  try {
    object->addValue(mobile, "phoneNumbers", ":PhoneNumber:mobile:1", "n3");
    // Without this line the test would pass unnoticed if no exception came.
    ADD_FAILURE() << "added to a frozen record";
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), InternalInconsistencyException);
    EXPECT_EQ(exception.reason(), "record is not editable");
  }
  // Unlike addValue, setValue on a frozen record does not throw: the change is dropped and the
  // name stays Ann.
  object->setValue("Bob", "firstName");
  EXPECT_EQ(object->mutableDictionary()["firstName"], Value("Ann"));
}

TEST(GenericDataClass, ACopyFreezesTheOriginal) {
  auto object = builtContact();
  // Copying has a side effect on the source, which can no longer be edited afterwards.
  const auto copied = object->copy();
  EXPECT_FALSE(object->isEditable());
  EXPECT_FALSE(copied->isEditable());
  EXPECT_EQ(copied->mutableDictionary(), object->mutableDictionary());
  EXPECT_EQ(copied->originalRecord(), object->originalRecord());
  EXPECT_EQ(copied->masterIdentifier(), "M");
}

TEST(GenericDataClass, SubRecordsDroppedBeforeFreezingAreSetAside) {
  auto object = builtContact();
  KYVPseudoArray* numbers = object->subRecordsForKey("phoneNumbers");
  ASSERT_NE(numbers, nullptr);
  // Index 1 is n2 only until the removal on the next line, which moves it to index 0.
  numbers->objectAtIndex(1).set("value", "+33 1 99");
  numbers->removeObjectAtIndex(0);
  // Before the freeze the relation still reads as identifiers, and n1 has left with its
  // sub-record.
  EXPECT_EQ(object->valueForKey("phoneNumbers"), Value(Array{"n2"}));

  object->addValue({{"entity", "URL"}, {"value", "x"}}, "urls", ":URL:(null)", "u1");
  object->subRecordsForKey("urls")->removeObjectsInRange(0, 1);  // No identifier list for this relation.

  const Dictionary frozen = object->mutableDictionary();
  EXPECT_EQ(frozen["phoneNumbers"].elements().size(), 1u);
  EXPECT_EQ(frozen["phoneNumbers"].elements()[0]["value"], Value("+33 1 99"));
  // A relation emptied before the freeze leaves no key behind, not even an empty list.
  EXPECT_FALSE(frozen.contains("urls"));

  RecordingSession session;
  object->acceptWithPrefix("Contacts:7", session, std::nullopt);
  // Dropped sub-records are refused in the order they were removed. Their names go through the
  // session, so the check also holds if a record was renamed before its refusal.
  EXPECT_EQ(session.refused, (Names{session.currentName("n1"), session.currentName("u1")}));
}

TEST(GenericDataClass, AcceptanceNamesEveryRecordAfterThePhonesKey) {
  auto object = builtContact();
  object->addForLaterRefusal("Contacts:7:PhoneNumber:pager");
  // Called for its effect alone: it freezes the record before acceptance.
  object->mutableDictionary();

  RecordingSession session;
  object->acceptWithPrefix("Contacts:7", session, "Contacts:7");
  EXPECT_EQ(session.currentName("M"), "Contacts:7");
  // The new name is the prefix followed by the suffix given to addValue: "Contacts:7" plus
  // ":PhoneNumber:mobile".
  EXPECT_EQ(session.currentName("n1"), "Contacts:7:PhoneNumber:mobile");
  EXPECT_EQ(session.currentName("n2"), "Contacts:7:PhoneNumber:work");
  // Acceptance is reported under the identifiers held before the renaming, master first, while the
  // client info below lists the new names.
  EXPECT_EQ(session.accepted, (Names{"M", "n1", "n2"}));
  EXPECT_EQ(session.clientInfo["Contacts:7"].names(),
            (Names{"Contacts:7", "Contacts:7:PhoneNumber:mobile", "Contacts:7:PhoneNumber:work"}));
  EXPECT_EQ(object->masterIdentifier(), "Contacts:7");
  // The parked sub-record was the phone's: it is lost, not refused.
  ASSERT_EQ(session.lost.size(), 1u);
  EXPECT_FALSE(session.lost[0].second);
  EXPECT_TRUE(session.refused.empty());
}

TEST(GenericDataClass, RefusalRefusesEveryRecord) {
  auto object = builtContact();
  object->addForLaterRefusal("n9");
  RecordingSession session;
  object->refuseAllChangeForSession(session, std::nullopt);
  // Four refusals: the master, its two numbers and the parked n9.
  EXPECT_EQ(session.refused.size(), 4u);
  for (const char* identifier : {"M", "n1", "n2", "n9"})
    EXPECT_TRUE(contains(session.refused, session.currentName(identifier))) << identifier;
}

TEST(GenericDataClass, AReadBackObjectOnlyLogsAcceptance) {
  kit::CapturedLog log;
  // Made straight from a dictionary, this object has no sub-records added to it. Acceptance then
  // logs and renames nothing, so the identifier stays "Contacts:3" although the prefix is
  // "Contacts:4".
  GenericDataClass object({{"entity", "Contact"}, {"firstName", "Ann"}}, "Contacts:3", std::nullopt);
  RecordingSession session;
  object.acceptWithPrefix("Contacts:4", session, "Contacts:3");
  EXPECT_TRUE(log.contains("no map?"));
  EXPECT_TRUE(session.renamings.empty());
  EXPECT_EQ(object.masterIdentifier(), "Contacts:3");
}

TEST(GenericDataClass, PropertiesAppearOnFirstUse) {
  GenericDataClass object({}, std::nullopt, std::nullopt);
  // Clearing a property that was not set must not create the property dictionary.
  object.setProperty(Value(), "ReadOnly");
  EXPECT_FALSE(object.allProperties());
  object.setBooleanProperty(true, "ReadOnly");
  EXPECT_EQ(object.propertyForKey("ReadOnly"), Value(true));
  // Null removes the key but leaves the dictionary, so the result is now empty rather than absent.
  object.setProperty(Value(), "ReadOnly");
  EXPECT_EQ(object.allProperties(), Dictionary());
}

TEST(GenericDataClass, AnArchiveGivesBackWhatWasKept) {
  auto object = builtContact();
  object->setProperty("Work", "HomeCalendar");
  const std::optional<Value> stored = unarchive(archive(object->toValue()));
  ASSERT_TRUE(stored);
  const auto decoded = GenericDataClass::fromValue(*stored);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->mutableDictionary(), object->mutableDictionary());
  EXPECT_EQ(decoded->masterIdentifier(), "M");
  EXPECT_EQ(decoded->originalRecord(), object->originalRecord());
  EXPECT_EQ(decoded->propertyForKey("HomeCalendar"), Value("Work"));
  EXPECT_FALSE(decoded->isEditable());

  // A missing identifier must come back as missing, not as an empty text.
  GenericDataClass anonymous({{"entity", "Event"}}, std::nullopt, std::nullopt);
  const auto withoutIdentifier = GenericDataClass::fromValue(anonymous.toValue());
  ASSERT_NE(withoutIdentifier, nullptr);
  EXPECT_FALSE(withoutIdentifier->hasMasterIdentifier());

  // Only one entry of a good archive is changed, so the refusal can come from nothing but the type
  // of the properties.
  Dictionary damaged = object->toValue().entries();
  damaged.set("properties", "not a dictionary");
  EXPECT_EQ(GenericDataClass::fromValue(damaged), nullptr);
  EXPECT_EQ(GenericDataClass::fromValue(Dictionary{{"$class", "Other"}}), nullptr);
}

}  // namespace
}  // namespace conduit::records

/*
 * Checks how a JxPhone turns a description dictionary into parsers, helpers and managers. Test
 * classes are registered by name in the shared PhoneClasses, a description leads to one of those
 * names, and the test casts the result back to read what its factory was given. The number passed
 * after the description goes with its layout: the tests that find a helper through a MimeType pass
 * 2. The last test works through a whole driver and also covers descriptions that must raise.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/synchro/engine/JxPhone.h"
#include "backend/synchro/engine/tests/DriverFixture.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"
#include "platform/Exception.h"

namespace conduit::engine::testing {
namespace {

// A parser that only keeps the context it was made with.
class ContextParser : public PhoneObjectParser {
 public:
  // Inside the initializer the moved name is the parameter, which hides the member of the same
  // name.
  explicit ContextParser(Dictionary context) : context(std::move(context)) {}
  std::optional<Dictionary> parseData(ByteView) override { return std::nullopt; }
  std::optional<Bytes> dumpDataFromObject(const Dictionary&) override { return std::nullopt; }
  Value getCapabilities() override { return {}; }
  Value getExtraPropertiesCapabilities() override { return {}; }
  Dictionary context;
};

// A transformer that claims the entities it is told, and keeps the properties it was made with.
class ClaimingHelper : public records::KYVSyncDataClassHelper {
 public:
  // Both arguments are taken by value and moved in, so the helper owns its copies whatever happens
  // to the description.
  ClaimingHelper(Names entities, Dictionary properties)
      : entities(std::move(entities)), properties(std::move(properties)) {}
  // This is the one query with a real answer; the relation queries below are empty, so no entity
  // has sub-entities here.
  Names allPossibleEntities() const override { return entities; }
  Names masterRelationKeysForMasterEntity(std::string_view) override { return {}; }
  NameMap<std::string> relationKeysToSubEntitiesForMasterEntity(std::string_view) override { return {}; }
  NameMap<std::string> entityToBackRelationShipForMasterEntity(std::string_view) override { return {}; }
  NameSet extraKeysForMasterEntity(std::string_view) override { return {}; }
  void addCustomField(Dictionary&, std::string_view) override {}
  void sortRelation(Names&, const Records&, std::string_view) override {}
  Names entities;
  Dictionary properties;
};

// The registry is shared by the whole process, so each test that needs these names calls this
// first and can run alone or in any order. Names are therefore registered again within one run,
// and that has to stay harmless. Both transformers claim PhoneNumber on purpose: the test of an
// entity claimed twice needs the overlap.
void enterTestClasses() {
  PhoneClasses& classes = PhoneClasses::shared();
  classes.addParser("ContextParser", [](context::PhoneDescription&, const Dictionary& context) {
    return std::make_unique<ContextParser>(context);
  });
  classes.addHelper("KYVSyncContactTransformer", [](const Dictionary& properties) {
    return std::make_shared<ClaimingHelper>(Names{"Contact", "PhoneNumber"}, properties);
  });
  classes.addHelper("KYVSyncEventTransformer", [](const Dictionary& properties) {
    return std::make_shared<ClaimingHelper>(Names{"Event", "PhoneNumber"}, properties);
  });
}

// Name and Charset stand in both dictionaries, Folding in the parser's alone. The merged context
// has UTF-8 over ISO-8859-1 and ContactManager over ContextParser, and keeps Folding. The parser
// is still found as ContextParser, so its name has to be read from its own dictionary, not from
// the merged one.
TEST(JxPhone, TheManagersAttributesWinInTheParsersContext) {
  enterTestClasses();
  JxPhone phone(
      Dictionary{
          {"SyncDataClasses",
           Dictionary{
               {"Contacts",
                Dictionary{{"DataClassManager", Dictionary{{"Name", "ContactManager"}, {"Charset", "UTF-8"}}},
                           {"Parser",
                            Dictionary{{"Name", "ContextParser"}, {"Charset", "ISO-8859-1"}, {"Folding", true}}}}}}}},
      1);
  std::unique_ptr<PhoneObjectParser> parser = phone.parserForDeviceDataClass("Contacts");
  ASSERT_TRUE(parser);
  // The cast is unchecked and holds because the description names ContextParser. The reference
  // points into the parser, which must outlive it.
  const Dictionary& context = static_cast<ContextParser&>(*parser).context;
  EXPECT_EQ(context["Charset"], Value("UTF-8"));
  EXPECT_EQ(context["Name"], Value("ContactManager"));
  EXPECT_EQ(context["Folding"], Value(true));
}

// A class that names no parser takes its objects as they come; one that names a parser that is not there is a bad
// description, which says which name it does not know.
TEST(JxPhone, AParserNamedThatDoesNotExistIsRefusedByName) {
  enterTestClasses();
  JxPhone phone(Dictionary{{"SyncDataClasses",
                            Dictionary{{"Notes", Dictionary{{"Parser", "NoSuchParser"}}}, {"Memos", Dictionary{}}}}},
                2);
  // Memos has no Parser entry, so the answer is null and nothing is raised.
  EXPECT_FALSE(phone.parserForDeviceDataClass("Memos"));
  try {
    phone.parserForDeviceDataClass("Notes");
    ADD_FAILURE() << "an unknown parser is taken";
  } catch (const Exception& exception) {
    // The quotes are part of the text searched for, so the reason must show the name between
    // double quotes.
    EXPECT_NE(exception.reason().find("\"NoSuchParser\""), std::string::npos) << exception.reason();
  }
}

// The two hints disagree: the class name says ContactManager, the MIME type says calendar. Getting
// Event and PhoneNumber back shows that the MIME type decides.
TEST(JxPhone, SecondLayoutTakesTheHelperFromTheMimeType) {
  enterTestClasses();
  JxPhone phone(
      Dictionary{{"SyncDataClasses", Dictionary{{"Agenda", Dictionary{{"DataClassManagerClassName", "ContactManager"},
                                                                      {"MimeType", "text/x-vcalendar"},
                                                                      {"Option", 3}}}}}},
      2);
  auto helper = std::static_pointer_cast<ClaimingHelper>(phone.dataClassHelperForDataClassName("Agenda"));
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->entities, (Names{"Event", "PhoneNumber"}));
  EXPECT_EQ(helper->properties["Option"], Value(3)) << "the whole info is the manager's properties";
}

// Calendars comes before Contacts both as written and alphabetically, so Contacts is met last and
// takes PhoneNumber. Since both helpers claim that entity, the first name in the list is what
// tells them apart: Contact here, Event for the other.
TEST(JxPhone, AnEntityClaimedTwiceBelongsToTheClassMetLast) {
  enterTestClasses();
  JxPhone phone(Dictionary{{"SyncDataClasses", Dictionary{{"Calendars", Dictionary{{"MimeType", "text/x-vcalendar"}}},
                                                          {"Contacts", Dictionary{{"MimeType", "text/x-vcard"}}}}}},
                2);
  auto helper = std::static_pointer_cast<ClaimingHelper>(phone.canonicalHelperForEntity("PhoneNumber"));
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->entities.front(), "Contact");
  // An entity that no class claims gives a null helper, not an exception.
  EXPECT_FALSE(phone.canonicalHelperForEntity("Task"));
}

TEST(JxPhone, RefusesClassNamesThatCouldLeaveTheFolder) {
  // The explicit length 9 keeps the zero byte and what follows it; without it the string would end
  // at "Con", an ordinary name.
  for (const std::string& name : Names{"../Contacts", "a/b", std::string("Con\0tacts", 9), "..", ""}) {
    // Construction accepts the bad name; the exception is expected from the check below, and one
    // thrown here would escape EXPECT_THROW.
    JxPhone phone(Dictionary{{"SyncDataClasses", Dictionary{{name, Dictionary{}}}}}, 2);
    EXPECT_THROW(phone.checkedDeviceDataClasses(), Exception) << name;
  }
}

// The empty subclass gives these tests a suite name of their own while they use the Driver
// fixture.
class JxPhoneManagers : public Driver {};

TEST_F(JxPhoneManagers, MakesEachManagerOnceAndRaisesForAnUnknownOne) {
  std::shared_ptr<SyncDataClassManager> first = driver().phone().managerForDeviceDataClass("Contacts");
  // Equal shared pointers mean the same object, so the second request did not build another
  // manager. The driver hands out a plain pointer to that object too.
  EXPECT_EQ(driver().phone().managerForDeviceDataClass("Contacts"), first);
  EXPECT_EQ(driver().managerForDeviceDataClass("Contacts"), first.get());

  FakeClient client;
  Names log;
  SyncConduitManager other(
      nullptr,
      std::make_unique<JxPhone>(
          Dictionary{{"SyncDataClasses", Dictionary{{"Contacts", Dictionary{{"DataClassManager", "Nobody"}}}}}}, 1),
      client, {}, {});
  // The unknown name Nobody is met when the manager is asked for; building the driver around the
  // same description raises nothing.
  EXPECT_THROW(other.phone().managerForDeviceDataClass("Contacts"), Exception);

  SyncConduitManager noClasses(nullptr, std::make_unique<JxPhone>(Dictionary{{"SyncDataClasses", Dictionary{}}}, 2),
                               client, {}, {});
  FakeTransport transport;
  EXPECT_THROW(noClasses.setTransport(transport), Exception) << "a bad description, never an assertion";
}

}  // namespace
}  // namespace conduit::engine::testing

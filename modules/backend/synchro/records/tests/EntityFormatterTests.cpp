/*
 * Builds formatters for one entity from two descriptions, one of formatting methods and limits and
 * one of fields, and checks what they keep, change or refuse. The fixture wraps both in a phone
 * description and hands the formatter a helper, whose counters and reject hook show how far a
 * record got. Whole records go through formatRecord. Quotas are tried by offering parts in turn to
 * one master, with the counts held by the caller and not by the formatter.
 */
#include "backend/synchro/records/EntityFormatter.h"
#include "backend/synchro/records/tests/ContactHelper.h"
#include "backend/synchro/records/tests/FormattingFakes.h"
#include "backend/synchro/records/tests/PhoneFixture.h"
#include "platform/Exception.h"

namespace conduit::records {
namespace {

using testing::ContactHelper;

// One row of a field's mapping list: the engine's word first, then the phone's word for it.
Dictionary mapping(const char* engine, const char* phone) {
  return {{"originalValue", engine}, {"mappedValue", phone}};
}

// A null type leaves the field out instead of storing an empty one. The value is filled in because
// a number without one is refused by its standard step, which would hide the answer of the quota.
Dictionary number(const char* type) {
  Dictionary record{{"entity", "PhoneNumber"}, {"value", "0601"}};
  if (type) record.set("type", type);
  return record;
}

class EntityFormatterTest : public ::testing::Test, public testing::PhoneFixture {
 protected:
  // Each call replaces the phone of the fixture and so destroys the one before it; the tests
  // finish with a formatter before they ask for the next.
  std::shared_ptr<EntityFormatter> formatterFor(const char* entity, const Dictionary& first, const Dictionary& second) {
    phone = phoneWith({{"EntityFormatters", first}, {"Formatting", second}});
    auto formatter = std::make_shared<EntityFormatter>(*phone, entity);
    formatter->setHelper(helper);
    return formatter;
  }

  // Offers the numbers in turn to one master; answers which were kept.
  std::vector<bool> offer(EntityFormatter& formatter, const std::vector<const char*>& types) {
    // Master and counts are new for each call, so quotas start from nothing here and add up over
    // the types of one offer.
    GenericDataClass master;
    NameMap<std::int32_t> counts;
    std::vector<bool> kept;
    kept.reserve(types.size());
    for (const char* type : types)
      kept.push_back(formatter.canAppendAndFormatSubRecord(number(type), master, counts, nullptr).has_value());
    return kept;
  }

  std::unique_ptr<context::PhoneDescription> phone;
  // One helper serves every formatter of a test, so its counters run on from one formatter to the
  // next.
  std::shared_ptr<ContactHelper> helper = KYVSyncDataClassHelper::create<ContactHelper>({});
};

TEST_F(EntityFormatterTest, FormatsARecordStepByStep) {
  const Dictionary methods = {
      {"Contact",
       Dictionary{{"FieldFormatting", Dictionary{{"lastName", Array{Array{"setStringIfNotSet:defaultVal:", "Doe"}}},
                                                 {"companyName", "clearField:"},
                                                 {"nickname", Array{Array{"setFieldToValue::", "Bel"}}}}}}}};
  // The limit of 3 cuts Annabel to Ann. The other changes come from the methods above: companyName
  // is cleared, and the missing lastName becomes Doe.
  const Dictionary fields = {{"Contact", Dictionary{{"firstName", Dictionary{{"maxLength", 3}}}}}};
  const auto formatter = formatterFor("Contact", methods, fields);
  EXPECT_EQ(helper->takenBy, 1);

  const std::optional<Dictionary> formatted =
      formatter->formatRecord({{"entity", "Contact"}, {"firstName", "Annabel"}, {"companyName", "Acme"}});
  ASSERT_TRUE(formatted);
  // The field method adds a last name; the nickname it sets is not held by the phone.
  EXPECT_EQ(*formatted, (Dictionary{{"entity", "Contact"}, {"firstName", "Ann"}, {"lastName", "Doe"}}));
  EXPECT_EQ(helper->formatted, 1);
}

TEST_F(EntityFormatterTest, AFieldFormatterThatRejectsStopsTheRest) {
  // The list maps Doe alone, so Smith has no counterpart on the phone and the record is refused
  // before the helper sees it. Doe passes until the helper itself is told to reject, which shows
  // that either of them can refuse.
  const Dictionary fields = {
      {"Contact", Dictionary{{"lastName", Dictionary{{"mappings", Array{mapping("Doe", "DOE")}}}}}}};
  const auto formatter = formatterFor("Contact", {}, fields);
  EXPECT_FALSE(formatter->formatRecord({{"entity", "Contact"}, {"lastName", "Smith"}}));
  EXPECT_EQ(helper->formatted, 0);
  EXPECT_TRUE(formatter->formatRecord({{"entity", "Contact"}, {"lastName", "Doe"}}));
  helper->rejects = [](const Dictionary&) { return true; };
  EXPECT_FALSE(formatter->formatRecord({{"entity", "Contact"}, {"lastName", "Doe"}}));
}

TEST_F(EntityFormatterTest, AnEntityWithoutDescriptionStillGetsItsStandardForm) {
  const auto formatter = formatterFor("PhoneNumber", {}, {});
  EXPECT_EQ(helper->takenBy, 0);
  // A maximum of 0 means no limit here: below, two home numbers and one without a type are all
  // kept.
  EXPECT_EQ(formatter->maxRecord(), 0);
  EXPECT_FALSE(formatter->formatRecord({{"entity", "PhoneNumber"}, {"type", "home"}}));  // No number.
  EXPECT_EQ(offer(*formatter, {"home", "home", nullptr}), (std::vector<bool>{true, true, true}));
}

TEST_F(EntityFormatterTest, QuotasCountPerType) {
  kit::CapturedLog log;
  const Dictionary methods = {
      {"PhoneNumber", Dictionary{{"TypeKey", "type"}, {"MaxNumberPerType", Dictionary{{"home", 1}, {"work", 2}}}}}};
  const auto formatter = formatterFor("PhoneNumber", methods, {});
  // Two work numbers fit and the third does not, while home has a count of its own. The number
  // without a type matches no entry and is refused, with the message checked below.
  EXPECT_EQ(offer(*formatter, {"work", "work", "work", "home", nullptr}),
            (std::vector<bool>{true, true, false, true, false}));
  EXPECT_TRUE(log.contains("is not an acceptable label for the device"));

  // Limits per type without a TypeKey leave nothing to look them up by, so even the first home
  // number is refused.
  const Dictionary noTypeKey = {{"PhoneNumber", Dictionary{{"MaxNumberPerType", Dictionary{{"home", 1}}}}}};
  EXPECT_EQ(offer(*formatterFor("PhoneNumber", noTypeKey, {}), {"home"}), std::vector<bool>{false});
  // A limit of 0 for a type refuses its first number, unlike a maxRecord of 0, which sets no
  // limit.
  const Dictionary zero = {
      {"PhoneNumber", Dictionary{{"TypeKey", "type"}, {"MaxNumberPerType", Dictionary{{"home", 0}}}}}};
  EXPECT_EQ(offer(*formatterFor("PhoneNumber", zero, {}), {"home"}), std::vector<bool>{false});
}

TEST_F(EntityFormatterTest, FieldsCanSetTheLimitsAndTheEntityWins) {
  // With perSubType the engine's words in the mappings become the accepted types, one number for
  // each. The second mobile is therefore refused, and so is work, which has no mapping.
  const Dictionary perType = {
      {"PhoneNumber",
       Dictionary{{"type", Dictionary{{"relationshipConstraint", "perSubType"},
                                      {"mappings", Array{mapping("mobile", "CELL"), mapping("home", "HOME")}}}}}}};
  EXPECT_EQ(offer(*formatterFor("PhoneNumber", {}, perType), {"mobile", "mobile", "home", "work"}),
            (std::vector<bool>{true, false, true, false}));

  // The entity's own table takes the place of the one drawn from the mappings; the two are not
  // merged. Mobile may now come twice, and home is no longer accepted.
  const Dictionary replaced = {{"PhoneNumber", Dictionary{{"MaxNumberPerType", Dictionary{{"mobile", 2}}}}}};
  EXPECT_EQ(offer(*formatterFor("PhoneNumber", replaced, perType), {"mobile", "mobile", "home"}),
            (std::vector<bool>{true, true, false}));

  // A global constraint gives its relationshipSize as the maximum for the whole relation, 3 here,
  // until a MaxNumber of the entity overrides it with 2.
  const Dictionary global = {
      {"PhoneNumber", Dictionary{{"type", Dictionary{{"relationshipConstraint", "global"}, {"relationshipSize", 3}}}}}};
  EXPECT_EQ(formatterFor("PhoneNumber", {}, global)->maxRecord(), 3);
  EXPECT_EQ(formatterFor("PhoneNumber", {{"PhoneNumber", Dictionary{{"MaxNumber", 2}}}}, global)->maxRecord(), 2);
}

TEST_F(EntityFormatterTest, ABadDescriptionIsRefusedWhileTheFormatterIsBuilt) {
  const Dictionary bad[] = {
      {{"FormatterClass", "SpecialMethods"}},
      {{"MaxNumber", 0}},
      {{"MaxNumber", "$maxNumbers"}},  // No sync service to read it from: it reads as 0.
      {{"PreFiltering", 5}},
      {{"FieldFormatting", Dictionary{{"value", "noSuchMethod:"}}}},
      {{"FieldFormatting", Dictionary{{"value", "standardFormatEvent:"}}}},  // Not a field method.
      {{"FieldFormatting", Dictionary{{"value", "archiveInClient"}}}},
      {{"FieldFormatting", "maxLength::"}},
      {{"GlobalFormatting", "clearField:"}},
  };
  // Every description is tried on its own, and the exception has to come out of formatterFor,
  // since nothing is formatted. A description that raises nothing is reported without ending the
  // loop, so the rest are still tried.
  for (const Dictionary& description : bad) {
    try {
      formatterFor("PhoneNumber", {{"PhoneNumber", description}}, {});
      ADD_FAILURE() << Value(description).description();
    } catch (const Exception& exception) {
      EXPECT_EQ(exception.name(), InvalidArgumentException) << Value(description).description();
    }
  }
  // Records of an entity that the phone lists nothing of cannot be cut to what it holds.
  held.remove("PhoneNumber");
  // Building and formatting both happen inside the lambda, so the check does not tell which of the
  // two raised.
  EXPECT_EQ(testing::invalidArgumentReason([&] { formatterFor("PhoneNumber", {}, {})->formatRecord(number("home")); }),
            "we should have initialized that correctly");
  // The phone must hold PhoneNumber again, or the next check could pass for the reason just
  // tested. What it is after is a perSubType constraint with no mappings to take the types from.
  held = contactEntities();
  const Dictionary noMapper = {
      {"PhoneNumber", Dictionary{{"type", Dictionary{{"relationshipConstraint", "perSubType"}}}}}};
  EXPECT_THROW(formatterFor("PhoneNumber", {}, noMapper), Exception);
}

}  // namespace
}  // namespace conduit::records

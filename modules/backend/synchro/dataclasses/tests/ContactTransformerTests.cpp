/*
 * Checks, without any sync, how a contact transformer shapes single records under different
 * options, and how contacts and groups are named for the user. Each check builds a transformer
 * from a few options, passes it a small record and looks at the result; no result at all means
 * that the record is refused. The options stand for what a phone cannot store, such as a separate
 * company name or a long name. The transformers are independent of each other, so the order of the
 * checks does not matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/ContactsSchema.h"
#include "backend/synchro/dataclasses/contacts/ContactManager.h"
#include "backend/synchro/dataclasses/contacts/KYVSyncContactTransformer.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "kit/Fixtures.h"

namespace conduit::dataclasses::test {
namespace {

using ::testing::ElementsAre;

// The time zone is fixed to GMT, so that the birthday checks give the same result on any machine.
std::shared_ptr<KYVSyncContactTransformer> transformer(const Dictionary& options) {
  auto made = records::KYVSyncDataClassHelper::create<KYVSyncContactTransformer>(options);
  made->setFormattingMethods(std::make_shared<records::FormattingMethods>(TimeZone::gmt()));
  return made;
}

// The entity is set last and so wins over one already in the fields. The dictionary is taken by
// value, so the caller's copy stays as it was.
Dictionary record(std::string_view entity, Dictionary fields) {
  fields.set(TavoxRecordEntityNameKey, entity);
  return fields;
}

TEST(ContactTransformer, RefusesOrCleansNumbersAndAddresses) {
  // `strict` turns both options on together, though each row depends on only one of them. The
  // spaces in +33 6 01 02 cost it the plus sign when strict, while +336010203 has digits only and
  // keeps it. Strict addresses are refused for a domain without a dot or for a second at sign. A
  // plus sign alone is refused even when not strict.
  const struct {
    const char* entity;
    const char* value;
    bool strict;           // noPlusCharIfAtLeastOneNonDigitChar and removeInvalidEmailAddresses
    const char* expected;  // null: refused
  } cases[] = {
      {TavoxEntity_Contacts_PhoneNumber, "+", false, nullptr},
      {TavoxEntity_Contacts_PhoneNumber, "+33 6 01 02", false, "+33 6 01 02"},
      {TavoxEntity_Contacts_PhoneNumber, "+33 6 01 02", true, "33 6 01 02"},
      {TavoxEntity_Contacts_PhoneNumber, "+336010203", true, "+336010203"},
      {TavoxEntity_Contacts_EmailAddress, "ann@example", false, "ann@example"},
      {TavoxEntity_Contacts_EmailAddress, "ann@example", true, nullptr},
      {TavoxEntity_Contacts_EmailAddress, "ann@example.org", true, "ann@example.org"},
      {TavoxEntity_Contacts_EmailAddress, "ann@bob@example.org", true, nullptr},
  };
  for (const auto& [entity, value, strict, expected] : cases) {
    auto shaper =
        transformer({{"noPlusCharIfAtLeastOneNonDigitChar", strict}, {"removeInvalidEmailAddresses", strict}});
    const std::optional<Dictionary> formatted = shaper->formatRecord(record(entity, {{"value", value}}));
    if (!expected) {
      EXPECT_FALSE(formatted) << value;
    } else {
      ASSERT_TRUE(formatted) << value;
      EXPECT_EQ((*formatted)["value"], Value(expected)) << value;
    }
  }
  auto strict = transformer({{"removeInvalidEmailAddresses", true}});
  // A record with no value at all is refused like a malformed address, not let through for lack of
  // something to check.
  EXPECT_FALSE(strict->formatRecord(record(TavoxEntity_Contacts_EmailAddress, {}))) << "no address is no address";
}

TEST(ContactTransformer, SortsSubRecordsByType) {
  auto shaper = transformer({});
  // The names are sorted in place by the type that each one's record holds. The starting order a,
  // b, c, d is other, car, home, mobile; the result is mobile, home, other, car, as car is not a
  // listed type.
  const Records numbers{
      {"a", {{"type", "other"}}}, {"b", {{"type", "car"}}}, {"c", {{"type", "home"}}}, {"d", {{"type", "mobile"}}}};
  Names order{"a", "b", "c", "d"};
  shaper->sortRelation(order, numbers, TavoxEntity_Contacts_PhoneNumber);
  EXPECT_THAT(order, ElementsAre("d", "c", "a", "b")) << "a type outside the list goes after the listed ones";

  // Links have an order of their own, in which home page comes before home.
  const Records links{{"x", {{"type", "home"}}}, {"y", {{"type", "home page"}}}};
  Names urls{"x", "y"};
  shaper->sortRelation(urls, links, TavoxEntity_Contacts_URL);
  EXPECT_THAT(urls, ElementsAre("y", "x"));
}

TEST(ContactTransformer, ShapesContactsForPhonesWithFewerFields) {
  // The contact has only a company, so both name fields are filled with a dash rather than left
  // empty.
  auto oneField = transformer({{"firstAndLastNameIsJustOneField", true}, {"sizeNameField", 20}});
  const std::optional<Dictionary> companyOnly =
      oneField->formatRecord(record(TavoxEntity_Contacts_Contact, {{"companyName", "Acme"}}));
  ASSERT_TRUE(companyOnly);
  EXPECT_EQ((*companyOnly)["firstName"], Value("-"));
  EXPECT_EQ((*companyOnly)["lastName"], Value("-"));

  // The company moves to the first name and is cut to the 15 characters allowed: Very Long Company
  // Name becomes Very Long Compa. Its own field is then dropped, since this phone has none.
  auto noCompany =
      transformer({{"needsCompanyNameInFirstName", true}, {"supportsCompanyName", false}, {"sizeNameField", 15}});
  const std::optional<Dictionary> moved =
      noCompany->formatRecord(record(TavoxEntity_Contacts_Contact, {{"companyName", "Very Long Company Name"}}));
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["firstName"], Value("Very Long Compa"));
  EXPECT_FALSE(moved->contains("companyName"));

  // The default has a day but no time, and the result is set at noon. It fills a gap only: the
  // contact below that has a birthday comes back equal to what went in.
  auto birthday = transformer({{"defaultBirthday", "1970-01-01"}});
  const std::optional<Dictionary> given = birthday->formatRecord(record(TavoxEntity_Contacts_Contact, {}));
  ASSERT_TRUE(given);
  EXPECT_EQ((*given)["birthday"], Value(kit::date("1970-01-01 12:00")));
  const Dictionary born = record(TavoxEntity_Contacts_Contact, {{"birthday", kit::date("1980-05-04 12:00")}});
  EXPECT_EQ(birthday->formatRecord(born), born);
  // A default that cannot be read as a date is ignored, and the contact is still accepted, just
  // without a birthday.
  EXPECT_FALSE(transformer({{"defaultBirthday", "soon"}})
                   ->formatRecord(record(TavoxEntity_Contacts_Contact, {}))
                   ->contains("birthday"));
}

TEST(ContactTransformer, JoinsTheAddressWholeWhenTheStreetHasNoLimit) {
  // No size is given for the street, so nothing is cut. The parts are joined by spaces on one
  // line, the missing country leaves no trailing space, and the city is removed from its own field
  // once it is in the street.
  auto joiner = transformer({{"needsFullAddressInStreetField", true}, {"noNewLines", true}});
  const std::optional<Dictionary> joined = joiner->formatRecord(record(
      TavoxEntity_Contacts_StreetAddress, {{"street", "1 Main Street"}, {"city", "Lyon"}, {"postalCode", "69001"}}));
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)["street"], Value("1 Main Street Lyon 69001"));
  EXPECT_FALSE(joined->contains("city"));
}

TEST(ContactTransformer, GivesLinksADefaultSchemeAndNumbersDigits) {
  // The default scheme goes only to a link that has none; https stays, although the default is
  // http.
  auto shaper = transformer({{"defaultSchemaForURLs", "http"}});
  EXPECT_EQ(shaper->preFormatField(Value(URL("www.example.org/page")), "value", TavoxEntity_Contacts_URL),
            Value(URL("http://www.example.org/page")));
  EXPECT_EQ(shaper->preFormatField(Value(URL("https://example.org")), "value", TavoxEntity_Contacts_URL),
            Value(URL("https://example.org")));
  // Letters become the digits of the phone keypad, FLOWERS giving 3569377, and the dashes stay.
  // This happens without being asked for; the option has to be set to false to keep the letters,
  // as the next check shows.
  EXPECT_EQ(shaper->preFormatField(Value("1-800-FLOWERS"), "value", TavoxEntity_Contacts_PhoneNumber),
            Value("1-800-3569377"));
  EXPECT_EQ(transformer({{"shouldReplaceCapitalLettersInPhoneNumbers", false}})
                ->preFormatField(Value("1-800-FLOWERS"), "value", TavoxEntity_Contacts_PhoneNumber),
            Value("1-800-FLOWERS"));
}

TEST(ContactNames, NameAContactOrAGroupForTheUser) {
  // The rows follow the order of choice: full name, the one name there is with no stray space, the
  // company, then a placeholder. A group falls back to a placeholder of its own, and the kind is
  // given even when the name is missing.
  const struct {
    Dictionary record;
    const char* name;
    const char* kind;
  } cases[] = {
      {record(TavoxEntity_Contacts_Contact, {{"firstName", "Ann"}, {"lastName", "Smith"}}), "Ann Smith", "Contact"},
      {record(TavoxEntity_Contacts_Contact, {{"firstName", "Ann"}}), "Ann", "Contact"},
      {record(TavoxEntity_Contacts_Contact, {{"companyName", "Acme"}}), "Acme", "Contact"},
      {record(TavoxEntity_Contacts_Contact, {}), "<unknown contact>", "Contact"},
      {record(TavoxEntity_Contacts_Group, {{"name", "Team"}}), "Team", "Group"},
      {record(TavoxEntity_Contacts_Group, {}), "<unnamed group>", "Group"},
  };
  for (const auto& [contact, name, kind] : cases) {
    std::string given;
    EXPECT_EQ(niceContactOrGroupNameWithType(contact, &given), name);
    EXPECT_EQ(given, kind) << name;
  }
  // A phone number is neither a contact nor a group, so it gets no name at all, not a placeholder.
  EXPECT_FALSE(niceContactOrGroupName(record(TavoxEntity_Contacts_PhoneNumber, {})));
}

}  // namespace
}  // namespace conduit::dataclasses::test

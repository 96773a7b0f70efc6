/*
 * Checks how contacts are cut and rewritten for phones with short or few fields. The first tests
 * pass a Dictionary and compare the returned copy: names share a length, a company stands in for
 * missing names, an address is folded into its street. The Nokia formatters instead change an
 * assembled GenericDataClass in place, so those tests read the object afterwards through values().
 * The one methods object is const and shared by all tests.
 */
#include <memory>

#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/records/tests/FormattingFakes.h"

namespace conduit::records {
namespace {

const FormattingMethods methods{TimeZone::gmt()};

// Names and company default to or accept an absent Value, which the tests keep apart from the
// empty string.
Dictionary contact(Value first, Value last, Value company = Value()) {
  Dictionary record{{"entity", "Contact"}};
  record.set("firstName", std::move(first));
  record.set("lastName", std::move(last));
  record.set("companyName", std::move(company));
  return record;
}

// One unit of the length goes to the space between the names: in 10, "Abcd" and "Ijklm" take 4 + 5
// + 1. A short name gives its unused part to the other, so "Ann" leaves six units for the last
// name. A first name standing alone gets all 10 units when it comes first, but 9 when it comes
// second.
TEST(ContactFormatting, FirstAndLastNameShareOneLength) {
  const struct {
    int length;
    Value first, last;
    bool firstNameFirst;
    Value expectedFirst, expectedLast;
  } cases[] = {
      {10, "Abcdefgh", "Ijklmnop", true, "Abcd", "Ijklm"},
      {10, "Ann", "Ijklmnopq", true, "Ann", "Ijklmn"},
      {10, "Abcdefghijkl", Value(), true, "Abcdefghij", Value()},
      {10, "Abcdefghijkl", Value(), false, "Abcdefghi", Value()},
      {10, Value(), "Ijklmnopqrstu", false, Value(), "Ijklmnopqr"},
      // Spaces of a first name become hyphens, also when the names fit.
      {30, "Jean  Luc", "Li", true, "Jean-Luc", "Li"},
      {7, "Ann Marie", "Li", true, "Ann-", "Li"},
      // A cut that ends on a space leaves no trailing space.
      {7, "Al", "Le  Roy", true, "Al", "Le"},
      // Too short a length for both: the first name has no room left and goes.
      {2, "Ann", "Lee", true, Value(), "L"},
  };
  for (const auto& [length, first, last, firstNameFirst, expectedFirst, expectedLast] : cases) {
    const Dictionary cut = methods.maxFirstNameAndLastName(contact(first, last), length, firstNameFirst);
    EXPECT_EQ(cut["firstName"], expectedFirst) << first.description() << " " << last.description();
    EXPECT_EQ(cut["lastName"], expectedLast) << first.description() << " " << last.description();
  }
  // Counting line feeds twice, the first name's four units hold "Ab" and the line feed, which the trim removes.
  const Dictionary twice = methods.maxFirstNameAndLastName(contact("Ab\ncdefgh", "Li"), 7, true, true);
  EXPECT_EQ(twice["firstName"], Value("Ab"));
  // With line feeds counted once, the four units left beside "Li" (7 less 2 less the space) hold
  // "Ab", the line feed and "c".
  EXPECT_EQ(methods.maxFirstNameAndLastName(contact("Ab\ncdefgh", "Li"), 7, true, false)["firstName"], Value("Ab\nc"));
}

TEST(ContactFormatting, TheCompanyNamesAContactWithoutNames) {
  // A name that is "-", empty or absent counts as missing, and the company then moves to the first
  // name and leaves its own field. With a real last name it does not move, but by default it is
  // still removed; passing false keeps it.
  EXPECT_EQ(methods.putCompanyInFirstName(contact("-", "-", "Acme")), contact("Acme", "-"));
  EXPECT_EQ(methods.putCompanyInFirstName(contact(Value(), "", "Acme")), contact("Acme", ""));
  EXPECT_EQ(methods.putCompanyInFirstName(contact(Value(), "Li", "Acme")), contact(Value(), "Li"));
  EXPECT_EQ(methods.putCompanyInFirstName(contact(Value(), "Li", "Acme"), false), contact(Value(), "Li", "Acme"));
  // The limit of 8 applies to the name after its double space has become one hyphen, which gives
  // "Big-Acme". The company field keeps its full text.
  EXPECT_EQ(methods.putCompanyInFirstName(contact(Value(), Value(), "Big  Acme Corp"), true, false, 8),
            contact("Big-Acme", Value(), "Big  Acme Corp"));
}

TEST(ContactFormatting, SonyEricssonNamesHaveNoSeparatorsAndAreNeverEmpty) {
  // A name that holds nothing but a separator is empty once cleaned and gets "-", the same as an
  // absent one.
  EXPECT_EQ(methods.formatContactSonyEricsson(contact(",", Value()), false, false), contact("-", "-"));
  // Commas are removed in both modes; semicolons go when the last argument is true and stay when
  // it is false, as "A;nn" shows. A company left empty by the cleaning is dropped instead of
  // becoming "-".
  EXPECT_EQ(methods.formatContactSonyEricsson(contact("A;n,n", "Li", "Ac,me;"), false, true),
            contact("Ann", "Li", "Acme"));
  EXPECT_EQ(methods.formatContactSonyEricsson(contact("A;nn", "Li", ","), false, false), contact("A;nn", "Li"));
  // With the first flag set, the company fills the missing first name, with a hyphen for its
  // space, and the last name still gets its "-".
  EXPECT_EQ(methods.formatContactSonyEricsson(contact(Value(), Value(), "Big Acme"), true, false),
            contact("Big-Acme", "-"));
}

TEST(ContactFormatting, TheWholeAddressGoesInTheStreet) {
  const Dictionary address = {{"entity", "StreetAddress"}, {"street", " 1 Long Road \r\n"}, {"city", "Lyon"},
                              {"country", "France"},       {"countryCode", "fr"},           {"type", "home"}};
  // The street is trimmed of its spaces and line end before joining, or they would land in the
  // middle of the text. The joined address has 25 units and fits in 30. City and country are
  // removed once merged, but countryCode and type are not part of the text and stay.
  EXPECT_EQ(methods.putFullAddressInStreetField(address, ", ", 30, true),
            (Dictionary{{"entity", "StreetAddress"},
                        {"street", "1 Long Road, Lyon, France"},
                        {"countryCode", "fr"},
                        {"type", "home"}}));
  // Thirteen units end just after the separator, and the trailing space is then trimmed. With
  // false as last argument the city keeps its own field.
  const Dictionary cut = methods.putFullAddressInStreetField(address, ", ", 13, false);
  EXPECT_EQ(cut["street"], Value("1 Long Road,"));
  EXPECT_EQ(cut["city"], Value("Lyon"));
}

// A contact with a note, three e-mail addresses, two links and two street addresses.
std::shared_ptr<GenericDataClass> detailedContact() {
  auto object = std::make_shared<GenericDataClass>();
  object->setOriginalRecord({{"entity", "Contact"}});
  object->setMasterIdentifier("M");
  object->setMainAttributes({{"entity", "Contact"}, {"firstName", "Ann"}, {"notes", "call after six"}});
  for (const char* id : {"e1", "e2", "e3"})
    object->addValue({{"entity", "EmailAddress"}, {"value", id}}, "emailAddresses", std::string(":") + id, id);
  for (const char* id : {"u1", "u2"})
    object->addValue({{"entity", "URL"}, {"value", id}}, "urls", std::string(":") + id, id);
  for (const char* id : {"a1", "a2"})
    object->addValue({{"entity", "StreetAddress"}, {"street", id}}, "streetAddresses", std::string(":") + id, id);
  return object;
}

// Returns the texts in the order the relation holds them. A relation that is not there gives an
// empty list, so an expected {} covers both a removed and an emptied relation.
Names values(GenericDataClass& object, const char* relation, const char* key) {
  Names kept;
  if (KYVPseudoArray* records = object.subRecordsForKey(relation))
    for (const Value& record : records->records()) kept.push_back(record[key].textValue());
  return kept;
}

TEST(ContactFormatting, SeriesFortyKeepsFewDetailsTakingTurns) {
  // A maximum of 5 leaves four places for listed details, handed out in turns: e1, u1, a1, then
  // e2. When street addresses do not count, the links get that place and both addresses stay. A
  // maximum of 8 has room for all seven, and 0 removes the lists altogether.
  const struct {
    Value max;
    bool streetCounts;
    Names emails, urls, addresses;
  } cases[] = {
      {5, true, {"e1", "e2"}, {"u1"}, {"a1"}},
      {5, false, {"e1", "e2"}, {"u1", "u2"}, {"a1", "a2"}},
      {8, true, {"e1", "e2", "e3"}, {"u1", "u2"}, {"a1", "a2"}},
      {0, true, {}, {}, {}},
  };
  for (const auto& [max, streetCounts, emails, urls, addresses] : cases) {
    // The formatter changes the object in place, so each case needs a fresh one.
    auto object = detailedContact();
    methods.formatContactNokiaSeries40(*object, max, streetCounts);
    EXPECT_EQ(values(*object, "emailAddresses", "value"), emails) << max.description();
    EXPECT_EQ(values(*object, "urls", "value"), urls) << max.description();
    EXPECT_EQ(values(*object, "streetAddresses", "street"), addresses) << max.description();
    // The note stays in every case, even with a maximum of 0.
    EXPECT_EQ(object->valueForKey("notes"), Value("call after six"));
  }
  auto secondEdition = detailedContact();
  methods.formatContactNokiaSeries40SecondEd(*secondEdition);
  EXPECT_EQ(secondEdition->numberOfItemForMultiKey("emailAddresses"), 2u);
}

}  // namespace
}  // namespace conduit::records

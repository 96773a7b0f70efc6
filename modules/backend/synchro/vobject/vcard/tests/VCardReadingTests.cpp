/*
 * Feeds small vCard texts to VCardParser and compares the records that come out. A test hands its
 * content lines to readCard, which has them wrapped in the BEGIN, VERSION and END lines and parsed
 * by read, with the phone's settings passed along in the context dictionary. What the parser knows
 * becomes an attribute or an element of a relationship, and what it can't hold lands under
 * RawPropertiesKey. A refused object is an empty optional, so tests of refusal call read directly
 * with a whole object of their own.
 */
#include "Cards.h"
#include "api/Schema.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"

namespace conduit::vobject::test {
namespace {

using ::testing::ElementsAre;

// The lines passed in must end in a line break of their own: END:VCARD is appended directly and
// would otherwise become part of the last value. No line break follows END:VCARD, so these cards
// also show that the parser accepts an object ending there.
std::string card(std::string_view lines) { return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + std::string(lines) + "END:VCARD"; }

class VCardReading : public ::testing::Test {
 protected:
  // Builds a new parser for each call, so one test can read the same text under two contexts, as
  // the address test does, without the first setting reaching the second read.
  std::optional<Dictionary> read(std::string_view object, const Dictionary& context = {}) {
    VCardParser parser(*phone, context);
    return parser.parseData(asBytes(object));
  }
  Dictionary readCard(std::string_view lines, const Dictionary& context = {}) {
    const std::optional<Dictionary> record = read(card(lines), context);
    // EXPECT_TRUE reports a refusal but doesn't stop the test. The empty dictionary returned next
    // keeps the optional from being dereferenced while empty, and the caller's own comparisons
    // still run.
    EXPECT_TRUE(record) << lines;
    return record.value_or(Dictionary());
  }
  Value first(const Dictionary& record, std::string_view relationship, std::string_view key) {
    const Array& elements = record[relationship].elements();
    // With no element there is no elements[0], so an empty Value is returned and the caller's
    // comparison fails instead of reading out of bounds.
    return elements.empty() ? Value() : elements[0][key];
  }

  ContactPhone phone;
};

TEST_F(VCardReading, ReadsEveryContactProperty) {
  // FN has no counterpart in the expected record, neither as an attribute nor raw, while the
  // unknown X-CUSTOM is kept raw. The two TITLE lines become one job title joined by " - ", and
  // =0D=0A in the note becomes a single "\n".
  const Dictionary record = readCard(
      "N:Smith;John;Q;Dr;Jr\r\n"
      "ORG:Acme;Sales\r\n"
      "TITLE:Boss\r\nTITLE:Owner\r\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9=0D=0Anoir\r\n"
      "X-NICKNAME:Johnny\r\n"
      "BDAY:1970-01-02\r\n"
      "TEL;CELL:+1 555\r\n"
      "EMAIL;INTERNET:john@example.org\r\n"
      "URL:www.example.org/a b\r\n"
      "ADR;HOME:;;1 Main St;Springfield;;12345;\r\n"
      "PHOTO;ENCODING=BASE64;TYPE=JPEG:QUJD\r\n"
      "FN:John Smith\r\n"
      "X-CUSTOM;X-KIND=HOME:kept\r\n");
  // The whole record is compared, so a stray key fails the test as a missing one does. Empty ADR
  // parts must therefore leave no key: in ";;1 Main St;Springfield;;12345;" only the third, fourth
  // and sixth parts appear. The birthday is held at 12:00 of its day, and QUJD is the base64 of
  // "ABC".
  const Dictionary expected{
      {TavoxRecordEntityNameKey, TavoxEntity_Contacts_Contact},
      {TavoxAttribute_Contacts_Contact_LastName, "Smith"},
      {TavoxAttribute_Contacts_Contact_FirstName, "John"},
      {TavoxAttribute_Contacts_Contact_MiddleName, "Q"},
      {TavoxAttribute_Contacts_Contact_Title, "Dr"},
      {TavoxAttribute_Contacts_Contact_Suffix, "Jr"},
      {TavoxAttribute_Contacts_Contact_CompanyName, "Acme"},
      {TavoxAttribute_Contacts_Contact_Department, "Sales"},
      {TavoxAttribute_Contacts_Contact_JobTitle, "Boss - Owner"},
      {TavoxAttribute_Contacts_Contact_Notes, "café\nnoir"},
      {TavoxAttribute_Contacts_Contact_Nickname, "Johnny"},
      {TavoxAttribute_Contacts_Contact_Birthday, kit::date("1970-01-02 12:00")},
      {TavoxAttribute_Contacts_Contact_Image, toBytes("ABC")},
      {TavoxRelationship_Contacts_Contact_PhoneNumbers,
       Array{Value(Dictionary{{"value", "+1 555"}, {"type", TavoxEnumValue_Contacts_PhoneNumber_Type_Mobile}})}},
      {TavoxRelationship_Contacts_Contact_EmailAddresses,
       Array{
           Value(Dictionary{{"value", "john@example.org"}, {"type", TavoxEnumValue_Contacts_EmailAddress_Type_Work}})}},
      {TavoxRelationship_Contacts_Contact_URLs,
       Array{Value(
           Dictionary{{"value", URL("www.example.org/a b")}, {"type", TavoxEnumValue_Contacts_URL_Type_HomePage}})}},
      {TavoxRelationship_Contacts_Contact_StreetAddresses,
       Array{Value(Dictionary{{TavoxAttribute_Contacts_StreetAddress_Street, "1 Main St"},
                              {TavoxAttribute_Contacts_StreetAddress_City, "Springfield"},
                              {TavoxAttribute_Contacts_StreetAddress_PostalCode, "12345"},
                              {"type", TavoxEnumValue_Contacts_StreetAddress_Type_Home}})}},
      {RawPropertiesKey, Array{Value(Dictionary{{RawHeaderKey, "X-CUSTOM;X-KIND=HOME"},
                                                {RawNameKey, "X-CUSTOM"},
                                                {RawValueKey, toBytes("kept")},
                                                {RawParametersKey, Dictionary{{"X-KIND", Names{"HOME"}}}}})}},
  };
  EXPECT_EQ(record, expected);
}

TEST_F(VCardReading, AcceptsOnlyAWholeObject) {
  // BEGIN and END match in any case and with blanks around the colon, empty lines are skipped, and
  // a missing VERSION is no reason to refuse. BEGIN:VCARD must stand alone on its line, though,
  // and the object must be closed by an END that names VCARD.
  const struct {
    std::string object;
    bool read;
  } cases[] = {
      {"begin : vcard\r\nTEL:1\r\nend: VCard", true},
      {"BEGIN:VCARD\r\n\r\n\r\nTEL:1\r\n\r\n\r\nEND:VCARD\r\n", true},
      {"BEGIN:VCARD TEL:1\r\nEND:VCARD", false},
      {"BEGIN:VCARD\r\nEND:VCARD", false},                                                // Not one content line.
      {"BEGIN:VCARD\r\nTEL:1\r\nBEGIN:VCARD\r\nTEL:2\r\nEND:VCARD\r\nEND:VCARD", false},  // Nested.
      {"BEGIN:VCARD\r\nTEL:1\r\n", false},
      {"BEGIN:VCARD\r\nTEL:1\r\nENDDATE:2\r\nEND:VCARD", true},  // ENDDATE is a property, not the end.
      {"BEGIN:VCARD\r\nTEL:1\r\nEND:VCALENDAR", false},
      {"", false},
  };
  for (const auto& [object, readable] : cases) EXPECT_EQ(read(object).has_value(), readable) << object;
}

TEST_F(VCardReading, TypesPhoneNumbersAndAddressesByTheBuiltInRules) {
  // FAX combines with the place: HOME gives a home fax, while WORK or no place gives a work fax.
  // CELL wins over WORK, and parameter names match in lower case too. DOM doesn't hide the HOME
  // beside it, and POSTAL alone counts as other. A LABEL line lands among the street addresses
  // like an ADR.
  const struct {
    const char* line;
    const char* relationship;
    const char* type;
  } cases[] = {
      {"TEL;WORK;FAX:1", TavoxRelationship_Contacts_Contact_PhoneNumbers,
       TavoxEnumValue_Contacts_PhoneNumber_Type_WorkFax},
      {"TEL;FAX:1", TavoxRelationship_Contacts_Contact_PhoneNumbers, TavoxEnumValue_Contacts_PhoneNumber_Type_WorkFax},
      {"TEL;HOME;FAX:1", TavoxRelationship_Contacts_Contact_PhoneNumbers,
       TavoxEnumValue_Contacts_PhoneNumber_Type_HomeFax},
      {"TEL;cell;work:1", TavoxRelationship_Contacts_Contact_PhoneNumbers,
       TavoxEnumValue_Contacts_PhoneNumber_Type_Mobile},
      {"TEL:1", TavoxRelationship_Contacts_Contact_PhoneNumbers, TavoxEnumValue_Contacts_PhoneNumber_Type_Other},
      {"ADR;DOM;HOME:;;x", TavoxRelationship_Contacts_Contact_StreetAddresses,
       TavoxEnumValue_Contacts_StreetAddress_Type_Home},
      {"ADR;POSTAL:;;x", TavoxRelationship_Contacts_Contact_StreetAddresses,
       TavoxEnumValue_Contacts_StreetAddress_Type_Other},
      {"LABEL;WORK:1 Main St", TavoxRelationship_Contacts_Contact_StreetAddresses,
       TavoxEnumValue_Contacts_StreetAddress_Type_Work},
  };
  for (const auto& [line, relationship, type] : cases) {
    EXPECT_EQ(first(readCard(std::string(line) + "\r\n"), relationship, "type"), Value(type)) << line;
  }
}

TEST_F(VCardReading, SplitsAddressesByThePartOrder) {
  // The second part is the extended address and the third the street. The setting swaps the two,
  // so "Flat 2" becomes the street and "1 Main St" moves to the extended address, and neither is
  // lost.
  const std::string address = "ADR:;Flat 2;1 Main St;Springfield;;12345;\r\n";
  const Dictionary plain = readCard(address);
  EXPECT_EQ(first(plain, TavoxRelationship_Contacts_Contact_StreetAddresses, "street"), Value("1 Main St"));
  const Dictionary swapped = readCard(address, {{"useExtendedAddrFieldInsteadOfStreetField", true}});
  EXPECT_EQ(first(swapped, TavoxRelationship_Contacts_Contact_StreetAddresses, "street"), Value("Flat 2"));
  EXPECT_EQ(
      first(swapped, TavoxRelationship_Contacts_Contact_StreetAddresses, "com.velmo.VantrelExtension.extended address"),
      Value("1 Main St"));

  // Must exist before the reads below, since their messages are checked through it.
  const kit::CapturedLog log;
  EXPECT_FALSE(readCard("ADR:;;;;;;\r\nTEL:1\r\n").contains(TavoxRelationship_Contacts_Contact_StreetAddresses));
  EXPECT_TRUE(log.contains("Skipping empty ADR value"));
  // Eight parts are one more than an address has. The seventh, "g", is still read as the country,
  // and the surplus "h" is only logged.
  EXPECT_EQ(first(readCard("ADR:a;b;c;d;e;f;g;h\r\n"), TavoxRelationship_Contacts_Contact_StreetAddresses, "country"),
            Value("g"));
  EXPECT_TRUE(log.contains("ADR value not totally parsed : h"));
}

TEST_F(VCardReading, KeepsWhatItCannotHoldRaw) {
  // A contact has one birthday and one image. The first of each fills the field and the second
  // stays raw instead of replacing it. ALIAS stays raw as well, because this context doesn't turn
  // on the setting that reads it as an e-mail address.
  const Dictionary record = readCard(
      "BDAY:19700102\r\nBDAY:1980-05-05\r\n"
      "PHOTO;ENCODING=BASE64;TYPE=JPEG:QUJD\r\nPHOTO;ENCODING=BASE64:QU\r\n JD\r\n"
      "ALIAS:second@example.org\r\n");
  EXPECT_EQ(record[TavoxAttribute_Contacts_Contact_Birthday], Value(kit::date("1970-01-02 12:00")));
  EXPECT_EQ(record[TavoxAttribute_Contacts_Contact_Image], Value(toBytes("ABC")));
  Names raw;
  for (const Value& property : record[RawPropertiesKey].elements()) {
    // The raw photo is its base64 text, not the decoded image: the folded "QU" and "JD" are joined
    // to "QUJD", but not turned into "ABC".
    raw.push_back(property[RawNameKey].textValue() + ":" + std::string(asChars(*property[RawValueKey].bytes())));
  }
  EXPECT_THAT(raw, ElementsAre("BDAY:1980-05-05", "PHOTO:QUJD", "ALIAS:second@example.org"));
}

TEST_F(VCardReading, ReadsAliasAsSecondEmailWhereThePhoneSaysSo) {
  // Without the setting, the ALIAS line would be kept raw and only one address would be found.
  const Dictionary record = readCard("EMAIL:a@x\r\nALIAS:b@x\r\n", {{"t60xWithAliasAndEmail", true}});
  EXPECT_EQ(record[TavoxRelationship_Contacts_Contact_EmailAddresses].elements().size(), 2u);
}

TEST_F(VCardReading, DropsWhatIsEmptyAndKeepsADayItCannotReadAsItCame) {
  // Values of blanks leave nothing behind, not even a raw property, and the empty company in
  // ";Sales" sets no key. The unreadable day is different: it carries text, so it is kept raw. Its
  // entry has no header or parameters, as the line had no parameters.
  const Dictionary record = readCard("NOTE: \r\nBDAY:someday\r\nORG:;Sales\r\nTEL:  \r\n");
  EXPECT_EQ(record, (Dictionary{{TavoxRecordEntityNameKey, TavoxEntity_Contacts_Contact},
                                {TavoxAttribute_Contacts_Contact_Department, "Sales"},
                                {RawPropertiesKey,
                                 Array{Value(Dictionary{{RawNameKey, "BDAY"}, {RawValueKey, toBytes("someday")}})}}}));
}

TEST_F(VCardReading, UnescapesOnlyWhatTheSettingsName) {
  // In the card itself both values hold two backslashes. With the setting on, the e-mail address
  // comes out with one, while the phone number keeps both, since numbers aren't unescaped. With
  // the setting off, the address keeps both too.
  const Dictionary context{{"escapeBackslash", true}};
  const Dictionary record = readCard("TEL:1\\\\2\r\nEMAIL:a\\\\b\r\n", context);
  EXPECT_EQ(first(record, TavoxRelationship_Contacts_Contact_PhoneNumbers, "value"), Value("1\\\\2"));
  EXPECT_EQ(first(record, TavoxRelationship_Contacts_Contact_EmailAddresses, "value"), Value("a\\b"));
  EXPECT_EQ(first(readCard("EMAIL:a\\\\b\r\n"), TavoxRelationship_Contacts_Contact_EmailAddresses, "value"),
            Value("a\\\\b"));
}

TEST_F(VCardReading, KeepsAPhotoLinkRaw) {
  // The value is a link and not image data, so it must not be stored as the image. The raw entry
  // keeps it from being lost.
  const Dictionary record = readCard("PHOTO;VALUE=URL:http://example.org/me.jpg\r\n");
  EXPECT_FALSE(record.contains(TavoxAttribute_Contacts_Contact_Image));
  EXPECT_EQ(record[RawPropertiesKey].elements().size(), 1u);
}

}  // namespace
}  // namespace conduit::vobject::test
